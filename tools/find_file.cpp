/*
 * Finds regular files whose lowercased name contains the query. It first walks the common user
 * folders, depth-first and up to six listing levels each. Only when that finds nothing and budget
 * is left does it scan the fixed drive mounts breadth-first. FileSearch carries the state both
 * walks share: a budget that every listed entry uses up, the hits up to kFindResultCap, and a
 * reused lowercase buffer; either walk stops at the budget or the cap. find_file then sorts hits
 * newest first by a hidden _epoch field, removes that field and reports the scope. find_file_setup
 * provides the roots, drives and budget, and tests can replace it under a mutex.
 */
#include "tools/find_file.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>

#include "platform/os/fs_walk.hpp"
#include "platform/os/mounts.hpp"
#include "platform/os/user_dirs.hpp"
#include "tools/path_text.hpp"

namespace kestrow {
namespace {

// walk_root starts at 6 and each descent takes one off. A folder's subfolders are not opened at
// depth 1, so a root and five levels below it are listed.
constexpr std::uint32_t kCommonDepth = 6;  // listing levels below and including a root
// Drive roots are queued at depth 0, and folders are queued only while depth + 1 <= 6. That lists
// levels 0 to 6, which is the 7 that kDiskScope is formatted with.
constexpr std::uint32_t kDiskDepth = 6;    // deepest queued level of a drive (7 levels)
constexpr std::string_view kCommonScope = "桌面、文档、下载等常用目录";
constexpr std::string_view kDiskScope = "常用目录 + 全盘浅层扫描（各盘至多 {} 层，跳过系统目录）";
constexpr std::string_view kBudgetNote = "扫描量达到上限，结果可能不完整；可以用更精确的文件名再搜";

// Compared with whole lowercased names, so the entries are lowercase and a name only containing
// one of them is not skipped.
constexpr std::array<std::string_view, 6> kSkippedEverywhere = {
    "node_modules", ".git", "target", "__pycache__", "appdata", "$recycle.bin"};
constexpr std::array<std::string_view, 8> kSkippedOnDisk = {
    "windows",  "program files", "program files (x86)", "programdata", "system volume information",
    "recovery", "perflogs",      "msocache"};

// Guards g_test_setup, which find_file_setup reads and set_find_file_setup_for_tests replaces.
std::mutex g_setup_mu;
std::optional<FindFileSetup> g_test_setup;

// stat follows links, so a link to a folder counts as a folder.
bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps the first of several spellings of one folder (by same_path) and keeps the order roots were
// added in.
void add_root(std::vector<std::string>& roots, const std::string& path) {
  for (const std::string& r : roots) {
    if (same_path(r, path)) return;
  }
  roots.push_back(path);
}

bool skipped_everywhere(std::string_view lower) {
  return std::find(kSkippedEverywhere.begin(), kSkippedEverywhere.end(), lower) != kSkippedEverywhere.end();
}

bool skipped_on_disk(std::string_view lower) {
  return skipped_everywhere(lower) ||
         std::find(kSkippedOnDisk.begin(), kSkippedOnDisk.end(), lower) != kSkippedOnDisk.end();
}

// Lowercases a name into `out` without allocating for the usual ASCII names.
void lower_name(std::string_view name, std::string& out) {
  // Lowercases ASCII in place. At the first byte >= 0x80 it starts over with lowercase_text over
  // the whole name.
  out.assign(name);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      out = lowercase_text(name);
      return;
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// Adds "/" only when the folder lacks one, so "/" and "a" give "/a".
std::string child_path(const std::string& folder, std::string_view name) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// The state of one search: the budget left and the hits so far.
class FileSearch {
 public:
  FileSearch(const std::string& query, std::int32_t budget) : query_(query), budget_(budget) {}

  bool stopped() const { return budget_ <= 0 || results_.size() >= kFindResultCap; }
  std::int32_t budget() const { return budget_; }
  std::vector<json>& results() { return results_; }

  void walk_root(const std::string& root) {
    if (stopped()) return;
    // A root is opened even when it is a link; subfolders are opened through open_child.
    auto folder = os::FolderListing::open(root, /*follow_link=*/true);
    if (!folder) return;
    // The root's device is passed down, so the walk never enters another file system mounted
    // inside it.
    find_walk(*folder, root, kCommonDepth, folder->device());
  }

  void scan_drives(const std::vector<std::string>& drives) {
    struct Queued {
      std::string path;
      std::uint32_t depth;
      std::optional<dev_t> device;  // none for a drive's own root
    };
    std::deque<Queued> queue;
    // Drive roots carry no device: their own device is read when they are opened, and their
    // children inherit it.
    for (const std::string& d : drives) queue.push_back({d, 0, std::nullopt});
    while (!queue.empty()) {
      Queued item = std::move(queue.front());
      queue.pop_front();
      if (stopped()) return;
      // Only a drive's root is opened through a link. Queued subfolders carry a device and are not
      // followed.
      auto folder = os::FolderListing::open(item.path, /*follow_link=*/!item.device);
      if (!folder) continue;
      const dev_t device = item.device.value_or(folder->device());
      // A queued folder on another device is a mount point below the drive and is skipped with all
      // it holds.
      if (folder->device() != device) continue;  // another file system mounted here
      std::string_view name;
      os::EntryKind kind;
      while (folder->next(name, kind)) {
        if (stopped()) return;
        // Every entry read costs one unit, files and skipped folders included, so the budget
        // limits entries read, not hits.
        --budget_;
        lower_name(name, lower_);
        if (kind == os::EntryKind::Folder) {
          // Breadth-first, so shallow folders are listed before deep ones. Hidden folders, those
          // in kSkippedOnDisk and those past kDiskDepth are not queued.
          if (item.depth + 1 > kDiskDepth || lower_.front() == '.' || skipped_on_disk(lower_)) continue;
          queue.push_back({child_path(item.path, name), item.depth + 1, device});
        } else if (kind == os::EntryKind::File && matches()) {
          find_entry(*folder, item.path, name);
        }
      }
    }
  }

 private:
  // Tests lower_, which holds the entry that lower_name was just run on, so it must come after
  // that call. query_ is expected to be lowercased already, as prepare_query does.
  bool matches() const { return lower_.find(query_) != std::string::npos; }

  void find_walk(os::FolderListing& folder, const std::string& path, std::uint32_t depth, dev_t device) {
    std::string_view name;
    os::EntryKind kind;
    while (folder.next(name, kind)) {
      if (stopped()) return;
      --budget_;
      lower_name(name, lower_);
      if (kind == os::EntryKind::Folder) {
        // At depth 1 the folders of this level are counted but not opened, which bounds the
        // recursion at kCommonDepth.
        if (lower_.front() == '.' || skipped_everywhere(lower_) || depth <= 1) continue;
        auto sub = folder.open_child(name);
        if (!sub || sub->device() != device) continue;  // vanished, or a mount point
        find_walk(*sub, child_path(path, name), depth - 1, device);
      } else if (kind == os::EntryKind::File && matches()) {
        find_entry(folder, path, name);
      }
    }
  }

  // One hit: size and last write of the entry itself (a file that vanished since the
  // listing, or turned into something else, is left out).
  void find_entry(const os::FolderListing& folder, const std::string& path, std::string_view name) {
    // Looks the entry up again at this moment instead of trusting the kind the listing gave.
    const auto info = folder.entry_info(name);
    if (!info || !info->regular) return;
    // A negative or zero mtime becomes 0, which prints as 1970-01-01.
    const std::uint64_t epoch = info->mtime > 0 ? static_cast<std::uint64_t>(info->mtime) : 0;
    results_.push_back(json{{"path", path_text(child_path(path, name))},
                            {"size", info->size},
                            {"modified", utc_date_text(epoch)},
                            {"_epoch", epoch}});
  }

  std::string query_;
  std::int32_t budget_;
  std::vector<json> results_;
  std::string lower_;
};

}  // namespace

// The platform's known folders come first, then home/Desktop, Documents and Downloads when they
// exist as folders and are not duplicates.
std::vector<std::string> common_search_roots() {
  std::vector<std::string> roots;
  for (auto which : {os::KnownFolder::Desktop, os::KnownFolder::Documents, os::KnownFolder::Downloads}) {
    if (auto p = os::known_folder(which)) add_root(roots, *p);
  }
  if (auto home = os::home_folder()) {
    for (const char* name : {"Desktop", "Documents", "Downloads"}) {
      const std::string p = os::join_folder_name(*home, name);
      if (is_folder(p)) add_root(roots, p);
    }
  }
  return roots;
}

FindFileSetup find_file_setup() {
  std::lock_guard lock(g_setup_mu);
  if (g_test_setup) return *g_test_setup;
  return FindFileSetup{common_search_roots, os::fixed_drive_mounts, kFindBudget};
}

void set_find_file_setup_for_tests(std::optional<FindFileSetup> setup) {
  std::lock_guard lock(g_setup_mu);
  g_test_setup = std::move(setup);
}

std::optional<std::string> prepare_query(std::string_view query) {
  // A query that is only white space gives none.
  std::string q = lowercase_text(trim_white_space(query));
  if (q.empty()) return std::nullopt;
  return q;
}

// Shifts the day count so years start on 1 March: 719468 days separate 0000-03-01 from 1970-01-01,
// which puts leap days at a year's end. For seconds = 0: z = 719468, era = 4, doe = 135080, yoe =
// 369, doy = 306, mp = 10, day = 1, month = 1, year = 369 + 1600 + 1 = 1970.
std::string utc_date_text(std::uint64_t seconds) {
  // Days since 1970-01-01 to a proleptic Gregorian civil date.
  const std::int64_t z = static_cast<std::int64_t>(seconds / 86400) + 719468;
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02}", year, month, day);
}

// Stable, so hits with equal times keep the order the walk found them in. A record without an
// unsigned _epoch sorts as 0.
void newest_first(std::vector<json>& records) {
  const auto epoch = [](const json& r) -> std::uint64_t {
    const auto it = r.find("_epoch");
    return it != r.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
  };
  std::stable_sort(records.begin(), records.end(),
                   [&](const json& a, const json& b) { return epoch(a) > epoch(b); });
}

json find_file(const std::string& query, const FindFileSetup& setup) {
  FileSearch search(query, setup.budget);
  // An unset roots function means no common roots.
  for (const std::string& root : setup.roots ? setup.roots() : std::vector<std::string>{}) {
    search.walk_root(root);
    if (search.results().size() >= kFindResultCap) break;
  }
  bool whole_disk = false;
  // The drive scan runs only when the common folders found nothing. It then uses the budget they
  // left.
  if (search.results().empty() && search.budget() > 0) {
    whole_disk = true;
    search.scan_drives(setup.fixed_drives ? setup.fixed_drives() : std::vector<std::string>{});
  }
  std::vector<json>& files = search.results();
  newest_first(files);
  // _epoch is needed only for the sort and is left out of the reply.
  for (json& f : files) f.erase("_epoch");
  const bool exhausted = search.budget() <= 0;
  return json{{"budgetExhausted", exhausted},
              {"count", files.size()},
              {"files", files},
              {"note", exhausted ? std::string(kBudgetNote) : std::string()},
              {"searchedScope", whole_disk ? fmt::format(fmt::runtime(kDiskScope), kDiskDepth + 1)
                                           : std::string(kCommonScope)},
              {"truncated", files.size() >= kFindResultCap}};
}

}  // namespace kestrow
