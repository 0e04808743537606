/*
 * Runs the periodic update check. The loop does its sleeping and checking only through hooks, so
 * the real entry points just supply thread sleeps and update_check_task, and start_update_schedule
 * moves the loop onto a detached thread.
 */
#include "updater/schedule.hpp"


#include <thread>

#include "shell/startup.hpp"
#include "shell/text.hpp"
#include "shell/threads.hpp"
#include "updater/updater.hpp"

namespace kestrow {

void run_update_schedule(const ScheduleHooks& hooks) {
  hooks.sleep_for(kFirstCheckDelay);
  while (true) {
    hooks.run_check();
    // keep_running is asked only after a check, so the first check always runs; an empty hook
    // never stops the loop.
    if (hooks.keep_running && !hooks.keep_running()) return;
    hooks.sleep_for(kCheckInterval);
  }
}

void update_schedule_loop(platform::Host& host, AppState& state, const AppContext& app) {
  run_update_schedule(ScheduleHooks{
      [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
      [&host, &state, &app] { update_check_task(host, state, app); },
      {},
  });
}

bool start_update_schedule(ScheduleHooks hooks) {
  if (env_switch_set("KESTROW_NO_UPDATE")) return false;
  // The lambda owns the moved hooks for the thread's life. The default hooks capture host, state
  // and app by reference, so those objects must stay alive while the thread runs.
  spawn_detached([hooks = std::move(hooks)] { run_update_schedule(hooks); });
  return true;
}

bool start_update_schedule(platform::Host& host, AppState& state, const AppContext& app) {
  return start_update_schedule(ScheduleHooks{
      [](std::chrono::seconds d) { std::this_thread::sleep_for(d); },
      [&host, &state, &app] { update_check_task(host, state, app); },
      {},
  });
}

}  // namespace kestrow
