// The commands the shell answers itself.
#include <fmt/format.h>

#include "config/app_context.hpp"
#include "shell/dispatch.hpp"
#include "shell/text.hpp"
#include "shell/windows.hpp"

namespace kestrow {
namespace {

Reply trace(CommandContext&, const Args& args) {
  if (env_switch_set("KESTROW_DEBUG")) eprint(fmt::format("[page] {}\n", args.text("msg")));
  return Reply::ok();
}

// With neither a tray icon nor Alt+Space only a second start brings a hidden pet back:
// the first hide is held once, answering {"held": "unreachable"}, so that the page can say
// so before it hides.
Reply pet_hide(CommandContext& ctx, const Args&) {
  if (!ctx.host.has_window("pet")) return Reply::ok();
  const bool reachable = ctx.host.tray_available() || ctx.state.pet_handles.copy().shortcut;
  const bool hold = !reachable && ctx.state.pet_handles.with([](PetHandles& h) {
    const bool first = !h.hide_hint_given;
    h.hide_hint_given = true;
    return first;
  });
  if (hold) return Reply::ok(json{{"held", "unreachable"}});
  ctx.host.hide("pet");
  return Reply::ok();
}

Reply pet_focus(CommandContext& ctx, const Args&) {
  if (ctx.host.has_window("pet")) ctx.host.focus("pet");
  return Reply::ok();
}

// The page has given up the keyboard (its bar, card or confirm box closed). The answer says
// whether it went to another program: then the pet loses the focus a moment later.
Reply pet_blur(CommandContext& ctx, const Args&) {
  const bool given = ctx.host.has_window("pet") && ctx.host.give_back_focus("pet");
  return Reply::ok(json{{"given", given}});
}

Reply quit_app(CommandContext& ctx, const Args&) {
  ctx.host.exit(0);
  return Reply::ok();
}

Reply open_window_command(CommandContext& ctx, const Args& args) {
  open_window(ctx.host, args.text("label"));
  return Reply::ok();
}

Reply app_version(CommandContext& ctx, const Args&) {
  return Reply::ok(json{{"build", kBuildStamp}, {"version", ctx.app.version_text}});
}

// Only web addresses go to the default handler, as one argument, never through a shell.
Reply open_external(CommandContext& ctx, const Args& args) {
  const std::string& url = args.text("url");
  if (url.starts_with("http://") || url.starts_with("https://")) ctx.host.open_uri(url);
  return Reply::ok();
}

}  // namespace

void add_shell_commands(CommandTable& table) {
  table.add({"trace", CommandKind::Sync, {{"msg", ArgType::Text}}, trace});
  table.add({"pet_hide", CommandKind::Sync, {}, pet_hide});
  table.add({"pet_focus", CommandKind::Sync, {}, pet_focus});
  table.add({"pet_blur", CommandKind::Sync, {}, pet_blur});
  table.add({"quit_app", CommandKind::Sync, {}, quit_app});
  table.add({"open_window", CommandKind::Sync, {{"label", ArgType::Text}}, open_window_command});
  table.add({"app_version", CommandKind::Sync, {}, app_version});
  table.add({"open_external", CommandKind::Sync, {{"url", ArgType::Text}}, open_external});
}

}  // namespace kestrow
