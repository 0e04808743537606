#pragma once
// The tray icon with its menu, and the Alt+Space shortcut.
#include <functional>
#include <string>

#include "config/app_context.hpp"
#include "platform/host.hpp"

namespace kestrow {

// What the menu does that belongs to other subsystems.
struct TrayActions {
  // Empties the transcript and tells every page ("清空对话记录").
  std::function<void(platform::Host&)> transcript_reset;
};

// The actions the running program uses (shell/tray_actions.cpp).
TrayActions tray_actions();

// The tray icon's side: the built-in light drawn large enough for a tray on a screen
// scaled twice; the tray host scales it down where it shows smaller.
inline constexpr int kTrayIconSide = 64;

// Icon "main": tooltip, the built-in icon and the ten menu entries.
platform::TraySpec tray_spec(const AppContext& app);

// One click on a menu item, by its id; unknown ids do nothing.
void tray_menu_handler(platform::Host& host, const TrayActions& actions, const std::string& id);

// A second start of the program: the pet shown at its remembered place, above the
// other windows, without taking the keyboard.
void show_pet_on_request(platform::Host& host);

// Alt+Space: on a press, show and focus the pet and open its input bar.
void prompt_shortcut_handler(platform::Host& host, bool pressed);

inline constexpr const char* kPromptShortcut = "<Alt>space";

inline constexpr const char* kShortcutTakenLine =
    "[shortcut] Alt+Space is taken by another program (often the window manager's window menu): "
    "open the input bar by clicking the pet\n";

}  // namespace kestrow
