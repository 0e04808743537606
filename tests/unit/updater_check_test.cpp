/*
 * Tests the update_check command through UpdaterHarness: each test gives the fake server its
 * routes, calls the command, then checks the reply, the host's event log, the pending_update slot
 * and the server's request log. A newer release fills the slot and sends update:available to the
 * Pet target. Having no update, or any failure, leaves the slot and events untouched. The
 * endpoint, redirect, certificate and version-comparison rules are checked case by case, and the
 * last test runs the scheduled task, whose failures go to standard error.
 */
#include <gtest/gtest.h>

#include "support/update_server.hpp"
#include "updater/manifest.hpp"
#include "updater/updater.hpp"

namespace kestrow {
namespace {

using testing::ScopedEnv;
using testing::UpdaterHarness;

// Passed through unchanged; the tests only need it present and compare it back, since a missing
// signature is its own error.
const std::string kSig = "c2lnbmF0dXJl";

// Wraps a manifest as a route whose body is its serialized text, so the server answers with that
// JSON string.
json manifest_body(const json& manifest) { return json{{"body", manifest.dump()}}; }

// A pending record recognised by version "0.1.9"; tests preset it to prove that a failed or empty
// check leaves the slot as it was.
PendingUpdate earlier_update() { return PendingUpdate{"0.1.9", "0.1.3", "old notes", "", "https://x.invalid/p", "s"}; }

class UpdateCheck : public ::testing::Test {
 protected:
  UpdaterHarness h;
  // Unsets the override for every test, so only tests that set KESTROW_UPDATE_URL themselves reach
  // another endpoint.
  ScopedEnv no_override{"KESTROW_UPDATE_URL", nullptr};
};

TEST_F(UpdateCheck, NoContentAnswersNullWithoutEventAndKeepsTheSlot) {
  h.state.pending_update.set(earlier_update());
  // A 204 answer means no release: the reply is a value with a null version, not an error.
  h.server.routes({{"/latest.json", {{"status", 204}}}});
  Reply r = h.call("update_check");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value.dump(), R"({"version":null})");
  EXPECT_TRUE(h.host.events().empty());
  EXPECT_EQ(h.state.pending_update.copy()->version, "0.1.9");
  ASSERT_EQ(h.server.requests().size(), 1u);
  // Exactly one GET was made, and it asked for JSON.
  EXPECT_EQ(h.server.requests()[0], "GET /latest.json application/json");
}

TEST_F(UpdateCheck, NewerReleaseWithoutNotesIsRememberedAndAnnouncedOnce) {
  h.server.routes({{"/latest.json", manifest_body({{"version", "0.2.0"},
                                                   {"pub_date", "2026-01-02T03:04:05Z"},
                                                   {"platforms",
                                                    {{platform_keys().back(),
                                                      {{"url", "https://127.0.0.1/p.bin"}, {"signature", kSig}}}}}})}});
  Reply r = h.call("update_check");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  // "current" is the running version and absent notes become ""; the reply and the event payload
  // are the same text.
  const std::string info = R"({"current":"0.1.3","notes":"","version":"0.2.0"})";
  EXPECT_EQ(r.value.dump(), info);
  auto events = h.host.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "update:available");
  EXPECT_EQ(events[0].target, platform::EventTarget::Pet);
  EXPECT_EQ(events[0].payload, info);
  auto pending = h.state.pending_update.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->version, "0.2.0");
  EXPECT_EQ(pending->current, "0.1.3");
  EXPECT_EQ(pending->date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(pending->url, "https://127.0.0.1/p.bin");
  EXPECT_EQ(pending->signature, kSig);

  // The same release found again is announced again and stays one record.
  ASSERT_EQ(h.call("update_check").kind, Reply::Kind::Value);
  // The log was not cleared between the two calls, so the count covers both announcements.
  EXPECT_EQ(h.events_named("update:available").size(), 2u);
  EXPECT_EQ(h.state.pending_update.copy()->version, "0.2.0");
}

TEST_F(UpdateCheck, OnlyANewerVersionIsAnUpdate) {
  struct Case {
    std::string version;
    bool newer;
  };
  // Equal and lower versions are not updates, and neither is a prerelease of 0.1.3, which ranks
  // below it. Build metadata is ignored, so "0.1.3+build.7" equals the current version. Components
  // compare as numbers, so 0.1.10 beats 0.1.3 although "10" < "3" as text.
  const Case cases[] = {{"0.1.3", false},  {"0.1.2", false},      {"0.0.9", false}, {"0.1.3-rc.1", false},
                        {"0.1.3+build.7", false}, {"0.1.4-beta", true}, {"0.1.10", true}, {"1.0.0", true}};
  for (const auto& c : cases) {
    // Slot and log are reset on every pass so each case's event count and slot state stand alone.
    h.state.pending_update.set(std::nullopt);
    h.host.clear_log();
    // Top-level url and signature, with notes.
    h.server.routes({{"/latest.json",
                      manifest_body({{"version", c.version}, {"notes", "n"}, {"url", "https://h/p"}, {"signature", kSig}})}});
    Reply r = h.call("update_check");
    ASSERT_EQ(r.kind, Reply::Kind::Value) << c.version << ": " << r.error;
    if (c.newer) {
      EXPECT_EQ(r.value, (json{{"current", "0.1.3"}, {"notes", "n"}, {"version", c.version}})) << c.version;
      EXPECT_EQ(h.host.events().size(), 1u) << c.version;
      EXPECT_TRUE(h.state.pending_update.copy()) << c.version;
    } else {
      EXPECT_EQ(r.value.dump(), R"({"version":null})") << c.version;
      EXPECT_TRUE(h.host.events().empty()) << c.version;
      EXPECT_FALSE(h.state.pending_update.copy()) << c.version;
    }
  }
}

TEST_F(UpdateCheck, PlatformKeysAreTriedInOrder) {
  const auto keys = platform_keys();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].substr(0, 6), "linux-");
  // keys[0] is keys[1] plus "-bin". The manifest lists keys[1] first, yet the first key's URL
  // wins, so platform_keys order decides and the foreign windows entry is ignored.
  EXPECT_EQ(keys[0], keys[1] + "-bin");
  h.server.routes({{"/latest.json", manifest_body({{"version", "0.2.0"},
                                                   {"platforms",
                                                    {{keys[1], {{"url", "https://h/second"}, {"signature", kSig}}},
                                                     {keys[0], {{"url", "https://h/first"}, {"signature", kSig}}},
                                                     {"windows-x86_64", {{"url", "https://h/w"}, {"signature", kSig}}}}}})}});
  ASSERT_EQ(h.call("update_check").kind, Reply::Kind::Value);
  EXPECT_EQ(h.state.pending_update.copy()->url, "https://h/first");
}

TEST_F(UpdateCheck, FailuresAnswerTheirTextsAndLeaveEverythingAsItWas) {
  const auto keys = platform_keys();
  // The message lists both keys in the order they are tried.
  const std::string none_found = "None of the fallback platforms `[\"" + keys[0] + "\", \"" + keys[1] +
                                 "\"]` were found in the response `platforms` object";
  struct Case {
    const char* name;
    json route;
    std::string error;
  };
  const Case cases[] = {
      {"404", {{"status", 404}}, "Could not fetch a valid release JSON from the remote"},
      {"500", {{"status", 500}, {"body", "{}"}}, "Could not fetch a valid release JSON from the remote"},
      {"not json", {{"body", "<html>hello</html>"}}, "Could not fetch a valid release JSON from the remote"},
      {"nested too deep", {{"body", std::string(100000, '[') + std::string(100000, ']')}},
       "Could not fetch a valid release JSON from the remote"},
      {"no platform",
       manifest_body({{"version", "0.2.0"},
                      {"platforms", {{"windows-x86_64-nsis", {{"url", "https://h/p"}, {"signature", kSig}}}}}}),
       none_found},
      {"no url", manifest_body({{"version", "0.2.0"}, {"platforms", {{keys[1], {{"signature", kSig}}}}}}),
       "the `url` field was not set on the updater response"},
      {"no top-level url", manifest_body({{"version", "0.2.0"}, {"signature", kSig}}),
       "the `url` field was not set on the updater response"},
      {"no signature", manifest_body({{"version", "0.2.0"}, {"platforms", {{keys[1], {{"url", "https://h/p"}}}}}}),
       "the `signature` field was not set on the updater response"},
      {"bad version", manifest_body({{"version", "two"}, {"url", "https://h/p"}, {"signature", kSig}}),
       "the `version` field of the updater response is not a semantic version: two"},
      {"plain package address", manifest_body({{"version", "0.2.0"}, {"url", "http://h/p"}, {"signature", kSig}}),
       "The update package must be fetched over a secure protocol like `https`: http://h/p"},
  };
  // A failure after a success keeps the earlier release installable.
  h.state.pending_update.set(earlier_update());
  // The slot is set once before the loop, so every case must still leave version 0.1.9 behind it.
  for (const auto& c : cases) {
    h.server.routes({{"/latest.json", c.route}});
    Reply r = h.call("update_check");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_EQ(h.state.pending_update.copy()->version, "0.1.9") << c.name;
  }
  // Across all ten failures not one event was sent.
  EXPECT_TRUE(h.host.events().empty());
}

// Whoever sits on a plain hop would choose the version and the notes the user is offered.
TEST_F(UpdateCheck, RedirectsToPlainHttpAreRefused) {
  h.state.pending_update.set(earlier_update());
  // A plain-http address on the same server, the target of the redirect below.
  const std::string plain = h.server.plain_url("/m");
  h.server.routes({{"/latest.json", {{"status", 302}, {"location", plain}}},
                   {"/m", manifest_body({{"version", "1.0.0-rc"},
                                         {"notes", "VIA PLAIN HTTP"},
                                         {"url", "https://h/p"},
                                         {"signature", kSig}})}});
  Reply r = h.call("update_check");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  // The error names the original URL and the refused target.
  EXPECT_EQ(r.error, "error sending request for url (" + h.server.url("/latest.json") + "): refused " + plain +
                         ": updates are only fetched over https");
  EXPECT_TRUE(h.host.events().empty());
  EXPECT_EQ(h.state.pending_update.copy()->version, "0.1.9");
  // Only the first request was logged, so /m was never fetched: the redirect is refused before it
  // is followed.
  EXPECT_EQ(h.server.requests(), std::vector<std::string>{"GET /latest.json application/json"});
}

TEST_F(UpdateCheck, UpdateUrlOverridesTheConfiguredEndpoint) {
  h.server.routes({{"/other.json", manifest_body({{"version", "0.3.0"}, {"url", "https://h/p"}, {"signature", kSig}})}});
  const std::string override_url = h.server.url("/other.json");
  // This ScopedEnv overrides the fixture's unset for this test only; the request goes to
  // /other.json instead of /latest.json.
  ScopedEnv env("KESTROW_UPDATE_URL", override_url.c_str());
  Reply r = h.call("update_check");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  EXPECT_EQ(r.value["version"], "0.3.0");
  ASSERT_EQ(h.server.requests().size(), 1u);
  EXPECT_EQ(h.server.requests()[0], "GET /other.json application/json");
}

TEST_F(UpdateCheck, BadUpdateUrlsFailBeforeAnyRequest) {
  // The http and file schemes fail the secure-protocol rule; an empty or relative value fails URL
  // parsing with the env name in the message.
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:9/latest.json", "The configured updater endpoint must use a secure protocol like `https`."},
      {"file:///etc/passwd", "The configured updater endpoint must use a secure protocol like `https`."},
      {"", "bad KESTROW_UPDATE_URL: relative URL without a base"},
      {"updates/latest.json", "bad KESTROW_UPDATE_URL: relative URL without a base"},
  };
  for (const auto& [value, error] : cases) {
    ScopedEnv env("KESTROW_UPDATE_URL", value);
    Reply r = h.call("update_check");
    EXPECT_EQ(r.kind, Reply::Kind::Error) << value;
    EXPECT_EQ(r.error, error) << value;
  }
  // None of the four bad values led to a request.
  EXPECT_TRUE(h.server.requests().empty());
}

TEST_F(UpdateCheck, EndpointPlaceholdersAreFilled) {
  // {{target}}, {{arch}} and {{bundle_type}} are filled, and so is the percent-encoded
  // {{current_version}}, which becomes 0.1.3.
  h.app.updater.endpoints = {h.server.url("/u/{{target}}/{{arch}}/%7B%7Bcurrent_version%7D%7D?b={{bundle_type}}")};
  // With no routes the answer is an error, which is ignored here; only the logged request path
  // matters.
  h.server.routes(json::object());
  h.call("update_check");
  ASSERT_EQ(h.server.requests().size(), 1u);
  const std::string arch = platform_keys().back().substr(6);
  EXPECT_EQ(h.server.requests()[0], "GET /u/linux/" + arch + "/0.1.3?b=bin application/json");
}

TEST_F(UpdateCheck, TransferErrorsAndUntrustedCertificatesFail) {
  // Without the test CA the server's own certificate is refused: verification is on.
  h.options.http.ca_file.clear();
  // Rebuilding after clearing ca_file gives a client without the test CA, so the server's
  // certificate is refused.
  h.rebuild();
  h.server.routes({{"/latest.json", {{"status", 204}}}});
  Reply r = h.call("update_check");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (" + h.server.url("/latest.json") + "): ")) << r.error;

  // An endpoint whose connection fails yields the same message prefix carrying that URL.
  h.app.updater.endpoints = {"https://127.0.0.1:1/latest.json"};
  r = h.call("update_check");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_TRUE(r.error.starts_with("error sending request for url (https://127.0.0.1:1/latest.json): ")) << r.error;
}

TEST_F(UpdateCheck, ScheduledCheckWritesItsFailureToStandardError) {
  // With no routes the fetch fails. The task returns nothing, so its failure appears only as this
  // stderr line.
  h.server.routes(json::object());
  ::testing::internal::CaptureStderr();
  update_check_task(h.host, h.state, h.app, h.options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[update] check failed: Could not fetch a valid release JSON from the remote\n");

  // On success the task prints nothing and announces the release once.
  h.server.routes({{"/latest.json", manifest_body({{"version", "0.2.0"}, {"url", "https://h/p"}, {"signature", kSig}})}});
  ::testing::internal::CaptureStderr();
  update_check_task(h.host, h.state, h.app, h.options);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(h.events_named("update:available").size(), 1u);
}

}  // namespace
}  // namespace kestrow
