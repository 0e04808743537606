/*
 * Opens the chat and settings windows and keeps the pet window pinned to its monitor's work area.
 * open_window hops through a detached thread to post open_window_on_main, which raises an existing
 * window or builds one from window_recipe. Each watchdog pass asks the main thread through
 * call_on_main for visibility, work area, position and size, reads the answers once the call
 * returns, then posts any move, resize and always-on-top change without waiting.
 */
#include "shell/windows.hpp"

#include <fmt/format.h>

#include <thread>

#include "shell/text.hpp"
#include "shell/threads.hpp"

namespace kestrow {
namespace {

// Every recipe hides on close; any label but "chat" or "settings" has no recipe, so
// open_window_on_main ignores it.
std::optional<platform::WindowSpec> window_recipe(const std::string& label) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.hide_on_close = true;
  spec.background = "#0E1116";
  if (label == "chat") {
    spec.page = "chat.html";
    spec.title = "和它说话";
    spec.width = 460;
    spec.height = 640;
    return spec;
  }
  if (label == "settings") {
    spec.page = "settings.html";
    spec.title = "豆团设置";
    spec.width = 580;
    spec.height = 660;
    spec.min_size = std::make_pair(560.0, 420.0);
    return spec;
  }
  return std::nullopt;
}

}  // namespace

void open_window(platform::Host& host, std::string label) {
  // The label is moved into the thread and copied into the posted task because both outlive this
  // call; host is taken by reference and must outlive them.
  spawn_detached([&host, label = std::move(label)] {
    if (!host.post_to_main([&host, label] { open_window_on_main(host, label); })) {
      eprint(fmt::format("[win] {} dispatch failed: {}\n", label, "the event loop is gone"));
    }
  });
}

void open_window_on_main(platform::Host& host, const std::string& label) {
  if (host.has_window(label)) {
    host.show(label);
    host.unminimize(label);
    host.focus(label);
    return;
  }
  const auto recipe = window_recipe(label);
  if (!recipe) return;
  if (auto error = host.create_window(*recipe)) {
    eprint(fmt::format("[win] {} FAILED: {}\n", label, *error));
    return;
  }
  eprint(fmt::format("[win] {} created\n", label));
}

}  // namespace kestrow

namespace kestrow {
namespace {

struct PinQuery {
  std::optional<platform::WorkArea> area;
  std::optional<platform::PhysicalPoint> position;
  std::optional<platform::PhysicalSize> size;
};

bool within(std::int64_t a, std::int64_t b, std::int64_t tolerance) { return a - b <= tolerance && b - a <= tolerance; }

// Requires q.area set; a missing position or size counts as out of place. Example: area 1920x1053
// at 0,27 and window 1914x1053 at 2,27 is in place (2 ≤ 3, 6 ≤ 7).
bool in_place(const PinQuery& q) {
  const platform::WorkArea& a = *q.area;
  return q.position && within(q.position->x, a.x, 3) && within(q.position->y, a.y, 3) && q.size &&
         within(q.size->width, a.width, 7) && within(q.size->height, a.height, 7);
}

std::string size_text(const std::optional<platform::PhysicalSize>& s) {
  return s ? fmt::format("{}x{}", s->width, s->height) : std::string("none");
}

std::string position_text(const std::optional<platform::PhysicalPoint>& p) {
  return p ? fmt::format("{},{}", p->x, p->y) : std::string("none");
}

// Runs fn in place on the main thread, else queues it there without waiting.
void on_main_without_waiting(platform::Host& host, std::function<void()> fn) {
  if (host.on_main_thread()) {
    fn();
  } else {
    host.post_to_main(std::move(fn));
  }
}

}  // namespace

void repin_to_work_area(platform::Host& host, const std::string& label) {
  PinQuery q;
  host.call_on_main([&] {
    q.area = host.monitor_work_area(label);
    if (!q.area) return;
    q.position = host.outer_position(label);
    q.size = host.outer_size(label);
  });
  // Without a work area nothing moves; area is copied out because the posted task may run after q
  // is gone.
  if (!q.area || in_place(q)) return;
  const platform::WorkArea area = *q.area;
  on_main_without_waiting(host, [&host, label, area] {
    host.set_position(label, {area.x, area.y});
    host.set_size(label, {area.width, area.height});
  });
  if (env_switch_set("KESTROW_DEBUG")) {
    eprint(fmt::format("[bounds] re-pinned to work area {}x{}@{},{} (was {} {})\n", area.width, area.height, area.x,
                       area.y, size_text(q.size), position_text(q.position)));
  }
}

void pet_window_watchdog_pass(platform::Host& host, const std::string& label) {
  std::optional<bool> visible;
  host.call_on_main([&] { visible = host.is_visible(label); });
  // A hidden window, or one of unknown visibility, is left alone, so a pass never re-shows or
  // re-raises it.
  if (!visible.value_or(false)) return;
  repin_to_work_area(host, label);
  on_main_without_waiting(host, [&host, label] { host.set_always_on_top(label, true); });
}

void pet_window_watchdog(platform::Host& host, std::string label) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pet_window_watchdog_pass(host, label);
  }
}

void autotest_window_sequence(platform::Host& host, const Sleeper& sleep) {
  sleep(std::chrono::seconds(4));
  open_window(host, "settings");
  sleep(std::chrono::seconds(4));
  open_window(host, "chat");
}

}  // namespace kestrow
