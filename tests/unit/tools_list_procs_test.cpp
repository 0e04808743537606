/*
 * Tests local_list_procs and its sanitize_filter helper. The command lists running processes whose
 * names match a cleaned filter, or the children of a given parent, and reports pid, name, command
 * line and start time. RenamedSleeper starts a copy of sleep under a chosen name, so each test has
 * a process with a known name, parent and arguments. It kills and reaps that process on
 * destruction.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "tools/list_procs.hpp"

// Lets posix_spawn pass this test's environment on to the child.
extern char** environ;

namespace kestrow {
namespace {

using testing::Harness;
using testing::TempDir;

// A copy of `sleep` under another name, started by this test and ended with it.
class RenamedSleeper {
 public:
  // On spawn failure pid_ is -1, which the tests' ASSERT_GT catches. The loop waits up to 200 × 5
  // ms, one second, for /proc/<pid>/exe to point at the copy, and then gives up without error.
  RenamedSleeper(const TempDir& dir, const std::string& name, std::vector<std::string> args) {
    path_ = dir.path() / name;
    std::filesystem::copy_file("/bin/sleep", path_);
    std::vector<std::string> argv{path_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    if (::posix_spawn(&pid_, raw[0], nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
    // Until the exec has happened the child still shows this test's name.
    for (int i = 0; i < 200 && pid_ > 0 && std::filesystem::read_symlink(proc("exe")) != path_; ++i) ::usleep(5000);
  }
  // waitpid reaps the killed child, so no zombie remains.
  ~RenamedSleeper() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path proc(const char* leaf) const { return "/proc/" + std::to_string(pid_) + "/" + leaf; }
  std::filesystem::path path_;
  pid_t pid_ = -1;
};

// Formats local time the same way as the "started" field. The fixed-width fields make string
// comparison follow time order.
std::string local_time_text(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

const json* find_pid(const json& procs, pid_t pid) {
  for (const json& p : procs) {
    if (p["pid"] == pid) return &p;
  }
  return nullptr;
}

// Trims and lowercases, using a final sigma at the end of the word. It drops spaces, quotes, % and
// shell characters, and keeps letters, digits, CJK, '-', '_' and '.'. For example, "a;b|c$(x)*?"
// becomes "abcx".
TEST(ListProcs, SanitisesTheFilter) {
  const std::pair<std::string, std::string> cases[] = {
      {"  Note pad.EXE ", "notepad.exe"},
      {" '\"% %' ", ""},
      {"a;b|c$(x)*?", "abcx"},
      {"微信-Helper_2.exe", "微信-helper_2.exe"},
      {"ΣΑΣ", "σας"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_filter(in), out) << in;
}

TEST(ListProcs, FindsARenamedProgramByItsFullNameWithItsRecord) {
  TempDir dir;
  const std::time_t before = std::time(nullptr);
  // Longer than the kernel's 15-character short name, with a long command line.
  std::vector<std::string> args{"30"};
  for (int i = 0; i < 120; ++i) args.push_back("0");
  // The 31-character name exceeds the kernel short name, so a match on the filter proves the full
  // name is used. The 120 extra arguments push the command line past the 200-character cut.
  RenamedSleeper sleeper(dir, "kestrow-renamed-sleeper-program", args);
  ASSERT_GT(sleeper.pid(), 0);
  const std::time_t after = std::time(nullptr);

  Harness h;
  Reply r = h.call("local_list_procs", json{{"filter", "  Renamed-SLEEPER-program "}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  ASSERT_EQ(r.value["count"], 1) << r.value.dump();
  const json& p = r.value["procs"][0];
  EXPECT_EQ(p["pid"], sleeper.pid());
  EXPECT_EQ(p["name"], "kestrow-renamed-sleeper-program");
  std::string full = sleeper.path().string() + " 30";
  for (int i = 0; i < 120; ++i) full += " 0";
  EXPECT_EQ(p["cmdline"], full.substr(0, 200));
  const std::string started = p["started"];
  // The two-second margin on each side allows for rounding of the start time.
  EXPECT_GE(started, local_time_text(before - 2));
  EXPECT_LE(started, local_time_text(after + 2));
}

TEST(ListProcs, ListsTheChildrenOfAParentWhateverTheFilter) {
  TempDir dir;
  RenamedSleeper plain(dir, "kestrow-child-a", {"30"});
  RenamedSleeper odd(dir, "odd) (name x", {"30"});  // parentheses and spaces in the short name
  ASSERT_GT(plain.pid(), 0);
  ASSERT_GT(odd.pid(), 0);

  Harness h;
  // The filter sanitises to empty, yet with a parent given every child is listed. The name
  // containing ") (" checks that such names still come through intact.
  Reply r = h.call("local_list_procs", json{{"filter", " '%' "}, {"parent", ::getpid()}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  ASSERT_NE(find_pid(r.value["procs"], plain.pid()), nullptr) << r.value.dump();
  const json* p = find_pid(r.value["procs"], odd.pid());
  ASSERT_NE(p, nullptr) << r.value.dump();
  EXPECT_EQ((*p)["name"], "odd) (name x");
  EXPECT_EQ(r.value["count"], r.value["procs"].size());

  // plain has no children, so the result is empty even though the filter matches plain itself.
  Reply none = h.call("local_list_procs", json{{"filter", "kestrow-child-a"}, {"parent", plain.pid()}});
  EXPECT_EQ(none.value, (json{{"count", 0}, {"procs", json::array()}}));
}

TEST(ListProcs, RejectsAnEmptyFilterWithoutParentAndABadParent) {
  Harness h;
  // A filter that sanitises to empty is refused when parent is absent or null. A parent of -1
  // fails the unsigned 32-bit parse.
  EXPECT_EQ(h.call("local_list_procs", json{{"filter", " '\"% '"}}).error, "filter 不能为空");
  EXPECT_EQ(h.call("local_list_procs", json{{"filter", ""}, {"parent", nullptr}}).error, "filter 不能为空");
  EXPECT_EQ(h.call("local_list_procs", json{{"filter", "x"}, {"parent", -1}}).error,
            "invalid args `parent` for command `local_list_procs`: invalid value: integer `-1`, expected u32");
}

}  // namespace
}  // namespace kestrow
