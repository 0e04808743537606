#pragma once
// Opening the chat and settings windows (created on first use, hidden on close) and
// keeping the pet window on its monitor's work area.
#include <chrono>
#include <functional>
#include <string>

#include "platform/host.hpp"

namespace kestrow {

// Starts a short-lived thread that posts the window work to the main thread; returns at
// once, before anything of the window has happened.
void open_window(platform::Host& host, std::string label);

// On the main thread: show, unminimize and focus an existing window, or build the chat or
// settings window from its recipe.
void open_window_on_main(platform::Host& host, const std::string& label);

// Moves and resizes the window to its monitor's work area unless it is already there
// (3 px of position, 7 px of size). From any thread: the queries are answered by the
// main thread, the changes are posted to it.
void repin_to_work_area(platform::Host& host, const std::string& label);

// One pass of the watchdog: a visible window is re-pinned and set always on top again.
void pet_window_watchdog_pass(platform::Host& host, const std::string& label);

// The watchdog's thread body: a pass every 1.5 s, forever.
[[noreturn]] void pet_window_watchdog(platform::Host& host, std::string label);

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// The self-test sequence: settings after 4 s, chat 4 s later.
void autotest_window_sequence(platform::Host& host, const Sleeper& sleep);

}  // namespace kestrow
