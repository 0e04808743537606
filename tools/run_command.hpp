#pragma once
// "local_run_command": one command line through /bin/sh, with its exit code and output.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/dispatch.hpp"

namespace kestrow {

// Whether the user said yes to this very command. A command nobody approved runs with the
// system's programs only (see tools/command_env.hpp), in a small lane of its own, and is
// ended whole at its time limit, when its output overflows and when the program ends: its
// shell and everything in its process group. An approved one runs in the user's
// environment and loses only its shell at the time limit, so a program the user agreed to
// start keeps running. The watch engine's probes run as commands nobody approved, in a
// lane of their own that the service's requests cannot take.
enum class Approval { NotApproved, UserApproved, WatchProbe };

// How many commands nobody approved may run at once; one more is refused at once, so that
// commands waiting on something never hold the workers every other command needs.
inline constexpr int kUnseenLane = 4;
// The same for the watch engine's probes, in their own lane.
inline constexpr int kProbeLane = 4;

// The longest command the system can start: the kernel takes no single argument of more
// than 32 pages (with its final NUL byte).
inline constexpr std::size_t kMaxCommandBytes = 131071;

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
  // Bytes kept per stream; far more than the 8000 characters answered. Past them, a
  // command nobody approved is ended; an approved one's output flows on into nowhere.
  std::size_t keep_bytes = std::size_t{1} << 20;
  // Reads and drops everything past `keep_bytes` until the command ends, as the runner once
  // did: only for the output flood benchmark's "before".
  bool read_past_keep = false;
};

// Texts of more than 8000 characters become their first 8000, a line feed and a notice.
std::string truncate_output(std::string text);

// The runner's texts for a command it does not start.
std::string lane_full_text(int places = kUnseenLane);
std::string too_long_text();

// Runs the command exactly as given (the page trims it before it shows it for approval).
// Answers {"exitCode", "stderr", "stdout", "timedOut"} or one of the runner's errors. A
// command the runner ended for its output answers exit code 1 and says so after the cut
// stream's notice.
Reply run_command(std::string_view command, Approval approval = Approval::NotApproved, const RunLimits& limits = {});

// At the program's quit: ends the process groups of the commands nobody approved that are
// still running (SIGTERM, then SIGKILL after `grace`).
void end_unapproved_commands(std::chrono::milliseconds grace = std::chrono::milliseconds{1000});

}  // namespace kestrow
