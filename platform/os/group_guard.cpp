#include "platform/os/group_guard.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/os/process_group.hpp"

namespace kestrow::os {
namespace {

// Each message is one signed 32-bit number: a group to end with the program, or, negated,
// a group that has ended. A socket of sequenced packets keeps them whole.
using Message = std::int32_t;

constexpr int kMaxGroups = 1024;
constexpr long kPollNs = 20L * 1000 * 1000;

// From here on the watcher calls only what is safe in a child forked from a process that
// may have other threads: plain system calls, no allocation, no locks.

void nap() {
  timespec t{0, kPollNs};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

bool group_exists(pid_t group) { return ::kill(-group, 0) == 0 || errno == EPERM; }

void end_groups(const pid_t* groups, int count, long grace_ms) {
  for (int i = 0; i < count; ++i) {
    ::kill(-groups[i], SIGTERM);
    ::kill(-groups[i], SIGCONT);  // a stopped member sees the SIGTERM too
  }
  for (long waited = 0; waited < grace_ms; waited += kPollNs / 1000000) {
    bool any = false;
    for (int i = 0; i < count && !any; ++i) any = group_exists(groups[i]);
    if (!any) return;
    nap();
  }
  for (int i = 0; i < count; ++i) ::kill(-groups[i], SIGKILL);
}

void forget(pid_t* groups, int& count, pid_t group) {
  for (int i = 0; i < count; ++i) {
    if (groups[i] == group) {
      groups[i] = groups[--count];
      return;
    }
  }
}

// Leaves everything of the program behind: its session, its folder, its standard streams
// and every other descriptor but the socket, which becomes descriptor 3.
int detach(int fd) {
  ::setsid();
  if (::chdir("/") != 0) {
  }
  ::prctl(PR_SET_NAME, "kestrow-guard", 0, 0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) ::signal(s, SIG_DFL);
  ::signal(SIGPIPE, SIG_IGN);
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    for (int std_fd = 0; std_fd < 3; ++std_fd) ::dup2(null, std_fd);
  }
  if (fd != 3) {
    ::dup2(fd, 3);
    fd = 3;
  }
  if (::close_range(4, ~0U, 0) != 0) {
    for (int other = 4; other < 65536; ++other) ::close(other);
  }
  return fd;
}

[[noreturn]] void watcher_main(int fd, long grace_ms) {
  fd = detach(fd);
  const pid_t self = ::getpid();
  ::send(fd, &self, sizeof self, MSG_NOSIGNAL);
  pid_t groups[kMaxGroups];
  int count = 0;
  for (;;) {
    Message m = 0;
    const ssize_t n = ::recv(fd, &m, sizeof m, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program has ended
    if (n != sizeof m || m == 0) continue;
    if (m > 0) {
      forget(groups, count, m);
      if (count < kMaxGroups) groups[count++] = m;
    } else {
      forget(groups, count, -m);
    }
  }
  end_groups(groups, count, grace_ms);
  ::_exit(0);
}

// The program's side: the groups guarded now and the watcher that is told of them. One
// lock covers it all, so a new watcher hears of every group exactly as it stands.
struct Guard {
  std::mutex mu;
  std::set<pid_t> groups;
  int fd = -1;
  pid_t pid = -1;
  long grace_ms = 1000;
  bool wanted = false;  // started, and not let go of
  // Counts the watchers: the thread that waits on one ends quietly once it is not the
  // latest (let go of, or replaced).
  unsigned generation = 0;
};

Guard& guard() {
  static auto* g = new Guard();  // used by worker threads until the process ends
  return *g;
}

void send_message(Guard& g, Message m) {
  if (g.fd < 0) return;
  // Never blocks a command's thread: a watcher that does not read is a watcher gone.
  ::send(g.fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool start_watcher_locked(Guard& g);

// Sends `signal` to every group guarded now and answers them.
std::vector<pid_t> signal_guarded_groups(int signal) {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  for (pid_t group : g.groups) signal_group(group, signal);
  return {g.groups.begin(), g.groups.end()};
}

// Waits on the socket of one watcher: it sends nothing after its id, so whatever comes is
// its end. A watcher gone while the program runs is replaced; when that fails the groups
// it guarded are ended now, as it would have done.
void watch_the_watcher(unsigned generation, int fd) {
  for (;;) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, -1) >= 0 || errno != EINTR) break;
  }
  Guard& g = guard();
  long grace_ms = 0;
  {
    std::lock_guard lock(g.mu);
    if (g.generation != generation) return;
    ::close(g.fd);
    g.fd = -1;
    g.pid = -1;
    if (start_watcher_locked(g)) return;
    grace_ms = g.grace_ms;
  }
  end_guarded_groups(std::chrono::milliseconds{grace_ms});
}

// Starts a watcher through a short-lived middle process and tells it of every group. The
// forks run no fork handlers of any library: the program may have many threads by now,
// and the two children call only plain system calls.
bool start_watcher_locked(Guard& g) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t middle = ::_Fork();
  if (middle < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (middle == 0) {
    ::close(fds[0]);
    // The watcher is the middle process's child, so it becomes no child of ours.
    const pid_t watcher = ::_Fork();
    if (watcher == 0) watcher_main(fds[1], g.grace_ms);
    ::_exit(watcher < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  pid_t watcher = -1;
  ssize_t n;
  while ((n = ::recv(fds[0], &watcher, sizeof watcher, 0)) < 0 && errno == EINTR) {
  }
  if (n != sizeof watcher || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(fds[0]);
    return false;
  }
  g.fd = fds[0];
  g.pid = watcher;
  const unsigned generation = ++g.generation;
  for (pid_t group : g.groups) send_message(g, static_cast<Message>(group));
  std::thread(watch_the_watcher, generation, fds[0]).detach();
  return true;
}

}  // namespace

bool start_group_guard(std::chrono::milliseconds grace) {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  if (g.fd >= 0) return true;
  g.grace_ms = static_cast<long>(grace.count());
  g.wanted = true;
  return start_watcher_locked(g);
}

void guard_group(pid_t group) {
  if (group <= 1) return;
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  g.groups.insert(group);
  // A watcher that could not be started again when the last one ended gets another try.
  if (g.fd < 0 && g.wanted) {
    start_watcher_locked(g);
  } else {
    send_message(g, static_cast<Message>(group));
  }
}

void release_group(pid_t group) {
  if (group <= 1) return;
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  g.groups.erase(group);
  send_message(g, -static_cast<Message>(group));
}

void let_go_of_group_guard() {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  g.wanted = false;
  ++g.generation;
  if (g.fd >= 0) {
    // Wakes the thread waiting on the socket; the watcher reads the end of it.
    ::shutdown(g.fd, SHUT_RDWR);
    ::close(g.fd);
  }
  g.fd = -1;
  g.pid = -1;
}

void end_guarded_groups(std::chrono::milliseconds grace) {
  if (signal_guarded_groups(SIGTERM).empty()) return;
  const std::vector<pid_t> groups = signal_guarded_groups(SIGCONT);  // a stopped member sees the SIGTERM too
  const auto until = std::chrono::steady_clock::now() + grace;
  auto running = [&groups] {
    return std::any_of(groups.begin(), groups.end(), [](pid_t group) { return group_has_live_members(group); });
  };
  while (running() && std::chrono::steady_clock::now() < until) nap();
  signal_guarded_groups(SIGKILL);
}

pid_t group_guard_pid() {
  Guard& g = guard();
  std::lock_guard lock(g.mu);
  return g.pid;
}

}  // namespace kestrow::os
