#pragma once
// Putting a verified package in place of the program's executable, and keeping a restart
// from cutting an install in half.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Writes `bytes` to a new file in the executable's folder (mkstemp, fsync, executable
// mode), then renames it over `executable`. The error text on failure; the executable is
// then unchanged and no temporary file is left.
std::optional<std::string> replace_executable(const std::string& executable, std::string_view bytes);

// Counts the installs in flight. A restart waits until none is left, and no install
// starts while a restart is under way.
class InstallGate {
 public:
  // False once a restart is under way.
  bool enter();
  void leave();

  // Runs `restart` now when no install is in flight; false (without running it) otherwise.
  bool try_restart_now(const std::function<void()>& restart);
  // Waits until no install is in flight, then runs `restart`.
  void restart_when_idle(const std::function<void()>& restart);

  int in_flight() const;
  int restarts_waiting() const;

 private:
  void run_restart(std::unique_lock<std::mutex>& lock, const std::function<void()>& restart);

  mutable std::mutex mu_;
  std::mutex restart_mu_;
  std::condition_variable idle_cv_;
  int in_flight_ = 0;
  int restarting_ = 0;
  int waiting_ = 0;
};

// The process's one gate, shared by every install and restart.
InstallGate& install_gate();

}  // namespace kestrow
