#pragma once
// Background threads of the native side: detached, default stack, alive until the
// process ends. A thread that cannot be started is fatal.
#include <system_error>
#include <thread>
#include <utility>

#include "shell/startup.hpp"

namespace kestrow {

template <class Fn>
void spawn_detached(Fn&& fn) {
  try {
    std::thread(std::forward<Fn>(fn)).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace kestrow
