#include "platform/os/exit_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace kestrow::os {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

int wake_fd = -1;  // the write end: the handler tells the thread which signal came

void on_ending_signal(int signal) {
  const int saved = errno;
  const unsigned char which = static_cast<unsigned char>(signal);
  if (::write(wake_fd, &which, 1) < 0) {
  }
  errno = saved;
}

[[noreturn]] void end_with(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of the three ends the process
}

}  // namespace

bool end_on_signals(std::function<void()> before_ending) {
  if (wake_fd >= 0) return true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  // A signal never waits on a full pipe: the first one is all the thread needs.
  ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  wake_fd = fds[1];
  std::thread([read_fd = fds[0], before_ending = std::move(before_ending)] {
    unsigned char which = 0;
    ssize_t n;
    while ((n = ::read(read_fd, &which, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) return;
    if (before_ending) before_ending();
    end_with(which);
  }).detach();
  struct sigaction action {};
  action.sa_handler = on_ending_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  bool ok = true;
  for (int s : kEndingSignals) {
    // A signal the program was started with ignored (nohup, a job started in the
    // background) stays ignored.
    struct sigaction before {};
    if (::sigaction(s, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    ok = ::sigaction(s, &action, nullptr) == 0 && ok;
  }
  return ok;
}

}  // namespace kestrow::os
