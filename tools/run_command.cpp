#include "tools/run_command.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/process_group.hpp"
#include "platform/os/spawn.hpp"
#include "shell/text.hpp"
#include "tools/decode_output.hpp"
#include "tools/path_text.hpp"
#include "tools/proc_text.hpp"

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
  void add(pid_t group) {
    std::lock_guard lock(mu_);
    groups_.insert(group);
  }
  void remove(pid_t group) {
    std::lock_guard lock(mu_);
    groups_.erase(group);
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

std::string stream_text(os::PipeCollector& pipe) {
  os::PipeCollector::Taken taken = pipe.take();
  return truncate_output(decode_kept(std::move(taken.bytes), taken.cut));
}

}  // namespace

std::string truncate_output(std::string text) {
  if (text.size() <= 31 || char_count(text) <= kOutputChars) return text;
  return fmt::format("{}\n…（输出过长，已截断，仅显示前 {} 字）", first_chars(text, kOutputChars), kOutputChars);
}

Reply run_command(std::string_view command, Approval approval, const RunLimits& limits) {
  const std::string trimmed(trim_white_space(path_text(command)));
  if (trimmed.empty()) return Reply::fail("命令不能为空");
  // The shell would only see the part before the first NUL byte and run that.
  if (trimmed.find('\0') != std::string::npos) return Reply::fail("启动失败: 命令里有空字符 (NUL)，不能运行");

  auto spawned = os::spawn_with_pipes({"/bin/sh", "-c", trimmed});
  if (auto* error = std::get_if<std::string>(&spawned)) return Reply::fail(fmt::format("启动失败: {}", *error));
  const os::SpawnedChild child = std::get<os::SpawnedChild>(spawned);
  const bool approved = approval == Approval::UserApproved;
  // The shell leads a process group of its own: everything it starts is in it.
  if (!approved) unapproved_groups().add(child.pid);

  const auto start = std::chrono::steady_clock::now();
  const auto read_until = start + limits.time_limit;
  os::PipeCollector out(child.out_fd, limits.keep_bytes, read_until);
  os::PipeCollector err(child.err_fd, limits.keep_bytes, read_until);

  bool timed_out = false;
  std::string wait_error;
  for (;;) {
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
  // itself or meets the limit (short of a program that left the group on its own).
  if (!approved) {
    os::end_process_group(child.pid, limits.end_grace, std::min(limits.poll_every, kGroupPoll));
    unapproved_groups().remove(child.pid);
  }
  if (!wait_error.empty()) return Reply::fail(fmt::format("等待进程失败: {}", wait_error));
  const os::ChildPoll ended = os::wait_child(child.pid);
  std::int32_t exit_code = -1;
  if (ended.state == os::ChildPoll::State::Ended) exit_code = timed_out ? kTerminatedExitCode : os::exit_code_of(ended.status);

  // Programs an approved shell left running may still hold the pipes: answer with what
  // came within the grace time; their readers stop at the time limit at the latest.
  const auto deadline = std::chrono::steady_clock::now() + limits.pipe_grace;
  out.wait_until(deadline);
  err.wait_until(deadline);
  return Reply::ok(json{{"exitCode", exit_code},
                        {"stderr", stream_text(err)},
                        {"stdout", stream_text(out)},
                        {"timedOut", timed_out}});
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
