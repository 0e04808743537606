#pragma once
// The command dispatcher: one table of named commands, argument decoding with the exact
// error texts the pages see, synchronous bodies on the main thread and asynchronous ones
// on the worker pool with the answer posted back to the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/app_context.hpp"
#include "platform/host.hpp"
#include "shell/app_state.hpp"
#include "shell/json_files.hpp"
#include "shell/worker_pool.hpp"

namespace kestrow {

// One answer: a JSON value, an error text, or (for a restart) nothing at all.
struct Reply {
  enum class Kind { Value, Error, None };
  Kind kind = Kind::Value;
  json value;
  std::string error;

  static Reply ok(json v = nullptr) { return Reply{Kind::Value, std::move(v), {}}; }
  static Reply fail(std::string text) { return Reply{Kind::Error, nullptr, std::move(text)}; }
  static Reply none() { return Reply{Kind::None, nullptr, {}}; }
};

enum class ArgType {
  Text,    // a JSON string
  Json,    // any JSON value, null included
  U64,     // a non-negative integer below 2^64
  OptU32,  // a non-negative integer below 2^32, or absent / null
  OptBool, // true or false, or absent / null (read as false)
  OptJson, // any JSON value but null, or absent / null
};

// An argument a command declares. `check` lets a command add its own shape rule (the hot
// shapes, say): it gets the member and the keys repeated inside it as the page wrote them
// (paths relative to the member), and returns the reader's mismatch text, or none when the
// value fits.
struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Text;
  std::function<std::optional<std::string>(const json&, const RepeatedKeys&)> check;
};

// The decoded arguments of one call; only declared keys are present.
class Args {
 public:
  const std::string& text(std::string_view key) const;
  const json& value(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  bool opt_bool(std::string_view key) const;
  bool has(std::string_view key) const { return values.find(key) != values.end(); }

  std::map<std::string, json, std::less<>> values;
};

struct CommandContext {
  platform::Host& host;
  AppState& state;
  const AppContext& app;
};

enum class CommandKind { Sync, Async };

// How long a command's argument text may be, judged from the command's name before the
// text is read: a longer one is refused unread (reading 100 MiB of JSON would hold the main
// thread for seconds), with the answer the command gives to a value over its own limit.
// An empty `answer` gives the shell's own text.
struct ArgsCeiling {
  std::size_t bytes = 0;
  std::string answer;
};
inline constexpr std::size_t kDefaultArgsCeiling = std::size_t{8} << 20;  // 8 MiB

using CommandBody = std::function<Reply(CommandContext&, const Args&)>;

struct CommandRow {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<ArgSpec> args;
  CommandBody body;
  ArgsCeiling ceiling = {kDefaultArgsCeiling, {}};
};

class CommandTable {
 public:
  void add(CommandRow row);
  const CommandRow* find(std::string_view name) const;
  // The argument text ceiling for a name; the default one for a name of no command.
  std::size_t args_ceiling(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::map<std::string, CommandRow, std::less<>> rows_;
};

// Why a call's argument text was not read into its payload.
enum class ArgsProblem { None, OverCeiling, TooDeep };

// One call from a page. `payload` is none when the page sent a raw byte body;
// `repeated_keys` lists the keys the payload's text gave twice in one object.
struct Invocation {
  std::string command;
  std::optional<json> payload;
  std::function<void(Reply)> respond;  // called once, on the main thread
  RepeatedKeys repeated_keys = {};
  ArgsProblem args_problem = ArgsProblem::None;
};

// The JSON reader's mismatch texts ("invalid type: integer `5`, expected a string"), for
// commands that check the shape of their own arguments.
std::string invalid_type_text(const json& v, std::string_view expected);
std::string invalid_value_text(const json& v, std::string_view expected);

// Decodes the declared arguments in order; the first failure gives the full error text.
std::variant<Args, std::string> decode_args(const CommandRow& row, const std::optional<json>& payload,
                                            const RepeatedKeys& repeated_keys = {});

std::string not_found_text(std::string_view command);
// The answer to a call whose arguments were not read.
std::string over_ceiling_text(const CommandRow& row);
std::string too_deep_text(std::string_view command);

class Dispatcher {
 public:
  Dispatcher(CommandTable table, CommandContext ctx);

  // False, without answering, when no command has this exact name.
  bool command_dispatch(Invocation inv);
  // As command_dispatch, answering "Command {} not found" itself for an unknown name.
  void dispatch_or_reject(Invocation inv);

  const CommandTable& table() const { return table_; }

 private:
  CommandTable table_;
  CommandContext ctx_;
  WorkerPool pool_;
};

// The full table: the shell's own commands and every subsystem's rows.
CommandTable build_command_table();

// Each subsystem adds its rows from its own folder.
void add_shell_commands(CommandTable& table);
void add_pet_commands(CommandTable& table);
void add_conversation_commands(CommandTable& table);
void add_tools_commands(CommandTable& table);
void add_settings_commands(CommandTable& table);
void add_updater_commands(CommandTable& table);

}  // namespace kestrow
