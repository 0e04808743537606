#pragma once
// Opening the chat and settings windows (created on first use, hidden on close) and
// keeping the pet window on its monitor's work area.
#include <string>

#include "platform/host.hpp"

namespace kestrow {

// Starts a short-lived thread that posts the window work to the main thread; returns at
// once, before anything of the window has happened.
void open_window(platform::Host& host, std::string label);

// On the main thread: show, unminimize and focus an existing window, or build the chat or
// settings window from its recipe.
void open_window_on_main(platform::Host& host, const std::string& label);

}  // namespace kestrow
