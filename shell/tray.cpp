/*
 * Describes the tray icon and menu, and reacts to menu clicks, to a second start and to the prompt
 * shortcut, all through the host's "pet" window and, for "clear", the injected TrayActions. The
 * menu ids built in tray_spec are the strings tray_menu_handler compares, so renaming one on only
 * one side makes that click do nothing.
 */
#include "shell/tray.hpp"

#include <fmt/format.h>

#include "shell/events.hpp"
#include "shell/windows.hpp"

namespace kestrow {

platform::TraySpec tray_spec(const AppContext& app) {
  platform::TraySpec spec;
  spec.id = "main";
  spec.tooltip = fmt::format("豆团 · build {}", kBuildStamp);
  spec.icon_rgba = draw_icon(kTrayIconSide);
  spec.icon_side = kTrayIconSide;
  const auto item = [](const char* id, const char* text, bool enabled = true) {
    return platform::TrayEntry{id, text, enabled, false};
  };
  // Separators share an empty id that matches no branch of the handler, so a click on one does
  // nothing.
  const platform::TrayEntry separator{"", "", true, true};
  spec.menu = {
      item("ver", fmt::format("build {}", kBuildStamp).c_str(), false),
      separator,
      item("toggle", "显示 / 隐藏"),
      item("chat", "最近说过的话…"),
      item("settings", "设置…"),
      item("full", "打开完整版"),
      separator,
      item("clear", "清空对话记录"),
      separator,
      item("quit", "退出"),
  };
  return spec;
}

void tray_menu_handler(platform::Host& host, const TrayActions& actions, const std::string& id) {
  if (id == "toggle") {
    if (!host.has_window("pet")) return;
    // An unknown visibility counts as hidden, so the pet is shown.
    if (host.is_visible("pet").value_or(false)) {
      host.hide("pet");
    } else {
      host.show("pet");
    }
  } else if (id == "chat") {
    if (host.has_window("pet")) host.show("pet");
    emit_to_pet_no_payload(host, "pet:history");
  } else if (id == "settings") {
    open_window(host, "settings");
  } else if (id == "full") {
    emit_to_pet_no_payload(host, "pet:openfull");
  } else if (id == "clear") {
    if (actions.transcript_reset) actions.transcript_reset(host);
  } else if (id == "quit") {
    host.exit(0);
  }
}

void show_pet_on_request(platform::Host& host) {
  if (!host.has_window("pet")) return;
  host.show("pet");
  host.set_always_on_top("pet", true);
}

void prompt_shortcut_handler(platform::Host& host, bool pressed) {
  if (!pressed) return;
  if (!host.has_window("pet")) return;
  host.show("pet");
  host.focus("pet");
  emit_to_pet_no_payload(host, "pet:prompt");
}

}  // namespace kestrow
