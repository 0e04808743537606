#include "platform/os/group_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace kestrow::os {
namespace {

// Each message is one signed 32-bit number: a group to end with the program, or, negated,
// a group that has ended. A socket of sequenced packets keeps them whole.
using Message = std::int32_t;

constexpr int kMaxGroups = 1024;
constexpr long kPollNs = 20L * 1000 * 1000;

std::mutex start_mu;
std::atomic<int> guard_fd{-1};
std::atomic<pid_t> guard_pid{-1};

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

void send_message(Message m) {
  const int fd = guard_fd.load();
  if (fd < 0) return;
  // Never blocks a command's thread: a watcher that does not read is a watcher gone.
  ::send(fd, &m, sizeof m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

bool start_group_guard(std::chrono::milliseconds grace) {
  std::lock_guard lock(start_mu);
  if (guard_fd.load() >= 0) return true;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
  const pid_t middle = ::fork();
  if (middle < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return false;
  }
  if (middle == 0) {
    ::close(fds[0]);
    // The watcher is the middle process's child, so it becomes no child of ours.
    const pid_t watcher = ::fork();
    if (watcher == 0) watcher_main(fds[1], static_cast<long>(grace.count()));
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
  guard_pid.store(watcher);
  guard_fd.store(fds[0]);
  return true;
}

void guard_group(pid_t group) {
  if (group > 1) send_message(static_cast<Message>(group));
}

void release_group(pid_t group) {
  if (group > 1) send_message(-static_cast<Message>(group));
}

void let_go_of_group_guard() {
  std::lock_guard lock(start_mu);
  const int fd = guard_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
  guard_pid.store(-1);
}

pid_t group_guard_pid() { return guard_pid.load(); }

}  // namespace kestrow::os
