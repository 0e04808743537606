/*
 * Exercises the shell's command dispatcher end to end through a test `Harness`, and directly
 * through `CommandTable`, `decode_args` and `Dispatcher`. Calls go in by name with a JSON payload,
 * or as raw page text through `page_call`. They come back as a `Reply` that is either a value or
 * an error string, and the tests pin those strings exactly. Argument decoding is checked for key
 * order, types, nesting depth and per-command size ceilings. Side effects on the fake host are
 * read back from its call log, its windows and captured stderr. Sync commands are answered inside
 * the dispatch call, and async ones only once the host is pumped.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/startup.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::Harness;
using testing::ScopedEnv;

// Names are matched byte for byte, so a different case, a trailing space or the empty name all
// miss, and the message echoes the name exactly as it was sent.
TEST(Dispatch, UnknownNamesAreNotFoundWithTheNameAsSent) {
  Harness h;
  // The `std::string` loop variable turns each literal into a string, so `"Command " + name` is
  // string concatenation rather than pointer arithmetic.
  for (const std::string name : {"Trace", "trace ", "", "no_such_command"}) {
    Reply r = h.call(name);
    EXPECT_EQ(r.kind, Reply::Kind::Error) << name;
    EXPECT_EQ(r.error, "Command " + name + " not found");
  }
}

// Every argument error has the shape "invalid args `KEY` for command `CMD`: INNER", where INNER is
// either a missing-key text or a type text naming the offending JSON value.
TEST(Dispatch, ArgumentErrorsCarryKeyCommandAndInnerText) {
  Harness h;
  struct Case {
    std::string command;
    std::optional<json> payload;
    std::string error;
  };
  // An array payload is read as having no keys. Key lookup is case-sensitive, so `MSG` does not
  // satisfy `msg`. A `std::nullopt` payload stands for a bytes payload, which gets its own inner
  // text.
  const Case cases[] = {
      {"trace", json::object(), "invalid args `msg` for command `trace`: command trace missing required key msg"},
      {"trace", json::array(), "invalid args `msg` for command `trace`: command trace missing required key msg"},
      {"trace", json{{"msg", 5}}, "invalid args `msg` for command `trace`: invalid type: integer `5`, expected a string"},
      {"trace", json{{"msg", nullptr}}, "invalid args `msg` for command `trace`: invalid type: null, expected a string"},
      {"trace", json{{"MSG", "x"}}, "invalid args `msg` for command `trace`: command trace missing required key msg"},
      {"trace", std::nullopt,
       "invalid args `msg` for command `trace`: command trace expected a value for key msg but the IPC call used a "
       "bytes payload"},
      {"open_window", json{{"label", 3}},
       "invalid args `label` for command `open_window`: invalid type: integer `3`, expected a string"},
      {"open_external", json{{"url", true}},
       "invalid args `url` for command `open_external`: invalid type: boolean `true`, expected a string"},
  };
  for (const Case& c : cases) {
    Reply r = h.call(c.command, c.payload);
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.error;
    EXPECT_EQ(r.error, c.error);
  }
}

// A call as the host hands it over: name and argument text with every byte.
Reply page_call(Harness& h, std::string command, std::string args, bool host_found_it_too_long = false) {
  // Filled by the completion callback with the success flag and the answer text, and left empty if
  // no answer arrives before the pump gives up.
  std::optional<std::pair<bool, std::string>> answer;
  // Looked up before `command` is moved into the call below, since the name is empty afterwards.
  const std::size_t ceiling = h.dispatcher.table().args_ceiling(command);
  platform::PageCall call{std::move(command), std::move(args),
                          [&](bool ok, const std::string& text) { answer.emplace(ok, text); }};
  // Mimics a host that measured the text itself and dropped it: no argument text is left, only the
  // over-ceiling flag, so the dispatcher must answer without reading anything.
  if (host_found_it_too_long) {
    call.args_json.reset();
    call.args_over_ceiling = true;
  }
  h.dispatcher.dispatch_or_reject(invocation_from(std::move(call), ceiling));
  // The answer may come from a worker task, so the host's main queue is pumped for up to 10 s
  // until the callback has run.
  h.host.pump_until([&] { return answer.has_value(); }, std::chrono::seconds(10));
  if (!answer) return Reply::fail("<no answer>");
  // A successful answer is JSON text and is parsed back into a value, while a failure keeps the
  // raw error text.
  return answer->first ? Reply::ok(json::parse(answer->second)) : Reply::fail(answer->second);
}

TEST(Dispatch, PageCallsAreReadWithEveryByteAndBoundedNesting) {
  Harness h;
  using namespace std::string_literals;
  // This is 100000 levels, far past the limit; it checks that the reader stops early instead of
  // recursing through all of it.
  const std::string deep_value = std::string(100000, '[') + std::string(100000, ']');
  const std::string too_deep = "invalid args for command `cfg_set`: nested more than 512 levels deep";
  struct Case {
    std::string command, args;
    std::optional<json> value;  // none: rejected with `error`
    std::string error;
  };
  // The argument object counts as one level. With 511 brackets inside, the total is 512 and the
  // text parses, so `cfg_set` then refuses it with its own message. With 512 brackets the total is
  // 513, and the generic too-deep error comes first. `store_set` accepts the 511-bracket value and
  // answers null.
  const Case cases[] = {
      // A NUL in the name is part of the name.
      {"app_version\0zzz"s, "{}", std::nullopt, "Command app_version\0zzz not found"s},
      {"app_version", "{}", json{{"build", "12:33"}, {"version", "0.1.3"}}, ""},
      // A NUL after the argument object is trailing text: the arguments do not parse.
      {"trace", "{\"msg\":\"x\"}\0zzz"s, std::nullopt,
       "invalid args `msg` for command `trace`: command trace missing required key msg"},
      {"trace", "{\"msg\":\"x\\u0000y\"}", json(nullptr), ""},
      // Nesting: the argument object itself is the first level.
      {"cfg_set", "{\"key\":\"k\",\"value\":" + deep_value + "}", std::nullopt, too_deep},
      {"cfg_set", "{\"key\":\"k\",\"value\":" + std::string(511, '[') + std::string(511, ']') + "}", std::nullopt,
       "值嵌套太深，没有保存"},
      {"cfg_set", "{\"key\":\"k\",\"value\":" + std::string(512, '[') + std::string(512, ']') + "}", std::nullopt,
       too_deep},
      {"store_set", "{\"key\":\"watches\",\"value\":" + std::string(511, '[') + std::string(511, ']') + "}",
       json(nullptr), ""},
  };
  // Gives the storing commands a throwaway config home, so the cases never touch real settings.
  testing::TempConfigHome home;
  for (const Case& c : cases) {
    Reply r = page_call(h, c.command, c.args);
    if (c.value) {
      EXPECT_EQ(r.kind, Reply::Kind::Value) << c.command << " " << r.error;
      EXPECT_EQ(r.value, *c.value) << c.command;
    } else {
      EXPECT_EQ(r.error, c.error) << c.command << " " << c.args.substr(0, 40);
    }
  }
}

// Text longer than the command's ceiling is refused before parsing, and each storing command
// answers with its own size message. `app_version` has no such message, so it gets the generic one
// naming the 8388608-byte ceiling.
TEST(Dispatch, ArgumentTextOverTheCommandsCeilingIsRefusedUnread) {
  Harness h;
  testing::TempConfigHome home;
  // Garbage past the ceiling: were the text read, the answer would be a missing key.
  const auto over = [](std::size_t bytes) { return "{\"key\":\"k\",\"value\":\"" + std::string(bytes, 'x'); };
  struct Case {
    std::string command;
    std::string args;
    std::string error;
    bool host_found_it_too_long = false;
  };
  // `2u << 20` is 2 MiB, over the 1 MiB-based ceiling of `cfg_set`/`store_set`. `32u << 20` is 32
  // MiB, over the `local_save_bytes` ceiling. The empty-text cases with the flag set must give the
  // same messages as the long ones.
  const Case cases[] = {
      {"cfg_set", over(2u << 20), "值太大，没有保存（上限 1 MiB）"},
      {"store_set", over(2u << 20), "值太大，没有保存（上限 1 MiB）"},
      {"cfg_set", "", "值太大，没有保存（上限 1 MiB）", true},
      {"local_save_bytes", over(32u << 20), "文件超过 20MB，拒绝写入"},
      {"local_save_bytes", "", "文件超过 20MB，拒绝写入", true},
      {"app_version", over(8u << 20),
       "invalid args for command `app_version`: the argument text is longer than 8388608 bytes"},
  };
  for (const Case& c : cases) EXPECT_EQ(page_call(h, c.command, c.args, c.host_found_it_too_long).error, c.error) << c.command;

  // Below the ceiling the value is read and judged by the command's own limit.
  const std::string big_value = "{\"key\":\"k\",\"value\":\"" + std::string(1u << 20, 'x') + "\"}";
  EXPECT_EQ(page_call(h, "cfg_set", big_value).error, "值太大，没有保存（上限 1 MiB）");
  const std::string fits = "{\"key\":\"k\",\"value\":\"" + std::string((1u << 20) - 100, 'x') + "\"}";
  EXPECT_EQ(page_call(h, "cfg_set", fits).kind, Reply::Kind::Value);
  // The ceiling leaves room for a whole 20 MiB file in base64 with line breaks.
  EXPECT_GT(h.dispatcher.table().args_ceiling("local_save_bytes"), std::size_t{20} * 1048576 / 57 * 78);
}

// Builds a one-row table without a host, to test `decode_args` on its own: keys are checked in
// declared order and the first failure is reported.
TEST(Dispatch, ArgumentsAreDecodedInDeclaredOrderAndTypesChecked) {
  CommandTable table;
  table.add({"probe",
             CommandKind::Sync,
             {{"path", ArgType::Text}, {"offset", ArgType::U64}, {"parent", ArgType::OptU32}},
             [](CommandContext&, const Args& a) {
               return Reply::ok(json{{"offset", a.u64("offset")}, {"parent", a.opt_u32("parent") ? json(*a.opt_u32("parent")) : json()}});
             }});
  const CommandRow& row = *table.find("probe");
  struct Case {
    json payload;
    std::string error;  // empty: decodes
  };
  // `path` is reported missing even when `offset` is also bad, because `path` is declared first.
  // Negative, fractional and string values are refused for `U64`. 4294967296 is 2^32, one past the
  // largest `u32`. The full `u64` maximum, a null optional and unknown extra keys are all
  // accepted.
  const Case cases[] = {
      {json::object(), "invalid args `path` for command `probe`: command probe missing required key path"},
      {json{{"offset", -1}}, "invalid args `path` for command `probe`: command probe missing required key path"},
      {json{{"path", "p"}, {"offset", -1}}, "invalid args `offset` for command `probe`: invalid value: integer `-1`, expected u64"},
      {json{{"path", "p"}, {"offset", 1.5}},
       "invalid args `offset` for command `probe`: invalid type: floating point `1.5`, expected u64"},
      {json{{"path", "p"}, {"offset", "1"}}, "invalid args `offset` for command `probe`: invalid type: string \"1\", expected u64"},
      {json{{"path", "p"}, {"offset", 1}, {"parent", 4294967296ull}},
       "invalid args `parent` for command `probe`: invalid value: integer `4294967296`, expected u32"},
      {json{{"path", "p"}, {"offset", 18446744073709551615ull}}, ""},
      {json{{"path", "p"}, {"offset", 0}, {"parent", nullptr}}, ""},
      {json{{"path", "p"}, {"offset", 0}, {"parent", 4294967295u}, {"extra", 1}}, ""},
  };
  for (const Case& c : cases) {
    auto decoded = decode_args(row, c.payload);
    if (c.error.empty()) {
      EXPECT_TRUE(std::holds_alternative<Args>(decoded)) << c.payload.dump();
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.payload.dump();
      EXPECT_EQ(std::get<std::string>(decoded), c.error);
    }
  }
}

// The payload is ignored entirely, even when it is null. The expected text is the exact serialised
// bytes, with "build" before "version".
TEST(Dispatch, AppVersionAnswersBuildAndVersionWhateverThePayload) {
  Harness h;
  for (const json& payload : {json::object(), json{{"x", 1}}, json(nullptr)}) {
    Reply r = h.call("app_version", payload);
    ASSERT_EQ(r.kind, Reply::Kind::Value);
    EXPECT_EQ(dump_json(r.value), R"({"build":"12:33","version":"0.1.3"})");
  }
}

TEST(Dispatch, TraceWritesOnlyWhileDebugIsSet) {
  Harness h;
  {
    // `nullptr` unsets the variable for the scope, and the previous value comes back when `off` is
    // destroyed.
    ScopedEnv off("KESTROW_DEBUG", nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h.call("trace", json{{"msg", "x"}}).value, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
  {
    ScopedEnv empty("KESTROW_DEBUG", "");  // the empty value counts as set
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(h.call("trace", json{{"msg", "x \"y\"\n中"}}).kind, Reply::Kind::Value);
    // The message is written raw after a "[page] " prefix and ends with a newline; quotes and the
    // embedded newline are not escaped.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[page] x \"y\"\n中\n");
  }
  {
    ScopedEnv bad("KESTROW_DEBUG", "\xff");  // not valid Unicode: not set
    ::testing::internal::CaptureStderr();
    h.call("trace", json{{"msg", "x"}});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

TEST(Dispatch, OpenExternalHandsOnlyWebAddressesToTheDefaultHandler) {
  struct Case {
    std::string url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.com/a b", true}, {"http://x", true},        {"https://", true},
      {"ftp://example.com", false},      {"mailto:a@b.c", false},   {"file:///etc/passwd", false},
      {"HTTPS://example.com", false},    {"https:/example.com", false}, {" https://example.com", false},
      {"http:/", false},                 {"", false},
  };
  for (const Case& c : cases) {
    // A fresh harness per case keeps the host's call log limited to that one URL.
    Harness h;
    Reply r = h.call("open_external", json{{"url", c.url}});
    EXPECT_EQ(r.kind, Reply::Kind::Value);
    EXPECT_EQ(r.value, nullptr);
    const auto calls = h.host.calls();
    const bool opened = std::find(calls.begin(), calls.end(), "open_uri " + c.url) != calls.end();
    EXPECT_EQ(opened, c.opened) << c.url;
  }
}

TEST(Dispatch, PetHideFocusAndQuit) {
  Harness h;
  // Hiding twice is answered the same both times and leaves the window hidden.
  EXPECT_EQ(h.call("pet_hide").value, nullptr);
  EXPECT_EQ(h.call("pet_hide").value, nullptr);
  EXPECT_FALSE(h.host.window("pet")->visible);
  EXPECT_EQ(h.call("pet_focus").value, nullptr);
  EXPECT_TRUE(h.host.window("pet")->focused);
  EXPECT_EQ(h.call("quit_app").value, nullptr);
  EXPECT_EQ(h.host.exit_code, 0);
}

TEST(Dispatch, OpenWindowRunsAfterTheAnswerOnTheMainQueue) {
  Harness h;
  // A zero wait returns the answer at once, before the window exists; the window is made later,
  // when the main queue is pumped.
  Reply r = h.call("open_window", json{{"label", "settings"}}, std::chrono::milliseconds(0));
  EXPECT_EQ(r.value, nullptr);
  ASSERT_TRUE(h.host.pump_until([&] { return h.host.has_window("settings"); }, std::chrono::seconds(5)));
  const auto* w = h.host.window("settings");
  EXPECT_EQ(w->spec.title, "豆团设置");
  EXPECT_EQ(w->spec.width, 580);
  EXPECT_EQ(w->spec.min_size, std::make_pair(560.0, 420.0));
  EXPECT_TRUE(w->spec.hide_on_close);

  // A second opening finds the window and shows it; an unknown label does nothing.
  h.host.window("settings")->visible = false;
  h.call("open_window", json{{"label", "settings"}});
  h.call("open_window", json{{"label", "nowhere"}});
  ASSERT_TRUE(h.host.pump_until([&] { return h.host.window("settings")->visible; }, std::chrono::seconds(5)));
  // Pumps 100 ms with no stop condition, giving any queued work for the unknown label time to run
  // before its absence is checked.
  h.host.pump_until([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_FALSE(h.host.has_window("nowhere"));
  const auto calls = h.host.calls();
  // The second opening must reuse the hidden window rather than create another one, so "create
  // settings" appears in the log exactly once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create settings"), 1);
}

TEST(Dispatch, SyncCommandIsAnsweredWhileSlowAsyncOneRuns) {
  platform::FakeHost host;
  AppState state;
  AppContext app = build_app_context(EmbeddedAssets{});
  // Atomic because it is written on the test thread and polled by the async task on another
  // thread.
  std::atomic<bool> release{false};
  CommandTable table;
  add_shell_commands(table);
  table.add({"slow", CommandKind::Async, {}, [&](CommandContext&, const Args&) {
               while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
               return Reply::ok("done");
             }});
  Dispatcher d(std::move(table), CommandContext{host, state, app});

  std::optional<Reply> slow;
  std::optional<Reply> quick;
  // `command_dispatch` reports acceptance. The async command is only queued, so `slow` stays empty
  // until the host is pumped.
  EXPECT_TRUE(d.command_dispatch({"slow", json::object(), [&](Reply r) { slow = r; }}));
  EXPECT_TRUE(d.command_dispatch({"app_version", json::object(), [&](Reply r) { quick = r; }}));
  // A sync command's callback runs inside `command_dispatch` itself, even while the async task is
  // still spinning on `release`.
  ASSERT_TRUE(quick.has_value());  // answered in place, before the slow one ends
  EXPECT_FALSE(slow.has_value());
  release = true;
  ASSERT_TRUE(host.pump_until([&] { return slow.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(slow->value, "done");
}

// For async commands, decoding happens inside the queued task, so even an argument error arrives
// only after pumping and not in place.
TEST(Dispatch, AsyncArgumentErrorsAreAnsweredByTheTask) {
  platform::FakeHost host;
  AppState state;
  AppContext app = build_app_context(EmbeddedAssets{});
  CommandTable table;
  table.add({"needs", CommandKind::Async, {{"query", ArgType::Text}}, [](CommandContext&, const Args&) { return Reply::ok(); }});
  Dispatcher d(std::move(table), CommandContext{host, state, app});
  std::optional<Reply> answer;
  d.command_dispatch({"needs", json::object(), [&](Reply r) { answer = r; }});
  ASSERT_TRUE(host.pump_until([&] { return answer.has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(answer->error, "invalid args `query` for command `needs`: command needs missing required key query");
}

}  // namespace
}  // namespace kestrow
