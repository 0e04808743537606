#pragma once
// Putting a verified package in place of the program's executable, and keeping a restart
// from cutting an install in half.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/os/file_io.hpp"

namespace kestrow {

// The new program, written beside the executable it is to replace as it downloads. Where
// the folder's file system allows it the file has no name until it is complete
// (O_TMPFILE); elsewhere, and between being complete and taking the executable's place, it
// is called ".<program>.tmp-XXXXXX". It is locked (flock) from before it has a name, so
// that start-up's clean-up never takes the file of an install that is still running.
// Dropped before it took the executable's place, it leaves nothing behind.
class PackageFile {
 public:
  // Starts the file beside `executable`; the error text when its folder cannot take it.
  static std::variant<PackageFile, std::string> start(const std::string& executable);

  PackageFile(PackageFile&& o) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  ~PackageFile();

  // Adds the next bytes; the error text when they cannot be written.
  std::optional<std::string> append(std::string_view bytes);
  // Everything written so far, from the start, piece by piece.
  std::optional<std::string> read_back(const std::function<void(std::string_view)>& piece) const;
  // Flushes the file, makes it executable and renames it over the executable, so the
  // executable is always either the old program or the new one, whole.
  std::optional<std::string> put_in_place();

 private:
  PackageFile(std::string executable, os::OpenFile file, std::string hidden)
      : executable_(std::move(executable)), file_(std::move(file)), hidden_(std::move(hidden)) {}
  std::string folder() const;
  std::optional<std::string> write_error(int err) const;

  std::string executable_;
  os::OpenFile file_;
  std::string hidden_;  // its hidden name, once it has one
  bool placed_ = false;
};

// Removes the hidden files of installs that were cut short (a kill, a power cut) beside
// `executable`: the ".<program>.tmp-XXXXXX" names only, and only those no running install
// holds locked. Nothing happens for an empty path.
void remove_install_leftovers(const std::string& executable);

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
