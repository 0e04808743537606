/*
 * Tests run_update_schedule through hooks that drive a clock of the test's own, and the
 * environment switch that keeps start_update_schedule from starting its thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/harness.hpp"
#include "updater/schedule.hpp"

namespace kestrow {
namespace {

using testing::ScopedEnv;

TEST(UpdateSchedule, FirstCheckAfter30sThenEach21600sAfterThePreviousEnded) {
  // A clock of the test's own: sleeping and checking move it on.
  std::chrono::seconds now{0};
  const std::chrono::seconds check_lengths[] = {std::chrono::seconds(5), std::chrono::seconds(90),
                                                std::chrono::seconds(0)};
  std::vector<std::chrono::seconds> starts;
  std::vector<std::chrono::seconds> sleeps;
  // The hooks come in order: sleep for a duration, run one check, and say whether to go on. The
  // last is asked after each check, so three checks run here.
  ScheduleHooks hooks{
      [&](std::chrono::seconds d) {
        sleeps.push_back(d);
        now += d;
      },
      [&] {
        starts.push_back(now);
        now += check_lengths[starts.size() - 1];
      },
      [&] { return starts.size() < 3; },
  };
  run_update_schedule(hooks);
  using std::chrono::seconds;
  EXPECT_EQ(sleeps, (std::vector<seconds>{seconds(30), seconds(21600), seconds(21600)}));
  // The first check starts at 30. Each later wait counts from the end of the previous check: 30 +
  // 5, then + 21600, gives 21635.
  EXPECT_EQ(starts, (std::vector<seconds>{seconds(30), seconds(30 + 5 + 21600), seconds(30 + 5 + 21600 + 90 + 21600)}));
}

TEST(UpdateSchedule, NoUpdateSwitchStartsNoThread) {
  std::atomic<int> ran{0};
  auto hooks = [&] {
    return ScheduleHooks{[](std::chrono::seconds) {}, [&] { ++ran; }, [] { return false; }};
  };
  {
    // The variable being set turns updates off even when its value is empty.
    ScopedEnv env("KESTROW_NO_UPDATE", "");
    EXPECT_FALSE(start_update_schedule(hooks()));
  }
  {
    ScopedEnv env("KESTROW_NO_UPDATE", "\xff");  // not valid UTF-8: counts as not set
    EXPECT_TRUE(start_update_schedule(hooks()));
  }
  // Polls for up to about 2000 ms for the background thread. Because "go on" answers false, the
  // check must run exactly once.
  for (int i = 0; i < 2000 && ran.load() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), 1);
}

}  // namespace
}  // namespace kestrow
