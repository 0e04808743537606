// Times the file search against `find <root> -maxdepth 6 -iname '*q*'` on the same
// synthetic tree in the same run and prints both medians and their ratio.
//
//   find_file_bench [--entries N] [--runs R] [--keep DIR]
//
// The tree (about N entries, five folder levels below the root, so no entry is deeper
// than six) is built in a fresh temporary folder and removed afterwards unless --keep
// names a folder to build it in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/find_file.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFolderLevels = 5;  // root + 5 levels of folders: entries at depth 1..6
constexpr int kSubfolders = 5;
constexpr int kMatches = 12;      // fewer than the result cap, so the whole tree is walked

void make_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(p.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Every folder holds kSubfolders folders (down to kFolderLevels) and `files` files; a few
// files spread over the levels carry the letter the query looks for.
long build_tree(const fs::path& root, int files_per_folder) {
  long entries = 0;
  long folder_no = 0;
  std::vector<std::pair<fs::path, int>> todo{{root, 0}};
  while (!todo.empty()) {
    auto [dir, level] = todo.back();
    todo.pop_back();
    fs::create_directories(dir);
    for (int f = 0; f < files_per_folder; ++f) {
      make_file(dir / ("file-" + std::to_string(f) + ".txt"));
      ++entries;
    }
    if (folder_no % 331 == 7 && folder_no / 331 < kMatches) {
      make_file(dir / ("Quarterly-" + std::to_string(folder_no) + ".xlsx"));
      ++entries;
    }
    ++folder_no;
    if (level == kFolderLevels) continue;
    for (int d = 0; d < kSubfolders; ++d) {
      todo.push_back({dir / ("dir-" + std::to_string(d)), level + 1});
      ++entries;
    }
  }
  return entries;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  long want = 300000;
  int runs = 7;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--entries") want = std::atol(argv[i + 1]);
    else if (a == "--runs") runs = std::atoi(argv[i + 1]);
    else if (a == "--keep") keep = argv[i + 1];
  }

  long folders = 0;
  for (int l = 0, n = 1; l <= kFolderLevels; ++l, n *= kSubfolders) folders += n;
  const int files_per_folder = static_cast<int>(std::max<long>(1, (want - folders) / folders));

  fs::path root;
  if (keep.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "kestrow-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    root = tmpl;
  } else {
    root = keep;
  }
  const fs::path tree = root / "tree";
  const auto t0 = Clock::now();
  const long entries = build_tree(tree, files_per_folder);
  std::printf("tree: %ld entries (%ld folders) in %s, built in %.1f s\n", entries, folders, tree.c_str(),
              std::chrono::duration<double>(Clock::now() - t0).count());

  const std::string root_text = tree.string();
  kestrow::FindFileSetup setup{[root_text] { return std::vector<std::string>{root_text}; },
                               [] { return std::vector<std::string>{}; }, kestrow::kFindBudget};
  const std::string find_cmd = "find '" + root_text + "' -maxdepth 6 -iname '*q*' > /dev/null";

  // One untimed run of each warms the caches for both.
  const kestrow::json warm = kestrow::find_file("q", setup);
  if (std::system(find_cmd.c_str()) != 0) return 1;
  std::printf("search: %d files found, budgetExhausted %s\n", warm["count"].get<int>(),
              warm["budgetExhausted"].get<bool>() ? "true" : "false");

  // The same tree searched by the common-folder phase (depth first) and by the
  // whole-disk phase (breadth first, as a drive).
  kestrow::FindFileSetup as_drive{[] { return std::vector<std::string>{}; },
                                  [root_text] { return std::vector<std::string>{root_text}; }, kestrow::kFindBudget};
  std::vector<double> common, disk, theirs;
  for (int r = 0; r < runs; ++r) {
    auto a = Clock::now();
    kestrow::find_file("q", setup);
    common.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    a = Clock::now();
    kestrow::find_file("q", as_drive);
    disk.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
    a = Clock::now();
    if (std::system(find_cmd.c_str()) != 0) return 1;
    theirs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  const double m_common = median(common), m_disk = median(disk), m_find = median(theirs);
  std::printf("median over %d runs: find %.1f ms\n", runs, m_find);
  std::printf("  local_find_file, common-folder phase: %.1f ms, ratio to find %.2f\n", m_common, m_common / m_find);
  std::printf("  local_find_file, whole-disk phase:    %.1f ms, ratio to find %.2f\n", m_disk, m_disk / m_find);

  if (keep.empty()) fs::remove_all(root);
  return 0;
}
