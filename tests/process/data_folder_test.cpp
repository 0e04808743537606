// The data folder as the real program finds it at start, seen from outside: the program
// runs without a display, so it ends right after the start-up's work on the folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "process/program_run.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempConfigHome;
using testing::write_file;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

constexpr const char* kNoDisplay = "failed to run kestrow: cannot open the display";

// Links in place of the files or of the folder are the user's choice: where they lead keeps
// its mode, even on a start that then ends for lack of a display.
TEST(DataFolder, ModesBehindLinksSurviveAStart) {
  struct Case {
    const char* name;
    mode_t mode;
  };
  {
    TempConfigHome home;
    const fs::path dir = home.data_dir();
    const fs::path dotfiles = dir.parent_path() / "dotfiles";
    const Case cases[] = {{"settings.json", 0644}, {"transcript.json", 0666}};
    fs::create_directories(dir);
    for (const Case& c : cases) {
      write_file(dotfiles / c.name, "{}");
      ::chmod((dotfiles / c.name).c_str(), c.mode);
      fs::create_symlink(dotfiles / c.name, dir / c.name);
    }
    const auto r = run_program();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.starts_with(kNoDisplay)) << r.err;
    for (const Case& c : cases) EXPECT_EQ(mode_of(dotfiles / c.name), c.mode) << c.name;
  }
  {
    TempConfigHome home;
    const fs::path dir = home.data_dir();
    const fs::path shared = dir.parent_path() / "shared";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_symlink(shared, dir);
    const auto r = run_program();
    EXPECT_TRUE(r.err.starts_with(kNoDisplay)) << r.err;
    EXPECT_EQ(mode_of(shared), 01777u);
  }
}

// Every entry under `root` (links not followed) with its mode, owner and content.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> rows;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    rows.push_back(e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                   (S_ISREG(st.st_mode) ? testing::read_file(e.path()) : std::string()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A config home others can write to, where another user already made the data folder with
// their settings: a second user, root included, is refused with a line that names the
// folder, and nothing in it is touched.
TEST(DataFolder, AnotherUsersFolderStopsTheStartUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as two other users";
  constexpr uid_t kFirst = 65534, kSecond = 64999;
  TempConfigHome home;
  const fs::path dir = home.data_dir();
  // The config home, as every user may write to it.
  ::chmod(dir.parent_path().c_str(), 01777);
  write_file(dir / "settings.json", R"({"account": "13900000000", "serverUrl": "https://theirs.invalid"})");
  for (const fs::path& p : {dir / "settings.json", dir}) ASSERT_EQ(::chown(p.c_str(), kFirst, kFirst), 0);
  ::chmod(dir.c_str(), 0777);
  const auto before = snapshot(dir.parent_path());
  for (const uid_t user : {uid_t{0}, kSecond}) {
    const auto r = run_program(user);
    EXPECT_EQ(r.exit_code, 1) << user;
    EXPECT_TRUE(r.err.starts_with("failed to run kestrow: the data folder " + dir.string() +
                                  " belongs to another user: it is owned by "))
        << r.err;
    EXPECT_NE(r.err.find("chown -R " + std::to_string(user) + " '" + dir.string() + "'"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(snapshot(dir.parent_path()), before) << user;
    EXPECT_EQ(mode_of(dir), 0777u);
  }
}

}  // namespace
}  // namespace kestrow
