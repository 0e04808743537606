#include "platform/os/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrow::os {
namespace {

bool has_nul(const std::string& path) { return path.find('\0') != std::string::npos; }

PathInfo info_of(const struct stat& st) {
  return PathInfo{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtime)};
}

// The temporary name replace_file_atomically uses for `file_name`, minus mkostemp's six
// letters.
std::string temporary_prefix(const std::string& file_name) { return "." + file_name + ".tmp-"; }

bool is_temporary_of(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Temporary files of earlier replacements of the same file that never got renamed (the
// writer was killed half-way). Nothing else writes them: the program runs once.
void remove_leftover_temporaries(const std::string& dir, const std::string& file_name) {
  const std::string prefix = temporary_prefix(file_name);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_temporary_of(name, prefix)) ::unlink(it->path().c_str());
  }
}

}  // namespace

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

void remove_file(const std::string& path) { ::unlink(path.c_str()); }

void make_folders(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
}

}  // namespace kestrow::os
