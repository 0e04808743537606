// The settings document's commands: the pet configuration and the two stored slots.
#include "settings/settings_document.hpp"
#include "shell/dispatch.hpp"
#include "shell/events.hpp"

namespace kestrow {
namespace {

// A stored value's JSON text must stay below this many bytes: settings.json is read and
// written whole on the main thread at every change, so one huge value would freeze the
// windows at each later write. No page of ours sends anything near it.
constexpr std::size_t kStoredValueBytes = 1048576;  // 1 MiB
constexpr const char* kTooBig = "值太大，没有保存（上限 1 MiB）";
// The argument text around a stored value: the value, its key, and room for the page's
// escapes, which may make the text somewhat longer than the value's own.
constexpr std::size_t kStoredArgsBytes = 2 * kStoredValueBytes;

// Why `value` may not be kept `place` levels deep in settings.json, or none when it may.
std::optional<std::string> unstorable(const json& value, int place) {
  if (dump_json(value).size() >= kStoredValueBytes) return std::string(kTooBig);
  if (json_depth(value) + place > kJsonDepthLimit) return std::string("值嵌套太深，没有保存");
  return std::nullopt;
}

// Only these two slots are stored; any other key is ignored.
bool allowed_store_key(const std::string& key) { return key == "watches" || key == "macros"; }

json key_value_change(const std::string& key, const json& value) { return json{{"key", key}, {"value", value}}; }

Reply cfg_all(CommandContext&, const Args&) {
  const json& doc = read_settings_document();
  if (doc.is_object()) {
    if (auto it = doc.find("petConfig"); it != doc.end()) return Reply::ok(*it);
  }
  return Reply::ok(json::object());
}

Reply cfg_set(CommandContext& ctx, const Args& args) {
  const std::string& key = args.text("key");
  const json& value = args.value("value");
  if (auto refused = unstorable(value, 2)) return Reply::fail(*refused);  // {"petConfig": {key: value}}
  // The one-shot "go home" request is applied, never stored.
  if (key != "__home") {
    update_settings_document([&](json& doc) {
      json& pet_config = doc.emplace("petConfig", json::object()).first.value();
      if (pet_config.is_object()) pet_config[key] = value;
    });
  }
  emit_to_pet(ctx.host, "cfg:apply", key_value_change(key, value));
  return Reply::ok();
}

Reply settings_get(CommandContext&, const Args&) { return Reply::ok(read_settings_document()); }

Reply store_get(CommandContext&, const Args& args) {
  const std::string& key = args.text("key");
  if (!allowed_store_key(key)) return Reply::ok();
  const json& doc = read_settings_document();
  if (doc.is_object()) {
    if (auto it = doc.find(key); it != doc.end()) return Reply::ok(*it);
  }
  return Reply::ok();
}

Reply store_set(CommandContext& ctx, const Args& args) {
  const std::string& key = args.text("key");
  if (!allowed_store_key(key)) return Reply::ok();
  const json& value = args.value("value");
  if (auto refused = unstorable(value, 1)) return Reply::fail(*refused);  // {key: value}
  update_settings_document([&](json& doc) { doc[key] = value; });
  emit_to_all(ctx.host, "store:changed", key_value_change(key, value));
  return Reply::ok();
}

}  // namespace

void add_settings_commands(CommandTable& table) {
  table.add({"cfg_all", CommandKind::Sync, {}, cfg_all});
  table.add({"cfg_set", CommandKind::Sync, {{"key", ArgType::Text}, {"value", ArgType::Json}}, cfg_set,
             {kStoredArgsBytes, kTooBig}});
  table.add({"settings_get", CommandKind::Sync, {}, settings_get});
  table.add({"store_get", CommandKind::Sync, {{"key", ArgType::Text}}, store_get});
  table.add({"store_set", CommandKind::Sync, {{"key", ArgType::Text}, {"value", ArgType::Json}}, store_set,
             {kStoredArgsBytes, kTooBig}});
}

}  // namespace kestrow
