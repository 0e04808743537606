/*
 * Lists one folder through a directory stream opened from a descriptor, so lookups and stats of
 * its entries are made relative to that folder rather than by path. Both open and open_child go
 * through from_fd, which checks that the descriptor is a folder, records its device and hands the
 * descriptor to the stream. Afterwards, next yields entries one at a time and entry_info stats one
 * entry on demand. A listing owns its stream and closes it on destruction or move assignment, and
 * a moved-from listing holds null.
 */
#include "platform/os/fs_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace kestrow::os {
namespace {

// O_CLOEXEC keeps the folder's descriptor out of any program this process later executes.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK;

bool is_dot_or_dotdot(const char* n) {
  // A name is matched only when its terminator follows right after "." or "..", so ".x" and "..."
  // are kept, and n[2] is read only when n[1] is '.'.
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

// Takes ownership of fd: each failure closes it, and on success the stream owns it. A negative fd
// from a failed open just gives nullopt.
std::optional<FolderListing> FolderListing::from_fd(int fd) {
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return std::nullopt;
  }
  return FolderListing(dir, st.st_dev);
}

std::optional<FolderListing> FolderListing::open(const std::string& path, bool follow_link) {
  // With an embedded NUL, c_str() would name a shorter path than the string holds, so such a path
  // is refused.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  return from_fd(::open(path.c_str(), kFolderFlags | (follow_link ? 0 : O_NOFOLLOW)));
}

FolderListing::FolderListing(FolderListing&& other) noexcept
    : dir_(std::exchange(other.dir_, nullptr)), device_(other.device_) {}

FolderListing& FolderListing::operator=(FolderListing&& other) noexcept {
  // Without this check a self-move would close this listing's own stream and then keep the closed
  // pointer.
  if (this != &other) {
    if (dir_) ::closedir(dir_);
    dir_ = std::exchange(other.dir_, nullptr);
    device_ = other.device_;
  }
  return *this;
}

FolderListing::~FolderListing() {
  if (dir_) ::closedir(dir_);
}

std::optional<FolderListing> FolderListing::open_child(std::string_view name) const {
  const std::string n(name);
  // Opening relative to this folder with O_NOFOLLOW makes a child that is a link fail instead of
  // leading elsewhere.
  return from_fd(::openat(::dirfd(dir_), n.c_str(), kFolderFlags | O_NOFOLLOW));
}

bool FolderListing::next(std::string_view& name, EntryKind& kind) {
  for (;;) {
    // Cleared so that after a false return errno is 0 at the end of the listing and nonzero on a
    // read error.
    errno = 0;
    const dirent* e = ::readdir(dir_);
    if (!e) return false;
    if (is_dot_or_dotdot(e->d_name)) continue;
    switch (e->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_UNKNOWN: {
        struct stat st {};
        // When the file system reports no type, the entry is stat'ed without following links, and
        // an entry that cannot be stat'ed (gone meanwhile, say) is skipped.
        if (::fstatat(::dirfd(dir_), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default: kind = EntryKind::Other; break;
    }
    // name points into the stream's own entry buffer and must not be kept past the next call or
    // the listing's end.
    name = e->d_name;
    return true;
  }
}

std::optional<EntryInfo> FolderListing::entry_info(std::string_view name) const {
  const std::string n(name);
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW reports a link's own size and time, and regular is then false.
  if (::fstatat(::dirfd(dir_), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return EntryInfo{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime),
                   S_ISREG(st.st_mode)};
}

}  // namespace kestrow::os
