#pragma once
// "local_run_command": one command line through /bin/sh, with its exit code and output.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/dispatch.hpp"

namespace kestrow {

// Whether the user said yes to this very command. A command nobody approved is ended
// whole at its time limit (and when the program quits): its shell and everything in its
// process group. An approved one loses only its shell, so a program the user agreed to
// start keeps running.
enum class Approval { NotApproved, UserApproved };

struct RunLimits {
  // The command is ended once this much time has passed (exactly the limit still waits);
  // its output is read up to this limit and no further.
  std::chrono::milliseconds time_limit{60000};
  std::chrono::milliseconds poll_every{40};
  // Between the polite SIGTERM to a group and the SIGKILL.
  std::chrono::milliseconds end_grace{1000};
  // After the shell has ended, how long its output pipes may stay open: a program it left
  // running in the background may hold them for ever.
  std::chrono::milliseconds pipe_grace{2000};
  // Bytes kept per stream; far more than the 8000 characters answered.
  std::size_t keep_bytes = std::size_t{1} << 20;
};

// Texts of more than 8000 characters become their first 8000, a line feed and a notice.
std::string truncate_output(std::string text);

// Answers {"exitCode", "stderr", "stdout", "timedOut"} or one of the runner's errors.
Reply run_command(std::string_view command, Approval approval = Approval::NotApproved, const RunLimits& limits = {});

// At the program's quit: ends the process groups of the commands nobody approved that are
// still running (SIGTERM, then SIGKILL after `grace`).
void end_unapproved_commands(std::chrono::milliseconds grace = std::chrono::milliseconds{1000});

}  // namespace kestrow
