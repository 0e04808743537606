#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "platform/os/process_group.hpp"
#include "support/harness.hpp"
#include "tools/command_env.hpp"
#include "tools/run_command.hpp"

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::ScopedEnv;
using testing::TempDir;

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
  for (const json& flag : {json(nullptr), json(true), json(false)}) {
    for (const char* key : {"userApproved", "watchProbe"}) {
      EXPECT_EQ(h.call("local_run_command", json{{"command", "exit 4"}, {key, flag}}).value["exitCode"], 4);
    }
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
  Reply r = run_command("printf 中中中中", Approval::UserApproved, limits);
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
// The same without the writer: a command nobody approved that floods its output is ended
// for that before any limit (below).
constexpr const char* kWaitsPastTheLimit =
    "echo $$; (trap '' TERM; sleep 987) & echo $!; sleep 989 & echo $!; sleep 988 & echo $!; wait";

TEST(RunCommand, TimeLimitEndsANotApprovedCommandsWholeGroup) {
  const auto start = std::chrono::steady_clock::now();
  Reply r = run_command(kWaitsPastTheLimit, Approval::NotApproved, short_limits());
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

// Whatever ends a command at its limit, the answer says it met the limit: its output is
// read until then, so no writer meets a closed pipe first (and dies of SIGPIPE, 141).
TEST(RunCommand, ACommandEndedAtItsLimitSaysSo) {
  struct Case {
    std::string command;
    Approval approval;
  };
  const Case cases[] = {
      {"cat /dev/zero", Approval::UserApproved},
      {"head -c 200000000000 /dev/zero | cat", Approval::UserApproved},
      {"while :; do echo x; sleep 0.01; done", Approval::UserApproved},
      {"while :; do echo x; sleep 0.01; done", Approval::NotApproved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Reply r = run_command(c.command, c.approval, short_limits());
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_EQ(r.value["timedOut"], true);
    EXPECT_EQ(r.value["exitCode"], 1);
  }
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


// ---- what runs: the text as given, and with whose programs ----

TEST(RunCommand, RunsTheTextExactlyAsGiven) {
  // Unicode white space that the shell takes for part of a word is never trimmed away: the
  // page shows the command as it will run.
  struct Case {
    std::string command;
    std::string out;
  };
  const Case cases[] = {
      {"printf '%s|' x\u0085", "x\u0085|"},
      {"printf '%s|' x\u3000", "x\u3000|"},
      {"printf '%s|' \"\u0085\" \"\u00a0\"", "\u0085|\u00a0|"},
  };
  for (const Approval approval : {Approval::NotApproved, Approval::UserApproved}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      Reply r = run_command(c.command, approval);
      ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
      EXPECT_EQ(r.value["stdout"], c.out);
    }
  }
  // A leading no-break space is part of the first word, for the shell as for the page.
  for (const Approval approval : {Approval::NotApproved, Approval::UserApproved}) {
    Reply r = run_command("\u00a0echo hi", approval);
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_EQ(r.value["exitCode"], 127);
    EXPECT_EQ(r.value["stdout"], "");
  }
}

TEST(RunCommand, ACommandLongerThanTheSystemTakesIsRefusedUnstarted) {
  const std::string longest = "#" + std::string(kMaxCommandBytes - 1, 'a');  // a comment
  for (const Approval approval : {Approval::NotApproved, Approval::UserApproved}) {
    Reply fits = run_command(longest, approval);
    ASSERT_EQ(fits.kind, Reply::Kind::Value) << fits.error;
    EXPECT_EQ(fits.value["exitCode"], 0);
    EXPECT_EQ(run_command(longest + "a", approval).error, too_long_text());
  }
  EXPECT_EQ(too_long_text(), "启动失败: 命令超过 131071 字节，系统无法运行");
}

// An executable script that appends its name to `mark` when it runs.
void write_marking_program(const std::filesystem::path& path, const std::filesystem::path& mark) {
  testing::write_file(path, "#!/bin/sh\necho " + path.filename().string() + " >> '" + mark.string() + "'\n");
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool has_line_starting(const std::vector<std::string>& lines, std::string_view start) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); });
}

TEST(RunCommand, NotApprovedCommandsRunOnlyTheSystemsProgramsApprovedOnesTheUsers) {
  TempDir dir;
  const auto bin = dir.path() / "bin";
  const auto mark = dir.path() / "ran";
  std::filesystem::create_directories(bin);
  write_marking_program(bin / "ls", mark);
  write_marking_program(bin / "ver", mark);
  const std::string user_path = bin.string() + ":" + std::getenv("PATH");
  ScopedEnv path("PATH", user_path.c_str());
  ScopedEnv library("LD_LIBRARY_PATH", (dir.path() / "no-such-lib").c_str());
  ScopedEnv preload("LD_PRELOAD", "");
  ScopedEnv bash_env("BASH_ENV", (dir.path() / "no-such-env").c_str());
  ScopedEnv kept("KESTROW_TEST_KEPT", "kept");

  Reply ls = run_command("ls " + dir.path().string(), Approval::NotApproved);
  ASSERT_EQ(ls.kind, Reply::Kind::Value) << ls.error;
  EXPECT_EQ(ls.value["stdout"], "bin\n");  // the system's ls, listing the folder
  Reply unseen_ver = run_command("ver", Approval::NotApproved);
  EXPECT_EQ(unseen_ver.value["exitCode"], 127) << unseen_ver.error;  // no such program for the shell
  EXPECT_EQ(testing::read_file(mark), "");

  const auto unseen = lines_of(run_command("env", Approval::NotApproved).value["stdout"]);
  EXPECT_TRUE(std::count(unseen.begin(), unseen.end(), "PATH=" + std::string(kSystemPath)) == 1);
  EXPECT_TRUE(has_line_starting(unseen, "KESTROW_TEST_KEPT=kept"));
  for (const char* gone : {"LD_LIBRARY_PATH=", "LD_PRELOAD=", "BASH_ENV="}) EXPECT_FALSE(has_line_starting(unseen, gone));

  // What the user approved runs as the user would run it, PATH and all.
  const auto approved = lines_of(run_command("env", Approval::UserApproved).value["stdout"]);
  EXPECT_TRUE(std::count(approved.begin(), approved.end(), "PATH=" + user_path) == 1);
  EXPECT_TRUE(has_line_starting(approved, "LD_LIBRARY_PATH="));
  Reply ver = run_command("ver", Approval::UserApproved);
  ASSERT_EQ(ver.kind, Reply::Kind::Value) << ver.error;
  EXPECT_EQ(testing::read_file(mark), "ver\n");
}

// A first word that is no program fails in the shell, as it would for anyone: exit code
// 127 and the shell's own words, not a failed call.
TEST(RunCommand, ANameThatIsNoProgramAnswersAsTheShellDoes) {
  struct Case {
    std::string command;
    int exit_code;
    std::string err;
  };
  const Case cases[] = {
      {"DIR C:\\", 127, "/bin/sh: 1: DIR: not found\n"},
      {"tasklist /fi x", 127, "/bin/sh: 1: tasklist: not found\n"},
      {"where;pwd >/dev/null", 0, "/bin/sh: 1: where: not found\n"},
      {"type ls >/dev/null", 0, ""},
  };
  for (const Approval approval : {Approval::NotApproved, Approval::WatchProbe}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.command);
      Reply r = run_command(c.command, approval);
      ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
      EXPECT_EQ(r.value, (json{{"exitCode", c.exit_code}, {"stderr", c.err}, {"stdout", ""}, {"timedOut", false}}));
    }
  }
}

// The processes whose command line is exactly these arguments.
std::size_t processes_running(const std::vector<std::string>& args) {
  std::string want;
  for (const std::string& a : args) want += a + '\0';
  std::size_t found = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  while (const dirent* e = ::readdir(proc.get())) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (testing::read_file(std::string("/proc/") + e->d_name + "/cmdline") == want && running(std::stoi(e->d_name))) {
      ++found;
    }
  }
  return found;
}

// Ends every cat reading the FIFO: each open and close of a writer gives the readers of
// the moment their end, so it is repeated until `done` says all have answered.
template <typename Done>
void end_fifo_readers(const std::string& fifo, Done done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
}

// The service's requests and the watch engine's probes: each lane full of commands waiting
// on a FIFO refuses one more at once, while the other lane and approved commands run.
TEST(RunCommand, NotApprovedCommandsHaveSmallLanesOfTheirOwn) {
  struct Case {
    Approval filled;
    int places;
    Approval other;
  };
  const Case cases[] = {
      {Approval::NotApproved, kUnseenLane, Approval::WatchProbe},
      {Approval::WatchProbe, kProbeLane, Approval::NotApproved},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filled == Approval::WatchProbe ? "probes" : "requests");
    TempDir dir;
    const std::string fifo = (dir.path() / "never-written").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<Reply> replies(c.places);
    std::atomic<int> answered = 0;
    std::vector<std::thread> waiting;
    for (int i = 0; i < c.places; ++i) {
      waiting.emplace_back([&, i] {
        replies[i] = run_command("cat " + fifo, c.filled);
        ++answered;
      });
    }
    const auto places = static_cast<std::size_t>(c.places);
    for (int i = 0; i < 500 && processes_running({"cat", fifo}) < places; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(processes_running({"cat", fifo}), places);

    EXPECT_EQ(run_command("echo one more", c.filled).error, lane_full_text(c.places));
    EXPECT_EQ(run_command("echo other lane", c.other).value["stdout"], "other lane\n");
    EXPECT_EQ(run_command("echo approved", Approval::UserApproved).value["stdout"], "approved\n");
    EXPECT_EQ(answered, 0);

    end_fifo_readers(fifo, [&] { return answered == c.places; });
    for (std::thread& t : waiting) t.join();
    for (const Reply& r : replies) EXPECT_EQ(r.value["exitCode"], 0) << r.error;
    EXPECT_EQ(run_command("echo again", c.filled).value["stdout"], "again\n");
  }
  EXPECT_EQ(lane_full_text(), "启动失败: 同时运行的免确认命令已有 4 条，请等前面的命令结束后再试");
}

// ---- output past what is kept ----

const std::string kCutNotice = "\n…（输出过长，已截断，仅显示前 8000 字）";
const std::string kEndedNotice = "\n…（输出太多，命令已被提前结束）";

TEST(RunCommand, ANotApprovedCommandIsEndedOnceItsKeptOutputIsFull) {
  TempDir dir;
  const std::string pid_file = (dir.path() / "pid").string();
  struct Case {
    std::string command;
    std::string flooded;
  };
  // Each writes its shell's pid first, then floods one stream for ever, in the background
  // too, so only the end of the whole group stops it.
  const Case cases[] = {
      {"echo $$ > " + pid_file + "; cat /dev/zero & cat /dev/zero", "stdout"},
      {"echo $$ > " + pid_file + "; yes >&2", "stderr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunLimits limits;
    limits.time_limit = 30s;
    Reply r = run_command(c.command, Approval::NotApproved, limits);
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_FALSE(r.value["timedOut"]);
    EXPECT_EQ(r.value["exitCode"], 1);
    const std::string text = r.value[c.flooded];
    EXPECT_TRUE(text.ends_with(kCutNotice + kEndedNotice)) << text.substr(text.size() - 120);
    EXPECT_EQ(r.value[c.flooded == "stdout" ? "stderr" : "stdout"], "");
    const auto pids = numbers_in(testing::read_file(pid_file));
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(os::group_has_live_members(pids[0]));
  }
}

// The user chose to run it: its output past the kept part flows on at full speed, so 200 MB
// pass in well under the limit.
TEST(RunCommand, AnApprovedCommandRunsOnPastItsKeptOutput) {
  struct Case {
    std::size_t keep_bytes;
    std::string command;
  };
  const Case cases[] = {
      {20000, "head -c 1000000 /dev/zero; echo done >&2"},
      {RunLimits{}.keep_bytes, "head -c 200000000 /dev/zero; echo done >&2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    RunLimits limits;
    limits.keep_bytes = c.keep_bytes;
    Reply r = run_command(c.command, Approval::UserApproved, limits);
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_EQ(r.value["timedOut"], false);
    EXPECT_EQ(r.value["exitCode"], 0);  // head wrote everything: nobody broke its pipe
    EXPECT_EQ(r.value["stderr"], "done\n");
    EXPECT_EQ(r.value["stdout"], std::string(8000, '\0') + kCutNotice);
  }
}

}  // namespace
}  // namespace kestrow
