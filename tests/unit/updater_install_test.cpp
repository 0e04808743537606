#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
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
  // At the moment of the restart the new program is in place, whole, and announced; it
  // was not announced before it was verified.
  std::string at_restart;
  std::size_t ready_before_verified = 99;
  std::size_t ready_at_restart = 0;
  h.host.on_restart = [&] {
    at_restart = read_file(h.exe);
    ready_at_restart = h.events_named("update:ready").size();
  };
  h.options.before_replace = [&] { ready_before_verified = h.events_named("update:ready").size(); };
  h.rebuild();

  Reply r = h.call("update_install");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;  // the fake host's restart comes back
  EXPECT_EQ(r.value, nullptr);
  EXPECT_EQ(h.host.restart_count, 1);
  EXPECT_EQ(at_restart, package);
  EXPECT_EQ(ready_before_verified, 0u);
  EXPECT_EQ(ready_at_restart, 1u);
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
      // An older signed build offered under a new number.
      {"other version named",
       [&] { h.offer("0.2.0", package, nullptr, {}, "kestrow 0.0.1 nightly"); },
       "The signature is for version 0.0.1, not for the offered version 0.2.0"},
  };
  for (const auto& c : cases) {
    c.arrange();
    check();
    Reply r = h.call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    // Nothing was announced as installed.
    EXPECT_TRUE(h.events_named("update:ready").empty()) << c.name;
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

// Signatures whose trusted comment names no version of the program, or the offered one.
TEST_F(UpdateInstall, TrustedCommentsThatNameTheOfferedVersionOrNoneInstall) {
  const std::string comments[] = {"", "kestrow 0.2.0 stable", "Kestrow v0.2.0", "kestrow release 0.0.1"};
  for (const auto& comment : comments) {
    write_file(h.exe, "#!/bin/sh\necho old\n");
    const std::string package = package_bytes(200) + comment;
    h.offer("0.2.0", package, nullptr, {}, comment);
    check();
    Reply r = h.call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::Value) << comment << ": " << r.error;
    EXPECT_EQ(read_file(h.exe), package) << comment;
  }
}

// Whoever sits on a plain hop would choose the program that runs next.
TEST_F(UpdateInstall, DownloadsOnlyOverHttps) {
  const std::string package = package_bytes(200);
  write_file(h.server.dir() / "local.bin", package);
  const std::string plain = h.server.plain_url("/plain-pkg");
  const std::string local = "file://" + (h.server.dir() / "local.bin").string();
  // The package route of the offer, or a package address put in the record after the check.
  struct Case {
    const char* name;
    json route;
    std::string address;
    std::string refused;
  };
  const Case cases[] = {
      {"redirect to plain http", {{"status", 302}, {"location", plain}}, "", plain},
      {"redirect to a file", {{"status", 302}, {"location", local}}, "", local},
      {"plain http address", json::object(), plain, plain},
  };
  for (const auto& c : cases) {
    h.offer("0.2.0", package, nullptr, c.route);
    h.server.route("/plain-pkg", {{"file", "pkg.bin"}});
    check();
    if (!c.address.empty()) h.state.pending_update.with([&](std::optional<PendingUpdate>& p) { p->url = c.address; });
    Reply r = h.call("update_install");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_TRUE(r.error.ends_with("): refused " + c.refused + ": updates are only fetched over https")) << r.error;
    EXPECT_TRUE(h.host.events().empty()) << c.name;
    EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n") << c.name;
  }
  for (const auto& line : h.server.requests()) EXPECT_FALSE(line.starts_with("GET /plain-pkg")) << line;
}

// A server that sends nothing, or a byte now and then, is given up on: a check at its
// deadline, a download once it has been too slow for too long (here 1.5 s and 1 s instead
// of 60 s each), so one slow server cannot hold the schedule's thread.
TEST_F(UpdateInstall, SlowServersAreGivenUp) {
  h.app.updater.limits.check_deadline_ms = 1500;
  const std::string package = package_bytes(100);
  const std::string manifest = R"({"version":"0.2.0","url":"https://h/p","signature":"c2ln"})";
  struct Case {
    const char* name;
    const char* command;
    json route;
    const char* detail;
  };
  const Case cases[] = {
      {"stalled manifest", "update_check", {{"body", manifest}, {"stall", true}}, "Operation timed out after "},
      {"trickled manifest", "update_check", {{"body", manifest}, {"trickle", 100}}, "Operation timed out after "},
      {"stalled package", "update_install", {{"stall", true}}, "Operation too slow. "},
      {"trickled package", "update_install", {{"trickle", 20}}, "Operation too slow. "},
  };
  for (const auto& c : cases) {
    const bool install = std::string(c.command) == "update_install";
    // A check is bounded by its deadline alone.
    h.app.updater.limits.slow_seconds = install ? 1 : 60;
    h.offer("0.2.0", package);
    check();
    const std::string path = install ? "/pkg" : "/latest.json";
    json route = c.route;
    if (install) route["file"] = "pkg.bin";
    h.server.route(path, route);
    const auto started = std::chrono::steady_clock::now();
    Reply r = h.call(c.command);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_TRUE(r.error.starts_with("error sending request for url (" + h.server.url(path) + "): " + c.detail))
        << r.error;
    EXPECT_LT(took, std::chrono::seconds(6)) << c.name;
    EXPECT_TRUE(h.events_named("update:ready").empty()) << c.name;
    EXPECT_EQ(folder_entries(h.exe_dir.path()), std::vector<std::string>{"kestrow"}) << c.name;
  }
}

// A manifest or package larger than its bound is refused once the bound is passed, whether
// or not its length was announced; one exactly at the bound is fine.
TEST_F(UpdateInstall, OversizedAnswersAreRefused) {
  h.app.updater.limits.manifest_bytes = 4096;
  h.app.updater.limits.package_bytes = 3000;
  const std::string package = package_bytes(3000);
  const std::string manifest_too_large = "The release manifest at " + h.server.url("/latest.json") +
                                         " is larger than 4096 bytes: refused";
  const std::string package_too_large = "The update package at " + h.server.url("/pkg") +
                                        " is larger than 3000 bytes: refused";
  struct Case {
    const char* name;
    const char* path;
    json route;
    std::string error;
  };
  const Case cases[] = {
      {"endless manifest", "/latest.json", {{"endless", true}}, manifest_too_large},
      {"long manifest", "/latest.json", {{"body", std::string(5000, ' ') + "{}"}}, manifest_too_large},
      {"endless package", "/pkg", {{"endless", true}}, package_too_large},
      {"long package", "/pkg", {{"body", package + "!"}}, package_too_large},
      {"long package without a length", "/pkg", {{"body", package + "!"}, {"length", false}, {"chunk", 1000}},
       package_too_large},
  };
  for (const auto& c : cases) {
    h.offer("0.2.0", package);
    check();
    h.server.route(c.path, c.route);
    Reply r = h.call(std::string(c.path) == "/pkg" ? "update_install" : "update_check");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(h.events_named("update:ready").empty()) << c.name;
    EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n") << c.name;
    EXPECT_EQ(folder_entries(h.exe_dir.path()), std::vector<std::string>{"kestrow"}) << c.name;
  }
  h.offer("0.2.0", package);
  check();
  Reply r = h.call("update_install");
  EXPECT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(read_file(h.exe), package);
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

// Hidden files of installs a kill cut short go at start; everything else beside the
// program stays, a file a running install holds locked included.
TEST_F(UpdateInstall, LeftoversOfCutInstallsAreRemoved) {
  const std::filesystem::path dir = h.exe_dir.path();
  for (const char* name : {".kestrow.tmp-AbC123", ".kestrow.tmp-zz9900", ".kestrow.tmp-Locked", ".kestrow.tmp-ab",
                           ".kestrow.tmp-abc12!", ".kestrow.tmp-abc1234", ".other.tmp-AbC123", "kestrow.tmp-AbC123",
                           ".settings.json.tmp-AbC123"}) {
    write_file(dir / name, "part of a program");
  }
  std::filesystem::create_directory(dir / ".kestrow.tmp-Dir123");
  std::filesystem::create_symlink(dir / "kestrow", dir / ".kestrow.tmp-Link12");
  const int held = ::open((dir / ".kestrow.tmp-Locked").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  remove_install_leftovers(h.exe.string());
  ::close(held);
  auto left = folder_entries(dir);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".kestrow.tmp-Dir123", ".kestrow.tmp-Link12", ".kestrow.tmp-Locked",
                                            ".kestrow.tmp-ab", ".kestrow.tmp-abc12!", ".kestrow.tmp-abc1234",
                                            ".other.tmp-AbC123", ".settings.json.tmp-AbC123", "kestrow",
                                            "kestrow.tmp-AbC123"}));
  EXPECT_EQ(read_file(h.exe), "#!/bin/sh\necho old\n");
  remove_install_leftovers("");  // no program known: nothing to do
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
