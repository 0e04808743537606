#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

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
  Reply r = run_command("printf 中中中中", limits);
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

TEST(RunCommand, TimeLimitEndsTheShellAndKeepsWhatItWrote) {
  RunLimits limits;
  limits.time_limit = 200ms;
  limits.poll_every = 10ms;
  limits.pipe_grace = 200ms;
  const auto start = std::chrono::steady_clock::now();
  // The shell waits for a background sleep that holds the pipes: the shell is ended at
  // the limit, the sleep lives on and the answer comes after the grace time.
  Reply r = run_command("echo $$; sleep 30 & echo $!; wait", limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  const auto pids = numbers_in(r.value["stdout"]);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(r.value["timedOut"]);
  EXPECT_EQ(r.value["exitCode"], 1);
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(process_state(pids[0]), std::nullopt);  // the shell is gone and reaped
  auto sleeper = process_state(pids[1]);
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_NE(*sleeper, 'Z');  // what it started keeps running
  ::kill(pids[1], SIGKILL);
}

TEST(RunCommand, BackgroundedChildHoldingThePipesDoesNotHoldTheAnswer) {
  RunLimits limits;
  limits.pipe_grace = 300ms;
  const auto start = std::chrono::steady_clock::now();
  Reply r = run_command("echo $$; sleep 30 & echo $!; echo done >&2", limits);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_FALSE(r.value["timedOut"]);
  EXPECT_EQ(r.value["exitCode"], 0);
  EXPECT_EQ(r.value["stderr"], "done\n");
  const auto pids = numbers_in(r.value["stdout"]);
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(process_state(pids[0]), std::nullopt);  // no zombie of the shell
  auto sleeper = process_state(pids[1]);
  ASSERT_TRUE(sleeper.has_value());
  EXPECT_NE(*sleeper, 'Z');
  // Its output pipe is still drained: a write after the hand-off does not kill it.
  ::kill(pids[1], SIGKILL);
}

}  // namespace
}  // namespace kestrow
