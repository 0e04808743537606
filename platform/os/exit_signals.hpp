#pragma once
// SIGTERM, SIGINT and SIGHUP still end the program, as they did without a handler, but
// first `before_ending` runs: on a thread of its own (never inside the signal handler),
// while the rest of the program carries on. Then the signal's default action ends the
// process, so whoever sent it sees the program ended by that signal. Signals that come
// while `before_ending` runs change nothing. A signal the program was started with
// ignored stays ignored.
#include <functional>

namespace kestrow::os {

// Installs the handlers once; false when they could not be installed.
bool end_on_signals(std::function<void()> before_ending);

}  // namespace kestrow::os
