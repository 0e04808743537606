// Work-area pinning, the watchdog, the self-test sequence, the tray menu and Alt+Space,
// and the setup step, over the recording host.
#include <gtest/gtest.h>

#include "shell/startup.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::Harness;
using testing::ScopedEnv;
using testing::TempConfigHome;

// Names of the events the fake host recorded, in the order they were sent.
std::vector<std::string> event_names(const platform::FakeHost& host) {
  std::vector<std::string> out;
  for (const auto& e : host.events()) out.push_back(e.name);
  return out;
}

// With the work area 1920x1040 at (0,0), a position up to 3 pixels off and a size up to 7 pixels
// off count as in place. At 4 and 8 pixels the window is moved and resized to the work area
// exactly, position first.
TEST(Repin, ToleratesThreeAndSevenPixels) {
  struct Case {
    platform::PhysicalPoint pos;
    platform::PhysicalSize size;
    bool moved;
  };
  // Work area 1920 x 1040 at (0, 0).
  const Case cases[] = {
      {{3, 0}, {1913, 1040}, false},
      {{0, -3}, {1920, 1047}, false},
      {{4, 0}, {1920, 1040}, true},
      {{0, 0}, {1912, 1040}, true},
      {{0, 0}, {1920, 1032}, true},
  };
  ScopedEnv no_debug("KESTROW_DEBUG", nullptr);
  for (const Case& c : cases) {
    // A fresh harness per row, so calls() holds only this row's moves.
    Harness h;
    auto* pet = h.host.window("pet");
    pet->position = c.pos;
    pet->size = c.size;
    repin_to_work_area(h.host, "pet");
    EXPECT_EQ(!h.host.calls().empty(), c.moved) << c.pos.x << "," << c.pos.y << " " << c.size.width << "x"
                                                << c.size.height;
    if (c.moved) {
      EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"set_position pet 0,0", "set_size pet 1920x1040"}));
    }
  }
}

// A position the host cannot report counts as out of place, so the pet is moved to the work area
// even at a negative x. With no work area known, nothing is touched, even when the window is far
// off.
TEST(Repin, MissingValuesCountAsOutOfPlaceAndNoMonitorMeansNoChange) {
  Harness h;
  auto* pet = h.host.window("pet");
  pet->work_area = platform::WorkArea{-1280, 0, 1280, 984};
  pet->position.reset();
  repin_to_work_area(h.host, "pet");
  EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"set_position pet -1280,0", "set_size pet 1280x984"}));

  h.host.clear_log();
  pet->work_area.reset();
  pet->position = platform::PhysicalPoint{500, 500};
  repin_to_work_area(h.host, "pet");
  EXPECT_TRUE(h.host.calls().empty());
}

// A visible pet that is already in place only gets always-on-top set again. A hidden one is left
// alone even when it is out of place.
TEST(Watchdog, RepinsAndRaisesOnlyAVisibleWindow) {
  Harness h;
  auto* pet = h.host.window("pet");
  pet->position = platform::PhysicalPoint{0, 0};
  pet->size = platform::PhysicalSize{1920, 1040};
  pet_window_watchdog_pass(h.host, "pet");
  EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"set_always_on_top pet true"}));

  h.host.clear_log();
  pet->visible = false;
  pet->position = platform::PhysicalPoint{300, 300};
  pet_window_watchdog_pass(h.host, "pet");
  EXPECT_TRUE(h.host.calls().empty());
}

TEST(Autotest, OpensSettingsThenChatFourSecondsApart) {
  Harness h;
  std::vector<std::string> steps;
  // The callback is handed each delay. It logs what was created before that delay, then the delay
  // itself.
  autotest_window_sequence(h.host, [&](std::chrono::milliseconds d) {
    // Pumping for 100 ms lets window creations posted by other threads reach the log before it is
    // read.
    h.host.pump_until([] { return false; }, std::chrono::milliseconds(100));  // let the opener threads post
    for (const auto& call : h.host.calls()) steps.push_back(call);
    h.host.clear_log();
    steps.push_back("sleep " + std::to_string(d.count()));
  });
  // After the sequence returns, the last creation may still be in flight, so wait up to 5 s for
  // it.
  h.host.pump_until([&] { return !h.host.calls().empty(); }, std::chrono::seconds(5));
  for (const auto& call : h.host.calls()) steps.push_back(call);
  EXPECT_EQ(steps, (std::vector<std::string>{"sleep 4000", "create settings", "sleep 4000", "create chat"}));
}

// The icon is 64x64 RGBA, so 64*64*4 = 16384 bytes. The ten rows include three separators and a
// disabled version row.
TEST(Tray, MenuHasTenEntriesInOrder) {
  Harness h;
  const platform::TraySpec spec = tray_spec(h.app);
  EXPECT_EQ(spec.id, "main");
  EXPECT_EQ(spec.tooltip, "豆团 · build 12:33");
  EXPECT_EQ(spec.icon_side, 64);
  EXPECT_EQ(spec.icon_rgba.size(), 64u * 64u * 4u);
  std::vector<std::string> rows;
  // Each row is written as id|text, with |off added when disabled and --- for a separator.
  for (const auto& e : spec.menu) rows.push_back(e.separator ? "---" : e.id + "|" + e.text + (e.enabled ? "" : "|off"));
  EXPECT_EQ(rows, (std::vector<std::string>{"ver|build 12:33|off", "---", "toggle|显示 / 隐藏", "chat|最近说过的话…",
                                            "settings|设置…", "full|打开完整版", "---", "clear|清空对话记录", "---",
                                            "quit|退出"}));
}

TEST(Tray, HandlerCases) {
  Harness h;
  int resets = 0;
  TrayActions actions{[&](platform::Host&) { ++resets; }};
  auto* pet = h.host.window("pet");

  tray_menu_handler(h.host, actions, "toggle");
  EXPECT_FALSE(pet->visible);
  tray_menu_handler(h.host, actions, "toggle");
  EXPECT_TRUE(pet->visible);

  pet->visible = false;
  // chat shows a hidden pet as well as sending it pet:history with a null payload.
  tray_menu_handler(h.host, actions, "chat");
  EXPECT_TRUE(pet->visible);
  tray_menu_handler(h.host, actions, "full");
  EXPECT_EQ(event_names(h.host), (std::vector<std::string>{"pet:history", "pet:openfull"}));
  EXPECT_EQ(h.host.events()[0].target, platform::EventTarget::Pet);
  EXPECT_EQ(h.host.events()[0].payload, "null");

  tray_menu_handler(h.host, actions, "clear");
  EXPECT_EQ(resets, 1);

  h.host.clear_log();
  tray_menu_handler(h.host, actions, "ver");
  // Ids that match nothing do nothing: ver is disabled, and Quit differs in case from quit. So
  // there is no host call and no exit code.
  tray_menu_handler(h.host, actions, "Quit");
  EXPECT_TRUE(h.host.calls().empty());
  EXPECT_FALSE(h.host.exit_code);

  tray_menu_handler(h.host, actions, "settings");
  // The settings window does not exist right after the call, so the test pumps until it appears.
  EXPECT_TRUE(h.host.pump_until([&] { return h.host.has_window("settings"); }, std::chrono::seconds(5)));

  tray_menu_handler(h.host, actions, "quit");
  EXPECT_EQ(h.host.exit_code, 0);
}

// Without any pet window, toggle makes no host call, while clear and quit still run their actions.
TEST(Tray, WithoutAPetToggleDoesNothingButClearAndQuitWork) {
  platform::FakeHost host;
  int resets = 0;
  TrayActions actions{[&](platform::Host&) { ++resets; }};
  tray_menu_handler(host, actions, "toggle");
  EXPECT_TRUE(host.calls().empty());
  tray_menu_handler(host, actions, "clear");
  tray_menu_handler(host, actions, "quit");
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(host.exit_code, 0);
}

// The default actions rewrite the transcript file under the temporary config home to an empty
// array and send a single transcript:reset event to every page.
TEST(Tray, DefaultClearEmptiesTheTranscriptAndTellsEveryPage) {
  TempConfigHome home;
  platform::FakeHost host;
  save_json(transcript_path(), json::array({json{{"role", "user"}, {"content", "hi"}, {"ts", 1}}}));
  tray_menu_handler(host, tray_actions(), "clear");
  EXPECT_EQ(read_json(transcript_path(), nullptr), json::array());
  ASSERT_EQ(host.events().size(), 1u);
  EXPECT_EQ(host.events()[0].name, "transcript:reset");
  EXPECT_EQ(host.events()[0].target, platform::EventTarget::All);
}

TEST(AltSpace, ShowsFocusesAndPromptsOnPressOnly) {
  Harness h;
  auto* pet = h.host.window("pet");
  pet->visible = false;
  // Only a key press acts; a release makes no host call.
  prompt_shortcut_handler(h.host, false);
  EXPECT_TRUE(h.host.calls().empty());
  prompt_shortcut_handler(h.host, true);
  EXPECT_EQ(h.host.calls(), (std::vector<std::string>{"show pet", "focus pet"}));
  EXPECT_EQ(event_names(h.host), (std::vector<std::string>{"pet:prompt"}));

  platform::FakeHost empty;
  // With no pet window there is nothing to prompt, so no event is sent.
  prompt_shortcut_handler(empty, true);
  EXPECT_TRUE(empty.events().empty());
}

// app_setup starts threads that live as long as the process: the host and state here
// are never freed.
TEST(Setup, PutsThePetAtRestAndBuildsTrayAndShortcut) {
  ScopedEnv no_autotest("KESTROW_AUTOTEST", nullptr);
  ScopedEnv no_update("KESTROW_NO_UPDATE", "");
  testing::TempConfigHome home;
  auto* h = new Harness;
  h->host.window("pet")->position = platform::PhysicalPoint{50, 50};
  // An empty optional means setup succeeded.
  EXPECT_FALSE(app_setup(h->host, h->state, h->app));
  const auto calls = h->host.calls();
  ASSERT_GE(calls.size(), 3u);
  // The pet is made to ignore the cursor first and only then moved from (50,50) to its rest
  // position at (0,0). The hot state also records that it ignores the cursor.
  EXPECT_EQ(calls[0], "set_ignore_cursor pet true");
  EXPECT_EQ(calls[1], "set_position pet 0,0");
  EXPECT_TRUE(h->state.hot_state.copy().ignoring);
  ASSERT_TRUE(h->host.tray);
  EXPECT_EQ(h->host.tray->menu.size(), 10u);
  ASSERT_EQ(h->host.shortcuts.count("<Alt>space"), 1u);
  h->host.window("pet")->visible = false;
  // Calling the registered callback directly acts as an Alt+Space press.
  h->host.shortcuts["<Alt>space"](true);
  EXPECT_TRUE(h->host.window("pet")->visible);
  // The transcript upkeep ran: a first start leaves an empty transcript behind.
  EXPECT_EQ(testing::read_file(home.data_dir() / "transcript.json"), "[]");
}

// A tray failure returns its text as the error, and no shortcut is registered because setup stops
// at the tray step.
TEST(Setup, ATrayThatCannotBeBuiltFailsTheStepBeforeTheShortcut) {
  testing::TempConfigHome home;
  auto* h = new Harness;
  h->host.fail_tray = true;
  auto error = app_setup(h->host, h->state, h->app);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "tray refused");
  EXPECT_TRUE(h->host.shortcuts.empty());
}

// Partial redraw is allowed only for the first configured window. The same config relabelled chat
// or settings loses it.
TEST(WindowSpecFrom, OnlyThePetWindowMayBeCompositedFromWhatChanged) {
  const AppContext ctx = build_app_context(EmbeddedAssets{});
  ASSERT_FALSE(ctx.windows.empty());
  EXPECT_TRUE(window_spec_from(ctx.windows[0]).partial_redraw);
  WindowConfig other = ctx.windows[0];
  for (const char* label : {"chat", "settings"}) {
    other.label = label;
    EXPECT_FALSE(window_spec_from(other).partial_redraw) << label;
  }
}

}  // namespace
}  // namespace kestrow
