/*
 * Checks the settings document, one JSON file at settings_path() inside a temporary home that
 * TempConfigHome provides for each test. Pet settings sit in its "petConfig" object and the
 * "watches" and "macros" slots sit at the top level. cfg_*, store_*, settings_get, publish_session
 * and set_server all read or change that one file. Writes come out indented by two spaces with
 * keys sorted, and they keep members the program does not know. A file that cannot be read as an
 * object is copied beside it, as .bad, .bad.1 and so on, before it is replaced. Values too large
 * or nested too deep are refused without touching the file. The Harness records the events each
 * change sends, so tests can count them.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::read_file;
using testing::write_file;
using testing::Harness;
using testing::TempConfigHome;

// Reading from a missing file gives an empty object or null, and reading alone never creates the
// file.
TEST(Settings, NoFileReadsAsEmptyAndCreatesNothing) {
  TempConfigHome home;
  Harness h;
  EXPECT_EQ(h.call("cfg_all").value, json::object());
  EXPECT_EQ(h.call("store_get", json{{"key", "watches"}}).value, nullptr);
  EXPECT_EQ(h.call("settings_get").value, json::object());
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

// Each cfg_set both writes petConfig[key] and sends cfg:apply to the pet with the key and value as
// its payload. A null value is stored as null. A call without a value is an error and sends
// nothing.
TEST(Settings, CfgSetWritesTheExactDocumentAndAppliesToThePet) {
  TempConfigHome home;
  Harness h;
  h.call("cfg_set", json{{"key", "body"}, {"value", "fur"}});
  EXPECT_EQ(read_file(settings_path()), "{\n  \"petConfig\": {\n    \"body\": \"fur\"\n  }\n}");
  ASSERT_EQ(h.host.events().size(), 1u);
  EXPECT_EQ(h.host.events()[0].target, platform::EventTarget::Pet);
  EXPECT_EQ(h.host.events()[0].name, "cfg:apply");
  EXPECT_EQ(h.host.events()[0].payload, R"({"key":"body","value":"fur"})");

  h.call("cfg_set", json{{"key", "__play"}, {"value", "wave"}});
  h.call("cfg_set", json{{"key", "radius"}, {"value", nullptr}});
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "fur"}, {"__play", "wave"}, {"radius", nullptr}}));

  // Setting "__home" reaches the pet as an event but leaves the file byte for byte as it was.
  const std::string before = read_file(settings_path());
  h.call("cfg_set", json{{"key", "__home"}, {"value", 1}});
  EXPECT_EQ(read_file(settings_path()), before);
  EXPECT_EQ(h.host.events().back().payload, R"({"key":"__home","value":1})");

  const auto count = h.host.events().size();
  EXPECT_EQ(h.call("cfg_set", json{{"key", "body"}}).kind, Reply::Kind::Error);
  EXPECT_EQ(h.host.events().size(), count);
}

// When petConfig is not an object (here 5), cfg_set leaves it as it is, and cfg_all returns it
// unchanged. The unknown "zeta" member survives rewrites with its keys sorted. publish_session
// writes "account" and "serverUrl" at the top level.
TEST(Settings, OddDocumentsAndUnknownMembers) {
  TempConfigHome home;
  Harness h;
  write_file(settings_path(), R"({"petConfig": 5, "zeta": {"b": 1, "a": 2}})");
  h.call("cfg_set", json{{"key", "body"}, {"value", "drop"}});
  EXPECT_EQ(h.call("cfg_all").value, 5);
  h.call("store_set", json{{"key", "macros"}, {"value", json::parse(R"([{"urls":[],"trigger":"t","apps":[],"briefing":false}])")}});
  EXPECT_EQ(dump_json(h.call("store_get", json{{"key", "macros"}}).value), R"([{"apps":[],"briefing":false,"trigger":"t","urls":[]}])");
  h.call("publish_session", json{{"session", {{"account", "a"}, {"serverUrl", "s"}}}});
  h.call("store_set", json{{"key", "watches"}, {"value", json::array()}});
  EXPECT_EQ(read_file(settings_path()),
            "{\n  \"account\": \"a\",\n  \"macros\": [\n    {\n      \"apps\": [],\n      \"briefing\": false,\n"
            "      \"trigger\": \"t\",\n      \"urls\": []\n    }\n  ],\n  \"petConfig\": 5,\n  \"serverUrl\": \"s\",\n"
            "  \"watches\": [],\n  \"zeta\": {\n    \"a\": 2,\n    \"b\": 1\n  }\n}");

  // A document that is an array is returned whole by settings_get, while cfg_all finds no pet
  // settings in it and gives an empty object.
  write_file(settings_path(), "[1, 2]");
  EXPECT_EQ(h.call("settings_get").value, json({1, 2}));
  EXPECT_EQ(h.call("cfg_all").value, json::object());
}

// A long stored list is parsed once and kept; any change to the file, by the program or by
// hand, is read again.
TEST(Settings, ALargeDocumentIsKeptOnlyUntilTheFileChanges) {
  TempConfigHome home;
  Harness h;
  json watches = json::array();
  for (int i = 0; i < 5000; ++i) watches.push_back({{"id", "w" + std::to_string(i)}, {"target", std::string(60, 'x')}});
  write_file(settings_path(), dump_json(json{{"petConfig", {{"body", "fur"}}}, {"watches", watches}}));
  // The file is made larger than 256 KiB.
  ASSERT_GT(std::filesystem::file_size(settings_path()), 256u * 1024u);
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "fur"}}));
  EXPECT_EQ(h.call("store_get", json{{"key", "watches"}}).value.size(), 5000u);

  // Written by the program: read back as written.
  h.call("cfg_set", json{{"key", "body"}, {"value", "drop"}});
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "drop"}}));
  EXPECT_EQ(json::parse(read_file(settings_path()))["petConfig"], json({{"body", "drop"}}));

  // Rewritten by hand, in place and at the same size, and replaced by another file.
  std::string text = read_file(settings_path());
  const auto at = text.find("\"drop\"");
  ASSERT_NE(at, std::string::npos);
  // "drop" and "nano" are the same length, so the file's size does not change. The reread must
  // therefore notice the change some other way than by size.
  text.replace(at, 6, "\"nano\"");
  { std::ofstream(settings_path(), std::ios::binary | std::ios::trunc) << text; }
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "nano"}}));
  write_file(settings_path(), "{\"petConfig\": {\"body\": \"craft\"}}");
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "craft"}}));
  std::filesystem::remove(settings_path());
  EXPECT_EQ(h.call("settings_get").value, json::object());
}

// Only "watches" and "macros" are slots. Case or space variants and other top-level names get null
// back, store nothing, create no file and send no event. An accepted store_set goes to every
// target (EventTarget::All).
TEST(Settings, OnlyTheTwoSlotsAreStored) {
  TempConfigHome home;
  Harness h;
  for (const char* key : {"Watches", " watches", "petConfig", "serverUrl"}) {
    EXPECT_EQ(h.call("store_set", json{{"key", key}, {"value", {1}}}).value, nullptr);
    EXPECT_EQ(h.call("store_get", json{{"key", key}}).value, nullptr);
  }
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
  EXPECT_TRUE(h.host.events().empty());
  h.call("store_set", json{{"key", "watches"}, {"value", json::array()}});
  ASSERT_EQ(h.host.events().size(), 1u);
  EXPECT_EQ(h.host.events()[0].target, platform::EventTarget::All);
  EXPECT_EQ(h.host.events()[0].payload, R"({"key":"watches","value":[]})");
}

TEST(Settings, AnUnreadableFileIsKeptBesideBeforeItIsReplaced) {
  TempConfigHome home;
  Harness h;
  const std::string bad = settings_path().string() + ".bad";
  // Both texts fail as a settings object: the first is cut off mid-value and the second is an
  // array. After each one, cfg_set starts a fresh document holding only the new value.
  const std::string broken[] = {"{\"petConfig\": {\"body\": ", "[\"an\", \"array\"]"};
  for (const std::string& text : broken) {
    write_file(settings_path(), text);
    h.call("cfg_set", json{{"key", "body"}, {"value", "nano"}});
    EXPECT_EQ(h.call("settings_get").value, json({{"petConfig", {{"body", "nano"}}}}));
  }
  // The second incident does not overwrite the first copy.
  EXPECT_EQ(read_file(bad), broken[0]);
  EXPECT_EQ(read_file(bad + ".1"), broken[1]);
  // A readable object is never copied.
  h.call("set_server", json{{"url", ""}});
  EXPECT_FALSE(std::filesystem::exists(bad + ".2"));
}

TEST(Settings, AFileNestedTooDeepIsUnreadableAndKeptBeside) {
  TempConfigHome home;
  Harness h;
  // 100000 levels of nesting are too deep to read. The file then behaves as unreadable: it reads
  // as empty and is copied to .bad on the next write.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  write_file(settings_path(), deep);
  EXPECT_EQ(h.call("cfg_all").value, json::object());
  EXPECT_EQ(h.call("settings_get").value, json::object());
  EXPECT_EQ(h.call("store_get", json{{"key", "macros"}}).value, nullptr);
  h.call("cfg_set", json{{"key", "body"}, {"value", "fur"}});
  EXPECT_EQ(read_file(settings_path().string() + ".bad"), deep);
  EXPECT_EQ(h.call("cfg_all").value, json({{"body", "fur"}}));
}

// A JSON string value whose text (quotes included) is `bytes` long.
json text_of_size(std::size_t bytes) { return std::string(bytes - 2, 'x'); }

// Wraps 1 in depth arrays: nested_value(2) is [[1]].
json nested_value(int depth) {
  json v = 1;
  for (int i = 0; i < depth; ++i) v = json::array({std::move(v)});
  return v;
}

// The value text limit is 1 MiB. A 1048576-byte value is refused and one byte less is stored. A
// pet setting sits two levels down (document, petConfig, body) and a slot one level down, so the
// deepest value accepted is 510 arrays for cfg_set and 511 for store_set. One more level is
// refused. A refusal carries the too_big or too_deep message, leaves the file's bytes unchanged
// and sends no event.
TEST(Settings, ValuesThatWouldNotBeKeptSafelyAreRefusedAndChangeNothing) {
  TempConfigHome home;
  Harness h;
  h.call("cfg_set", json{{"key", "body"}, {"value", "fur"}});
  h.call("store_set", json{{"key", "macros"}, {"value", json::array()}});
  const std::string too_big = "值太大，没有保存（上限 1 MiB）";
  const std::string too_deep = "值嵌套太深，没有保存";
  struct Case {
    const char* command;
    json value;
    std::string error;  // empty: stored
  };
  // settings.json holds a pet setting two levels down and a slot one level down, and
  // must still read back within the nesting limit.
  const Case cases[] = {
      {"cfg_set", text_of_size(1048576), too_big},
      {"store_set", text_of_size(1048576), too_big},
      {"cfg_set", nested_value(511), too_deep},
      {"store_set", nested_value(512), too_deep},
      {"cfg_set", text_of_size(1048575), ""},
      {"store_set", text_of_size(1048575), ""},
      {"cfg_set", nested_value(510), ""},
      {"store_set", nested_value(511), ""},
  };
  for (const Case& c : cases) {
    const std::string key = std::string(c.command) == "cfg_set" ? "body" : "macros";
    const std::string before = read_file(settings_path());
    const auto events = h.host.events().size();
    Reply r = h.call(c.command, json{{"key", key}, {"value", c.value}});
    if (c.error.empty()) {
      EXPECT_EQ(r.kind, Reply::Kind::Value) << c.command << " " << r.error;
      // The value is read back from the file itself, so the test proves it survives a real reread.
      const json doc = read_json(settings_path(), nullptr);
      EXPECT_EQ(key == "body" ? doc["petConfig"]["body"] : doc["macros"], c.value) << c.command;
    } else {
      EXPECT_EQ(r.error, c.error) << c.command;
      EXPECT_EQ(read_file(settings_path()), before) << c.command;
      EXPECT_EQ(h.host.events().size(), events) << c.command;
    }
  }
}

TEST(Settings, AFileThatCannotBeKeptIsNotReplaced) {
  TempConfigHome home;
  Harness h;
  write_file(settings_path(), "not json");
  // Every name a copy could take is taken by a folder: the copy fails, the file stays.
  std::filesystem::create_directory(settings_path().string() + ".bad");
  // .bad and .bad.1 to .bad.99 are all created as folders, so this test has every copy name it
  // makes already taken.
  for (int i = 1; i < 100; ++i) std::filesystem::create_directory(settings_path().string() + ".bad." + std::to_string(i));
  h.call("cfg_set", json{{"key", "body"}, {"value", "nano"}});
  EXPECT_EQ(read_file(settings_path()), "not json");
  EXPECT_EQ(h.host.events().size(), 1u);  // the change is still applied live
}

}  // namespace
}  // namespace kestrow
