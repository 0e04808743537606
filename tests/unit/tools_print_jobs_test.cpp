/*
 * Tests the print-job tool three ways: a table check of the status words built from job state,
 * printer state and printer reasons; a live check against a private cupsd reached through its
 * local socket and its TCP port; and a check that a silent or closed port gives an error within a
 * time bound. SilentListener supplies a port that accepts connections but never answers, and
 * free_port uses it to find a port nobody listens on. PrivateCupsd writes its configuration into a
 * temporary folder, spawns the scheduler, and stops and reaps it when destroyed. Callers must wait
 * for ready() before sending it requests.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/harness.hpp"
#include "tools/print_jobs.hpp"

// Passed to posix_spawn so cupsd inherits the test's environment.
extern char** environ;

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Harness;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kCupsd = "/usr/sbin/cupsd";

// A loopback TCP listener on a free port that never accepts; connects succeed, nothing
// is ever answered.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // sin_port stays zero from the value-initialisation, so bind lets the kernel pick a free port,
    // which getsockname reads back.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    // After listen, the kernel completes connections into the backlog of 8 without any accept, so
    // a client connects and then waits for a reply that never comes.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The probe closes its socket on return, so the port is free but closed. Another process could
// take it before it is used.
int free_port() {
  SilentListener probe;
  return probe.port();
}

// A scheduler of our own: private folders, a private socket and port, no browsing.
class PrivateCupsd {
 public:
  PrivateCupsd() {
    socket_ = dir_.path() / "cups.sock";
    port_ = free_port();
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"}) fs::create_directories(dir_.path() / sub);
    // The scheduler listens on both the socket and the loopback port. The policy block lets any
    // user see every job's details.
    std::ofstream(dir_.path() / "cupsd.conf")
        << "Listen " << socket_.string() << "\nListen 127.0.0.1:" << port_
        << "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
           "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
           "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    const fs::path d = dir_.path();
    std::ofstream(d / "cups-files.conf") << "ServerRoot " << d.string() << "\nRequestRoot " << (d / "spool").string()
                                         << "\nCacheDir " << (d / "cache").string() << "\nStateDir "
                                         << (d / "state").string() << "\nTempDir " << (d / "tmp").string()
                                         << "\nErrorLog " << (d / "log" / "error_log").string()
                                         << "\nAccessLog " << (d / "log" / "access_log").string()
                                         << "\nPageLog " << (d / "log" / "page_log").string()
                                         << "\nFileDevice Yes\nSystemGroup root\n";
    // With -f, cupsd stays in the foreground, so pid_ is the scheduler itself and the destructor's
    // SIGTERM and waitpid reach it.
    std::vector<std::string> argv{kCupsd, "-f", "-c", (d / "cupsd.conf").string(), "-s",
                                  (d / "cups-files.conf").string()};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // On spawn failure pid_ stays -1, so ready() returns false at once and the destructor does
    // nothing.
    if (::posix_spawn(&pid_, kCupsd, nullptr, nullptr, raw.data(), environ) != 0) pid_ = -1;
  }
  ~PrivateCupsd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  // Waits until the scheduler answers on its socket.
  bool ready() {
    // At most 250 tries 20 ms apart, about 5 seconds plus the time lpstat takes.
    for (int i = 0; i < 250 && pid_ > 0; ++i) {
      // Checking for the socket first avoids starting lpstat before cupsd has created it.
      if (fs::exists(socket_) && run("lpstat -h " + socket_.string() + " -r >/dev/null 2>&1")) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // std::system returns 0 only when the shell exits with status 0.
  bool run(const std::string& command) { return std::system(command.c_str()) == 0; }
  std::string lp_host() const { return socket_.string(); }
  int port() const { return port_; }
  fs::path file(const char* name) const { return dir_.path() / name; }

 private:
  // The destructor body stops cupsd before dir_ and its files are removed.
  TempDir dir_;
  fs::path socket_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(PrintJobs, StatusWordsTheWatchEngineLooksFor) {
  struct Case {
    int state;
    int printer_state;
    std::vector<std::string> reasons;
    std::string status;
  };
  // For example, {3, 5, {}} gives Paused from the printer state alone, and {4, 5, {"paused",
  // "cover-open"}} joins two words with a space.
  const Case cases[] = {
      {3, 3, {"none"}, "Printing OK"},
      {5, 4, {}, "Printing OK"},
      {4, 3, {"none"}, "Paused"},
      {3, 5, {"paused"}, "Paused"},
      {3, 5, {}, "Paused"},
      {6, 5, {"media-jam-error"}, "Error Jam"},
      {8, 3, {}, "Error"},
      {3, 4, {"media-empty-warning", "media-needed"}, "Paperout"},
      {3, 3, {"offline-report"}, "Offline"},
      {3, 4, {"door-open-error", "toner-low-report"}, "Blocked"},
      {4, 5, {"paused", "cover-open"}, "Paused Blocked"},
  };
  for (const Case& c : cases) {
    os::QueuedJob job;
    job.state = c.state;
    job.printer_state = c.printer_state;
    job.printer_reasons = c.reasons;
    // On failure, the streamed states show which case broke.
    EXPECT_EQ(print_status_text(job), c.status) << c.state << " " << c.printer_state;
  }
}

TEST(PrintJobs, ReadsARealSchedulerEmptyThenWithAHeldJob) {
  if (!fs::exists(kCupsd) || ::geteuid() != 0) GTEST_SKIP() << "needs cupsd and root";
  PrivateCupsd cupsd;
  ASSERT_TRUE(cupsd.ready()) << "private cupsd did not start";
  // -E enables the queue and makes it accept jobs.
  ASSERT_TRUE(cupsd.run("lpadmin -h " + cupsd.lp_host() + " -p held-queue -v file:///dev/null -E"));
  // Points the tool at the private scheduler's socket for the rest of the test.
  ScopedEnv server("CUPS_SERVER", cupsd.lp_host().c_str());

  Harness h;
  Reply empty = h.call("local_print_jobs");
  ASSERT_EQ(empty.kind, Reply::Kind::Value) << empty.error;
  EXPECT_EQ(empty.value, (json{{"count", 0}, {"jobs", json::array()}}));

  std::ofstream(cupsd.file("doc.txt")) << "hello\n";
  // -H hold keeps the job queued instead of printed. The non-ASCII title checks that the document
  // name comes back unchanged, and the job id and page counts come back as strings.
  ASSERT_TRUE(cupsd.run("lp -h " + cupsd.lp_host() + " -d held-queue -H hold -t '季度报告.pdf' " +
                        cupsd.file("doc.txt").string() + " >/dev/null"));
  const json held = json{{"count", 1},
                         {"jobs", json::array({json{{"document", "季度报告.pdf"},
                                                    {"id", "1"},
                                                    {"pagesPrinted", "0"},
                                                    {"printer", "held-queue"},
                                                    {"status", "Paused"},
                                                    {"totalPages", "0"}}})}};
  Reply one = h.call("local_print_jobs");
  ASSERT_EQ(one.kind, Reply::Kind::Value) << one.error;
  EXPECT_EQ(one.value, held);
  // The same over the scheduler's TCP port.
  EXPECT_EQ(print_jobs(os::PrintServer{"127.0.0.1", cupsd.port()}).value, held);

  // A job waiting on a stopped printer takes its words from the printer's reasons.
  ASSERT_TRUE(cupsd.run("lpadmin -h " + cupsd.lp_host() + " -p stopped-queue -v file:///dev/null -E && cupsdisable -h " +
                        cupsd.lp_host() + " stopped-queue"));
  // Because cupsdisable stopped the printer, this job stays waiting in the queue.
  ASSERT_TRUE(cupsd.run("lp -h " + cupsd.lp_host() + " -d stopped-queue -t waiting " + cupsd.file("doc.txt").string() +
                        " >/dev/null"));
  Reply two = h.call("local_print_jobs");
  ASSERT_EQ(two.kind, Reply::Kind::Value) << two.error;
  ASSERT_EQ(two.value["count"], 2) << two.value.dump();
  // The held job stays unchanged and comes first, with the newer job second.
  EXPECT_EQ(two.value["jobs"][0], held["jobs"][0]);
  EXPECT_EQ(two.value["jobs"][1]["printer"], "stopped-queue");
  EXPECT_EQ(two.value["jobs"][1]["status"], "Paused");
}

TEST(PrintJobs, AnUnansweringOrMissingServerFailsWithinTheBound) {
  SilentListener silent;
  const auto start = std::chrono::steady_clock::now();
  // A 300 ms limit against a listener that never answers must end in a timeout error.
  Reply r = print_jobs(os::PrintServer{"127.0.0.1", silent.port(), 300ms});
  // 3 seconds leaves ample slack over the 300 ms limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, "查询打印队列失败: Connection timed out");

  const int closed = free_port();
  Reply refused = print_jobs(os::PrintServer{"127.0.0.1", closed, 300ms});
  EXPECT_EQ(refused.kind, Reply::Kind::Error);
  EXPECT_TRUE(refused.error.starts_with("查询打印队列失败: ")) << refused.error;
  // Rules out a message built from a zero errno, as happens when no failure cause was recorded.
  EXPECT_NE(refused.error, "查询打印队列失败: Success");
}

}  // namespace
}  // namespace kestrow
