// The setup step: the pet window's resting state, tray, shortcut, background threads.
#include <thread>

#include "conversation/transcript.hpp"
#include "pet/hit_test.hpp"
#include "shell/startup.hpp"
#include "shell/text.hpp"
#include "shell/threads.hpp"
#include "shell/tray.hpp"
#include "shell/windows.hpp"
#include "updater/schedule.hpp"

namespace kestrow {
namespace {

void real_sleep(std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }

}  // namespace

std::optional<std::string> app_setup(platform::Host& host, AppState& state, const AppContext& app) {
  // 1. The pet window rests click-through, pinned to its work area, watched.
  if (host.has_window("pet")) {
    host.set_ignore_cursor("pet", true);
    state.hot_state.with([](HotState& hot) { hot.ignoring = true; });
    repin_to_work_area(host, "pet");
    spawn_detached([&host] { pet_window_watchdog(host, "pet"); });
  }

  // 2. The tray: the only step whose failure ends start-up.
  const TrayActions actions = tray_actions();
  if (auto error = host.install_tray(tray_spec(app), [&host, actions](const std::string& id) {
        tray_menu_handler(host, actions, id);
      })) {
    return error;
  }

  // 3. Alt+Space; without it the program runs on and says so once.
  const bool shortcut =
      host.register_shortcut(kPromptShortcut, [&host](bool pressed) { prompt_shortcut_handler(host, pressed); });
  state.pet_handles.with([shortcut](PetHandles& h) { h.shortcut = shortcut; });
  if (!shortcut) eprint(kShortcutTakenLine);

  // 4. The self-test sequence.
  if (env_switch_set("KESTROW_AUTOTEST")) {
    spawn_detached([&host] { autotest_window_sequence(host, real_sleep); });
  }

  // 5. Transcript upkeep: older than 30 days dropped, at most 200 kept.
  prune_transcript(now_ms());

  // 6. The update schedule, unless KESTROW_NO_UPDATE is set.
  start_update_schedule(host, state, app);

  // 7. The hit-test loop, last.
  spawn_detached([&host, &state] { pet_hit_test_loop(host, state); });
  return std::nullopt;
}

}  // namespace kestrow
