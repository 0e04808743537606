#pragma once
// Single-file operations for the file commands, on plain descriptors: metadata, reading
// only regular files (never blocking on a FIFO or a device), and writing only to files
// this call created itself (never through a link, never over a file that appeared late).
// Failures come back as errno values; error_text gives the system's text for one.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::os {

struct PathInfo {
  bool is_dir = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds, negative before 1970
};

// Metadata with links followed; none on any failure (a path holding a NUL included).
std::optional<PathInfo> stat_path(const std::string& path);
// Whether anything, a dangling link included, is at the path.
bool entry_present(const std::string& path);

std::string error_text(int err);

// An open descriptor, closed with the object.
class OpenFile {
 public:
  OpenFile() = default;
  explicit OpenFile(int fd) : fd_(fd) {}
  OpenFile(OpenFile&& o) noexcept : fd_(o.release()) {}
  OpenFile& operator=(OpenFile&& o) noexcept;
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

// Opens an existing file for reading without waiting on it; `err` is set on failure,
// EINVAL when what was opened is not a regular file.
OpenFile open_regular_for_read(const std::string& path, int& err);

// Creates a new file for writing; EEXIST when anything (a link included) is already there.
OpenFile create_new_file(const std::string& path, mode_t mode, int& err);

// A file being written in its target folder that takes its final name only once it is
// complete, so a write cut short (a failure, a kill) never leaves part of a file under that
// name. Where the folder's file system allows it the file has no name at all until then
// (O_TMPFILE); elsewhere it is written under a hidden name ending in ".kestrow-partial",
// removed again when the object goes without the file having been published. One that a
// kill left behind (no writer holds its lock, and it is over a minute old) is removed when
// a file of the same name is written there again.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& o) noexcept;
  PendingFile& operator=(PendingFile&& o) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return file_.fd(); }
  // The hidden name while there is one (empty for an unnamed file).
  const std::string& partial_path() const { return partial_; }
  // Gives the file the name `path` without ever replacing anything there: EEXIST when an
  // entry (a link included) has that name, and the file stays pending for another name.
  // 0 or errno.
  int publish(const std::string& path);

 private:
  friend PendingFile create_pending_file(const std::string&, const std::string&, mode_t, int&, bool);
  void discard();

  OpenFile file_;
  std::string partial_;
  bool published_ = false;
};

inline constexpr std::string_view kPartialSuffix = ".kestrow-partial";

// Starts a pending file in `dir` for a file to be called `file_name` there. `unnamed`
// false skips the unnamed kind (tests reach the hidden-name path that way).
PendingFile create_pending_file(const std::string& dir, const std::string& file_name, mode_t mode, int& err,
                                bool unnamed = true);

// Metadata of an open file.
std::optional<PathInfo> stat_open(int fd, int& err);

// Moves to `offset`; 0 or errno.
int seek_to(int fd, std::uint64_t offset);

// Reads until `want` bytes are in or the file ends; a broken pipe counts as the end.
// 0 or errno; `out` holds what was read either way.
int read_up_to(int fd, std::size_t want, std::string& out);

// Writes every byte; 0 or errno.
int write_all(int fd, std::string_view bytes);

// Replaces the file at `path` with `bytes`: a temporary file in the same folder
// (".name.kestrow-tmp-XXXXXX") is written, flushed, given `mode` and renamed over it, so the
// file is always either the old one or the new one. A failed call removes its temporary
// file; one left by a process killed half-way through is removed by the next call that
// succeeds for the same file. Files of other programs, whatever they are called otherwise,
// never carry the mark and are left alone.
struct ReplaceFailure {
  enum class Step { Write, Rename } step;  // writing the temporary file, or the rename
  int err;
};
std::optional<ReplaceFailure> replace_file_atomically(const std::string& path, std::string_view bytes, mode_t mode);

// Copies the contents of `src` into `dst` and gives `dst` the source's permission bits
// and times (never set-id bits); 0 or errno. At most `size` bytes (the source's size when
// it was opened) are copied: a source that yields more (a pseudo-file under /proc, a file
// that grows meanwhile) fails with kSourceOutgrewSize instead of filling the disk.
inline constexpr int kSourceOutgrewSize = -1;
int copy_contents(int src, int dst, std::uint64_t size);

// Removes the temporary files that versions before the mark left for `file_name` in `dir`
// (".name.tmp-XXXXXX", regular files of this user only). Only for a folder that is the
// program's own: other programs name their temporary files that way too.
void remove_unmarked_temporaries(const std::string& dir, const std::string& file_name);

// Removes a file this process created (after a failed write); errors are ignored.
void remove_file(const std::string& path);

// Creates a folder and any missing parents; errors are ignored.
void make_folders(const std::string& path);

}  // namespace kestrow::os
