// The single-instance lock, seen from outside: run the real program while the port is
// held, and hold the lock while clients knock.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "platform/os/instance_channel.hpp"
#include "process/program_run.hpp"
#include "shell/startup.hpp"

namespace kestrow {
namespace {

using testing::run_program;
using testing::RunResult;

int bind_plain(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(InstanceLock, AnotherHolderOfThePortStopsTheProgramWithTheExactLine) {
  const int holder = bind_plain(52789);
  ASSERT_GE(holder, 0) << "port 52789 is busy";
  const RunResult r = run_program();
  ::close(holder);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "kestrow is already running\n");
}

TEST(InstanceLock, TheLockIsExclusiveCloseOnExecAndNeverAccepts) {
  const int fd = claim_instance_lock();
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(claim_instance_lock(), -1);
  EXPECT_EQ(run_program().err, "kestrow is already running\n");

  // A client connects (the kernel completes the handshake) but is never accepted.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(52789);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  pollfd p{client, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 200), 0);  // nothing is ever sent back
  ::close(client);
  ::close(fd);
  const int again = claim_instance_lock();
  EXPECT_GE(again, 0);
  ::close(again);
}

TEST(InstanceLock, ASecondStartAsksTheRunningInstanceToShowItsPetThenSaysItsLine) {
  // The test stands in for the running instance: it holds the lock and the show channel.
  const int lock = claim_instance_lock();
  ASSERT_GE(lock, 0);
  const int channel = open_instance_channel(instance_channel_name());
  ASSERT_GE(channel, 0) << "another kestrow of this user runs in this network namespace";
  bool shown = false;
  std::thread server([&] { serve_one_instance_request(channel, ::geteuid(), [&] { shown = true; }); });
  const RunResult r = run_program();
  server.join();
  ::close(channel);
  ::close(lock);
  EXPECT_TRUE(shown);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "kestrow is already running\n");
}

}  // namespace
}  // namespace kestrow
