// The native side of the conversation: the shared session, the relay from the chat
// window to the pet, and the transcript.
#include "settings/settings_document.hpp"
#include "shell/dispatch.hpp"
#include "shell/events.hpp"

namespace kestrow {

void add_transcript_commands(CommandTable& table);

namespace {

// Forgets the session (memory only) and signs every page out.
void clear_session(CommandContext& ctx) {
  ctx.state.session_state.set(std::nullopt);
  emit_to_all(ctx.host, "auth:session", nullptr);
}

Reply publish_session(CommandContext& ctx, const Args& args) {
  const json& session = args.value("session");
  // Only the server and the account are remembered; the token stays in memory.
  update_settings_document([&](json& doc) {
    if (!session.is_object()) return;
    for (const char* key : {"serverUrl", "account"}) {
      if (auto it = session.find(key); it != session.end()) doc[key] = *it;
    }
  });
  ctx.state.session_state.set(session);
  emit_to_all(ctx.host, "auth:session", session);
  return Reply::ok();
}

Reply current_session(CommandContext& ctx, const Args&) {
  return Reply::ok(ctx.state.session_state.copy().value_or(nullptr));
}

Reply auth_logout(CommandContext& ctx, const Args&) {
  clear_session(ctx);
  return Reply::ok();
}

Reply set_server(CommandContext& ctx, const Args& args) {
  update_settings_document([&](json& doc) { doc["serverUrl"] = args.text("url"); });
  clear_session(ctx);
  return Reply::ok();
}

Reply relay_ask(CommandContext& ctx, const Args& args) {
  emit_to_pet(ctx.host, "chat:ask", args.text("text"));
  return Reply::ok();
}

}  // namespace

void add_conversation_commands(CommandTable& table) {
  table.add({"publish_session", CommandKind::Sync, {{"session", ArgType::Json}}, publish_session});
  table.add({"current_session", CommandKind::Sync, {}, current_session});
  table.add({"auth_logout", CommandKind::Sync, {}, auth_logout});
  table.add({"set_server", CommandKind::Sync, {{"url", ArgType::Text}}, set_server});
  table.add({"relay_ask", CommandKind::Sync, {{"text", ArgType::Text}}, relay_ask});
  add_transcript_commands(table);
}

}  // namespace kestrow
