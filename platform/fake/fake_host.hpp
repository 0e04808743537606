#pragma once
// A recording host for tests: windows are plain records, events and opened URIs are
// logged, and posted work waits in a queue until the test drains it.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/host.hpp"

namespace kestrow::platform {

struct FakeWindow {
  WindowSpec spec;
  bool visible = true;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  bool ignore_cursor = false;
  std::vector<Area> input_region;
  std::optional<WorkArea> work_area = WorkArea{0, 0, 1920, 1040};
  std::optional<PhysicalPoint> position = PhysicalPoint{0, 0};
  std::optional<PhysicalSize> size = PhysicalSize{800, 600};
  double scale = 1.0;
  std::optional<std::vector<Area>> visible_areas;  // the last set_visible_areas
  std::optional<std::vector<Area>> paint_areas;    // the last set_paint_areas (none: whole)
  std::optional<Area> page_view;                   // the last set_page_view (none: whole)
  bool page_view_held = false;                     // set_page_view moved it, not yet drawn
};

struct EmittedEvent {
  EventTarget target;
  std::string name;
  std::string payload;
};

class FakeHost : public Host {
 public:
  FakeHost();

  // ---- test controls ----
  void add_window(const WindowSpec& spec);
  FakeWindow* window(std::string_view label);
  // Runs queued main-thread work until the queue is empty; returns how many ran.
  int drain();
  // Drains repeatedly until pred() holds or the time is up.
  bool pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit);
  std::vector<EmittedEvent> events() const;
  std::vector<std::string> calls() const;  // "show pet", "open_uri https://…", …
  void clear_log();

  std::optional<int> exit_code;
  int restarts = 0;
  bool fail_create = false;
  bool fail_tray = false;
  bool fail_post = false;
  std::optional<std::string> launch_error;  // open_uri and launch_desktop_entry fail with it
  std::optional<PhysicalPoint> cursor = PhysicalPoint{0, 0};
  std::optional<TraySpec> tray;
  std::function<void(const std::string&)> tray_handler;
  std::map<std::string, std::function<void(bool)>> shortcuts;
  bool tray_host = true;        // a tray host shows the icon
  bool shortcut_taken = false;  // another program holds every shortcut

  // ---- Host ----
  int run(const std::vector<WindowSpec>& initial_windows, RunHooks hooks) override;
  bool post_to_main(std::function<void()> fn) override;
  void call_on_main(const std::function<void()>& fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart() override;
  bool has_window(std::string_view label) override;
  std::optional<std::string> create_window(const WindowSpec& spec) override;
  bool show(std::string_view label) override;
  bool hide(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<WorkArea> monitor_work_area(std::string_view label) override;
  std::optional<PhysicalPoint> outer_position(std::string_view label) override;
  std::optional<PhysicalSize> outer_size(std::string_view label) override;
  std::optional<PhysicalPoint> inner_position(std::string_view label) override;
  std::optional<double> scale_factor(std::string_view label) override;
  bool set_position(std::string_view label, PhysicalPoint p) override;
  bool set_size(std::string_view label, PhysicalSize s) override;
  bool set_always_on_top(std::string_view label, bool on) override;
  bool set_ignore_cursor(std::string_view label, bool ignore) override;
  bool set_visible_areas(std::string_view label, const std::vector<Area>& areas) override;
  bool set_paint_areas(std::string_view label, const std::optional<std::vector<Area>>& areas) override;
  std::optional<PageView> set_page_view(std::string_view label, const std::optional<Area>& box) override;
  bool page_view_drawn(std::string_view label) override;
  bool give_back_focus(std::string_view label) override;
  bool set_input_region(std::string_view label, const std::vector<Area>& rects) override;
  std::optional<PhysicalPoint> cursor_position() override;
  void emit(EventTarget target, std::string_view name, const std::string& payload_json) override;
  std::optional<std::string> open_uri(const std::string& uri) override;
  std::optional<std::string> launch_desktop_entry(const std::string& path) override;
  std::optional<std::string> install_tray(const TraySpec& spec,
                                          std::function<void(const std::string& id)> on_item) override;
  bool tray_available() override;
  bool register_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) override;

 private:
  void log(std::string line);

  std::thread::id main_id_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::string, FakeWindow, std::less<>> windows_;
  std::vector<EmittedEvent> events_;
  std::vector<std::string> calls_;
};

}  // namespace kestrow::platform
