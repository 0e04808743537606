#pragma once
// Directory listing for the file search: one open folder at a time, entries with their
// kind taken from the listing itself, links never followed. Metadata is asked for only
// when the caller wants it (a match) or when the listing does not give an entry's kind.
#include <dirent.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow::os {

enum class EntryKind { File, Folder, Link, Other };

struct EntryInfo {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds, negative before 1970
  bool regular = false;
};

// One open folder. Moves only; closes the folder when destroyed.
class FolderListing {
 public:
  // Opens `path` as a folder; a link at the path itself is followed when `follow_link`.
  static std::optional<FolderListing> open(const std::string& path, bool follow_link);

  FolderListing(FolderListing&& other) noexcept;
  FolderListing& operator=(FolderListing&& other) noexcept;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  ~FolderListing();

  // The subfolder `name` of this one, never through a link.
  std::optional<FolderListing> open_child(std::string_view name) const;

  // The next entry ("." and ".." left out). An entry whose kind the listing does not
  // give and that cannot be looked at is skipped. False at the end or on a read error.
  bool next(std::string_view& name, EntryKind& kind);

  // Size and last write of an entry of this folder, without following a link.
  std::optional<EntryInfo> entry_info(std::string_view name) const;

  // The device the folder lives on.
  dev_t device() const { return device_; }

 private:
  FolderListing(DIR* dir, dev_t device) : dir_(dir), device_(device) {}
  static std::optional<FolderListing> from_fd(int fd);

  DIR* dir_ = nullptr;
  dev_t device_ = 0;
};

}  // namespace kestrow::os
