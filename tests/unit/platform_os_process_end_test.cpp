// Commands that must not outlive the program: the watcher process that ends their groups
// however the program ends, and the ending signals that end them first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/os/exit_signals.hpp"
#include "platform/os/group_guard.hpp"
#include "platform/os/process_group.hpp"
#include "platform/os/spawn.hpp"

namespace kestrow::os {
namespace {

using namespace std::chrono_literals;

// The state letter of a process, or 0 when it no longer exists.
char state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

bool alive(pid_t pid) {
  const char s = state_of(pid);
  return s != 0 && s != 'Z' && s != 'X';
}

template <typename F>
bool soon(F f) {
  for (int i = 0; i < 500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return f();
}

// A child in a process group of its own, as the command runner starts them.
pid_t start_group(const std::string& script) {
  auto spawned = spawn_with_pipes({"/bin/sh", "-c", script});
  const auto child = std::get<SpawnedChild>(spawned);
  ::close(child.out_fd);
  ::close(child.err_fd);
  return child.pid;
}

void end_and_reap(pid_t group) {
  signal_group(group, SIGKILL);
  wait_child(group);
}

TEST(GroupGuard, EndsTheGroupsItKnowsWhenTheProgramLetsGo) {
  ASSERT_TRUE(start_group_guard(300ms));
  const pid_t watcher = group_guard_pid();
  ASSERT_GT(watcher, 1);
  EXPECT_TRUE(alive(watcher));
  EXPECT_NE(::getpgid(watcher), ::getpgid(0));  // a session of its own: a terminal's Ctrl+C misses it

  const pid_t polite = start_group("sleep 987 & wait");
  const pid_t stubborn = start_group("trap '' TERM; sleep 988 & wait");
  const pid_t released = start_group("sleep 989");
  guard_group(polite);
  guard_group(stubborn);
  guard_group(released);
  release_group(released);  // it ended, as far as the watcher knows
  std::this_thread::sleep_for(100ms);  // the stubborn shell has set its trap
  EXPECT_TRUE(group_has_live_members(polite));

  let_go_of_group_guard();  // what the end of this process would do
  EXPECT_TRUE(soon([&] { return !group_has_live_members(polite) && !group_has_live_members(stubborn); }));
  EXPECT_TRUE(soon([&] { return !alive(watcher); }));
  EXPECT_TRUE(group_has_live_members(released));
  for (pid_t g : {polite, stubborn, released}) end_and_reap(g);
}

// A watcher killed while the program runs on is replaced, and the new one is told of the
// groups still running: it ends them when the program goes.
TEST(GroupGuard, AWatcherThatEndsIsReplacedAndToldOfTheGroups) {
  ASSERT_TRUE(start_group_guard(300ms));
  const pid_t first = group_guard_pid();
  ASSERT_GT(first, 1);
  const pid_t before = start_group("sleep 987 & wait");
  guard_group(before);
  const pid_t released = start_group("sleep 989");
  guard_group(released);
  release_group(released);

  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(soon([&] { return group_guard_pid() > 1 && group_guard_pid() != first; }));
  const pid_t second = group_guard_pid();
  EXPECT_TRUE(alive(second));
  const pid_t after = start_group("sleep 988 & wait");
  guard_group(after);

  let_go_of_group_guard();
  EXPECT_TRUE(soon([&] { return !group_has_live_members(before) && !group_has_live_members(after); }));
  EXPECT_TRUE(soon([&] { return !alive(second); }));
  EXPECT_TRUE(group_has_live_members(released));
  EXPECT_EQ(group_guard_pid(), -1);  // let go of: no new one
  for (pid_t g : {before, after, released}) end_and_reap(g);
}

// A forked child that installs the handlers and signals itself; what the parent sees.
struct Ended {
  bool ran_before = false;
  int status = 0;
};

Ended end_child_with(int signal, bool ignored_at_start) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (ignored_at_start) ::signal(signal, SIG_IGN);
    const int out = fds[1];
    end_on_signals([out] {
      if (::write(out, "x", 1) < 0) {
      }
    });
    ::raise(signal);
    // A handled signal ends the child from the handlers' thread meanwhile; an ignored one
    // lets it go on.
    if (!ignored_at_start) ::sleep(30);
    ::_exit(42);
  }
  ::close(fds[1]);
  Ended r;
  char c = 0;
  r.ran_before = ::read(fds[0], &c, 1) == 1;
  ::close(fds[0]);
  ::waitpid(pid, &r.status, 0);
  return r;
}

TEST(ExitSignals, EndTheProgramAfterItsLastWordsAsTheSignalWould) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    const Ended r = end_child_with(signal, false);
    EXPECT_TRUE(r.ran_before);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == signal) << r.status;
  }
  // nohup and background jobs start programs with a signal ignored: it stays ignored.
  const Ended ignored = end_child_with(SIGHUP, true);
  EXPECT_FALSE(ignored.ran_before);
  EXPECT_TRUE(WIFEXITED(ignored.status) && WEXITSTATUS(ignored.status) == 42);
}

}  // namespace
}  // namespace kestrow::os
