#pragma once
// The background update schedule: the first check 30 s after start, each later one
// 21,600 s after the previous check has ended.
#include <chrono>
#include <functional>

#include "config/app_context.hpp"
#include "platform/host.hpp"
#include "shell/app_state.hpp"

namespace kestrow {

inline constexpr std::chrono::seconds kFirstCheckDelay{30};
inline constexpr std::chrono::seconds kCheckInterval{21600};

// What the loop does, so that tests can run it on a clock of their own.
struct ScheduleHooks {
  std::function<void(std::chrono::seconds)> sleep_for;
  std::function<void()> run_check;
  std::function<bool()> keep_running;  // empty: forever
};

// Sleep 30 s, check, then sleep 21,600 s and check, for as long as keep_running allows.
void run_update_schedule(const ScheduleHooks& hooks);

// The schedule with real sleeps and update_check_task.
void update_schedule_loop(platform::Host& host, AppState& state, const AppContext& app);

// Starts update_schedule_loop on a detached thread unless "KESTROW_NO_UPDATE" is set (the
// empty value included); true when the thread was started. Called once by the setup step.
bool start_update_schedule(platform::Host& host, AppState& state, const AppContext& app);

// The same switch, running the given hooks on the thread instead.
bool start_update_schedule(ScheduleHooks hooks);

}  // namespace kestrow
