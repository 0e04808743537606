/*
 * Exercises the local file commands that the harness dispatches by name (copy, open, stat, text
 * and byte reads, saves and folder lookup) and the os helpers for bounded copies and pending
 * files. The FileCommands fixture gives each test its own temporary folder and points HOME and the
 * XDG variables into it, so every path and expected error text is built from at(). A PendingFile
 * has no final name until it is published. The copy and save tests check the same outcome: a
 * refused, cut-short or killed write leaves nothing under the target name. Some tests lower
 * process limits or fork and kill a child to reach those failure paths, and restore the limits
 * themselves.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/os/file_io.hpp"
#include "support/harness.hpp"
#include "tools/decode_output.hpp"
#include "tools/file_transfer.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// 20 MiB in bytes, the cap for read_bytes and save_bytes: exactly kLimit is accepted and kLimit +
// 1 is refused.
constexpr std::uint64_t kLimit = 20971520;

// Members are built in declaration order. tmp_ comes first so the environment members can use its
// path, and h_ comes last so the harness is built after HOME and the XDG folders point into the
// temp folder. Destruction runs the other way.
class FileCommands : public ::testing::Test {
 protected:
  Reply call(const std::string& cmd, json args = json::object()) { return h_.call(cmd, std::move(args)); }
  fs::path dir() const { return tmp_.path(); }
  // Absolute path under the temp folder as a string, the form both the arguments and the expected
  // messages use.
  std::string at(const std::string& rel) const { return (tmp_.path() / rel).string(); }

  TempDir tmp_;
  ScopedEnv home_env_{"HOME", (tmp_.path() / "home").c_str()};
  // Cleared because a set USERPROFILE takes the place of HOME as the home folder.
  ScopedEnv profile_env_{"USERPROFILE", nullptr};
  ScopedEnv config_env_{"XDG_CONFIG_HOME", (tmp_.path() / "home" / ".config").c_str()};
  ScopedEnv data_env_{"XDG_DATA_HOME", (tmp_.path() / "data").c_str()};
  // The sys folder acts as the system data folder; its applications folder holds installed desktop
  // entries.
  ScopedEnv data_dirs_env_{"XDG_DATA_DIRS", (tmp_.path() / "sys").c_str()};
  Harness h_;
};

// ---- copy ----

TEST_F(FileCommands, CopyIntoAFolderOnceAndNeverOver) {
  write_file(dir() / "src/report.txt", "first");
  fs::create_directories(dir() / "out");
  ::chmod(at("src/report.txt").c_str(), 0640);
  // An existing folder as target: the file lands in it under its own name, and the reply names
  // both ends.
  Reply r = call("local_copy_file", {{"src", at("src/report.txt")}, {"dst", at("out")}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value, (json{{"copied", true}, {"from", at("src/report.txt")}, {"to", at("out/report.txt")}}));
  EXPECT_EQ(read_file(dir() / "out/report.txt"), "first");
  EXPECT_EQ(fs::status(dir() / "out/report.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  write_file(dir() / "src/report.txt", "second");
  // A trailing slash reaches the same target, which now exists, so the copy is refused and the
  // first content stays.
  r = call("local_copy_file", {{"src", at("src/report.txt")}, {"dst", at("out") + "/"}});
  EXPECT_EQ(r.error, "目标已存在，不覆盖: " + at("out/report.txt"));
  EXPECT_EQ(read_file(dir() / "out/report.txt"), "first");
}

TEST_F(FileCommands, CopyToANamedTargetAndItsRefusals) {
  write_file(dir() / "a.txt", "data");
  fs::create_directories(dir() / "folder");
  // A dangling link: the name is taken even though its target does not exist.
  fs::create_symlink(dir() / "nowhere.txt", dir() / "dangling.txt");
  // A FIFO is refused as a source, just like a folder or a missing file.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  struct Case {
    std::string src, dst, error;
  };
  // Only a regular file is accepted as a source. The folder named in a missing-folder error is the
  // target's parent, even when that parent is a file.
  const Case cases[] = {
      {at("a.txt"), at("dangling.txt"), "目标已存在，不覆盖: " + at("dangling.txt")},
      {at("folder"), at("b.txt"), "源文件不存在或不是文件: " + at("folder")},
      {at("missing.txt"), at("b.txt"), "源文件不存在或不是文件: " + at("missing.txt")},
      {at("pipe"), at("b.txt"), "源文件不存在或不是文件: " + at("pipe")},
      {at("a.txt"), at("no/such/b.txt"), "目标目录不存在: " + at("no/such")},
      {at("a.txt"), at("a.txt/b.txt"), "目标目录不存在: " + at("a.txt")},
      {at("a.txt"), "", "目标路径无效"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("local_copy_file", {{"src", c.src}, {"dst", c.dst}}).error, c.error) << c.src << " " << c.dst;
  }
  EXPECT_FALSE(fs::exists(dir() / "nowhere.txt"));  // never written through the link

  Reply r = call("local_copy_file", {{"src", at("a.txt")}, {"dst", at("folder/renamed.txt")}});
  EXPECT_EQ(r.value["to"], at("folder/renamed.txt"));
  EXPECT_EQ(read_file(dir() / "folder/renamed.txt"), "data");
}

TEST_F(FileCommands, CopyNeverGoesBeyondTheSizeTheSourceHadWhenOpened) {
  // A pseudo-file reports size 0 yet yields text: refused, and no target stays behind.
  Reply r = call("local_copy_file", {{"src", "/proc/self/status"}, {"dst", at("status.txt")}});
  EXPECT_EQ(r.error, "复制失败: 源文件在复制中超出了它原来的大小");
  EXPECT_FALSE(fs::exists(dir() / "status.txt"));

  // At the descriptor level: a source that yields more than the size it was opened with
  // (a file that grew meanwhile, a pipe that never ends) fails; the exact size copies.
  write_file(dir() / "ten.txt", "0123456789");
  struct Case {
    std::uint64_t size;
    int result;
  };
  // ten.txt holds 10 bytes. A limit of 10 copies all of it; a limit of 9 or 0 leaves bytes over
  // and fails with kSourceOutgrewSize.
  for (const Case c : {Case{10, 0}, Case{9, os::kSourceOutgrewSize}, Case{0, os::kSourceOutgrewSize}}) {
    int err = 0;
    os::OpenFile in = os::open_regular_for_read(at("ten.txt"), err);
    const std::string target = at("copy-" + std::to_string(c.size));
    // Each limit gets its own new target, so the rows do not collide.
    os::OpenFile out = os::create_new_file(target, 0600, err);
    EXPECT_EQ(os::copy_contents(in.fd(), out.fd(), c.size), c.result) << c.size;
    if (c.result == 0) {
      EXPECT_EQ(read_file(target), "0123456789");
    }
  }
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  // The feeder sends 4096-byte chunks until send fails. MSG_NOSIGNAL makes a send to a closed peer
  // return an error instead of raising SIGPIPE.
  std::thread feeder([w = fds[1]] {
    const std::string chunk(4096, 'p');
    while (::send(w, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    ::close(w);
  });
  int err = 0;
  os::OpenFile out = os::create_new_file(at("endless"), 0600, err);
  // The socket never reaches an end, so with a limit of 1 << 20 = 1048576 bytes the copy must fail
  // once more than that has arrived, not read forever.
  EXPECT_EQ(os::copy_contents(fds[0], out.fd(), 1 << 20), os::kSourceOutgrewSize);
  ::close(fds[0]);  // the feeder's next write fails and it ends
  feeder.join();
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Bytes written so far by a process, from /proc.
std::uint64_t bytes_written_by(pid_t pid) {
  // Each line of /proc/<pid>/io is a key and a number, and wchar: counts the bytes the process has
  // passed to write calls. The loop returns 0 when the file cannot be read, as once the process is
  // gone.
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

TEST(PendingFile, TakesItsNameOnlyWhenPublishedAndNeverReplaces) {
  // Both modes are tested. An unnamed file has no directory entry at all until publish; a hidden
  // one has a dot name ending in .kestrow-partial.
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "hidden name");
    TempDir tmp;
    write_file(tmp.path() / "taken.txt", "old");
    int err = 0;
    {
      os::PendingFile f = os::create_pending_file(tmp.path().string(), "report.txt", 0644, err, unnamed);
      ASSERT_GE(f.fd(), 0) << os::error_text(err);
      ASSERT_EQ(os::write_all(f.fd(), "new"), 0);
      // While it is written nothing has the final name; a hidden one says what it is.
      EXPECT_FALSE(fs::exists(tmp.path() / "report.txt"));
      const auto names = names_in(tmp.path());
      if (unnamed) {
        EXPECT_EQ(names, std::vector<std::string>{"taken.txt"});
      } else {
        ASSERT_EQ(names.size(), 2u);
        EXPECT_TRUE(names[0].starts_with(".report.txt.") && names[0].ends_with(".kestrow-partial")) << names[0];
        EXPECT_EQ(f.partial_path(), (tmp.path() / names[0]).string());
      }
      // publish never replaces. An existing name gives EEXIST and keeps its content, and the same
      // file can still be published under a free name afterwards.
      EXPECT_EQ(f.publish((tmp.path() / "taken.txt").string()), EEXIST);
      EXPECT_EQ(read_file(tmp.path() / "taken.txt"), "old");
      EXPECT_EQ(f.publish((tmp.path() / "report.txt").string()), 0);
    }
    EXPECT_EQ(read_file(tmp.path() / "report.txt"), "new");
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"report.txt", "taken.txt"}));

    // Never published: nothing stays behind.
    { os::PendingFile dropped = os::create_pending_file(tmp.path().string(), "gone.txt", 0644, err, unnamed); }
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"report.txt", "taken.txt"}));
  }
}

// Creating a pending file for report.txt removes only hidden files of that same name that are old,
// unlocked and tagged like abcdefgh. The locked file, the new file, the other name and toolongtag,
// whose tag is longer, all stay.
TEST(PendingFile, ALaterWriteOfTheSameNameRemovesOnlyWhatAKillLeft) {
  TempDir tmp;
  // Hidden files as a killed writer leaves them, an hour old; one of them still open and
  // locked by a writer that runs, one just made, one of another name.
  const auto hour_old = [](const fs::path& path) {
    // Sets both access and modification times one hour back.
    const struct timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
  };
  const auto make = [&](const std::string& name, bool old) {
    write_file(tmp.path() / name, "part");
    if (old) {
      ASSERT_TRUE(hour_old(tmp.path() / name));
    }
  };
  make(".report.txt.abcdefgh.kestrow-partial", true);
  make(".report.txt.running1.kestrow-partial", true);
  make(".report.txt.justmade.kestrow-partial", false);
  make(".other.txt.abcdefgh.kestrow-partial", true);
  make(".report.txt.toolongtag.kestrow-partial", true);
  // Held open with an exclusive non-blocking flock, as a writer that still runs holds its file.
  os::OpenFile writer(::open((tmp.path() / ".report.txt.running1.kestrow-partial").c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.fd(), LOCK_EX | LOCK_NB), 0);

  int err = 0;
  os::PendingFile f = os::create_pending_file(tmp.path().string(), "report.txt", 0644, err, false);
  ASSERT_GE(f.fd(), 0) << os::error_text(err);
  auto names = names_in(tmp.path());
  // Its own hidden file is left out of the comparison, since its name is only known from
  // partial_path().
  std::erase(names, fs::path(f.partial_path()).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{".other.txt.abcdefgh.kestrow-partial",
                                             ".report.txt.justmade.kestrow-partial",
                                             ".report.txt.running1.kestrow-partial",
                                             ".report.txt.toolongtag.kestrow-partial"}));
  // Its own hidden file is locked while it is written: the next writer leaves it alone.
  ASSERT_TRUE(hour_old(f.partial_path()));
  // f's file is an hour old now, but f still holds the lock, so this second writer must keep it.
  os::PendingFile g = os::create_pending_file(tmp.path().string(), "report.txt", 0644, err, false);
  ASSERT_GE(g.fd(), 0) << os::error_text(err);
  EXPECT_TRUE(fs::exists(f.partial_path()));
}

TEST_F(FileCommands, CopyKilledMidWayLeavesNothingUnderTheTargetName) {
  // A source big enough that the copy is still running when the process is killed.
  constexpr off_t kSize = off_t{256} << 20;
  {
    int err = 0;
    os::OpenFile src = os::create_new_file(at("big.bin"), 0644, err);
    // ftruncate gives the file its 256 MiB size without writing data, so making the source is
    // quick.
    ASSERT_EQ(::ftruncate(src.fd(), kSize), 0);
  }
  fs::create_directories(dir() / "out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child runs the copy through the harness it inherited. _exit ends it without running the
  // parent's test teardown.
  if (child == 0) {
    Reply r = call("local_copy_file", {{"src", at("big.bin")}, {"dst", at("out")}});
    ::_exit(r.kind == Reply::Kind::Value ? 0 : 1);
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The parent waits until the child has written 1 MiB, so the copy is known to be under way, or
  // until 30 s pass.
  while (bytes_written_by(child) < (1u << 20) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // If the copy had finished before the kill there would be no signal, and the checks below would
  // prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it could be cut short";
  EXPECT_FALSE(fs::exists(dir() / "out/big.bin"));
  // Not even a hidden partial name stays in out.
  EXPECT_EQ(names_in(dir() / "out"), std::vector<std::string>{});

  // Nothing is in the way of the next try.
  Reply r = call("local_copy_file", {{"src", at("big.bin")}, {"dst", at("out")}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  // The retry copies all 256 MiB under the plain name.
  EXPECT_EQ(fs::file_size(dir() / "out/big.bin"), static_cast<std::uintmax_t>(kSize));
}

// ---- open ----

TEST_F(FileCommands, OpenGoesToTheDefaultHandlerAsAFileUri) {
  write_file(dir() / "my file #1.txt", "x");
  Reply r = call("local_open_path", {{"path", at("my file #1.txt")}});
  EXPECT_EQ(r.value, (json{{"opened", true}, {"path", at("my file #1.txt")}}));
  ASSERT_FALSE(h_.host.calls().empty());
  // The path is percent-encoded in the URI: the space becomes %20 and # becomes %23.
  EXPECT_EQ(h_.host.calls().back(), "open_uri file://" + at("my%20file%20%231.txt"));

  EXPECT_EQ(call("local_open_path", {{"path", at("gone")}}).error, "路径不存在: " + at("gone"));
}

TEST_F(FileCommands, OpenThatCannotStartGivesTheSystemsReason) {
  write_file(dir() / "a.txt", "x");
  write_file(dir() / "data/applications/a.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=true\n");
  // The fake host reports this failure text. Both a plain file and an installed desktop entry
  // return it after the same prefix.
  h_.host.launch_error = "Failed to execute child process (No such file or directory)";
  for (const std::string& p : {at("a.txt"), at("data/applications/a.desktop")}) {
    EXPECT_EQ(call("local_open_path", {{"path", p}}).error,
              "打开失败: Failed to execute child process (No such file or directory)")
        << p;
  }
}

// A .desktop file is launched only when it sits in an applications folder of XDG_DATA_HOME or
// XDG_DATA_DIRS, at most two folders deep: x/y/c.desktop is launched, x/y/z/deep.desktop is not. A
// file elsewhere, or one reached through a linked folder or through .., goes to another host call
// instead.
TEST_F(FileCommands, OnlyInstalledDesktopEntriesAreLaunched) {
  const std::string entry = "[Desktop Entry]\nType=Application\nName=x\nExec=true\n";
  for (const char* rel : {"data/applications/a.desktop", "sys/applications/b.desktop",
                          "sys/applications/x/y/c.desktop", "sys/applications/x/y/z/deep.desktop",
                          "home/Downloads/saved.desktop"}) {
    write_file(dir() / rel, entry);
  }
  // A link inside the applications folder that points at Downloads: the real location decides, not
  // the path given.
  fs::create_directory_symlink(dir() / "home/Downloads", dir() / "data/applications/linked");
  struct Case {
    std::string path;
    bool launched;
  };
  const Case cases[] = {
      {at("data/applications/a.desktop"), true},
      {at("sys/applications/b.desktop"), true},
      {at("sys/applications/x/y/c.desktop"), true},
      {at("sys/applications/x/y/z/deep.desktop"), false},
      {at("home/Downloads/saved.desktop"), false},
      {at("data/applications/linked/saved.desktop"), false},
      {at("data/applications/../../home/Downloads/saved.desktop"), false},
  };
  for (const Case& c : cases) {
    h_.host.clear_log();
    Reply r = call("local_open_path", {{"path", c.path}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << c.path << r.error;
    ASSERT_EQ(h_.host.calls().size(), 1u);
    const std::string call_line = h_.host.calls()[0];
    EXPECT_EQ(call_line.starts_with("launch "), c.launched) << c.path << " -> " << call_line;
  }
}

// ---- stat ----

TEST_F(FileCommands, StatFollowsLinksAndNeverFails) {
  write_file(dir() / "f.bin", std::string(1234, 'x'));
  // -100 s puts the modification time before 1970.
  const struct timespec old_times[2] = {{-100, 0}, {-100, 0}};
  write_file(dir() / "old.bin", "");
  ::utimensat(AT_FDCWD, at("old.bin").c_str(), old_times, 0);
  fs::create_symlink(dir() / "f.bin", dir() / "link");
  // The expected size and mtime come from stat itself, which follows links.
  const auto meta = [](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return std::pair<std::uint64_t, std::uint64_t>(st.st_size, st.st_mtime);
  };
  const auto [file_size, file_mtime] = meta(at("f.bin"));
  const auto [dir_size, dir_mtime] = meta(dir().string());
  struct Case {
    std::string path;
    json result;
  };
  // The link reports its target's size and time, and a time before 1970 reads as 0. A missing or
  // empty path gives only exists false, never an error.
  const Case cases[] = {
      {at("f.bin"), {{"exists", true}, {"isFile", true}, {"isDir", false}, {"size", file_size}, {"mtime", file_mtime}}},
      {at("link"), {{"exists", true}, {"isFile", true}, {"isDir", false}, {"size", file_size}, {"mtime", file_mtime}}},
      {at("old.bin"), {{"exists", true}, {"isFile", true}, {"isDir", false}, {"size", 0}, {"mtime", 0}}},
      {dir().string(), {{"exists", true}, {"isFile", false}, {"isDir", true}, {"size", dir_size}, {"mtime", dir_mtime}}},
      {at("missing"), {{"exists", false}}},
      {"", {{"exists", false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(call("local_stat_path", {{"path", c.path}}).value, c.result) << c.path;
}

// ---- read_text ----

TEST_F(FileCommands, ReadTextChunksResetsAndDecodes) {
  write_file(dir() / "big.log", std::string(100000, 'a'));
  // 16383 ASCII bytes, then a three-byte character cut by the chunk's end.
  write_file(dir() / "cut.log", std::string(16383, 'b') + "你好");
  write_file(dir() / "gbk.log", "\xC4\xE3\xBA\xC3 ok");
  struct Case {
    std::string path;
    std::uint64_t offset;
    std::uint64_t size, next;
    bool reset, truncated;
    std::size_t text_bytes;
  };
  // With 100000 bytes and 16384-byte chunks: offset 0 reads 16384 bytes and is truncated, 99000
  // reads the last 1000, and 100000 reads nothing. Any offset past the end, up to UINT64_MAX, sets
  // reset and reads again from 0.
  const Case cases[] = {
      {at("big.log"), 0, 100000, 16384, false, true, 16384},
      {at("big.log"), 99000, 100000, 100000, false, false, 1000},
      {at("big.log"), 100000, 100000, 100000, false, false, 0},
      {at("big.log"), 100001, 100000, 16384, true, true, 16384},
      {at("big.log"), UINT64_MAX, 100000, 16384, true, true, 16384},
  };
  for (const Case& c : cases) {
    Reply r = call("local_read_text", {{"path", c.path}, {"offset", c.offset}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    EXPECT_EQ(r.value["size"], c.size);
    EXPECT_EQ(r.value["nextOffset"], c.next) << c.offset;
    EXPECT_EQ(r.value["reset"], c.reset) << c.offset;
    EXPECT_EQ(r.value["truncated"], c.truncated) << c.offset;
    EXPECT_EQ(r.value["text"].get<std::string>().size(), c.text_bytes) << c.offset;
  }

  Reply cut = call("local_read_text", {{"path", at("cut.log")}, {"offset", 0}});
  // The chunk ends after the first byte of a three-byte character. That lone byte goes to
  // decode_output with the rest, and nextOffset stays at 16384 instead of moving back to where the
  // character starts.
  const std::string raw = std::string(16383, 'b') + "\xE4";
  EXPECT_EQ(cut.value["text"], decode_output(raw));
  EXPECT_EQ(cut.value["nextOffset"], 16384);
  // Starting at the character's first byte gives whole characters.
  EXPECT_EQ(call("local_read_text", {{"path", at("cut.log")}, {"offset", 16383}}).value["text"], "你好");
  // Text that is not UTF-8 is decoded the way decode_output does it.
  EXPECT_EQ(call("local_read_text", {{"path", at("gbk.log")}, {"offset", 0}}).value["text"], "你好 ok");
}

TEST_F(FileCommands, ReadTextAndBytesRefuseWhatIsNotAFileWithoutBlocking) {
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // The FIFO is refused without the call blocking on it, and the character device /dev/zero is
  // refused like a folder or a missing path.
  for (const std::string& p : {at("fifo"), at("missing"), dir().string(), std::string("/dev/zero")}) {
    EXPECT_EQ(call("local_read_text", {{"path", p}, {"offset", 0}}).error, "不是文件或不存在: " + p);
    EXPECT_EQ(call("local_read_bytes", {{"path", p}}).error, "不是文件或不存在: " + p);
  }
  // offset is required; leaving it out is an argument error, not a read error.
  EXPECT_EQ(call("local_read_text", {{"path", at("x")}}).error,
            "invalid args `offset` for command `local_read_text`: command local_read_text missing required key offset");
  // Skipped as root, which can open a file with mode 0.
  if (::geteuid() != 0) {
    write_file(dir() / "secret", "s");
    ::chmod(at("secret").c_str(), 0);
    EXPECT_EQ(call("local_read_text", {{"path", at("secret")}, {"offset", 0}}).error, "打开失败: Permission denied");
  }
}

// ---- read_bytes ----

TEST_F(FileCommands, ReadBytesUpToTwentyMegabytes) {
  write_file(dir() / "small.bin", std::string("hello\0world", 11));
  Reply r = call("local_read_bytes", {{"path", at("small.bin")}});
  // The reply gives the base name, the byte size and the bytes as standard padded base64.
  EXPECT_EQ(r.value, (json{{"name", "small.bin"}, {"size", 11}, {"base64", "aGVsbG8Ad29ybGQ="}}));
  write_file(dir() / "empty", "");
  EXPECT_EQ(call("local_read_bytes", {{"path", at("empty")}}).value["base64"], "");

  for (const std::uint64_t size : {kLimit, kLimit + 1}) {
    const std::string p = at("big-" + std::to_string(size));
    // resize_file gives the file its size without any data being written.
    std::ofstream(p, std::ios::binary).close();
    fs::resize_file(p, size);
    Reply big = call("local_read_bytes", {{"path", p}});
    if (size == kLimit) {
      ASSERT_EQ(big.kind, Reply::Kind::Value) << big.error;
      EXPECT_EQ(big.value["size"], kLimit);
      // 20971520 bytes are 6990506 full three-byte groups plus 2 bytes, so the text is 6990506*4
      // characters plus one padded group of 4.
      EXPECT_EQ(big.value["base64"].get<std::string>().size(), kLimit / 3 * 4 + 4);
    } else {
      EXPECT_EQ(big.error, "文件超过 20MB，无法上传");
    }
  }
}

// Every open() fails with EMFILE while the object lives; metadata still works.
class NoFreeDescriptors {
 public:
  // Lowers only the soft limit to 0, so any new descriptor fails with EMFILE; the destructor puts
  // the old limits back.
  NoFreeDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    struct rlimit none = old_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
  }
  ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &old_); }

 private:
  struct rlimit old_ {};
};

TEST_F(FileCommands, ReadBytesJudgesTheSizeBeforeOpeningTheFile) {
  const std::string huge = at("huge.bin");
  std::ofstream(huge, std::ios::binary).close();
  fs::resize_file(huge, kLimit + 1);
  write_file(dir() / "small.bin", "x");
  // With no descriptors left, the huge file still gets the size refusal, so its size comes from
  // metadata. The small file reaches the open and fails there.
  NoFreeDescriptors no_open;
  EXPECT_EQ(call("local_read_bytes", {{"path", huge}}).error, "文件超过 20MB，无法上传");
  EXPECT_EQ(call("local_read_bytes", {{"path", at("small.bin")}}).error, "读取失败: Too many open files");
}

// ---- save_bytes ----

TEST(SavedFileName, IsTheLastComponentOfTheName) {
  // The last part after a slash or backslash is kept, with trailing separators and a final .
  // dropped. A name that leaves nothing, or only .., becomes download.
  const std::pair<const char*, const char*> cases[] = {
      {"report.pdf/", "report.pdf"}, {"a/b/", "b"}, {"a\\b\\", "b"}, {"x/.", "x"}, {"a\\b\\c.txt", "c.txt"},
      {"", "download"},              {"/", "download"}, {".", "download"}, {"..", "download"}, {"x/..", "download"},
  };
  for (const auto& [name, saved] : cases) EXPECT_EQ(saved_file_name(name), saved) << name;
}

TEST(SavedFileName, ALongNameIsShortenedKeepingItsExtension) {
  const std::string han = "报";  // three bytes
  struct Case {
    std::string name;
    std::string saved;
  };
  // Names are cut to 240 bytes here: 300 a plus .pdf becomes 236 a plus .pdf. 100 three-byte
  // characters plus .docx become 78 of them plus .docx, which is 239 bytes, because 79 would make
  // 242.
  const Case cases[] = {
      {std::string(300, 'a') + ".pdf", std::string(236, 'a') + ".pdf"},
      {std::string(240, 'b'), std::string(240, 'b')},
      {std::string(300, 'c'), std::string(240, 'c')},
      // Cut at a character boundary, never inside one.
      {[&] { std::string s; for (int i = 0; i < 100; ++i) s += han; return s + ".docx"; }(),
       [&] { std::string s; for (int i = 0; i < 78; ++i) s += han; return s + ".docx"; }()},
      // A tail too long to be an extension is cut like the rest.
      {"x." + std::string(300, 'e'), "x." + std::string(238, 'e')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved_file_name(c.name), c.saved) << c.name.size();
    EXPECT_LE(saved_file_name(c.name).size(), kSavedNameBytes);
  }
}

TEST_F(FileCommands, SaveBytesShortensANameTooLongForTheFileSystem) {
  const std::string name = std::string(300, 'n') + ".txt";
  for (int i = 0; i < 2; ++i) {
    Reply r = call("local_save_bytes", {{"dir", dir().string()}, {"name", name}, {"base64", "eA=="}});
    ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
    const std::string stem(236, 'n');
    // The second save puts (1) after the already shortened stem and before .txt.
    EXPECT_EQ(r.value["path"], at(i == 0 ? stem + ".txt" : stem + " (1).txt"));
  }
}

TEST_F(FileCommands, SaveBytesDecodesLenientBase64) {
  struct Case {
    std::string base64;
    std::optional<std::string> bytes;  // none: refused
  };
  // Whitespace anywhere and extra or missing padding are accepted, and a lone leftover character
  // is dropped, such as the 9th in aGVsbG8hQ. Only the standard alphabet is accepted: - and _ are
  // refused, as is *, and no file is made.
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\r\nbG8", "hello"},
      {" a G V s\tb G 8 = = = ", "hello"},
      {"aGVsbG8===\n", "hello"},
      {"aGVsbA", "hell"},
      {"aGVsbG8hQ", "hello!"},  // a single value left over is dropped
      {"", ""},
      {"== \n\f=", ""},
      {"+/+/", "\xFB\xFF\xBF"},
      {"aGVsbG8-", std::nullopt},
      {"aGVsbG8_", std::nullopt},
      {"aGVs*bG8", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    Reply r = call("local_save_bytes", {{"dir", dir().string()}, {"name", name}, {"base64", c.base64}});
    if (!c.bytes) {
      EXPECT_EQ(r.error, "非法的 base64 字符") << c.base64;
      EXPECT_FALSE(fs::exists(dir() / name));
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::Value) << c.base64 << r.error;
    EXPECT_EQ(r.value, (json{{"saved", true}, {"path", at(name)}}));
    EXPECT_EQ(read_file(dir() / name), *c.bytes) << c.base64;
  }
}

TEST_F(FileCommands, SaveBytesNamesNeverClash) {
  fs::create_symlink(dir() / "link-target", dir() / "linked.txt");  // dangling
  struct Case {
    std::string name;
    std::vector<std::string> saved;  // one save per element, in order
  };
  // A clash inserts (n) before the last extension. A name starting with a dot has no extension,
  // and a trailing dot stays after the number. Folder parts are dropped, so ../../x/escape.txt
  // stays in the target folder. Numbering for download carries on across the empty name, .. and
  // x/.., since all three map to it. The dangling linked.txt counts as taken.
  const Case cases[] = {
      {"report.final.pdf", {"report.final.pdf", "report.final (1).pdf", "report.final (2).pdf"}},
      {".bashrc", {".bashrc", ".bashrc (1)"}},
      {"notes", {"notes", "notes (1)"}},
      {"odd.", {"odd.", "odd (1)."}},
      {"a\\b\\c.txt", {"c.txt", "c (1).txt"}},
      {"../../x/escape.txt", {"escape.txt"}},
      {"", {"download", "download (1)"}},
      {"..", {"download (2)"}},
      {"x/..", {"download (3)"}},
      {"sub/", {"sub"}},
      {"linked.txt", {"linked (1).txt"}},
  };
  for (const Case& c : cases) {
    for (const std::string& expected : c.saved) {
      // The folder is given with a trailing slash, which is accepted.
      Reply r = call("local_save_bytes", {{"dir", dir().string() + "/"}, {"name", c.name}, {"base64", "eA=="}});
      EXPECT_EQ(r.value["path"], at(expected)) << c.name << r.error;
    }
  }
  EXPECT_FALSE(fs::exists(dir() / "link-target"));
  EXPECT_EQ(read_file(dir() / "report.final.pdf"), "x");
}

TEST_F(FileCommands, SaveBytesRefusals) {
  EXPECT_EQ(call("local_save_bytes", {{"dir", at("none")}, {"name", "a"}, {"base64", ""}}).error,
            "目标目录不存在: " + at("none"));
  // (kLimit + 3) / 3 * 4 = 27962028 characters, which make 6990507 groups of 3 bytes, or kLimit +
  // 1.
  const std::string over((kLimit + 3) / 3 * 4, 'A');  // decodes to one byte more than 20 MiB
  EXPECT_EQ(call("local_save_bytes", {{"dir", dir().string()}, {"name", "a"}, {"base64", over}}).error,
            "文件超过 20MB，拒绝写入");
  const std::string exact(kLimit / 3 * 4, 'A');  // two bytes short; "AAA=" adds them
  Reply ok = call("local_save_bytes", {{"dir", dir().string()}, {"name", "big"}, {"base64", exact + "AAA="}});
  ASSERT_EQ(ok.kind, Reply::Kind::Value) << ok.error;
  // exact holds 27962024 characters, or 20971518 bytes. With AAA= the file reaches exactly kLimit
  // and is accepted.
  EXPECT_EQ(fs::file_size(dir() / "big"), kLimit);

  fs::create_directories(dir() / "full");
  write_file(dir() / "full/n", "");
  // With n and n (1) to n (10000) all taken, the save gives up with an error instead of searching
  // further.
  for (int i = 1; i <= 10000; ++i) write_file(dir() / "full" / ("n (" + std::to_string(i) + ")"), "");
  EXPECT_EQ(call("local_save_bytes", {{"dir", at("full")}, {"name", "n"}, {"base64", ""}}).error,
            "目标目录同名文件太多");
}

TEST_F(FileCommands, SaveCutShortLeavesNothingUnderAnyName) {
  // The file size limit stops the write half-way, as a full disk would.
  struct rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 1000;
  // SIGXFSZ is ignored, so a write over the limit fails with EFBIG instead of ending the process.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ::setrlimit(RLIMIT_FSIZE, &small);
  // 4000 characters decode to 3000 bytes, past the 1000-byte limit.
  Reply r = call("local_save_bytes", {{"dir", dir().string()}, {"name", "cut.bin"}, {"base64", std::string(4000, 'A')}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  // The limit and the handler were restored before these checks, so a failed check leaves the
  // process as it was.
  EXPECT_EQ(r.error, "写入失败: " + os::error_text(EFBIG));
  // Neither the final name nor a partial one remains.
  EXPECT_EQ(names_in(dir()), std::vector<std::string>{});
}

// ---- folders ----

TEST_F(FileCommands, KnownDirsAndDownloads) {
  const fs::path home = dir() / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Schreibtisch");
  fs::create_directories(home / "Downloads");
  // Folders are read from user-dirs.dirs with $HOME expanded. An entry whose folder does not exist
  // is left out, so documents never appears and downloads appears only once dl exists.
  std::ofstream(home / ".config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                    "XDG_DOCUMENTS_DIR=\"$HOME/Missing\"\n"
                                                    "XDG_DOWNLOAD_DIR=\"" + (dir() / "dl").string() + "\"\n";
  EXPECT_EQ(call("local_known_dirs").value,
            (json{{"home", home.string()}, {"desktop", (home / "Schreibtisch").string()}}));
  // The configured Downloads folder does not exist: the home folder's own is used.
  EXPECT_EQ(call("local_downloads_dir").value, (home / "Downloads").string());

  fs::create_directories(dir() / "dl");
  EXPECT_EQ(call("local_known_dirs").value["downloads"], (dir() / "dl").string());
  EXPECT_EQ(call("local_downloads_dir").value, (dir() / "dl").string());

  fs::remove(dir() / "dl");
  fs::remove(home / "Downloads");
  // With neither the configured nor the home Downloads folder present, no fallback is left.
  EXPECT_EQ(call("local_downloads_dir").error, "找不到下载目录");

  // A set USERPROFILE is used as home ahead of HOME.
  ScopedEnv profile("USERPROFILE", "/profile/elsewhere");
  EXPECT_EQ(call("local_known_dirs").value["home"], "/profile/elsewhere");
}

TEST_F(FileCommands, SignalFileUnderTheHomeFolder) {
  const fs::path home = dir() / "home";
  for (int i = 0; i < 2; ++i) {
    // Returns the path of events.log under .kestrow and creates the folder but never the file; a
    // second call gives the same result.
    EXPECT_EQ(call("local_signal_file").value, (home / ".kestrow/events.log").string());
    EXPECT_TRUE(fs::is_directory(home / ".kestrow"));
    EXPECT_FALSE(fs::exists(home / ".kestrow/events.log"));
  }
  {
    ScopedEnv profile("USERPROFILE", at("profile").c_str());
    EXPECT_EQ(call("local_signal_file").value, at("profile/.kestrow/events.log"));
  }
  // With neither HOME nor USERPROFILE set, the signal file is an error, while known dirs is simply
  // empty.
  ScopedEnv no_home("HOME", nullptr);
  EXPECT_EQ(call("local_signal_file").error, "找不到用户目录");
  EXPECT_EQ(call("local_known_dirs").value, json::object());
}

}  // namespace
}  // namespace kestrow
