/*
 * Tells whether a process group still has live members by scanning every numeric /proc entry and
 * reading its state letter and group id, and ends a group by signalling it and repeating that
 * scan. The ending escalates: SIGTERM with SIGCONT, scans every poll_every until grace passes,
 * then SIGKILL and the same wait again.
 */
#include "platform/os/process_group.hpp"

#include <dirent.h>
#include <signal.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace kestrow::os {
namespace {

// The state letter and the group of one process from /proc/PID/stat, read after the last
// ")" since the short name in parentheses may hold anything. False when it is gone.
bool read_state_and_group(std::string_view pid, char& state, pid_t& group) {
  const std::string path = "/proc/" + std::string(pid) + "/stat";
  // The "e" mode flag opens the file close-on-exec.
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "re"), std::fclose);
  if (!f) return false;
  char buf[1024];
  const std::size_t n = std::fread(buf, 1, sizeof buf, f.get());
  const std::string_view text(buf, n);
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return false;
  std::string_view rest = text.substr(close + 1);
  // " S PPID PGRP ..."
  long fields[2] = {0, 0};
  if (rest.size() < 3) return false;
  // After ")" the text reads " S PPID PGRP ...": with " S 1 1234" the state is 'S', fields[0] is
  // the parent 1 and fields[1] the group 1234.
  state = rest[1];
  rest.remove_prefix(2);
  for (long& field : fields) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), field);
    // An empty rest or a non-digit fails here and the process counts as unreadable.
    if (ec != std::errc()) return false;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
  }
  group = static_cast<pid_t>(fields[1]);
  return true;
}

bool all_digits(const char* s) {
  // An empty name is not a pid.
  if (!*s) return false;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

bool wait_for_group_end(pid_t group, std::chrono::milliseconds within, std::chrono::milliseconds poll_every) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    // The group is checked before the deadline is, so even a zero `within` looks once.
    if (!group_has_live_members(group)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(poll_every);
  }
}

}  // namespace

bool group_has_live_members(pid_t group) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  // Without /proc nothing can be seen: count the group as running so that it is killed.
  if (!dir) return true;
  while (const dirent* e = ::readdir(dir.get())) {
    if (!all_digits(e->d_name)) continue;
    char state = 0;
    pid_t g = 0;
    // Z (zombie) and X (dead) have ended and do not keep the group alive.
    if (read_state_and_group(e->d_name, state, g) && g == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

void signal_group(pid_t group, int signal) {
  // kill(0) would signal this process's own group and kill(-1) nearly every process, so groups 0
  // and 1 are never signalled. The result is ignored, so a group that is gone gives no error.
  if (group > 1) ::kill(-group, signal);
}

void end_process_group(pid_t group, std::chrono::milliseconds grace, std::chrono::milliseconds poll_every) {
  if (!group_has_live_members(group)) return;
  signal_group(group, SIGTERM);
  signal_group(group, SIGCONT);
  if (wait_for_group_end(group, grace, poll_every)) return;
  signal_group(group, SIGKILL);
  // Whether the killed group is gone in time is not reported.
  wait_for_group_end(group, grace, poll_every);
}

}  // namespace kestrow::os
