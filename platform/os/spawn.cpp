#include "platform/os/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

extern char** environ;

namespace kestrow::os {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A descriptor moved to 3 or above, close-on-exec, so that no other child started at the
// same moment inherits it and the standard descriptors of the child are never mixed up.
int high_cloexec(int fd) {
  if (fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read_end = high_cloexec(fds[0]);
  p.write_end = high_cloexec(fds[1]);
  if (p.read_end < 0 || p.write_end < 0) {
    if (p.read_end >= 0) ::close(p.read_end);
    if (p.write_end >= 0) ::close(p.write_end);
    return false;
  }
  return true;
}

void close_pipe(Pipe& p) {
  if (p.read_end >= 0) ::close(p.read_end);
  if (p.write_end >= 0) ::close(p.write_end);
  p = Pipe{};
}

// The child starts with every signal at its default and none blocked: the program
// ignores SIGPIPE for itself, which a pipeline in the child must not inherit.
int set_up_attributes(posix_spawnattr_t& attr) {
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  int rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &all);
  return rc;
}

int set_up_files(posix_spawn_file_actions_t& files, const Pipe& out, const Pipe& err) {
  int rc = posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&files, out.write_end, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&files, err.write_end, 2);
  // Nothing of ours above standard error: the instance-lock listener above all.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&files, 3);
  return rc;
}

}  // namespace

std::variant<SpawnedChild, std::string> spawn_with_pipes(const std::vector<std::string>& argv,
                                                         const std::vector<std::string>* env) {
  if (argv.empty()) return errno_text(EINVAL);
  Pipe out;
  Pipe err;
  if (!open_pipe(out)) return errno_text(errno);
  if (!open_pipe(err)) {
    const int e = errno;
    close_pipe(out);
    return errno_text(e);
  }

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> given_env;
  if (env) {
    for (const std::string& e : *env) given_env.push_back(const_cast<char*>(e.c_str()));
    given_env.push_back(nullptr);
  }

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t files;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&files);
  int rc = set_up_attributes(attr);
  if (rc == 0) rc = set_up_files(files, out, err);
  pid_t pid = -1;
  if (rc == 0) rc = ::posix_spawn(&pid, args[0], &files, &attr, args.data(), env ? given_env.data() : environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);

  ::close(out.write_end);
  ::close(err.write_end);
  if (rc != 0) {
    ::close(out.read_end);
    ::close(err.read_end);
    return errno_text(rc);
  }
  return SpawnedChild{pid, out.read_end, err.read_end};
}

ChildPoll peek_child(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
      if (info.si_pid == pid) return ChildPoll{ChildPoll::State::Ended, 0, {}};
      return ChildPoll{};
    }
    if (errno == EINTR) continue;
    return ChildPoll{ChildPoll::State::Failed, 0, errno_text(errno)};
  }
}

ChildPoll wait_child(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, 0);
    if (got == pid) return ChildPoll{ChildPoll::State::Ended, status, {}};
    if (got < 0 && errno == EINTR) continue;
    return ChildPoll{ChildPoll::State::Failed, 0, errno_text(errno)};
  }
}

void kill_child(pid_t pid) { ::kill(pid, SIGKILL); }

std::int32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool ended_by_signal(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

struct PipeCollector::State {
  std::mutex mu;
  std::condition_variable cv;
  std::string bytes;
  std::size_t keep_bytes = 0;
  PastKeep past_keep = PastKeep::Discard;
  bool cut = false;
  bool ended = false;
  bool handed_off = false;
  // When the reader stops; the far future until its owner sets it.
  std::chrono::steady_clock::time_point stop = std::chrono::steady_clock::time_point::max();
  // Wakes the reader when its stop time is set; -1 when none could be made (the reader
  // then looks at its stop time a few times a second).
  int wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
};

namespace {

using Clock = std::chrono::steady_clock;

// Without a wake-up descriptor, how long the reader waits at most before it looks at its
// stop time again.
constexpr std::chrono::milliseconds kStopLook{100};

// Keeps what fits of what was read; true while the reader still keeps bytes (nothing was
// cut and nobody has taken them).
bool keep_bytes_read(PipeCollector::State& state, const char* buf, std::size_t n) {
  std::lock_guard lock(state.mu);
  if (state.handed_off) return false;
  const std::size_t room = state.keep_bytes - state.bytes.size();
  const std::size_t take = n < room ? n : room;
  state.bytes.append(buf, take);
  if (take < n) state.cut = true;
  return !state.cut;
}

// What the reader goes by at each turn: whether it still keeps bytes (nothing was cut and
// nobody has taken them), and when it stops.
struct Turn {
  bool keeping = true;
  Clock::time_point stop;
};

Turn this_turn(PipeCollector::State& state) {
  std::lock_guard lock(state.mu);
  return Turn{!state.cut && !state.handed_off, state.stop};
}

// Milliseconds to wait in poll() for the time left, rounded up so the wait never ends early.
int poll_ms(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1000000 ? 1000000 : static_cast<int>(ms);
}

// What the pipe holds when the reading time is up, without waiting for more. A writer that
// never pauses cannot keep this going: it stops after a few pipe buffers' worth.
void take_what_is_there(int fd, PipeCollector::State& state, char* buf, std::size_t size) {
  std::size_t budget = std::size_t{4} << 20;
  while (budget > 0) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (!keep_bytes_read(state, buf, static_cast<std::size_t>(n))) return;
    budget -= static_cast<std::size_t>(n) < budget ? static_cast<std::size_t>(n) : budget;
  }
}

// Moves what the pipe holds into /dev/null inside the kernel: no byte is copied into this
// process. Answers the bytes moved, 0 at the pipe's end, -1 on a failure; a system that
// cannot splice into /dev/null reads into `buf` instead.
ssize_t discard_some(int fd, int& sink, char* buf, std::size_t size) {
  if (sink == -1) sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (sink >= 0) {
    for (;;) {
      const ssize_t n = ::splice(fd, nullptr, sink, nullptr, std::size_t{1} << 20, SPLICE_F_MOVE);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      if (errno != EINVAL && errno != ENOSYS) return -1;
      ::close(sink);
      sink = -2;  // not again
      break;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

// Waits for the pipe, or for the stop time to change. Answers whether the pipe has
// something (bytes or its end), -1 on a failure.
int wait_for_pipe(int fd, int wake_fd, Clock::duration left) {
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const int ms = wake_fd >= 0 ? poll_ms(left) : poll_ms(std::min<Clock::duration>(left, kStopLook));
  const int ready = ::poll(p, wake_fd >= 0 ? 2 : 1, ms);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  if (p[1].revents != 0) {
    std::uint64_t count = 0;
    if (::read(wake_fd, &count, sizeof count) < 0) {
    }
  }
  return p[0].revents != 0 ? 1 : 0;
}

// Reads the pipe to its end (a read error ends it too) or until its stop time, then closes
// it. Past the kept bytes (or once they were taken) it does what `past_keep` says.
void pipe_reader_thread(int fd, std::shared_ptr<PipeCollector::State> state) {
  char buf[65536];
  int sink = -1;
  const PastKeep past_keep = state->past_keep;
  for (;;) {
    const Turn turn = this_turn(*state);
    if (!turn.keeping && past_keep == PastKeep::Close) break;
    const auto left = turn.stop - Clock::now();
    if (left <= Clock::duration::zero()) {
      if (turn.keeping) take_what_is_there(fd, *state, buf, sizeof buf);
      break;
    }
    const int ready = wait_for_pipe(fd, state->wake_fd, left);
    if (ready < 0) break;
    if (ready == 0) continue;
    if (!turn.keeping && past_keep == PastKeep::Discard) {
      if (discard_some(fd, sink, buf, sizeof buf) <= 0) break;
      continue;
    }
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    keep_bytes_read(*state, buf, static_cast<std::size_t>(n));
  }
  if (sink >= 0) ::close(sink);
  ::close(fd);
  std::lock_guard lock(state->mu);
  state->ended = true;
  state->cv.notify_all();
}

void set_stop(PipeCollector::State& state, Clock::time_point when) {
  {
    std::lock_guard lock(state.mu);
    state.stop = when;
  }
  const std::uint64_t one = 1;
  if (state.wake_fd >= 0 && ::write(state.wake_fd, &one, sizeof one) < 0) {
  }
}

}  // namespace

PipeCollector::PipeCollector(int fd, std::size_t keep_bytes, PastKeep past_keep)
    : state_(std::make_shared<State>()) {
  state_->keep_bytes = keep_bytes;
  state_->past_keep = past_keep;
  thread_ = std::thread(pipe_reader_thread, fd, state_);
}

PipeCollector::~PipeCollector() {
  bool ended = false;
  bool stop_set = false;
  {
    std::lock_guard lock(state_->mu);
    ended = state_->ended;
    stop_set = state_->stop != Clock::time_point::max();
    if (!ended) state_->handed_off = true;
  }
  if (ended) {
    thread_.join();
    return;
  }
  // A reader handed off without a stop time would wait on the pipe for as long as it
  // stays open.
  if (!stop_set) set_stop(*state_, Clock::now());
  thread_.detach();
}

void PipeCollector::stop_at(std::chrono::steady_clock::time_point when) { set_stop(*state_, when); }

bool PipeCollector::full() const {
  std::lock_guard lock(state_->mu);
  return state_->cut;
}

bool PipeCollector::wait_until(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_until(lock, deadline, [&] { return state_->ended; });
}

PipeCollector::Taken PipeCollector::take() {
  std::lock_guard lock(state_->mu);
  state_->handed_off = true;
  return Taken{std::move(state_->bytes), state_->cut};
}

}  // namespace kestrow::os
