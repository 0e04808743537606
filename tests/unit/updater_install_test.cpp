#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <thread>

#include "support/update_server.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace kestrow {
namespace {

using testing::MinisignKey;
using testing::read_file;
using testing::UpdaterHarness;
using testing::write_file;

std::string package_bytes(std::size_t n) {
  std::string s = "#!/bin/sh\necho new \"$@\"\n#";
  while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
  s.resize(n);
  return s;
}

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

std::vector<std::string> folder_entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

bool wait_for(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return pred();
}

class UpdateInstall : public ::testing::Test {
 protected:
  // Checks for the release the server offers, so that it is pending.
  void check() {
    Reply r = h.call("update_check");
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    ASSERT_TRUE(h.state.pending_update.copy());
    h.host.clear_log();
  }

  UpdaterHarness h;
  testing::ScopedEnv no_override{"KESTROW_UPDATE_URL", nullptr};
};

TEST_F(UpdateInstall, NothingPendingRejectsWithoutARequest) {
  Reply r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(r.error, "没有待安装的更新，先检查一次");
  EXPECT_TRUE(h.server.requests().empty());
  EXPECT_TRUE(h.host.events().empty());
}

TEST(UpdateCommands, AreInTheFullTableAndNothingIsPendingAtStart) {
  testing::Harness full;
  const CommandTable& table = full.dispatcher.table();
  ASSERT_TRUE(table.find("update_check") && table.find("update_install") && table.find("update_restart"));
  EXPECT_EQ(table.find("update_check")->kind, CommandKind::Async);
  EXPECT_EQ(table.find("update_install")->kind, CommandKind::Async);
  EXPECT_EQ(table.find("update_restart")->kind, CommandKind::Sync);
  EXPECT_EQ(full.call("update_install").error, "没有待安装的更新，先检查一次");
}

TEST_F(UpdateInstall, BadStatusesRejectWithTheStatusText) {
  const std::pair<int, const char*> cases[] = {
      {404, "Download request failed with status: 404 Not Found"},
      {599, "Download request failed with status: 599 <unknown status code>"},
      {304, "Download request failed with status: 304 Not Modified"},
  };
  for (const auto& [status, text] : cases) {
    h.offer("0.2.0", package_bytes(100), nullptr, {{"status", status}});
    check();
    Reply r = h.call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << status;
    EXPECT_EQ(r.error, text);
    EXPECT_TRUE(h.host.events().empty()) << status;
    EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n");
  }
  EXPECT_EQ(h.host.restart_count, 0);
}

TEST_F(UpdateInstall, GoodPackageReplacesTheExecutableAtomicallyAndRestarts) {
  const std::string package = package_bytes(1000);
  h.offer("0.2.0", package, nullptr, {{"chunk", 50}});
  check();
  const ino_t before = inode_of(h.exe);
  // At the moment of the restart the new program is in place, whole.
  std::string at_restart;
  h.host.on_restart = [&] { at_restart = read_file(h.exe); };

  Reply r = h.call("update_install");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;  // the fake host's restart comes back
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(h.host.restart_count, 1);
  EXPECT_EQ(at_restart, package);
  EXPECT_EQ(read_file(h.exe), package);
  EXPECT_NE(inode_of(h.exe), before);  // a new file renamed over the old one
  EXPECT_EQ(folder_entries(h.exe_dir.path()), std::vector<std::string>{"kestrow"});
  EXPECT_EQ(std::filesystem::status(h.exe).permissions() & std::filesystem::perms::owner_exec,
            std::filesystem::perms::owner_exec);

  // Progress is throttled to about one report per 10 % and ends at 100 %; ready comes last.
  const auto events = h.host.events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().name, "update:ready");
  EXPECT_EQ(events.back().payload, "null");
  EXPECT_EQ(events.back().target, platform::EventTarget::Pet);
  const auto progress = h.events_named("update:progress");
  ASSERT_GE(progress.size(), 1u);
  EXPECT_LE(progress.size(), 10u);
  EXPECT_EQ(progress.back().payload, R"({"got":1000,"pct":100,"total":1000})");
  EXPECT_EQ(h.server.requests().back(), "GET /pkg application/octet-stream");
  // The record stays: nothing ever empties it.
  EXPECT_TRUE(h.state.pending_update.copy());
}

// What the desktop host does on a restart: execv of the executable with the arguments the
// process started with. The replaced stub runs and sees the same arguments.
TEST_F(UpdateInstall, ReplacedStubIsRelaunchedWithTheSameArguments) {
  const std::string package = "#!/bin/sh\nprintf 'new:%s|' \"$@\"\n";
  h.offer("0.2.0", package);
  check();
  const std::filesystem::path out = h.exe_dir.path() / "out.txt";
  const std::vector<std::string> arguments = {h.exe.string(), "--flag", "two words", ""};
  h.host.on_restart = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      std::vector<char*> argv;
      for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(h.exe.c_str(), argv.data());
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  Reply r = h.call("update_install");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(read_file(out), "new:--flag|new:two words|new:|");
}

TEST_F(UpdateInstall, PackageWithoutLengthReportsNoProgress) {
  h.offer("0.2.0", package_bytes(5000), nullptr, {{"length", false}, {"chunk", 700}});
  check();
  Reply r = h.call("update_install");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_TRUE(h.events_named("update:progress").empty());
  EXPECT_EQ(h.events_named("update:ready").size(), 1u);
  EXPECT_EQ(read_file(h.exe), package_bytes(5000));
}

TEST_F(UpdateInstall, LegacySignaturesVerifyToo) {
  const std::string package = package_bytes(300);
  h.server.file("pkg.bin", package);
  const std::string sig = h.key.sign(h.server.dir() / "pkg.bin", /*legacy=*/true);
  EXPECT_EQ(verify_minisign(package, sig, h.key.pubkey_b64()), std::nullopt);
  EXPECT_EQ(verify_minisign(package + "x", sig, h.key.pubkey_b64()), std::string(kSignatureFailed));
}

TEST_F(UpdateInstall, UnverifiedPackagesAreNeverInstalled) {
  MinisignKey other(h.server.dir(), "other");
  const std::string package = package_bytes(400);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"tampered",
       [&] {
         h.offer("0.2.0", package);
         h.server.file("pkg.bin", package_bytes(399) + "!");
       },
       kSignatureFailed},
      {"other key", [&] { h.offer("0.2.0", package, &other); }, kSignatureOtherKey},
  };
  for (const auto& c : cases) {
    c.arrange();
    check();
    Reply r = h.call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // "update:ready" went out before the verification.
    EXPECT_EQ(h.events_named("update:ready").size(), 1u) << c.name;
    EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n") << c.name;
    EXPECT_EQ(folder_entries(h.exe_dir.path()), std::vector<std::string>{"kestrow"}) << c.name;
    EXPECT_TRUE(h.state.pending_update.copy()) << c.name;
  }
  EXPECT_EQ(h.host.restart_count, 0);

  // The slot was kept, so the good package installs without a new check.
  h.server.file("pkg.bin", package);
  h.offer("0.2.0", package);
  check();
  EXPECT_EQ(h.call("update_install").kind, Reply::Kind::Value);
  EXPECT_EQ(read_file(h.exe), package);
}

TEST_F(UpdateInstall, DownloadsOnlyOverHttpAndHttps) {
  const std::string package = package_bytes(200);
  write_file(h.server.dir() / "local.bin", package);
  h.offer("0.2.0", package, nullptr, {{"status", 302}, {"location", "file://" + (h.server.dir() / "local.bin").string()}});
  check();
  Reply r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (")) << r.error;

  h.state.pending_update.with([&](std::optional<PendingUpdate>& p) { p->url = "file://" + (h.server.dir() / "local.bin").string(); });
  r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (file://")) << r.error;
  EXPECT_TRUE(h.host.events().empty());
  EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n");
}

// A server that sends its head and then nothing is given up on (here after 1 s instead
// of 60 s), so one stalled server cannot stop every later check.
TEST_F(UpdateInstall, StalledTransfersAreAbandoned) {
  h.options.http.low_speed_time_s = 1;
  h.rebuild();
  h.offer("0.2.0", package_bytes(100), nullptr, {{"stall", true}});
  check();
  Reply r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (" + h.server.url("/pkg") + "): ")) << r.error;
  EXPECT_TRUE(h.events_named("update:ready").empty());

  h.server.routes({{"/latest.json", {{"body", "{}"}, {"stall", true}}}});
  r = h.call("update_check");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (" + h.server.url("/latest.json") + "): ")) << r.error;
}

TEST_F(UpdateInstall, AFolderThatCannotBeWrittenFailsClearly) {
  // Nobody, root included, can create files in /proc.
  h.options.executable = "/proc/kestrow";
  h.rebuild();
  h.offer("0.2.0", package_bytes(100));
  check();
  Reply r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("Cannot write the update into the program's folder /proc: ")) << r.error;
  EXPECT_EQ(h.host.restart_count, 0);
}

TEST_F(UpdateInstall, RestartWithNothingInFlightIsImmediate) {
  Reply r = h.call("update_restart", std::chrono::milliseconds(50));
  EXPECT_EQ(r.error, "<no answer>");  // it never answers
  EXPECT_EQ(h.host.restart_count, 1);
}

TEST_F(UpdateInstall, RestartWaitsForTheInstallInFlight) {
  const std::string package = package_bytes(64);
  h.offer("0.2.0", package);
  check();
  // Hold the install after verification, where the page's restart request arrives.
  std::promise<void> reached;
  std::promise<void> release;
  auto released = release.get_future().share();
  h.options.before_replace = [&] {
    reached.set_value();
    released.wait();
  };
  h.rebuild();
  std::vector<std::string> seen_at_restart;
  h.host.on_restart = [&] {
    seen_at_restart.push_back(read_file(h.exe));
    EXPECT_EQ(folder_entries(h.exe_dir.path()), std::vector<std::string>{"kestrow"});
  };

  std::optional<Reply> install_answer;
  h.dispatcher->dispatch_or_reject(
      Invocation{"update_install", json::object(), [&](Reply r) { install_answer = std::move(r); }});
  reached.get_future().wait();
  EXPECT_EQ(install_gate().in_flight(), 1);

  // The restart does not block the main thread; it waits on a thread of its own.
  Reply none = h.call("update_restart", std::chrono::milliseconds(1));
  EXPECT_EQ(none.error, "<no answer>");
  EXPECT_TRUE(wait_for([] { return install_gate().restarts_waiting() == 1; }));
  EXPECT_EQ(h.host.restart_count, 0);
  EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n");

  release.set_value();
  ASSERT_TRUE(h.host.pump_until([&] { return install_answer.has_value() && h.host.restart_count == 2; },
                                std::chrono::seconds(10)));
  EXPECT_EQ(install_answer->kind, Reply::Kind::Value) << install_answer->error;
  // Both restarts (the install's own and the page's) saw the new program, whole.
  EXPECT_EQ(seen_at_restart, (std::vector<std::string>{package, package}));
}

TEST_F(UpdateInstall, RestartAfterAFailedInstallStillRestarts) {
  h.offer("0.2.0", package_bytes(100));
  h.server.file("pkg.bin", "tampered");
  check();
  EXPECT_EQ(h.call("update_install").error, kSignatureFailed);
  h.call("update_restart", std::chrono::milliseconds(1));
  EXPECT_TRUE(wait_for([&] { return h.host.restart_count == 1; }));
  EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n");
}

}  // namespace
}  // namespace kestrow
