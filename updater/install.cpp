/*
 * Writes a downloaded program beside the executable it will replace, swaps it in with one rename,
 * and coordinates installs with restarts. PackageFile::start opens an unnamed O_TMPFILE file in
 * the executable's folder, or a hidden mkostemp file where that is refused, and locks it with
 * flock. append and read_back write and re-read it; put_in_place syncs it, links it under a hidden
 * random name if it has none, and renames it over the executable. remove_install_leftovers deletes
 * matching hidden files whose lock nobody holds. InstallGate counts installs in flight under one
 * mutex and lets a restart run only at zero.
 */
#include "updater/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "platform/os/file_io.hpp"

namespace kestrow {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A bare name such as "kestrow" has no parent, so the current folder is used.
std::string folder_of(const std::string& executable) {
  const std::filesystem::path exe(executable);
  return exe.parent_path().empty() ? std::string(".") : exe.parent_path().string();
}

// ".kestrow.tmp-" for the program "kestrow"; six letters or digits follow.
std::string hidden_prefix(const std::string& executable) {
  return "." + std::filesystem::path(executable).filename().string() + ".tmp-";
}
constexpr std::size_t kTagLength = 6;

// Exact length and only letters or digits after the prefix: ".kestrow.tmp-a1B2c3" matches,
// ".kestrow.tmp-a1B2" and ".kestrow.tmp-a1B2c_" do not.
bool is_hidden_name(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTagLength || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string random_tag() {
  static constexpr char kSymbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread from random_device.
  thread_local std::mt19937 gen{std::random_device{}()};
  // 0 to 61 picks among the 62 symbols and never the array's trailing NUL.
  std::uniform_int_distribution<int> pick(0, 61);
  std::string tag;
  for (std::size_t i = 0; i < kTagLength; ++i) tag += kSymbols[pick(gen)];
  return tag;
}

// Gives the unnamed file `fd` the name `path`; a link never replaces anything. 0 or errno.
int name_unnamed(int fd, const std::string& path) {
  // linkat through /proc/self/fd with AT_SYMLINK_FOLLOW names the file behind the descriptor,
  // including an O_TMPFILE file; an existing path fails with EEXIST, which put_in_place retries
  // with another tag.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return errno;
  // Without /proc the descriptor itself can be linked by those allowed to.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Keeps the running program's permission bits and adds owner execute; 0755 when the executable
// cannot be stat'ed.
mode_t program_mode(const std::string& executable) {
  struct stat st {};
  return ::stat(executable.c_str(), &st) == 0 ? ((st.st_mode & 0777) | S_IXUSR) : 0755;
}

}  // namespace

std::variant<PackageFile, std::string> PackageFile::start(const std::string& executable) {
  if (executable.empty()) return std::string("The program's own executable is not known");
  const std::string dir = folder_of(executable);
  auto failed = [&dir](int err) {
    return fmt::format("Cannot write the update into the program's folder {}: {}", dir, errno_text(err));
  };
  // Creates a file in `dir` with no name, mode 0600 until put_in_place sets the program's bits.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX);
    // An empty hidden name: the file is named only in put_in_place.
    return PackageFile(executable, os::OpenFile(fd), "");
  }
  // Only a file system without unnamed files falls back to a hidden name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return failed(errno);
  // mkostemp replaces the trailing XXXXXX inside the buffer itself, so the string's own data is
  // passed and then holds the final name.
  std::string path = (std::filesystem::path(dir) / (hidden_prefix(executable) + "XXXXXX")).string();
  os::OpenFile file(::mkostemp(path.data(), O_CLOEXEC));
  if (file.fd() < 0) return failed(errno);
  ::flock(file.fd(), LOCK_EX);
  return PackageFile(executable, std::move(file), path);
}

// hidden_ is emptied in the moved-from object, so its destructor has no name to unlink.
PackageFile::PackageFile(PackageFile&& o) noexcept
    : executable_(std::move(o.executable_)),
      file_(std::move(o.file_)),
      hidden_(std::exchange(o.hidden_, {})),
      placed_(o.placed_) {}

PackageFile::~PackageFile() {
  // A file that never got a name, or has already replaced the executable, leaves nothing to
  // remove; an unnamed O_TMPFILE file disappears when its descriptor closes.
  if (!placed_ && !hidden_.empty()) ::unlink(hidden_.c_str());
}

std::string PackageFile::folder() const { return folder_of(executable_); }

std::optional<std::string> PackageFile::write_error(int err) const {
  if (err == 0) return std::nullopt;
  return fmt::format("Cannot write the update into the program's folder {}: {}", folder(), errno_text(err));
}

std::optional<std::string> PackageFile::append(std::string_view bytes) {
  return write_error(os::write_all(file_.fd(), bytes));
}

std::optional<std::string> PackageFile::read_back(const std::function<void(std::string_view)>& piece) const {
  // 128 KiB per read; pread takes an explicit offset and leaves the file position alone, so
  // reading back does not move where later appends go.
  std::vector<char> buf(std::size_t{1} << 17);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(file_.fd(), buf.data(), buf.size(), at);
    // 0 means end of file; an empty file calls `piece` never and succeeds.
    if (n == 0) return std::nullopt;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fmt::format("Cannot read the downloaded update back: {}", errno_text(errno));
    }
    piece(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    at += n;
  }
}

std::optional<std::string> PackageFile::put_in_place() {
  const int fd = file_.fd();
  // The data is flushed to disk and made executable before any name or rename exposes it as the
  // program.
  if (::fsync(fd) != 0 || ::fchmod(fd, program_mode(executable_)) != 0) return write_error(errno);
  const std::string dir = folder();
  // Runs only for an unnamed file: up to 100 random names, moving on only when a name is taken;
  // any other error ends at once.
  for (int attempt = 0; hidden_.empty() && attempt < 100; ++attempt) {
    const std::string path = (std::filesystem::path(dir) / (hidden_prefix(executable_) + random_tag())).string();
    const int err = name_unnamed(fd, path);
    if (err == 0) hidden_ = path;
    else if (err != EEXIST) return write_error(err);
  }
  // Every one of the 100 tries hit an existing name.
  if (hidden_.empty()) return write_error(EEXIST);
  // The lock is still held here, so start-up's clean-up cannot remove the hidden name before the
  // rename takes it.
  if (::rename(hidden_.c_str(), executable_.c_str()) != 0) {
    return fmt::format("Cannot replace the program {}: {}", executable_, errno_text(errno));
  }
  // Tells the destructor not to unlink hidden_: after the rename that name no longer exists.
  placed_ = true;
  // The rename itself lasts once the folder is on disk too.
  os::OpenFile folder_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Failing to open or sync the folder is ignored, since the program is already in place.
  if (folder_fd.fd() >= 0) ::fsync(folder_fd.fd());
  return std::nullopt;
}

void remove_install_leftovers(const std::string& executable) {
  if (executable.empty()) return;
  const std::string prefix = hidden_prefix(executable);
  std::error_code ec;
  // The error_code overloads keep the scan from throwing; an error opening or stepping the folder
  // ends it quietly.
  for (std::filesystem::directory_iterator it(folder_of(executable), ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_hidden_name(it->path().filename().string(), prefix)) continue;
    // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps the open from hanging on a FIFO; the
    // S_ISREG check below skips anything that is not a regular file.
    os::OpenFile f(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A running install holds its file locked until the file has taken the program's place.
    if (::flock(f.fd(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(it->path().c_str());
  }
}

bool InstallGate::enter() {
  std::lock_guard lock(mu_);
  // Refused while a restart runs or waits, so new installs cannot keep a waiting restart from ever
  // starting.
  if (restarting_ > 0 || waiting_ > 0) return false;
  ++in_flight_;
  return true;
}

void InstallGate::leave() {
  std::lock_guard lock(mu_);
  --in_flight_;
  // Wakes restart_when_idle waiters so they check in_flight_ again.
  idle_cv_.notify_all();
}

// Called with mu_ held. restarting_ is raised before unlocking so enter() refuses installs during
// the restart, and mu_ is free while `restart` runs so leave() and the counters do not block on
// it.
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
  // An install is in flight: nothing runs, and the caller can choose restart_when_idle instead.
  if (in_flight_ > 0) return false;
  run_restart(lock, restart);
  return true;
}

void InstallGate::restart_when_idle(const std::function<void()>& restart) {
  std::unique_lock lock(mu_);
  ++waiting_;
  // Raising waiting_ first makes enter() refuse, so in_flight_ can only fall while this waits.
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
  // A function-local static: made on first use, with thread-safe initialization.
  static InstallGate gate;
  return gate;
}

}  // namespace kestrow
