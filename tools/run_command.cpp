#include "tools/run_command.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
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

constexpr std::chrono::milliseconds kGroupPoll{20};

// A lane of commands nobody approved: at most `places` run at once.
class Lane {
 public:
  explicit Lane(int places) : places_(places) {}
  bool try_enter() {
    std::lock_guard lock(mu_);
    if (running_ >= places_) return false;
    ++running_;
    return true;
  }
  void leave() {
    std::lock_guard lock(mu_);
    --running_;
  }
  int places() const { return places_; }

 private:
  std::mutex mu_;
  const int places_;
  int running_ = 0;
};

// The service's requests and the watch engine's probes each have a lane of their own, so
// that requests waiting on something never hold a watch silent.
Lane& lane_of(Approval approval) {
  // Used by worker threads until the process ends.
  static auto* requests = new Lane(kUnseenLane);
  static auto* probes = new Lane(kProbeLane);
  return approval == Approval::WatchProbe ? *probes : *requests;
}

// A place in a lane, given back when the call ends.
class LanePlace {
 public:
  explicit LanePlace(Lane& lane) : lane_(lane), held_(lane.try_enter()) {}
  ~LanePlace() {
    if (held_) lane_.leave();
  }
  LanePlace(const LanePlace&) = delete;
  LanePlace& operator=(const LanePlace&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Lane& lane_;
  bool held_;
};

const std::string kEndedForOutput = "\n…（输出太多，命令已被提前结束）";

std::string stream_text(os::PipeCollector& pipe, bool ended_for_output) {
  os::PipeCollector::Taken taken = pipe.take();
  std::string text = truncate_output(decode_kept(std::move(taken.bytes), taken.cut));
  if (ended_for_output && taken.cut) text += kEndedForOutput;
  return text;
}

// Starts the shell on the command and answers when it has ended, met its time limit or (not
// approved) overflowed its output.
Reply run_shell(const std::string& command, Approval approval, const RunLimits& limits,
                const std::vector<std::string>* env) {
  auto spawned = os::spawn_with_pipes({"/bin/sh", "-c", command}, env);
  if (auto* error = std::get_if<std::string>(&spawned)) return Reply::fail(fmt::format("启动失败: {}", *error));
  const os::SpawnedChild child = std::get<os::SpawnedChild>(spawned);
  const bool approved = approval == Approval::UserApproved;
  // The shell leads a process group of its own: everything it starts is in it. The group
  // is ended with the program, however the program ends.
  if (!approved) os::guard_group(child.pid);

  const auto start = std::chrono::steady_clock::now();
  // Output past what is kept: a command nobody approved finds its pipe closed and is
  // ended; an approved one's flows on at full speed into nowhere, never copied here.
  const os::PastKeep past_keep = limits.read_past_keep ? os::PastKeep::ReadAndDrop
                                 : approved            ? os::PastKeep::Discard
                                                       : os::PastKeep::Close;
  // The readers go on until told when to stop: a pipe closed at the limit by itself would
  // end a writer with SIGPIPE before the limit was seen, and the answer would not say so.
  os::PipeCollector out(child.out_fd, limits.keep_bytes, past_keep);
  os::PipeCollector err(child.err_fd, limits.keep_bytes, past_keep);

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
    os::release_group(child.pid);
    // A shell that ended by itself while its output overflowed was still cut short.
    if (past_keep == os::PastKeep::Close && (out.full() || err.full())) ended_for_output = true;
  }
  // How the command ended is settled: its output is read up to the limit and no further
  // (at once when the limit has struck).
  out.stop_at(start + limits.time_limit);
  err.stop_at(start + limits.time_limit);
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

std::string lane_full_text(int places) {
  return fmt::format("启动失败: 同时运行的免确认命令已有 {} 条，请等前面的命令结束后再试", places);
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

  Lane& lane = lane_of(approval);
  const LanePlace place(lane);
  if (!place) return Reply::fail(lane_full_text(lane.places()));
  // A name the system's programs do not have fails in the shell, as it would for anyone:
  // exit code 127 and the shell's own words.
  const std::vector<std::string> env = unseen_command_environment(environ);
  return run_shell(text, approval, limits, &env);
}

void end_unapproved_commands(std::chrono::milliseconds grace) { os::end_guarded_groups(grace); }

}  // namespace kestrow
