#include "platform/os/file_io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/os/user_dirs.hpp"

namespace kestrow::os {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

PathInfo info_of(const struct stat& st) {
  return PathInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtime)};
}

// The temporary name replace_file_atomically uses for `file_name`, minus mkostemp's six
// letters. The replaced file may sit in a folder of the user's or of other programs (a
// link leads there), so the name carries the program's own mark: ".name.tmp-XXXXXX" is
// how other programs name theirs too.
std::string temporary_prefix(const std::string& file_name) { return "." + file_name + ".kestrow-tmp-"; }
// What the temporary files were called before they carried the mark.
std::string unmarked_temporary_prefix(const std::string& file_name) { return "." + file_name + ".tmp-"; }

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Removes the regular files of this user in `dir` named `prefix` and six letters or digits
// (never a link, never another user's file).
void remove_temporaries_named(const std::string& dir, const std::string& prefix) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    struct stat st {};
    if (!is_temporary_of(name, prefix) || ::lstat(it->path().c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) ::unlink(it->path().c_str());
  }
}

// Temporary files of earlier replacements of the same file that never got renamed (the
// writer was killed half-way). Nothing else writes them: the program runs once.
void remove_leftover_temporaries(const std::string& dir, const std::string& file_name) {
  remove_temporaries_named(dir, temporary_prefix(file_name));
}

// How much of the final name a hidden name keeps (room left for the rest within the length
// limit), and the length of its random part.
constexpr std::size_t kPartialKeep = 160, kPartialTag = 8;

std::string partial_head(const std::string& file_name) {
  return "." + file_name.substr(0, std::min(file_name.size(), kPartialKeep)) + ".";
}

// The hidden name a pending file is written under where unnamed files are not available:
// a dot, the start of the final name, a random part and the suffix that says what the file is.
std::string partial_name(const std::string& file_name) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 gen{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::string tag;
  for (std::size_t i = 0; i < kPartialTag; ++i) tag += kLetters[pick(gen)];
  return partial_head(file_name) + tag + std::string(kPartialSuffix);
}

// Whether `name` is the hidden name partial_name gives for `file_name`, whatever its tag.
bool is_partial_of(std::string_view name, const std::string& file_name) {
  const std::string head = partial_head(file_name);
  return name.size() == head.size() + kPartialTag + kPartialSuffix.size() && name.starts_with(head) &&
         name.ends_with(kPartialSuffix);
}

// A hidden file is being written while its writer holds a lock on it; a writer that was
// killed has let go of it. Files younger than this are left alone too: a writer takes its
// lock just after making the file.
constexpr std::int64_t kPartialGraceSeconds = 60;

// Hidden files of earlier writes of the same name that a kill cut short.
void remove_stale_partials(const std::string& folder, const std::string& file_name) {
  std::error_code ec;
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!is_partial_of(name, file_name)) continue;
    OpenFile f(::open(it->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (f.fd() < 0 || ::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - static_cast<std::int64_t>(st.st_mtime) < kPartialGraceSeconds) continue;
    if (::flock(f.fd(), LOCK_EX | LOCK_NB) != 0) continue;  // still being written
    ::unlink(it->path().c_str());
  }
}

// Links an unnamed file into place; link() never replaces an existing entry.
int link_unnamed(int fd, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  const int err = errno;
  if (err != ENOENT || entry_present(path)) return err;
  // Without /proc the descriptor can still be linked by those allowed to.
  return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// Renames the hidden file into place without replacing anything there.
int rename_no_replace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // File systems without the flag: a second link (which refuses an existing name), then
  // the hidden one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

PendingFile::PendingFile(PendingFile&& o) noexcept
    : file_(std::move(o.file_)), partial_(std::exchange(o.partial_, {})), published_(o.published_) {}

PendingFile& PendingFile::operator=(PendingFile&& o) noexcept {
  if (this != &o) {
    discard();
    file_ = std::move(o.file_);
    partial_ = std::exchange(o.partial_, {});
    published_ = o.published_;
  }
  return *this;
}

PendingFile::~PendingFile() { discard(); }

void PendingFile::discard() {
  if (!published_ && !partial_.empty()) ::unlink(partial_.c_str());
  partial_.clear();
  file_ = OpenFile();
}

int PendingFile::publish(const std::string& path) {
  if (file_.fd() < 0 || published_) return EBADF;
  if (path.empty() || has_nul(path)) return path.empty() ? ENOENT : EINVAL;
  const int err = partial_.empty() ? link_unnamed(file_.fd(), path) : rename_no_replace(partial_, path);
  if (err == 0) {
    published_ = true;
    partial_.clear();
  }
  return err;
}

PendingFile create_pending_file(const std::string& dir, const std::string& file_name, mode_t mode, int& err,
                                bool unnamed) {
  err = 0;
  PendingFile pending;
  if (has_nul(dir) || has_nul(file_name)) {
    err = EINVAL;
    return pending;
  }
  const std::string folder = dir.empty() ? std::string(".") : dir;
  if (unnamed) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd >= 0) {
      pending.file_ = OpenFile(fd);
      return pending;
    }
    // Only a file system without unnamed files falls back; other errors are the answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      err = errno;
      return pending;
    }
  }
  remove_stale_partials(folder, file_name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = join_folder_name(folder, partial_name(file_name));
    OpenFile f = create_new_file(path, mode, err);
    if (err == EEXIST) continue;
    if (f.fd() < 0) return pending;
    // Held until the file is published or dropped (the descriptor closes): a later write
    // of the same name sees it is not a leftover.
    ::flock(f.fd(), LOCK_EX | LOCK_NB);
    pending.file_ = std::move(f);
    pending.partial_ = path;
    return pending;
  }
  return pending;
}

std::optional<PathInfo> stat_path(const std::string& path) {
  struct stat st {};
  if (path.empty() || has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return info_of(st);
}

bool entry_present(const std::string& path) {
  struct stat st {};
  return !path.empty() && !has_nul(path) && ::lstat(path.c_str(), &st) == 0;
}

std::string error_text(int err) { return std::system_category().message(err); }

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OpenFile::release() { return std::exchange(fd_, -1); }

OpenFile open_regular_for_read(const std::string& path, int& err) {
  err = 0;
  if (path.empty() || has_nul(path)) {
    err = path.empty() ? ENOENT : EINVAL;
    return OpenFile();
  }
  OpenFile f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.fd() < 0) {
    err = errno;
    return OpenFile();
  }
  struct stat st {};
  if (::fstat(f.fd(), &st) != 0) {
    err = errno;
    return OpenFile();
  }
  if (!S_ISREG(st.st_mode)) {
    err = EINVAL;
    return OpenFile();
  }
  return f;
}

OpenFile create_new_file(const std::string& path, mode_t mode, int& err) {
  err = 0;
  if (path.empty() || has_nul(path)) {
    err = path.empty() ? ENOENT : EINVAL;
    return OpenFile();
  }
  OpenFile f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode));
  if (f.fd() < 0) err = errno;
  return f;
}

std::optional<PathInfo> stat_open(int fd, int& err) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = errno;
    return std::nullopt;
  }
  return info_of(st);
}

int seek_to(int fd, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return EINVAL;
  return ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

int read_up_to(int fd, std::size_t want, std::string& out) {
  out.resize(want);
  std::size_t got = 0;
  int result = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else {
      if (errno != EPIPE) result = errno;
      break;
    }
  }
  out.resize(got);
  return result;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::optional<ReplaceFailure> replace_file_atomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::filesystem::path target(path);
  const std::string dir = target.parent_path().empty() ? std::string(".") : target.parent_path().string();
  const std::string file_name = target.filename().string();
  std::string tmp = (std::filesystem::path(dir) / (temporary_prefix(file_name) + "XXXXXX")).string();
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return ReplaceFailure{ReplaceFailure::Step::Write, errno};
  int err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return ReplaceFailure{ReplaceFailure::Step::Write, err};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return ReplaceFailure{ReplaceFailure::Step::Rename, err};
  }
  // The rename itself lasts once the folder is on disk too.
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  remove_leftover_temporaries(dir, file_name);
  return std::nullopt;
}

int copy_contents(int src, int dst, std::uint64_t size) {
  std::vector<char> buf(1 << 17);
  std::uint64_t left = size;
  for (;;) {
    // Once `size` bytes are in, one more byte is asked for only to see the end.
    const std::size_t want = left == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    const ssize_t n = ::read(src, buf.data(), want);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (left == 0) return kSourceOutgrewSize;
    if (int e = write_all(dst, std::string_view(buf.data(), static_cast<std::size_t>(n)))) return e;
    left -= static_cast<std::uint64_t>(n);
  }
  struct stat st {};
  if (::fstat(src, &st) != 0) return errno;
  if (::fchmod(dst, st.st_mode & 0777) != 0) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(dst, times) != 0) return errno;
  return 0;
}

void remove_unmarked_temporaries(const std::string& dir, const std::string& file_name) {
  remove_temporaries_named(dir, unmarked_temporary_prefix(file_name));
}

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

}  // namespace kestrow::os
