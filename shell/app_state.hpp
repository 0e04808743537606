#pragma once
// The one piece of shared memory of the native side: three independent parts, each
// behind its own mutex. No code holds two parts at once, and no code holds a part while
// it writes a file, emits an event or waits for another thread.
#include <mutex>
#include <optional>

#include "pet/hot_shapes.hpp"
#include "shell/json_files.hpp"
#include "updater/pending_update.hpp"

namespace kestrow {

template <class T>
class Guarded {
 public:
  // Runs fn with the value locked and returns what fn returns.
  template <class Fn>
  auto with(Fn&& fn) {
    std::lock_guard lock(mu_);
    return fn(value_);
  }
  T copy() {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }

 private:
  std::mutex mu_;
  T value_{};
};

// What else brings a hidden pet back besides a second start of the program.
struct PetHandles {
  bool shortcut = false;          // Alt+Space was registered
  bool hide_hint_given = false;   // the pet has said how to get it back
};

struct AppState {
  Guarded<std::optional<PendingUpdate>> pending_update;
  Guarded<HotState> hot_state;
  Guarded<std::optional<json>> session_state;  // the signed-in session, memory only
  Guarded<PetHandles> pet_handles;              // set up once, read by "pet_hide"
};

}  // namespace kestrow
