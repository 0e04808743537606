// What output floods cost: four commands that write without end (`exec cat /dev/zero`, so
// the shell is the cat and its CPU time comes back to this process when it is reaped) run
// together through the command runner, nobody approving them and approved, the way the
// runner once read past its kept output ("before") and the way it does now ("after"), all
// in one run. For each it prints the CPU the program spent per second of the window
// (cores), the CPU each cat spent per second, and when the calls answered. Then one
// approved command that writes 2 GB and ends, both ways: when it answered and the CPU spent
// per gigabyte.
//
//   command_flood_bench [--seconds S] [--commands N]
//
// The window is S seconds (5 unless given): the commands' time limit, as the minute is in
// the program. A run that answers sooner still has its cost counted over the whole window,
// so the figures compare as "the cost of the flood while it could last".
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/run_command.hpp"

using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double cpu_of(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return seconds_of(u.ru_utime) + seconds_of(u.ru_stime);
}

struct Figures {
  double program_cores = 0;
  double per_command_cores = 0;
  double answered_after = 0;  // seconds, the last call's answer
  bool all_answered_ok = true;
};

Figures run_flood(kestrow::Approval approval, bool before, int commands, std::chrono::milliseconds window) {
  kestrow::RunLimits limits;
  limits.time_limit = window;
  limits.read_past_keep = before;
  const double self0 = cpu_of(RUSAGE_SELF);
  const double children0 = cpu_of(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  std::vector<double> answered(commands, 0);
  std::vector<bool> ok(commands, false);
  std::vector<std::thread> threads;
  for (int i = 0; i < commands; ++i) {
    threads.emplace_back([&, i] {
      const kestrow::Reply r = kestrow::run_command("exec cat /dev/zero", approval, limits);
      answered[i] = std::chrono::duration<double>(Clock::now() - start).count();
      ok[i] = r.kind == kestrow::Reply::Kind::Value;
    });
  }
  for (std::thread& t : threads) t.join();
  // The rest of the window: what a flood still costs once the calls have answered (a
  // reader left draining a pipe, say) counts too.
  std::this_thread::sleep_until(start + window);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Figures f;
  f.program_cores = (cpu_of(RUSAGE_SELF) - self0) / wall;
  f.per_command_cores = (cpu_of(RUSAGE_CHILDREN) - children0) / wall / commands;
  for (int i = 0; i < commands; ++i) {
    if (answered[i] > f.answered_after) f.answered_after = answered[i];
    f.all_answered_ok = f.all_answered_ok && ok[i];
  }
  return f;
}

constexpr int kGigabytes = 2;

struct Passed {
  double program_cpu = 0;
  double command_cpu = 0;
  double answered_after = 0;
  int exit_code = -1;
};

Passed pass_gigabytes(bool before) {
  kestrow::RunLimits limits;
  limits.read_past_keep = before;
  const double self0 = cpu_of(RUSAGE_SELF);
  const double children0 = cpu_of(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  const kestrow::Reply r = kestrow::run_command(
      "exec head -c " + std::to_string(kGigabytes) + "000000000 /dev/zero", kestrow::Approval::UserApproved, limits);
  Passed p;
  p.answered_after = std::chrono::duration<double>(Clock::now() - start).count();
  p.program_cpu = cpu_of(RUSAGE_SELF) - self0;
  p.command_cpu = cpu_of(RUSAGE_CHILDREN) - children0;
  if (r.kind == kestrow::Reply::Kind::Value) p.exit_code = r.value["exitCode"].get<int>();
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 5;
  int commands = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
    if (std::strcmp(argv[i], "--commands") == 0) commands = std::atoi(argv[i + 1]);
  }
  if (seconds <= 0 || commands <= 0 || commands > kestrow::kUnseenLane) {
    std::fprintf(stderr, "usage: command_flood_bench [--seconds S] [--commands N (1..%d)]\n", kestrow::kUnseenLane);
    return 2;
  }
  const auto window = std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  struct Row {
    const char* label;
    kestrow::Approval approval;
    bool before;
  };
  const Row rows[] = {
      {"not approved, before (read on and drop)", kestrow::Approval::NotApproved, true},
      {"not approved, after  (ended when full)", kestrow::Approval::NotApproved, false},
      {"approved,     before (read on and drop)", kestrow::Approval::UserApproved, true},
      {"approved,     after  (let through, full speed)", kestrow::Approval::UserApproved, false},
  };
  std::printf("output flood: %d x `exec cat /dev/zero` at once, %.1f s window, %zu bytes kept per stream\n", commands,
              seconds, kestrow::RunLimits{}.keep_bytes);
  std::printf("%-46s %14s %14s %15s\n", "", "program cores", "per cat cores", "answered after");
  for (const Row& row : rows) {
    const Figures f = run_flood(row.approval, row.before, commands, window);
    std::printf("%-46s %14.2f %14.2f %13.2f s%s\n", row.label, f.program_cores, f.per_command_cores, f.answered_after,
                f.all_answered_ok ? "" : "  (a call failed)");
    std::fflush(stdout);
  }

  // An approved command with much output but an end: how soon it answers, and what the
  // program spends per gigabyte let through.
  std::printf("\napproved `exec head -c %d000000000 /dev/zero`, %zu bytes kept\n", kGigabytes,
              kestrow::RunLimits{}.keep_bytes);
  std::printf("%-46s %14s %14s %15s\n", "", "program CPU/GB", "head CPU/GB", "answered after");
  for (const bool before : {true, false}) {
    const Passed p = pass_gigabytes(before);
    std::printf("%-46s %12.2f s %12.2f s %13.2f s  exit %d\n",
                before ? "approved,     before (read on and drop)" : "approved,     after  (let through, full speed)",
                p.program_cpu / kGigabytes, p.command_cpu / kGigabytes, p.answered_after, p.exit_code);
    std::fflush(stdout);
  }
  return 0;
}
