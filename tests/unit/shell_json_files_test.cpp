/*
 * Covers the JSON persistence layer and the data folder around it. On the write side, `save_json`
 * must produce an exact text format, replace files through a temporary sibling, keep the target's
 * mode and links, and clear its own leftover temporaries. On the read side, `read_json`,
 * `parse_json_bounded` and `parse_json_strict` must agree: strict text only, nesting capped at 512
 * levels, and the caller's default on any fault. `claim_data_folder` runs at start: it makes the
 * XDG data folder and its own files private, and refuses, without changing anything, a folder
 * holding another user's entries. The file ends with the time helpers and the event-name rule with
 * single-pass payload serialisation.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "shell/events.hpp"
#include "shell/json_files.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::read_file;
using testing::write_file;
using testing::TempConfigHome;
using testing::TempDir;

// Keys come out sorted by byte, so "Z" (0x5A) sorts before "_" (0x5F), which sorts before "a"
// (0x61). Indent is two spaces and there is no trailing newline. A float with no fraction keeps
// ".0", and non-ASCII text is written as-is, not escaped.
TEST(JsonFiles, SaveWritesTheExactFileFormat) {
  TempDir dir;
  const auto p = dir.path() / "f.json";
  struct Case {
    json value;
    std::string bytes;
  };
  const Case cases[] = {
      {json{{"b", 1}, {"a", json::array()}}, "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {json{{"text", "你好"}, {"n", 7.0}, {"f", 0.22}, {"neg", -3}, {"e", json::object()}},
       "{\n  \"e\": {},\n  \"f\": 0.22,\n  \"n\": 7.0,\n  \"neg\": -3,\n  \"text\": \"你好\"\n}"},
      {json::parse(R"({"Z":1,"a":{"y":[1,{"b":2,"a":1}]},"_":"\"\\\n"})"),
       "{\n  \"Z\": 1,\n  \"_\": \"\\\"\\\\\\n\",\n  \"a\": {\n    \"y\": [\n      1,\n      {\n        \"a\": 1,\n        \"b\": 2\n      }\n    ]\n  }\n}"},
      {json(3), "3"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(save_json(p, c.value));
    EXPECT_EQ(read_file(p), c.bytes);
    // Each case also round-trips through `read_json`, so the written format is one the reader
    // accepts.
    EXPECT_EQ(read_json(p, nullptr), c.value);
  }
}

TEST(JsonFiles, SaveReplacesAtomicallyAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto p = dir.path() / "settings.json";
  write_file(p, "{\"old\": true}");
  ASSERT_TRUE(save_json(p, json{{"new", true}}));
  EXPECT_EQ(read_json(p, nullptr), json({{"new", true}}));
  // Exactly one entry left means the temporary used for the write was renamed into place rather
  // than left beside the file.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // A folder that cannot be written keeps the old file and reports nothing.
  EXPECT_FALSE(save_json(dir.path() / "missing" / "x.json", json::object()));
}

// Only a single strict JSON document, with surrounding whitespace allowed, is accepted. A
// byte-order mark, trailing text or a NUL after the document, a second document, a trailing comma,
// a bad byte inside a string, empty input and comments all give the default. Duplicate keys keep
// the last value.
TEST(JsonFiles, ReadGivesTheDefaultOnEveryFault) {
  TempDir dir;
  const auto p = dir.path() / "f.json";
  const json fallback = json{{"default", true}};
  struct Case {
    std::string bytes;
    std::optional<json> expect;  // none: the default
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{} x", std::nullopt},
      {std::string("{}\0x", 4), std::nullopt},
      {std::string("[1]\0", 4), std::nullopt},
      {"{}{}", std::nullopt},
      {"[1,]", std::nullopt},
      {"\"\xff\"", std::nullopt},
      {"", std::nullopt},
      {"// c\n{}", std::nullopt},
      {"3", json(3)},
      {"  \n[1, 2]\n\t ", json({1, 2})},
      {R"({"a":1,"a":2})", json({{"a", 2}})},
      {"18446744073709551615", json(18446744073709551615ull)},
      {"-1", json(-1)},
  };
  for (const Case& c : cases) {
    write_file(p, c.bytes);
    const json got = read_json(p, fallback);
    EXPECT_EQ(got, c.expect.value_or(fallback)) << c.bytes;
  }
  // A missing path and a directory at the path are faults like any other, and both give the
  // default.
  EXPECT_EQ(read_json(dir.path() / "absent.json", fallback), fallback);
  EXPECT_EQ(read_json(dir.path(), fallback), fallback);  // a folder in its place
}

// Arrays or objects nested `depth` deep around a number.
std::string nested(int depth, bool objects = false) {
  // At `depth` 3 this yields `[[[1]]]`, or `{"a":{"a":{"a":1}}}` with `objects` set, so the level
  // count equals `depth`.
  std::string text;
  for (int i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonFiles, NestingBeyondTheLimitIsRefusedByEveryReader) {
  TempDir dir;
  const auto p = dir.path() / "f.json";
  struct Case {
    std::string text;
    bool readable;
  };
  // The limit is inclusive at 512 levels, and arrays and objects count alike. The mixed case is 1
  // outer array + 1 object + 512 levels = 514, which is refused.
  const Case cases[] = {
      {nested(512), true},
      {nested(512, true), true},
      {"[" + nested(511, true) + "]", true},
      {nested(513), false},
      {nested(513, true), false},
      {"[1, {\"deep\": " + nested(512) + "}, 2]", false},
      {nested(100000), false},
  };
  for (const Case& c : cases) {
    const auto label = c.text.substr(0, 24);
    EXPECT_EQ(parse_json_bounded(c.text).has_value(), c.readable) << label;
    EXPECT_EQ(parse_json_strict(c.text).has_value(), c.readable) << label;
    write_file(p, c.text);
    // A readable file comes back unchanged rather than as the string default, so the default's
    // presence is what signals refusal.
    const json got = read_json(p, "default");
    EXPECT_EQ(got == "default", !c.readable) << label;
    if (c.readable) {
      EXPECT_EQ(json_depth(got), json_depth(*parse_json_bounded(c.text))) << label;
    }
  }
  EXPECT_EQ(json_depth(*parse_json_bounded(nested(512))), 512);
  // A scalar has depth 0 and an empty object has depth 1, so depth counts containers, not values.
  EXPECT_EQ(json_depth(json(3)), 0);
  EXPECT_EQ(json_depth(json::object()), 1);
}

// A leftover is removed only if it is a regular file named "." + the target's name +
// ".kestrow-tmp-" + exactly six letters or digits. A different base file, five characters, an
// extra suffix, no leading dot, a '-' in the six, or a temporary without the mark are all kept.
TEST(JsonFiles, LeftoverTemporariesOfTheSameFileGoAtTheNextWrite) {
  TempDir dir;
  const auto p = dir.path() / "settings.json";
  // What writes killed half-way leave behind, and look-alikes that are not theirs: another
  // program's temporary file of the same name carries no mark of ours.
  const std::vector<std::string> leftovers = {".settings.json.kestrow-tmp-Ab3xYz", ".settings.json.kestrow-tmp-000000"};
  const std::vector<std::string> kept = {".transcript.json.kestrow-tmp-Ab3xYz", ".settings.json.kestrow-tmp-Ab3xY",
                                         ".settings.json.kestrow-tmp-Ab3xYz.old", "settings.json.kestrow-tmp-Ab3xYz",
                                         ".settings.json.kestrow-tmp-Ab-xYz",    ".settings.json.tmp-Ab3xYz"};
  for (const auto& name : leftovers) write_file(dir.path() / name, "{\"half");
  for (const auto& name : kept) write_file(dir.path() / name, "x");
  // A link is nothing a write made, whatever its name.
  std::filesystem::create_symlink("settings.json", dir.path() / ".settings.json.kestrow-tmp-Link00");
  ASSERT_TRUE(save_json(p, json{{"a", 1}}));
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(dir.path() / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.path() / name)) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / ".settings.json.kestrow-tmp-Link00"));
  EXPECT_EQ(read_json(p, nullptr), json({{"a", 1}}));
}

TEST(JsonFiles, LoneSurrogateEscapesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string text;  // the parsed string
  };
  // A lone high or low escape becomes U+FFFD, which is EF BF BD in UTF-8. A proper pair joins into
  // one four-byte character. An escaped backslash followed by "ud83d" is plain text and is left
  // alone.
  const Case cases[] = {
      {R"(["\ud83d"])", "\xEF\xBF\xBD"},
      {R"(["ab\ud83d\ude00c"])", "ab\xF0\x9F\x98\x80" "c"},
      {R"(["\ude00\ud83d"])", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"(["\\ud83d"])", "\\ud83d"},
      {R"(["\u4f60\n"])", "你\n"},
  };
  for (const Case& c : cases) {
    // The replacement must run before `parse_json_strict`, which is expected to reject text with
    // lone surrogates.
    const auto parsed = parse_json_strict(replace_lone_surrogate_escapes(c.in));
    ASSERT_TRUE(parsed) << c.in;
    EXPECT_EQ((*parsed)[0].get<std::string>(), c.text) << c.in;
  }
}

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  // Keeps the permission and special bits only, and gives 0 when `stat` fails, so a missing file
  // reads as mode 0.
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted, because directory iteration order is unspecified and the tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

// A settings file kept with the user's dotfiles: the file the link leads to is replaced in
// its own folder with its own mode, and nothing of another program's beside it is touched.
TEST(JsonFiles, SavingThroughALinkKeepsTheLinkTheModeAndTheNeighbours) {
  TempDir dir;
  const auto dotfiles = dir.path() / "dotfiles";
  const auto real = dotfiles / "system.conf";
  write_file(real, "{}");
  ::chmod(real.c_str(), 0644);
  // Another program's partial write of its own "system.conf", named as such programs do.
  write_file(dotfiles / ".system.conf.tmp-AAAAAA", "theirs");
  // Backdated 48 hours so that age alone cannot qualify it for removal. Without the kestrow mark
  // it must survive the save.
  std::filesystem::last_write_time(dotfiles / ".system.conf.tmp-AAAAAA",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  std::filesystem::create_symlink(real, dir.path() / "settings.json");
  // The temporary for this save must be created beside `real` in `dotfiles`, not beside the link,
  // so that the rename replaces the target and leaves the link in place.
  ASSERT_TRUE(save_json(dir.path() / "settings.json", json{{"a", 1}}));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "settings.json"));
  EXPECT_EQ(read_file(real), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(real), 0644u);
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{".system.conf.tmp-AAAAAA", "system.conf"}));
  EXPECT_EQ(read_file(dotfiles / ".system.conf.tmp-AAAAAA"), "theirs");
}

TEST(JsonFiles, NumbersKeepTheirKind) {
  // With this parser a non-negative integer is unsigned, a negative one is signed, and anything
  // with a point or exponent is float. 18446744073709551616 is 2^64, one past the `u64` range, so
  // it also becomes float.
  const json v = json::parse(R"([1, -1, 1.0, 1e2, 18446744073709551616])");
  EXPECT_TRUE(v[0].is_number_unsigned());
  EXPECT_TRUE(v[1].is_number_integer() && !v[1].is_number_unsigned());
  EXPECT_TRUE(v[2].is_number_float());
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_TRUE(v[4].is_number_float());
}

TEST(JsonFiles, DataDirFollowsXdgAndIsCreatedOnEveryUse) {
  TempConfigHome home;
  const auto dir = home.data_dir();
  // Asking for a path is what creates the folder. After it is removed, the next path request makes
  // it again.
  EXPECT_EQ(settings_path(), dir / "settings.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(transcript_path(), dir / "transcript.json");
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

// The conversation and the settings are the user's alone: a new folder and new files are
// made private, and existing ones are made private at start, the user's own bits kept.
TEST(JsonFiles, DataFolderAndFilesArePrivate) {
  // With umask 022 a plain create would give 0755/0644, so reading 0700/0600 below shows the modes
  // are set explicitly. The old mask is restored at the end.
  const mode_t old_mask = ::umask(022);
  {
    TempConfigHome home;
    const auto dir = home.data_dir();
    EXPECT_EQ(settings_path(), dir / "settings.json");
    EXPECT_EQ(mode_of(dir), 0700u);
    save_json(settings_path(), json::object());
    EXPECT_EQ(mode_of(settings_path()), 0600u);
    ::chmod(settings_path().c_str(), 0640);  // a mode the user set is kept by later writes
    save_json(settings_path(), json::array());
    EXPECT_EQ(mode_of(settings_path()), 0640u);
  }
  {
    TempConfigHome home;
    const auto dir = home.data_dir();
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    struct Case {
      const char* name;
      mode_t before;
      mode_t after;
    };
    const Case cases[] = {{"settings.json", 0644, 0600}, {"transcript.json", 0666, 0600}};
    for (const Case& c : cases) {
      write_file(dir / c.name, "{}");
      ::chmod((dir / c.name).c_str(), c.before);
    }
    write_file(dir / "other.txt", "x");
    ::chmod((dir / "other.txt").c_str(), 0644);
    std::filesystem::create_directories(dir / "webview");  // as the web engine makes it
    ::chmod((dir / "webview").c_str(), 0755);
    // What earlier versions left of writes cut short (temporary names without our mark).
    write_file(dir / ".settings.json.tmp-Ab3xYz", "{\"half");
    write_file(dir / ".transcript.json.tmp-000000", "[");
    write_file(dir / ".other.txt.tmp-Ab3xYz", "x");
    // `std::nullopt` means start may go ahead. The call tightens the folder, `settings.json` and
    // `transcript.json` to owner-only, leaves `other.txt` alone, makes both web folders 0700
    // (creating `webview-cache`), and removes unmarked leftovers of its own two files but not of
    // `other.txt`.
    EXPECT_EQ(claim_data_folder(), std::nullopt);
    EXPECT_EQ(mode_of(dir), 0700u);
    for (const Case& c : cases) EXPECT_EQ(mode_of(dir / c.name), c.after) << c.name;
    EXPECT_EQ(mode_of(dir / "other.txt"), 0644u);  // behind the private folder, not ours to change
    for (const char* folder : {"webview", "webview-cache"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{".other.txt.tmp-Ab3xYz", "other.txt", "settings.json",
                                                       "transcript.json", "webview", "webview-cache"}));
    ::chmod((dir / "settings.json").c_str(), 0400);
    // Permission bits are only ever taken away, so a stricter mode set by the user survives a
    // start.
    EXPECT_EQ(claim_data_folder(), std::nullopt);
    EXPECT_EQ(mode_of(dir / "settings.json"), 0400u);  // nothing is ever added
  }
  ::umask(old_mask);
}

// A link in place of the folder or of a file is the user's choice: where it leads keeps its
// mode across a start. The files of a folder reached through a link are still ours.
TEST(JsonFiles, StartNeverTightensThroughALink) {
  {
    TempConfigHome home;
    const auto dir = home.data_dir();
    const auto elsewhere = dir.parent_path() / "dotfiles";
    struct Case {
      const char* name;
      mode_t mode;
    };
    const Case cases[] = {{"settings.json", 0644}, {"transcript.json", 0666}};
    std::filesystem::create_directories(dir);
    for (const Case& c : cases) {
      write_file(elsewhere / c.name, "{}");
      ::chmod((elsewhere / c.name).c_str(), c.mode);
      std::filesystem::create_symlink(elsewhere / c.name, dir / c.name);
    }
    // The links stay links, and the files they lead to keep 0644 and 0666.
    EXPECT_EQ(claim_data_folder(), std::nullopt);
    for (const Case& c : cases) {
      EXPECT_TRUE(std::filesystem::is_symlink(dir / c.name)) << c.name;
      EXPECT_EQ(mode_of(elsewhere / c.name), c.mode) << c.name;
    }
  }
  {
    TempConfigHome home;
    const auto dir = home.data_dir();
    const auto shared = dir.parent_path() / "shared";
    std::filesystem::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    write_file(shared / "settings.json", "{}");
    ::chmod((shared / "settings.json").c_str(), 0644);
    std::filesystem::create_symlink(shared, dir);
    // A linked folder keeps its mode, 01777 here, but `settings.json` inside it is still made
    // 0600.
    EXPECT_EQ(claim_data_folder(), std::nullopt);
    EXPECT_TRUE(std::filesystem::is_symlink(dir));
    EXPECT_EQ(mode_of(shared), 01777u);
    EXPECT_EQ(mode_of(shared / "settings.json"), 0600u);
  }
}

// Every entry under `root` (links not followed) with its mode, owner and size.
std::vector<std::string> snapshot(const std::filesystem::path& root) {
  std::vector<std::string> rows;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    rows.push_back(e.path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " " +
                   std::to_string(st.st_size));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Like ssh and gpg with their folders: a data folder where anything of the user's data is
// another user's is not used at all. Root is no exception (only root can make the case).
TEST(JsonFiles, AnotherUsersDataFolderIsRefusedAndLeftUntouched) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kOther = 65534;
  // Hands the entry to another uid with `lchown`, so a link itself changes owner, not what it
  // leads to.
  const auto give = [](const std::filesystem::path& p) { ASSERT_EQ(::lchown(p.c_str(), kOther, kOther), 0) << p; };
  struct Case {
    const char* what;
    std::string entry;  // named by the message; empty for the folder itself
    std::function<void(const std::filesystem::path& dir)> make;
  };
  const Case cases[] = {
      {"the folder, 0777, with their settings", "", [&](const auto& dir) {
         write_file(dir / "settings.json", R"({"account": "theirs", "serverUrl": "https://theirs.invalid"})");
         give(dir / "settings.json");
         give(dir);
         ::chmod(dir.c_str(), 0777);
       }},
      {"settings.json", "settings.json in it", [&](const auto& dir) {
         write_file(dir / "settings.json", "{}");
         give(dir / "settings.json");
       }},
      {"transcript.json leading to their file", "transcript.json in it", [&](const auto& dir) {
         write_file(dir.parent_path() / "theirs.json", "[]");
         give(dir.parent_path() / "theirs.json");
         std::filesystem::create_symlink(dir.parent_path() / "theirs.json", dir / "transcript.json");
       }},
      {"a link of theirs", "settings.json in it", [&](const auto& dir) {
         write_file(dir / "mine.json", "{}");
         std::filesystem::create_symlink("mine.json", dir / "settings.json");
         give(dir / "settings.json");
       }},
      {"the pages' storage", "webview in it", [&](const auto& dir) {
         std::filesystem::create_directories(dir / "webview");
         give(dir / "webview");
       }},
      {"the folder leading to theirs", "", [&](const auto& dir) {
         std::filesystem::create_directories(dir.parent_path() / "theirs");
         give(dir.parent_path() / "theirs");
         std::filesystem::remove(dir);
         std::filesystem::create_symlink(dir.parent_path() / "theirs", dir);
       }},
  };
  for (const Case& c : cases) {
    TempConfigHome home;
    const auto dir = home.data_dir();
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    c.make(dir);
    const auto before = snapshot(dir.parent_path());
    const auto message = claim_data_folder();
    // A refusal comes back as the full message text instead of `std::nullopt`.
    ASSERT_TRUE(message) << c.what;
    // The folder itself gets the "belongs to another user" wording. Any entry in it gets "holds
    // another user's data" plus the entry's name.
    const std::string said = c.entry.empty() ? " belongs to another user: it is owned by "
                                             : " holds another user's data: " + c.entry + " is owned by ";
    EXPECT_EQ(message->find("failed to run kestrow: the data folder " + dir.string() + said), 0u) << *message;
    EXPECT_NE(message->find("uid 65534"), std::string::npos) << *message;
    // The suggested command gives the folder back to the uid running the test, which is 0 here
    // because the test needs root.
    EXPECT_NE(message->find("chown -R 0 '" + dir.string() + "'"), std::string::npos) << *message;
    EXPECT_TRUE(message->ends_with(", then start kestrow again\n")) << *message;
    // The snapshot taken before must match exactly: refusal changes no mode, owner or size
    // anywhere under the config home.
    EXPECT_EQ(snapshot(dir.parent_path()), before) << c.what;
  }
  // With no config home at all the current folder stands in; only its entry is named for
  // handing over, never the whole folder.
  TempDir here;
  write_file(here.path() / "settings.json", R"({"serverUrl": "https://theirs.invalid"})");
  give(here.path() / "settings.json");
  const auto back = std::filesystem::current_path();
  std::filesystem::current_path(here.path());
  std::optional<std::string> message;
  {
    // With both variables unset there is no config home, so the current folder is used as the data
    // folder.
    testing::ScopedEnv xdg("XDG_CONFIG_HOME", nullptr), home("HOME", nullptr);
    message = claim_data_folder();
  }
  std::filesystem::current_path(back);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->find("failed to run kestrow: the data folder " + here.path().string() +
                          " holds another user's data: settings.json in it is owned by "),
            0u)
      << *message;
  // The advice names only the foreign entry for `chown -R`, never the current folder as a whole.
  EXPECT_NE(message->find("chown -R 0 '" + (here.path() / "settings.json").string() + "'"), std::string::npos)
      << *message;
}

TEST(JsonFiles, NowMsCountsFrom1970AndIsZeroBefore) {
  using namespace std::chrono;
  EXPECT_EQ(unix_ms(system_clock::time_point{}), 0u);
  // A time before 1970 is clamped to 0 instead of wrapping around in the unsigned result.
  EXPECT_EQ(unix_ms(system_clock::time_point{} - hours(24)), 0u);
  EXPECT_EQ(unix_ms(system_clock::time_point{} + milliseconds(1234)), 1234u);
  // Only a sanity floor, showing the clock is read as milliseconds since 1970 rather than seconds.
  EXPECT_GT(now_ms(), 1700000000000u);
}

TEST(Events, NameRuleAndPayloadSerialisedOnce) {
  platform::FakeHost host;
  struct Case {
    std::string name;
    bool valid;
  };
  // Letters outside ASCII count as alphanumeric. A space, a dot, a star and a byte that is not
  // valid Unicode are refused.
  const Case cases[] = {
      {"cfg:apply", true}, {"a-b/c_d:9", true}, {"cursor", true}, {"事件", true},
      {"bad name", false}, {"x.y", false},      {"a*", false},    {"\xff", false},
  };
  for (const Case& c : cases) {
    auto error = emit_to_all(host, c.name, json{{"k", 1}});
    EXPECT_EQ(!error.has_value(), c.valid) << c.name;
    if (error) {
      // The error repeats the rejected name verbatim after the fixed list of permitted characters.
      EXPECT_EQ(*error, "only alphanumeric, '-', '/', ':', '_' permitted for event names: " + c.name);
    }
  }
  // Drops what the valid names above emitted, so the log holds only the three events checked next.
  host.clear_log();
  emit_to_pet(host, "chat:ask", "你好");
  emit_to_all_no_payload(host, "transcript:reset");
  emit_to_pet_no_payload(host, "pet:prompt");
  const auto events = host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, platform::EventTarget::Pet);
  // The payload is stored as JSON text, so a string arrives quoted and a missing payload arrives
  // as `null`.
  EXPECT_EQ(events[0].payload, "\"你好\"");
  EXPECT_EQ(events[1].target, platform::EventTarget::All);
  EXPECT_EQ(events[1].payload, "null");
  EXPECT_EQ(events[2].name, "pet:prompt");
}

}  // namespace
}  // namespace kestrow
