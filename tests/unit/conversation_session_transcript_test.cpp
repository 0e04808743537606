/*
 * Tests the transcript commands, transcript pruning and the session commands through the shared
 * Harness. Transcript and session tests first install a TempConfigHome, so the transcript and
 * settings files are created under a throwaway folder. Each test then checks the stored JSON files
 * and the events the recording host logged.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "conversation/transcript.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::read_file;
using testing::write_file;
using testing::Harness;
using testing::TempConfigHome;

// Event names in the order they were emitted.
std::vector<std::string> event_names(const platform::FakeHost& host) {
  std::vector<std::string> names;
  for (const auto& e : host.events()) names.push_back(e.name);
  return names;
}

TEST(Transcript, AppendStoresEmitsAndKeepsTheNewest200) {
  TempConfigHome home;
  Harness h;
  // Empty content is a no-op: a null reply, no file written and no event.
  EXPECT_EQ(h.call("transcript_append", json{{"role", "user"}, {"content", ""}}).value, nullptr);
  EXPECT_FALSE(std::filesystem::exists(transcript_path()));
  EXPECT_TRUE(h.host.events().empty());

  for (int i = 0; i < 201; ++i) {
    h.call("transcript_append", json{{"role", i % 2 ? "assistant" : "user"}, {"content", "line " + std::to_string(i)}});
  }
  const json file = read_json(transcript_path(), nullptr);
  ASSERT_EQ(file.size(), 200u);
  EXPECT_EQ(file.front()["content"], "line 1");
  EXPECT_EQ(file.back()["content"], "line 200");
  const auto events = h.host.events();
  // Every append emits, including the one that pushed the oldest entry out. The last event goes to
  // all windows and carries the stored entry, ts included.
  ASSERT_EQ(events.size(), 201u);
  EXPECT_EQ(events.back().target, platform::EventTarget::All);
  EXPECT_EQ(json::parse(events.back().payload), file.back());
  EXPECT_EQ(h.call("transcript_get").value, file);
}

TEST(Transcript, LongContentIsKeptCutAt64KiBOnACharacterBoundary) {
  TempConfigHome home;
  Harness h;
  const std::size_t limit = 65536;
  // In UTF-8.
  const std::string han = "你";  // three bytes
  struct Case {
    std::string content;
    std::string kept;
  };
  // Worked case: limit-1 'a's plus the 3-byte character would end at limit+2, so the character is
  // dropped whole. With limit-3 'a's it ends exactly at the limit and is kept, and only the 'b' is
  // cut. "…" is added only when something was cut, so exactly 65536 bytes stay unmarked.
  const Case cases[] = {
      {std::string(limit, 'a'), std::string(limit, 'a')},
      {std::string(limit + 1, 'a'), std::string(limit, 'a') + "…"},
      // A character that would straddle the limit is left out whole.
      {std::string(limit - 1, 'a') + han, std::string(limit - 1, 'a') + "…"},
      {std::string(limit - 2, 'a') + han + "b", std::string(limit - 2, 'a') + "…"},
      {std::string(limit - 3, 'a') + han + "b", std::string(limit - 3, 'a') + han + "…"},
      {std::string(10 * limit, 'z'), std::string(limit, 'z') + "…"},
  };
  for (const Case& c : cases) {
    h.call("transcript_append", json{{"role", "assistant"}, {"content", c.content}});
    EXPECT_EQ(read_json(transcript_path(), nullptr).back()["content"], c.kept) << c.content.size();
    EXPECT_EQ(json::parse(h.host.events().back().payload)["content"], c.kept) << c.content.size();
  }
}

TEST(Transcript, FileBytesAreSortedIndentedAndUnescaped) {
  TempConfigHome home;
  Harness h;
  h.call("transcript_append", json{{"role", "user"}, {"content", "你好"}});
  const std::string text = read_file(transcript_path());
  const json entry = json::parse(text)[0];
  // Keys in sorted order, two-space indentation, non-ASCII written raw and no trailing newline. ts
  // is read back from the file because it comes from the clock.
  const std::string expected = "[\n  {\n    \"content\": \"你好\",\n    \"role\": \"user\",\n    \"ts\": " +
                               std::to_string(entry["ts"].get<std::uint64_t>()) + "\n  }\n]";
  EXPECT_EQ(text, expected);
}

TEST(Transcript, NonArrayFilesAreKeptButTheEventStillGoes) {
  TempConfigHome home;
  Harness h;
  write_file(transcript_path(), "{\"hand\": \"edited\"}");
  const std::string before = read_file(transcript_path());
  h.call("transcript_append", json{{"role", "user"}, {"content", "hi"}});
  // A file holding an object is neither overwritten nor appended to, yet the append event is still
  // emitted and transcript_get returns the object.
  EXPECT_EQ(read_json(transcript_path(), nullptr), json::parse(before));
  EXPECT_EQ(event_names(h.host), std::vector<std::string>{"transcript:append"});
  EXPECT_EQ(h.call("transcript_get").value, json::parse(before));
  prune_transcript(now_ms());
  // Pruning leaves an object's content alone but rewrites it in the indented format.
  EXPECT_EQ(read_file(transcript_path()), "{\n  \"hand\": \"edited\"\n}");

  // An invalid file becomes one entry at the next append; reset always writes [].
  write_file(transcript_path(), "[{");
  // "[{" does not parse, so the append starts a fresh array holding only the new entry.
  h.call("transcript_append", json{{"role", "user"}, {"content", "again"}});
  EXPECT_EQ(read_json(transcript_path(), nullptr).size(), 1u);
  h.call("transcript_reset");
  EXPECT_EQ(read_file(transcript_path()), "[]");
  EXPECT_EQ(event_names(h.host).back(), "transcript:reset");
}

TEST(Transcript, PruningTable) {
  TempConfigHome home;
  // Times are in milliseconds; a day is 86,400,000 ms.
  const std::uint64_t now = 10'000'000'000;
  const std::uint64_t day = 86'400'000;
  struct Case {
    std::string file;  // empty: no file
    json expect;       // null: the file is left alone
  };
  // No file or unparsable text becomes []. An object is left byte for byte. An entry without ts
  // gets ts = now. Entries whose ts is null, text, negative or written as a float are dropped,
  // even 9999999999.0, as are non-objects. An entry exactly 30 days old is kept, but one a
  // millisecond older is dropped.
  const Case cases[] = {
      {"", json::array()},
      {"not json", json::array()},
      {R"({"a":1})", nullptr},
      {R"([{"role":"user","content":"x"}])", json::parse(R"([{"content":"x","role":"user","ts":10000000000}])")},
      {R"([{"ts":null},{"ts":"1"},{"ts":-1},{"ts":9999999999.0},{"ts":9999999999.5},3,"x",{"ts":9999999999}])",
       json::parse(R"([{"ts":9999999999}])")},
      {"[{\"ts\":" + std::to_string(now - 30 * day - 1) + "},{\"ts\":" + std::to_string(now - 30 * day) + "}]",
       json::parse("[{\"ts\":" + std::to_string(now - 30 * day) + "}]")},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(transcript_path());
    if (!c.file.empty()) write_file(transcript_path(), c.file);
    prune_transcript(now);
    if (c.expect.is_null()) {
      EXPECT_EQ(read_file(transcript_path()), c.file);
    } else {
      EXPECT_EQ(read_json(transcript_path(), nullptr), c.expect) << c.file;
    }
  }

  // More than 200 kept entries are trimmed from the front; a young clock cuts at 0.
  json many = json::array();
  // Timestamps run from now-250 to now-1. Keeping the last 200 leaves the oldest survivor at
  // now-200.
  for (int i = 0; i < 250; ++i) many.push_back(json{{"ts", now - static_cast<std::uint64_t>(250 - i)}});
  save_json(transcript_path(), many);
  prune_transcript(now);
  const json kept = read_json(transcript_path(), nullptr);
  ASSERT_EQ(kept.size(), 200u);
  EXPECT_EQ(kept.front()["ts"], now - 200);
  save_json(transcript_path(), json::parse(R"([{"ts":0}])"));
  // With the clock at 5 ms, the 30-day cutoff would be negative. It stops at 0 instead of
  // wrapping, so a ts of 0 is kept.
  prune_transcript(5);
  EXPECT_EQ(read_json(transcript_path(), nullptr).size(), 1u);
}

TEST(Session, PublishKeepsTheTokenInMemoryAndCopiesServerAndAccount) {
  TempConfigHome home;
  Harness h;
  save_json(settings_path(), json{{"serverUrl", "https://old"}, {"account", "1"}, {"extra", {1, 2}}});
  const json session{{"token", "secret-token"}, {"user", {{"id", 7}}}, {"account", "138"}};
  h.call("publish_session", json{{"session", session}});
  json doc = read_json(settings_path(), nullptr);
  // The session's account is copied into settings, while serverUrl, absent from the session, keeps
  // its old value. Unrelated keys survive and the token is never written to disk.
  EXPECT_EQ(doc, json({{"serverUrl", "https://old"}, {"account", "138"}, {"extra", {1, 2}}}));
  EXPECT_EQ(read_file(settings_path()).find("secret-token"), std::string::npos);
  EXPECT_EQ(h.call("current_session").value, session);
  ASSERT_EQ(h.host.events().size(), 1u);
  EXPECT_EQ(h.host.events()[0].name, "auth:session");
  EXPECT_EQ(json::parse(h.host.events()[0].payload), session);

  // A null serverUrl in the session is copied through as null, not skipped.
  h.call("publish_session", json{{"session", {{"serverUrl", nullptr}}}});
  EXPECT_EQ(read_json(settings_path(), nullptr)["serverUrl"], nullptr);
  // A non-object session is stored and returned as given, and leaves the settings file unchanged.
  h.call("publish_session", json{{"session", "just text"}});
  EXPECT_EQ(h.call("current_session").value, "just text");
  EXPECT_EQ(read_json(settings_path(), nullptr)["account"], "138");
}

TEST(Session, LogoutAndSetServerSignEveryPageOut) {
  TempConfigHome home;
  Harness h;
  EXPECT_EQ(h.call("current_session").value, nullptr);
  h.call("publish_session", json{{"session", {{"token", "t"}, {"serverUrl", "https://a"}}}});
  // Clearing the log means only the three events below are counted: the null from set_server, the
  // publish, and the null from logout.
  h.host.clear_log();
  h.call("set_server", json{{"url", "https://a"}});  // the same address still signs out
  EXPECT_EQ(h.call("current_session").value, nullptr);
  EXPECT_EQ(read_json(settings_path(), nullptr)["serverUrl"], "https://a");
  h.call("publish_session", json{{"session", {{"token", "t"}}}});
  h.call("auth_logout");
  const auto events = h.host.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload, "null");
  EXPECT_EQ(events[2].payload, "null");
  EXPECT_EQ(h.call("current_session").value, nullptr);
}

TEST(Session, RelayAskGoesToThePetOnly) {
  Harness h;
  // Even empty text is relayed. The payload is the JSON string "" and goes to the pet window only.
  EXPECT_EQ(h.call("relay_ask", json{{"text", ""}}).value, nullptr);
  ASSERT_EQ(h.host.events().size(), 1u);
  EXPECT_EQ(h.host.events()[0].name, "chat:ask");
  EXPECT_EQ(h.host.events()[0].target, platform::EventTarget::Pet);
  EXPECT_EQ(h.host.events()[0].payload, "\"\"");
}

}  // namespace
}  // namespace kestrow
