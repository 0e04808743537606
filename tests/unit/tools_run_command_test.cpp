#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/process_group.hpp"
#include "support/harness.hpp"
#include "tools/run_command.hpp"

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::Harness;

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// The state letter of a process, or none when it no longer exists.
std::optional<char> process_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

std::vector<pid_t> numbers_in(const std::string& text) {
  std::vector<pid_t> out;
  std::istringstream in(text);
  for (pid_t p; in >> p;) out.push_back(p);
  return out;
}

TEST(RunCommand, AnswersExitCodeAndBothStreams) {
  struct Case {
    std::string command;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"  echo hi  ", 0, "hi\n", ""},                          // trimmed
      {"echo oops >&2; exit 3", 3, "", "oops\n"},
      {"printf '\\304\\343\\272\\303'", 0, "你好", ""},        // GBK output
      {"printf 'a\\377b'", 0, "a\xEF\xBF\xBD" "b", ""},        // bytes nothing maps
      {"kill -9 $$", 137, "", ""},                             // ended by a signal
      {"exit 255", 255, "", ""},
  };
  Harness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Reply r = h.call("local_run_command", json{{"command", c.command}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_EQ(r.value, (json{{"exitCode", c.exit_code}, {"stderr", c.err}, {"stdout", c.out}, {"timedOut", false}}));
  }
}

TEST(RunCommand, RejectsAnEmptyCommandAMissingOneAndOneWithANulByte) {
  Harness h;
  EXPECT_EQ(h.call("local_run_command", json{{"command", " \t\n "}}).error, "命令不能为空");
  // The shell would run only what stands before the NUL and answer its exit code.
  EXPECT_EQ(h.call("local_run_command", json{{"command", std::string("echo first\0; exit 3", 19)}}).error,
            "启动失败: 命令里有空字符 (NUL)，不能运行");
  EXPECT_EQ(h.call("local_run_command", json::object()).error,
            "invalid args `command` for command `local_run_command`: command local_run_command missing required key "
            "command");
  EXPECT_EQ(h.call("local_run_command", json{{"command", "true"}, {"userApproved", "yes"}}).error,
            "invalid args `userApproved` for command `local_run_command`: invalid type: string \"yes\", expected a "
            "boolean");
  for (const json& approved : {json(nullptr), json(true), json(false)}) {
    EXPECT_EQ(h.call("local_run_command", json{{"command", "exit 4"}, {"userApproved", approved}}).value["exitCode"], 4);
  }
}

TEST(RunCommand, CutsEachStreamAt8000Characters) {
  const std::string notice = "\n…（输出过长，已截断，仅显示前 8000 字）";
  EXPECT_EQ(truncate_output(repeat("中", 8000)), repeat("中", 8000));
  EXPECT_EQ(truncate_output(repeat("中", 8001)), repeat("中", 8000) + notice);
  EXPECT_EQ(truncate_output("short"), "short");

  Harness h;
  Reply r = h.call("local_run_command",
                   json{{"command", "yes 中 | head -n 10000 | tr -d '\\n'; yes x | head -n 9000 | tr -d '\\n' >&2"}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value["stdout"], repeat("中", 8000) + notice);
  EXPECT_EQ(r.value["stderr"], repeat("x", 8000) + notice);
}

TEST(RunCommand, KeptBytesCutInsideACharacterStillDecodeAsUtf8) {
  RunLimits limits;
  limits.keep_bytes = 10;  // three and a third characters of 中
  Reply r = run_command("printf 中中中中", Approval::NotApproved, limits);
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value["stdout"], "中中中");
}

TEST(RunCommand, ChildInheritsNothingAboveStandardErrorAndDefaultSignals) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // no close-on-exec on purpose
  ASSERT_GE(leaky, 3);
  const auto old = ::signal(SIGPIPE, SIG_IGN);  // as the program itself runs
  Harness h;
  Reply r = h.call("local_run_command",
                   json{{"command", "ls /proc/$$/fd; readlink /proc/$$/fd/0; yes | head -n 1"}});
  ::signal(SIGPIPE, old);
  ::close(leaky);
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value["stdout"], "0\n1\n2\n/dev/null\ny\n");
  EXPECT_EQ(r.value["stderr"], "");  // `yes` ended by SIGPIPE, not by a write error
}

RunLimits short_limits() {
  RunLimits limits;
  limits.time_limit = 300ms;
  limits.poll_every = 10ms;
  limits.end_grace = 300ms;
  limits.pipe_grace = 200ms;
  return limits;
}

bool running(pid_t pid) {
  const auto state = process_state(pid);
  return state.has_value() && *state != 'Z';
}

// Cleanup for a test that failed: only a process still running, whose id therefore
// cannot have been taken by another.
void kill_if_running(pid_t pid) {
  if (running(pid)) ::kill(pid, SIGKILL);
}

// Waits a little for a killed process to be gone: SIGKILL is delivered, not awaited.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 100 && running(pid); ++i) std::this_thread::sleep_for(10ms);
  return !running(pid);
}

// The shell echoes its own pid and starts children that outlive the limit: one that
// ignores the polite signal, one that writes without end (as `yes` does) and one that
// only sleeps. Each background child echoes its pid.
constexpr const char* kOutlivesTheLimit =
    "echo $$; (trap '' TERM; sleep 987) & echo $!; yes >&2 & echo $!; sleep 988 & echo $!; wait";

TEST(RunCommand, TimeLimitEndsANotApprovedCommandsWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = run_command(kOutlivesTheLimit, Approval::NotApproved, short_limits());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_TRUE(r.value["timedOut"]);
  EXPECT_EQ(r.value["exitCode"], 1);
  const auto pids = numbers_in(r.value["stdout"]);
  ASSERT_EQ(pids.size(), 4u);
  for (pid_t pid : pids) {
    EXPECT_FALSE(running(pid)) << pid;  // gone at the answer, the one ignoring SIGTERM too
    kill_if_running(pid);
  }
  EXPECT_FALSE(os::group_has_live_members(pids[0]));
  EXPECT_LT(took, 3s);  // the limit, the grace and the kill; nothing waits for the pipes
}

TEST(RunCommand, TimeLimitEndsOnlyTheShellOfAnApprovedCommand) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = run_command(kOutlivesTheLimit, Approval::UserApproved, short_limits());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_TRUE(r.value["timedOut"]);
  EXPECT_EQ(r.value["exitCode"], 1);
  const auto pids = numbers_in(r.value["stdout"]);
  ASSERT_EQ(pids.size(), 4u);
  EXPECT_EQ(process_state(pids[0]), std::nullopt);  // the shell is gone and reaped
  EXPECT_TRUE(running(pids[1]));                     // what the user agreed to start lives on
  EXPECT_TRUE(running(pids[3]));
  // Reading stopped at the limit: the writer meets a closed pipe instead of a reader that
  // drains it for ever.
  EXPECT_TRUE(gone_soon(pids[2]));
  EXPECT_LT(took, 3s);
  for (pid_t pid : pids) kill_if_running(pid);
}

// A shell that ends by itself in time, leaving a child that holds the pipes: the answer
// does not wait for the child; a command nobody approved leaves nothing of its group
// behind, an approved one keeps its child.
TEST(RunCommand, ChildLeftByAShellThatEndedInTime) {
  for (const Approval approval : {Approval::NotApproved, Approval::UserApproved}) {
    const bool approved = approval == Approval::UserApproved;
    SCOPED_TRACE(approved ? "approved" : "not approved");
    RunLimits limits = short_limits();
    limits.time_limit = 10s;
    const auto start = std::chrono::steady_clock::now();
    Reply r = run_command("echo $$; sleep 987 & echo $!; echo done >&2", approval, limits);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_FALSE(r.value["timedOut"]);
    EXPECT_EQ(r.value["exitCode"], 0);
    EXPECT_EQ(r.value["stderr"], "done\n");
    const auto pids = numbers_in(r.value["stdout"]);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_LT(took, 3s);
    EXPECT_EQ(process_state(pids[0]), std::nullopt);  // no zombie of the shell
    EXPECT_EQ(running(pids[1]), approved);
    kill_if_running(pids[1]);
  }
}

// The pids a command writes to a file, once it has written `count` of them.
std::vector<pid_t> pids_written(const std::string& path, std::size_t count) {
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto pids = numbers_in(text);
    if (pids.size() >= count && text.ends_with('\n')) return pids;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

TEST(RunCommand, QuitEndsRunningNotApprovedCommandsOnly) {
  testing::TempDir dir;
  const std::string unapproved_file = (dir.path() / "unapproved_pids").string();
  const std::string approved_file = (dir.path() / "approved_pids").string();
  auto started = [](const std::string& file) {
    return "{ echo $$; sleep 987 & echo $!; } > " + file + "; wait";
  };
  Reply unapproved_reply;
  Reply approved_reply;
  std::thread unapproved([&] { unapproved_reply = run_command(started(unapproved_file), Approval::NotApproved); });
  std::thread approved([&] { approved_reply = run_command(started(approved_file), Approval::UserApproved); });
  const auto unapproved_pids = pids_written(unapproved_file, 2);
  const auto approved_pids = pids_written(approved_file, 2);
  ASSERT_EQ(unapproved_pids.size(), 2u);
  ASSERT_EQ(approved_pids.size(), 2u);

  end_unapproved_commands(300ms);
  unapproved.join();  // its shell ended, so the call answers
  EXPECT_FALSE(running(unapproved_pids[0]));
  EXPECT_FALSE(running(unapproved_pids[1]));
  EXPECT_TRUE(running(approved_pids[0]));
  EXPECT_TRUE(running(approved_pids[1]));
  EXPECT_EQ(unapproved_reply.kind, Reply::Kind::Value) << unapproved_reply.error;

  kill_if_running(approved_pids[1]);
  approved.join();
  for (pid_t pid : unapproved_pids) kill_if_running(pid);
}

}  // namespace
}  // namespace kestrow
