#include "tools/run_command.hpp"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/group_guard.hpp"
#include "platform/os/process_group.hpp"
#include "platform/os/spawn.hpp"
#include "shell/text.hpp"
#include "tools/command_env.hpp"
#include "tools/decode_output.hpp"
#include "tools/path_text.hpp"
#include "tools/proc_text.hpp"

extern char** environ;

namespace kestrow {
namespace {

constexpr std::size_t kOutputChars = 8000;
constexpr std::int32_t kTerminatedExitCode = 1;

// Output cut at the keep limit may end inside a UTF-8 character; without that broken tail
// the text decodes as what it is instead of falling back to code page 936.
std::string decode_kept(std::string bytes, bool cut) {
  if (cut) {
    std::size_t n = bytes.size();
    for (std::size_t back = 0; back < 4 && n > 0; ++back) {
      const unsigned char c = static_cast<unsigned char>(bytes[n - 1]);
      if ((c & 0xC0) != 0x80) {
        if (c >= 0xC0) --n;  // a lead byte whose sequence is cut short
        break;
      }
      --n;
    }
    if (n < bytes.size() && is_valid_utf8(std::string_view(bytes).substr(0, n))) bytes.resize(n);
  }
  return decode_output(bytes);
}

// The process groups of the not-approved commands now running, for the program's quit. A
// group is taken off before its shell is reaped, so every group listed still has its
// leader standing and its id cannot have gone to anyone else.
class UnapprovedGroups {
 public:
  // The watcher process hears of each group too, for the ways out that skip our own code.
  void add(pid_t group) {
    std::lock_guard lock(mu_);
    groups_.insert(group);
    os::guard_group(group);
  }
  void remove(pid_t group) {
    std::lock_guard lock(mu_);
    groups_.erase(group);
    os::release_group(group);
  }
  std::vector<pid_t> signal_all(int signal) {
    std::lock_guard lock(mu_);
    for (pid_t g : groups_) os::signal_group(g, signal);
    return {groups_.begin(), groups_.end()};
  }

 private:
  std::mutex mu_;
  std::set<pid_t> groups_;
};

UnapprovedGroups& unapproved_groups() {
  static auto* groups = new UnapprovedGroups();  // used by worker threads until the process ends
  return *groups;
}

constexpr std::chrono::milliseconds kGroupPoll{20};

// The places of the lane of commands nobody approved.
class UnseenLane {
 public:
  bool try_enter() {
    std::lock_guard lock(mu_);
    if (running_ >= kUnseenLane) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mu_);
    --running_;
  }

 private:
  std::mutex mu_;
  int running_ = 0;
};

UnseenLane& unseen_lane() {
  static auto* lane = new UnseenLane();  // used by worker threads until the process ends
  return *lane;
}

// A place in the lane, given back when the call ends.
class LanePlace {
 public:
  LanePlace() : held_(unseen_lane().try_enter()) {}
  ~LanePlace() {
    if (held_) unseen_lane().leave();
  }
  LanePlace(const LanePlace&) = delete;
  LanePlace& operator=(const LanePlace&) = delete;
  explicit operator bool() const { return held_; }

 private:
  bool held_;
};

const std::string kEndedForOutput = "\n…（输出太多，命令已被提前结束）";

std::string stream_text(os::PipeCollector& pipe, bool ended_for_output) {
  os::PipeCollector::Taken taken = pipe.take();
  std::string text = truncate_output(decode_kept(std::move(taken.bytes), taken.cut));
  if (ended_for_output && taken.cut) text += kEndedForOutput;
  return text;
}

// Whether the shell itself knows the name (a builtin such as echo or pwd, a keyword), asked
// of the shell under the same environment the command would have.
bool shell_knows(const std::string& name, const std::vector<std::string>& env) {
  auto spawned = os::spawn_with_pipes({"/bin/sh", "-c", "command -v \"$1\" >/dev/null 2>&1", "sh", name}, &env);
  const auto* child = std::get_if<os::SpawnedChild>(&spawned);
  if (!child) return false;
  ::close(child->out_fd);
  ::close(child->err_fd);
  const os::ChildPoll ended = os::wait_child(child->pid);
  return ended.state == os::ChildPoll::State::Ended && os::exit_code_of(ended.status) == 0;
}

// Starts the shell on the command and answers when it has ended, met its time limit or (not
// approved) overflowed its output.
Reply run_shell(const std::string& command, Approval approval, const RunLimits& limits,
                const std::vector<std::string>* env) {
  auto spawned = os::spawn_with_pipes({"/bin/sh", "-c", command}, env);
  if (auto* error = std::get_if<std::string>(&spawned)) return Reply::fail(fmt::format("启动失败: {}", *error));
  const os::SpawnedChild child = std::get<os::SpawnedChild>(spawned);
  const bool approved = approval == Approval::UserApproved;
  // The shell leads a process group of its own: everything it starts is in it.
  if (!approved) unapproved_groups().add(child.pid);

  const auto start = std::chrono::steady_clock::now();
  const auto read_until = start + limits.time_limit;
  // Output past what is kept costs nothing: a command nobody approved finds its pipe closed
  // and is ended; an approved one's is let through to nowhere without being read.
  const os::PastKeep past_keep = limits.read_past_keep ? os::PastKeep::ReadAndDrop
                                 : approved            ? os::PastKeep::Discard
                                                       : os::PastKeep::Close;
  os::PipeCollector out(child.out_fd, limits.keep_bytes, read_until, past_keep);
  os::PipeCollector err(child.err_fd, limits.keep_bytes, read_until, past_keep);

  bool timed_out = false;
  bool ended_for_output = false;
  std::string wait_error;
  for (;;) {
    if (past_keep == os::PastKeep::Close && (out.full() || err.full())) {
      ended_for_output = true;
      break;
    }
    const os::ChildPoll poll = os::peek_child(child.pid);
    if (poll.state == os::ChildPoll::State::Failed) {
      wait_error = poll.error;
      break;
    }
    if (poll.state == os::ChildPoll::State::Ended) break;
    if (std::chrono::steady_clock::now() - start > limits.time_limit) {
      timed_out = true;
      if (approved) os::kill_child(child.pid);
      break;
    }
    std::this_thread::sleep_for(limits.poll_every);
  }
  // Nothing of a command nobody approved outlives its answer, whether its shell ended by
  // itself, met the limit or overflowed (short of a program that left the group on its own).
  if (!approved) {
    os::end_process_group(child.pid, limits.end_grace, std::min(limits.poll_every, kGroupPoll));
    unapproved_groups().remove(child.pid);
    // A shell that ended by itself while its output overflowed was still cut short.
    if (past_keep == os::PastKeep::Close && (out.full() || err.full())) ended_for_output = true;
  }
  if (!wait_error.empty()) return Reply::fail(fmt::format("等待进程失败: {}", wait_error));
  const os::ChildPoll ended = os::wait_child(child.pid);
  std::int32_t exit_code = -1;
  if (ended.state == os::ChildPoll::State::Ended) {
    exit_code = timed_out || ended_for_output ? kTerminatedExitCode : os::exit_code_of(ended.status);
  }

  // Programs an approved shell left running may still hold the pipes: answer with what
  // came within the grace time; their readers stop at the time limit at the latest.
  const auto deadline = std::chrono::steady_clock::now() + limits.pipe_grace;
  out.wait_until(deadline);
  err.wait_until(deadline);
  return Reply::ok(json{{"exitCode", exit_code},
                        {"stderr", stream_text(err, ended_for_output)},
                        {"stdout", stream_text(out, ended_for_output)},
                        {"timedOut", timed_out}});
}

}  // namespace

std::string truncate_output(std::string text) {
  if (text.size() <= 31 || char_count(text) <= kOutputChars) return text;
  return fmt::format("{}\n…（输出过长，已截断，仅显示前 {} 字）", first_chars(text, kOutputChars), kOutputChars);
}

std::string lane_full_text() {
  return fmt::format("启动失败: 同时运行的免确认命令已有 {} 条，请等前面的命令结束后再试", kUnseenLane);
}

std::string no_system_program_text(std::string_view name) {
  return fmt::format("启动失败: 系统里没有「{}」这个程序（免确认的命令只运行系统自带的程序）", name);
}

std::string too_long_text() { return fmt::format("启动失败: 命令超过 {} 字节，系统无法运行", kMaxCommandBytes); }

Reply run_command(std::string_view command, Approval approval, const RunLimits& limits) {
  // What runs is the text as given, byte for byte; only a text of nothing but white space
  // counts as no command.
  const std::string text(command);
  if (trim_white_space(path_text(text)).empty()) return Reply::fail("命令不能为空");
  // The shell would only see the part before the first NUL byte and run that.
  if (text.find('\0') != std::string::npos) return Reply::fail("启动失败: 命令里有空字符 (NUL)，不能运行");
  if (text.size() > kMaxCommandBytes) return Reply::fail(too_long_text());
  if (approval == Approval::UserApproved) return run_shell(text, approval, limits, nullptr);

  const LanePlace place;
  if (!place) return Reply::fail(lane_full_text());
  const std::vector<std::string> env = unseen_command_environment(environ);
  if (const auto name = plain_first_word(text); name && !system_program_exists(*name) && !shell_knows(*name, env)) {
    return Reply::fail(no_system_program_text(*name));
  }
  return run_shell(text, approval, limits, &env);
}

void end_unapproved_commands(std::chrono::milliseconds grace) {
  const std::vector<pid_t> groups = unapproved_groups().signal_all(SIGTERM);
  if (groups.empty()) return;
  unapproved_groups().signal_all(SIGCONT);
  const auto until = std::chrono::steady_clock::now() + grace;
  auto running = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](pid_t g) { return os::group_has_live_members(g); });
  };
  while (running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kGroupPoll);
  unapproved_groups().signal_all(SIGKILL);
}

}  // namespace kestrow
