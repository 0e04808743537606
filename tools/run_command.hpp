#pragma once
// "local_run_command": one command line through /bin/sh, with its exit code and output.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/dispatch.hpp"

namespace kestrow {

struct RunLimits {
  // The shell is ended once this much time has passed (exactly the limit still waits).
  std::chrono::milliseconds time_limit{60000};
  std::chrono::milliseconds poll_every{40};
  // After the shell has ended, how long its output pipes may stay open: a program it left
  // running in the background may hold them for ever.
  std::chrono::milliseconds pipe_grace{2000};
  // Bytes kept per stream; far more than the 8000 characters answered.
  std::size_t keep_bytes = std::size_t{1} << 20;
};

// Texts of more than 8000 characters become their first 8000, a line feed and a notice.
std::string truncate_output(std::string text);

// Answers {"exitCode", "stderr", "stdout", "timedOut"} or one of the runner's errors.
Reply run_command(std::string_view command, const RunLimits& limits = {});

}  // namespace kestrow
