#include "tools/run_command.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <thread>
#include <vector>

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

std::string stream_text(os::PipeCollector& pipe) {
  os::PipeCollector::Taken taken = pipe.take();
  return truncate_output(decode_kept(std::move(taken.bytes), taken.cut));
}

}  // namespace

std::string truncate_output(std::string text) {
  if (text.size() <= 31 || char_count(text) <= kOutputChars) return text;
  return fmt::format("{}\n…（输出过长，已截断，仅显示前 {} 字）", first_chars(text, kOutputChars), kOutputChars);
}

Reply run_command(std::string_view command, const RunLimits& limits) {
  const std::string trimmed(trim_white_space(path_text(command)));
  if (trimmed.empty()) return Reply::fail("命令不能为空");
  // The shell would only see the part before the first NUL byte and run that.
  if (trimmed.find('\0') != std::string::npos) return Reply::fail("启动失败: 命令里有空字符 (NUL)，不能运行");

  auto spawned = os::spawn_with_pipes({"/bin/sh", "-c", trimmed});
  if (auto* error = std::get_if<std::string>(&spawned)) return Reply::fail(fmt::format("启动失败: {}", *error));
  const os::SpawnedChild child = std::get<os::SpawnedChild>(spawned);
  os::PipeCollector out(child.out_fd, limits.keep_bytes);
  os::PipeCollector err(child.err_fd, limits.keep_bytes);

  const auto start = std::chrono::steady_clock::now();
  bool timed_out = false;
  std::int32_t exit_code = -1;
  for (;;) {
    const os::ChildPoll poll = os::poll_child(child.pid);
    if (poll.state == os::ChildPoll::State::Failed) return Reply::fail(fmt::format("等待进程失败: {}", poll.error));
    if (poll.state == os::ChildPoll::State::Ended) {
      exit_code = os::exit_code_of(poll.status);
      break;
    }
    if (std::chrono::steady_clock::now() - start > limits.time_limit) {
      os::kill_child(child.pid);
      timed_out = true;
      const os::ChildPoll ended = os::wait_child(child.pid);
      if (ended.state == os::ChildPoll::State::Ended) {
        exit_code = os::ended_by_signal(ended.status, SIGKILL) ? kTerminatedExitCode : os::exit_code_of(ended.status);
      }
      break;
    }
    std::this_thread::sleep_for(limits.poll_every);
  }

  // Programs the shell left running may still hold the pipes: answer with what came
  // within the grace time; their readers keep draining in the background.
  const auto deadline = std::chrono::steady_clock::now() + limits.pipe_grace;
  out.wait_until(deadline);
  err.wait_until(deadline);
  return Reply::ok(json{{"exitCode", exit_code},
                        {"stderr", stream_text(err)},
                        {"stdout", stream_text(out)},
                        {"timedOut", timed_out}});
}

}  // namespace kestrow
