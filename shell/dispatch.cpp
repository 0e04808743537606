/*
 * Turns a page's call into a command run: the table maps each name to a row, decode_args checks
 * the payload against that row's declared arguments and builds Args, and the Dispatcher runs the
 * row's body. A call whose argument text was refused unread gets its ceiling or depth answer
 * before any decoding. Sync bodies run and answer on the dispatching thread; Async ones run on the
 * worker pool, and their answer is posted back through the host's main-thread queue. A body that
 * returns Reply::none() gets no answer at all.
 */
#include "shell/dispatch.hpp"

#include <fmt/format.h>

#include <limits>

namespace kestrow {
namespace {

// The JSON reader's description of a value, as its mismatch messages show it.
std::string describe(const json& v) {
  // Signed and unsigned numbers both read "integer", e.g. 5 gives integer `5`; floats and strings
  // are shown as their JSON text, so a string keeps its quotes, e.g. string "a".
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", dump_json(v));
    case json::value_t::string:
      return fmt::format("string {}", dump_json(v));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The mismatch text for one value of one type, or none when it fits.
std::optional<std::string> type_mismatch(ArgType type, const json& v) {
  // Json and OptJson accept anything here; for the optional kinds, decode_args has already skipped
  // a null member before calling this.
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return invalid_type_text(v, "a string");
      return std::nullopt;
    case ArgType::Json:
    case ArgType::OptJson:
      return std::nullopt;
    case ArgType::U64:
      if (!v.is_number_integer()) return invalid_type_text(v, "u64");
      // A signed integer passes only when it is not negative: -1 gives invalid value: integer
      // `-1`, expected u64, while 1.5 fails the type test above instead.
      if (v.is_number_unsigned() || v.get<std::int64_t>() >= 0) return std::nullopt;
      return invalid_value_text(v, "u64");
    case ArgType::OptU32:
      if (!v.is_number_integer()) return invalid_type_text(v, "u32");
      // The bound is checked within the stored signedness, so nothing is converted before it is
      // known to fit: 4294967295 passes, and 4294967296 gives invalid value.
      if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                 : (v.get<std::int64_t>() >= 0 &&
                                    v.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())) {
        return std::nullopt;
      }
      return invalid_value_text(v, "u32");
    case ArgType::OptBool:
      if (!v.is_boolean()) return invalid_type_text(v, "a boolean");
      return std::nullopt;
  }
  return std::nullopt;
}

// The first name is the argument's key and the second is the command's; inner is the reader's or
// the decoder's own message.
std::string arg_error(std::string_view key, std::string_view command, std::string_view inner) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}

}  // namespace

// These three are called only for required arguments, which decode_args always stores after
// checking their type, so find is expected to hit.
const std::string& Args::text(std::string_view key) const { return values.find(key)->second.get_ref<const std::string&>(); }

const json& Args::value(std::string_view key) const { return values.find(key)->second; }

std::uint64_t Args::u64(std::string_view key) const { return values.find(key)->second.get<std::uint64_t>(); }

// An absent key means the page sent none or null; the value was already checked to be at most
// 4294967295, so the cast keeps it whole.
std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return static_cast<std::uint32_t>(it->second.get<std::uint64_t>());
}

// Absent or null reads as false.
bool Args::opt_bool(std::string_view key) const {
  auto it = values.find(key);
  return it != values.end() && it->second.get<bool>();
}

// A second row with the same name replaces the first.
void CommandTable::add(CommandRow row) {
  std::string name = row.name;
  rows_.insert_or_assign(std::move(name), std::move(row));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(name);
  return it == rows_.end() ? nullptr : &it->second;
}

// Consulted before the argument text is parsed; a name of no command gets kDefaultArgsCeiling.
std::size_t CommandTable::args_ceiling(std::string_view name) const {
  const CommandRow* row = find(name);
  return row ? row->ceiling.bytes : kDefaultArgsCeiling;
}

// Names come out in the map's sorted order, not in the order they were added.
std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

std::string invalid_type_text(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

std::string invalid_value_text(const json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe(v), expected);
}

std::string not_found_text(std::string_view command) { return fmt::format("Command {} not found", command); }

std::string over_ceiling_text(const CommandRow& row) {
  // A command's own answer, such as the settings commands' size message, takes the place of the
  // shell's text, so an over-long argument text and an over-large decoded value read the same to
  // the page.
  if (!row.ceiling.answer.empty()) return row.ceiling.answer;
  return fmt::format("invalid args for command `{}`: the argument text is longer than {} bytes", row.name,
                     row.ceiling.bytes);
}

std::string too_deep_text(std::string_view command) {
  return fmt::format("invalid args for command `{}`: nested more than {} levels deep", command, kJsonDepthLimit);
}

namespace {

// The repeats inside the payload's member `key`, with paths relative to that member.
RepeatedKeys repeats_under(const RepeatedKeys& all, const std::string& key) {
  // Only repeats inside the member are kept, with the member's key dropped from the front: path
  // ["value","a"] becomes ["a"]. A repeat at the payload's top level has an empty path, belongs to
  // no member and is dropped.
  RepeatedKeys out;
  for (const RepeatedKey& r : all) {
    if (r.path.empty() || r.path.front() != key) continue;
    out.push_back(RepeatedKey{std::vector<std::string>(r.path.begin() + 1, r.path.end()), r.key});
  }
  return out;
}

}  // namespace

std::variant<Args, std::string> decode_args(const CommandRow& row, const std::optional<json>& payload,
                                            const RepeatedKeys& repeated_keys) {
  Args args;
  for (const ArgSpec& spec : row.args) {
    // A bytes payload fails on the first declared argument; a command that declares none accepts
    // it.
    if (!payload) {
      return arg_error(spec.key, row.name,
                       fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                   row.name, spec.key));
    }
    const json* member = nullptr;
    // A payload that is not an object has no members, so each of its required arguments reports as
    // missing.
    if (payload->is_object()) {
      auto it = payload->find(spec.key);
      if (it != payload->end()) member = &*it;
    }
    const bool optional =
        spec.type == ArgType::OptU32 || spec.type == ArgType::OptBool || spec.type == ArgType::OptJson;
    // Null counts as absent only for the optional kinds; for Json, a null member is kept as a
    // value.
    if (!member || (optional && member->is_null())) {
      if (optional) continue;
      return arg_error(spec.key, row.name, fmt::format("command {} missing required key {}", row.name, spec.key));
    }
    if (auto mismatch = type_mismatch(spec.type, *member)) return arg_error(spec.key, row.name, *mismatch);
    // The command's own check runs only after the type test passes, and it sees only the repeats
    // inside its member.
    if (spec.check) {
      if (auto mismatch = spec.check(*member, repeats_under(repeated_keys, spec.key))) {
        return arg_error(spec.key, row.name, *mismatch);
      }
    }
    // Only declared keys are copied; any other payload members are ignored.
    args.values.emplace(spec.key, *member);
  }
  return args;
}

Dispatcher::Dispatcher(CommandTable table, CommandContext ctx) : table_(std::move(table)), ctx_(ctx) {}

bool Dispatcher::command_dispatch(Invocation inv) {
  const CommandRow* row = table_.find(inv.command);
  if (!row) return false;
  // Arguments that were never read are refused at once, whatever the command's kind.
  if (inv.args_problem != ArgsProblem::None) {
    inv.respond(Reply::fail(inv.args_problem == ArgsProblem::TooDeep ? too_deep_text(row->name)
                                                                        : over_ceiling_text(*row)));
    return true;
  }

  // Decoding happens inside run, so for an Async command it also happens on the pool rather than
  // on the dispatching thread.
  auto run = [this, row](const Invocation& call) -> Reply {
    auto decoded = decode_args(*row, call.payload, call.repeated_keys);
    if (auto* error = std::get_if<std::string>(&decoded)) return Reply::fail(*error);
    return row->body(ctx_, std::get<Args>(decoded));
  };

  // Reply::none() leaves respond uncalled.
  if (row->kind == CommandKind::Sync) {
    Reply reply = run(inv);
    if (reply.kind != Reply::Kind::None) inv.respond(std::move(reply));
    return true;
  }
  // The whole invocation is moved into the task; only respond and the reply cross back, through
  // post_to_main, so respond is still called on the main thread.
  pool_.submit([this, run, inv = std::move(inv)]() mutable {
    Reply reply = run(inv);
    if (reply.kind == Reply::Kind::None) return;
    ctx_.host.post_to_main([respond = std::move(inv.respond), reply = std::move(reply)]() mutable {
      respond(std::move(reply));
    });
  });
  return true;
}

// The name and respond are copied before inv is moved, because command_dispatch returns false for
// an unknown name without answering, and the call must still be answered here.
void Dispatcher::dispatch_or_reject(Invocation inv) {
  std::string name = inv.command;
  auto respond = inv.respond;
  if (!command_dispatch(std::move(inv))) respond(Reply::fail(not_found_text(name)));
}

// The order matters only for names that repeat: a later add replaces an earlier row.
CommandTable build_command_table() {
  CommandTable table;
  add_shell_commands(table);
  add_pet_commands(table);
  add_conversation_commands(table);
  add_tools_commands(table);
  add_settings_commands(table);
  add_updater_commands(table);
  return table;
}

}  // namespace kestrow
