#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/os/file_io.hpp"

namespace kestrow {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::optional<std::string> replace_executable(const std::string& executable, std::string_view bytes) {
  if (executable.empty()) return std::string("The program's own executable is not known");
  const std::filesystem::path exe(executable);
  const std::string dir = exe.parent_path().empty() ? std::string(".") : exe.parent_path().string();
  struct stat st {};
  const mode_t mode = ::stat(executable.c_str(), &st) == 0 ? ((st.st_mode & 0777) | S_IXUSR) : 0755;
  const auto failure = os::replace_file_atomically(executable, bytes, mode);
  if (!failure) return std::nullopt;
  if (failure->step == os::ReplaceFailure::Step::Rename) {
    return fmt::format("Cannot replace the program {}: {}", executable, errno_text(failure->err));
  }
  return fmt::format("Cannot write the update into the program's folder {}: {}", dir, errno_text(failure->err));
}

bool InstallGate::enter() {
  std::lock_guard lock(mu_);
  if (restarting_ > 0 || waiting_ > 0) return false;
  ++in_flight_;
  return true;
}

void InstallGate::leave() {
  std::lock_guard lock(mu_);
  --in_flight_;
  idle_cv_.notify_all();
}

void InstallGate::run_restart(std::unique_lock<std::mutex>& lock, const std::function<void()>& restart) {
  ++restarting_;
  lock.unlock();
  {
    // One restart at a time: the install's own and the page's may both arrive.
    std::lock_guard one(restart_mu_);
    restart();
  }
  // Only a host that could not replace the process comes back here.
  lock.lock();
  --restarting_;
}

bool InstallGate::try_restart_now(const std::function<void()>& restart) {
  std::unique_lock lock(mu_);
  if (in_flight_ > 0) return false;
  run_restart(lock, restart);
  return true;
}

void InstallGate::restart_when_idle(const std::function<void()>& restart) {
  std::unique_lock lock(mu_);
  ++waiting_;
  idle_cv_.wait(lock, [this] { return in_flight_ == 0; });
  --waiting_;
  run_restart(lock, restart);
}

int InstallGate::in_flight() const {
  std::lock_guard lock(mu_);
  return in_flight_;
}

int InstallGate::restarts_waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

InstallGate& install_gate() {
  static InstallGate gate;
  return gate;
}

}  // namespace kestrow
