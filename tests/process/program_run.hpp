#pragma once
// Runs the real program without a display and collects its standard error.
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kestrow::testing {

struct RunResult {
  int exit_code = -1;
  std::string err;
};

// The program under the test's own environment, minus the display; as the user `uid`
// (group the same number, no other groups) when given, which needs root.
inline RunResult run_program(std::optional<uid_t> uid = std::nullopt) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    const bool switched = !uid || (::setgroups(0, nullptr) == 0 && ::setresgid(*uid, *uid, *uid) == 0 &&
                                   ::setresuid(*uid, *uid, *uid) == 0);
    if (!switched) ::_exit(126);
    ::execl(KESTROW_TEST_BIN, KESTROW_TEST_BIN, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  RunResult r;
  char buf[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace kestrow::testing
