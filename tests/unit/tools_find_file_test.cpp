/*
 * Tests the local_find_file command, which matches a trimmed, case-insensitive query against file
 * names under the common home folders and scans each drive only when that first phase finds
 * nothing. The FindFile fixture builds a temporary home and a separate drive folder and points
 * HOME and XDG_CONFIG_HOME at them. It installs a FindFileSetup through
 * set_find_file_setup_for_tests, so the roots, the drive list and the scan budget all come from
 * the test, and TearDown clears the override. Each test creates files with chosen modification
 * times, calls the command through the Harness, and checks the paths, counts, flags and scope
 * text. newest_first, utc_date_text and the mountinfo parser are also tested directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/os/mounts.hpp"
#include "support/harness.hpp"
#include "tools/find_file.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::ScopedEnv;
using testing::TempDir;

// Sets both access and modification time to mtime (nanoseconds 0), so the newest-first order and
// the "modified" dates are fixed. Flag 0 follows a symlink at p. A failing ASSERT here only
// returns from touch, not from the calling test.
void touch(const fs::path& p, std::int64_t mtime = 1700000000, const std::string& body = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << body;
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

// Keeps the order the command returned, so tests can compare ranking as well as membership.
std::vector<std::string> found_paths(const json& result) {
  std::vector<std::string> out;
  for (const json& f : result["files"]) out.push_back(f["path"].get<std::string>());
  return out;
}

// A home folder with Desktop, Documents and Downloads and a separate "drive" for the
// whole-disk phase; the search sees only these.
class FindFile : public ::testing::Test {
 protected:
  // The three folders exist so the default roots resolve even when a test puts no files in them.
  void SetUp() override {
    for (const char* d : {"Desktop", "Documents", "Downloads"}) fs::create_directories(home() / d);
    fs::create_directories(drive());
    use_setup(kFindBudget);
  }
  // Clearing the override keeps it from leaking into later tests, including the plain TEST cases.
  void TearDown() override { set_find_file_setup_for_tests(std::nullopt); }

  // Roots still come from common_search_roots, so they follow HOME and user-dirs.dirs. The drive
  // list is only the temporary drive. The budget caps the entries scanned across both phases.
  // drive_path is captured by value, so the lambda does not depend on this fixture.
  void use_setup(std::int32_t budget) {
    const std::string drive_path = drive().string();
    set_find_file_setup_for_tests(FindFileSetup{
        common_search_roots, [drive_path] { return std::vector<std::string>{drive_path}; }, budget});
  }

  fs::path home() const { return tmp_.path() / "home"; }
  fs::path drive() const { return tmp_.path() / "drive"; }

  // A failed EXPECT only logs the error and still returns r.value, which the caller then checks.
  json find(const std::string& query) {
    Reply r = h_.call("local_find_file", json{{"query", query}});
    EXPECT_EQ(r.kind, Reply::Kind::Value) << r.error;
    return r.value;
  }

  // Members initialise in declaration order: tmp_ comes first so the paths in the variables below
  // exist, and Harness is built after the environment is set. Destruction runs in reverse, so the
  // variables are restored before the folder goes.
  TempDir tmp_;
  ScopedEnv home_env_{"HOME", (tmp_.path() / "home").c_str()};
  ScopedEnv profile_env_{"USERPROFILE", nullptr};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (tmp_.path() / "home" / ".config").c_str()};
  Harness h_;
};

// Both the ASCII space and U+3000 are trimmed. The folder report-folder is not listed. Mtime
// 1700000300 ranks before 1700000200 and shows as 2023-11-14 in UTC, and size 1 comes from touch's
// one-byte body.
TEST_F(FindFile, TrimmedCaseInsensitiveSubstringOfFileNamesOnly) {
  touch(home() / "Documents" / "MyReport.docx", 1700000300);
  touch(home() / "Desktop" / "REPORT.txt", 1700000200);
  fs::create_directories(home() / "Downloads" / "report-folder");
  touch(home() / "Downloads" / "Ünïcode-Straße.TXT", 1700000100);

  json r = find(" Report\u3000");
  EXPECT_EQ(found_paths(r), (std::vector<std::string>{(home() / "Documents" / "MyReport.docx").string(),
                                                       (home() / "Desktop" / "REPORT.txt").string()}));
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["searchedScope"], "桌面、文档、下载等常用目录");
  EXPECT_EQ(r["files"][0], (json{{"modified", "2023-11-14"},
                                 {"path", (home() / "Documents" / "MyReport.docx").string()},
                                 {"size", 1}}));
  EXPECT_EQ(r.dump(), json::parse(r.dump()).dump());  // keys in byte order, no "_epoch"
  EXPECT_FALSE(r["files"][0].contains("_epoch"));

  // Ü matches ü here, so case folding reaches past ASCII.
  EXPECT_EQ(found_paths(find("ünïcode-straße.txt")).size(), 1u);
}

TEST_F(FindFile, EmptyOrMissingQueryIsRefused) {
  // Each of these trims to nothing. A missing key fails earlier, in argument parsing, with a
  // different message.
  for (const char* q : {"", "   ", "\t\n", "\u3000\u00a0"}) {
    Reply r = h_.call("local_find_file", json{{"query", q}});
    EXPECT_EQ(r.error, "query 不能为空") << q;
  }
  Reply r = h_.call("local_find_file", json::object());
  EXPECT_EQ(r.error,
            "invalid args `query` for command `local_find_file`: command local_find_file missing required key query");
}

// Every name contains "hit", yet only three are reported: folders below five levels, hidden
// folders, the named tool folders in any case, symlinked folders and files, and the fifo are all
// left out.
TEST_F(FindFile, DepthHiddenAndSkippedFoldersAndLinks) {
  const fs::path desk = home() / "Desktop";
  const fs::path docs = home() / "Documents";
  touch(desk / "a/b/c/d/e/hit-deep5.txt");      // root + five folder levels: found
  touch(desk / "a/b/c/d/e/f/hit-deep6.txt");    // one level more: not found
  touch(desk / ".cache/hit-hidden.txt");
  touch(desk / "Node_Modules/hit-nm.txt");
  touch(desk / "AppData/hit-appdata.txt");
  touch(desk / "target/hit-target.txt");
  touch(desk / "__pycache__/hit-cache.txt");
  touch(desk / ".hit-env");                     // a hidden file is matched
  touch(desk / "Windows/hit-windows.txt");      // only the whole-disk phase skips this name
  touch(tmp_.path() / "elsewhere/hit-linked.txt");
  fs::create_directory_symlink(tmp_.path() / "elsewhere", docs / "hit-linked-folder");
  fs::create_symlink(tmp_.path() / "elsewhere/hit-linked.txt", docs / "hit-link.txt");
  ASSERT_EQ(::mkfifo((docs / "hit-fifo").c_str(), 0600), 0);

  // Sorted because every file shares touch's default mtime, so their order is not under test.
  std::vector<std::string> got = found_paths(find("HIT"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(desk / ".hit-env").string(),
                                           (desk / "Windows/hit-windows.txt").string(),
                                           (desk / "a/b/c/d/e/hit-deep5.txt").string()}));
}

// The skip rule applies only to folders, so a regular file with that name still matches.
TEST_F(FindFile, AFileNamedLikeASkippedFolderIsMatched) {
  touch(home() / "Documents" / "node_modules");
  EXPECT_EQ(find("node_modules")["count"], 1);
}

// Reaching exactly 20 already sets truncated, so truncated=true does not mean more than 20
// matched.
TEST_F(FindFile, TwentyIsTheCapAndCountsAsTruncated) {
  struct Case {
    int files;
    int count;
    bool truncated;
  };
  for (const Case c : {Case{19, 19, false}, Case{20, 20, true}, Case{27, 20, true}}) {
    // Clears the previous case's files; touch recreates the folder.
    fs::remove_all(home() / "Documents");
    for (int i = 0; i < c.files; ++i) touch(home() / "Documents" / ("hit-" + std::to_string(i)), 1700000000 + i);
    json r = find("hit");
    EXPECT_EQ(r["count"], c.count) << c.files;
    EXPECT_EQ(r["truncated"], c.truncated) << c.files;
    EXPECT_EQ(r["budgetExhausted"], false);
  }
}

// -86400*400 is 400 days before 1970. Both it and 0 show as 1970-01-01 and sort last; their order
// between themselves is not checked.
TEST_F(FindFile, NewestFirstAndBefore1970Last) {
  touch(home() / "Documents" / "hit-old", -86400 * 400);
  touch(home() / "Documents" / "hit-new", 1700000000);
  touch(home() / "Documents" / "hit-epoch", 0);
  touch(home() / "Desktop" / "hit-mid", 1600000000);
  json r = find("hit");
  std::vector<std::string> names;
  for (const json& f : r["files"]) names.push_back(fs::path(f["path"].get<std::string>()).filename());
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 2),
            (std::vector<std::string>{"hit-new", "hit-mid"}));
  EXPECT_EQ(r["files"][2]["modified"], "1970-01-01");
  EXPECT_EQ(r["files"][3]["modified"], "1970-01-01");
}

// Ties keep input order (2 before 6, 1 before 3). The tail 4, 5, 7 keeps input order too, so a
// missing _epoch and -3 both rank equal to 0.
TEST(FindFileOrder, StableForEqualSecondsAndMissingEpochCountsAsZero) {
  std::vector<json> records = {
      {{"id", 1}, {"_epoch", 5u}}, {{"id", 2}, {"_epoch", 9u}}, {{"id", 3}, {"_epoch", 5u}},
      {{"id", 4}},                 {{"id", 5}, {"_epoch", -3}}, {{"id", 6}, {"_epoch", 9u}},
      {{"id", 7}, {"_epoch", 0u}},
  };
  newest_first(records);
  std::vector<int> ids;
  for (const json& r : records) ids.push_back(r["id"].get<int>());
  EXPECT_EQ(ids, (std::vector<int>{2, 6, 1, 3, 4, 5, 7}));
}

// 951782400 is a leap day, and 253402300799 is the last second of year 9999.
TEST(FindFileOrder, UtcDates) {
  EXPECT_EQ(utc_date_text(0), "1970-01-01");
  EXPECT_EQ(utc_date_text(951782400), "2000-02-29");
  EXPECT_EQ(utc_date_text(1700000000), "2023-11-14");
  EXPECT_EQ(utc_date_text(253402300799), "9999-12-31");
}

// The drive file is reported only once the home phase comes back empty, and the scope text then
// names the whole-disk scan.
TEST_F(FindFile, WholeDiskPhaseOnlyAfterAnEmptyCommonPhase) {
  touch(drive() / "hit-on-drive.txt");
  touch(home() / "Documents" / "hit-at-home.txt");
  json r = find("hit");
  EXPECT_EQ(found_paths(r), (std::vector<std::string>{(home() / "Documents" / "hit-at-home.txt").string()}));
  EXPECT_EQ(r["searchedScope"], "桌面、文档、下载等常用目录");

  fs::remove(home() / "Documents" / "hit-at-home.txt");
  r = find("hit");
  EXPECT_EQ(found_paths(r), (std::vector<std::string>{(drive() / "hit-on-drive.txt").string()}));
  EXPECT_EQ(r["searchedScope"], "常用目录 + 全盘浅层扫描（各盘至多 7 层，跳过系统目录）");

  r = find("nothing/at-all");  // a separator never matches a name; the scope still says 7
  EXPECT_EQ(r["count"], 0);
  EXPECT_EQ(r["searchedScope"], "常用目录 + 全盘浅层扫描（各盘至多 7 层，跳过系统目录）");
}

// The level6 file sits inside six folders and is found; one more folder hides it. Skipped names
// match without regard to case, so "program files (x86)" is skipped too. Hidden folders and
// node_modules are skipped, and the symlink named hit-linked is neither followed nor matched.
TEST_F(FindFile, WholeDiskPhaseListsSevenLevelsAndSkipsSystemFolders) {
  touch(drive() / "a/b/c/d/e/f/hit-level6.txt");
  touch(drive() / "a/b/c/d/e/f/g/hit-level7.txt");
  for (const char* skipped : {"Windows", "Program Files", "program files (x86)", "ProgramData",
                              "System Volume Information", "Recovery", "PerfLogs", "MSOCache", "AppData",
                              ".git", ".hidden", "node_modules"}) {
    touch(drive() / skipped / "hit-skipped.txt");
  }
  fs::create_directory_symlink(drive() / "a", drive() / "hit-linked");
  EXPECT_EQ(found_paths(find("hit")),
            (std::vector<std::string>{(drive() / "a/b/c/d/e/f/hit-level6.txt").string()}));
}

TEST_F(FindFile, AWalkStaysOnItsDrive) {
  // The machine's own root as the only drive: /proc and /sys sit on other file systems
  // and are never listed, however shallow their names are.
  set_find_file_setup_for_tests(FindFileSetup{[] { return std::vector<std::string>{}; },
                                              [] { return std::vector<std::string>{"/"}; }, 20000});
  // These names exist under /proc or /sys. The empty root list sends each query straight to the
  // drive phase, and the budget of 20000 bounds the walk of /.
  for (const char* q : {"cpuinfo", "uptime", "kernel"}) {
    for (const std::string& p : found_paths(find(q))) {
      EXPECT_FALSE(p.starts_with("/proc/") || p.starts_with("/sys/")) << p;
    }
  }
}

// Budget 3: the two non-matching home entries use two, and the drive gets one, enough to find
// hit-on-drive. Using the whole budget counts as exhausted even though the scan completed.
TEST_F(FindFile, OneBudgetForBothPhases) {
  // Two entries at home; the budget covers them and one more, which the drive gets.
  touch(home() / "Documents" / "one");
  touch(home() / "Documents" / "two");
  touch(drive() / "hit-on-drive");
  use_setup(3);
  json r = find("hit");
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["budgetExhausted"], true);
  EXPECT_EQ(r["note"], "扫描量达到上限，结果可能不完整；可以用更精确的文件名再搜");

  // Used up at home with nothing found: the whole-disk phase does not run.
  use_setup(2);
  // Budget 2 runs out at home with no match, so the drive phase is skipped and the scope stays on
  // the common folders.
  r = find("hit");
  EXPECT_EQ(r["count"], 0);
  EXPECT_EQ(r["budgetExhausted"], true);
  EXPECT_EQ(r["searchedScope"], "桌面、文档、下载等常用目录");
  EXPECT_EQ(r["note"], "扫描量达到上限，结果可能不完整；可以用更精确的文件名再搜");

  use_setup(kFindBudget);
  r = find("hit");
  EXPECT_EQ(r["budgetExhausted"], false);
  EXPECT_EQ(r["note"], "");
}

// $HOME is expanded. A download dir equal to home itself is dropped, so hit-home-itself is not
// found. The default Documents and Downloads follow the configured entries, and "Desktop/" stands
// in for the default Desktop rather than repeating it.
TEST_F(FindFile, RootsComeFromUserDirsAndHomeWithoutDuplicates) {
  fs::create_directories(home() / ".config");
  fs::create_directories(home() / "Docs");
  std::ofstream(home() / ".config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop/\"\n"
         "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  touch(home() / "Desktop" / "hit-desk");
  touch(home() / "Docs" / "hit-docs");
  touch(home() / "hit-home-itself");
  std::vector<std::string> got = found_paths(find("hit"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{(home() / "Desktop/hit-desk").string(),
                                           (home() / "Docs/hit-docs").string()}));
  EXPECT_EQ(common_search_roots(),
            (std::vector<std::string>{(home() / "Desktop/").string(), (home() / "Docs").string(),
                                      (home() / "Documents").string(), (home() / "Downloads").string()}));
}

// 0xE9 alone is not valid UTF-8. It is reported as U+FFFD (EF BF BD), and the match still works on
// the rest of the name.
TEST_F(FindFile, NamesThatAreNotUtf8ShowReplacementCharacters) {
  touch(home() / "Documents" / "caf\xE9-hit.txt");
  EXPECT_EQ(found_paths(find("hit")),
            (std::vector<std::string>{(home() / "Documents").string() + "/caf\xEF\xBF\xBD-hit.txt"}));
}

// The optional fields before "-" are skipped, \040 decodes to a space, and "254:0" splits into
// major and minor. The short garbage line is dropped, which leaves three records.
TEST(Mountinfo, FieldsAndEscapes) {
  const auto records = os::parse_mountinfo(
      "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "40 28 8:17 /sub /mnt/my\\040disk rw shared:5 master:2 - btrfs /dev/sdb1 rw\n"
      "garbage line\n"
      "22 28 0:21 / /proc rw,relatime - proc proc rw");
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].mount_point, "/");
  EXPECT_EQ(records[0].source, "/dev/vda");
  EXPECT_EQ(records[0].major, 254u);
  EXPECT_EQ(records[1].mount_point, "/mnt/my disk");
  EXPECT_EQ(records[1].root, "/sub");
  EXPECT_EQ(records[1].fs_type, "btrfs");
  EXPECT_EQ(records[1].minor, 17u);
  EXPECT_EQ(records[2].fs_type, "proc");
}

// Runs against the real machine and checks only the returned entries, so an empty list passes.
TEST(Mountinfo, FixedDrivesAreExistingFoldersWithoutProcOrTmpfs) {
  for (const std::string& m : os::fixed_drive_mounts()) {
    EXPECT_TRUE(fs::is_directory(m)) << m;
    EXPECT_NE(m, "/proc");
    EXPECT_NE(m, "/sys");
    EXPECT_NE(m, "/dev/shm");
  }
}

}  // namespace
}  // namespace kestrow
