/*
 * Implements Host for tests, keeping all state in memory. The thread that constructs the host
 * counts as the main thread. post_to_main queues work in a deque guarded by mu_, and that work
 * runs only when drain, pump_until or run is called on the test's thread; call_on_main from any
 * other thread blocks until that happens. Window operations look up a FakeWindow record by label
 * and edit it, and most of them also append a line to calls_. emit appends to events_. The public
 * flags fail_create, fail_tray, fail_post, launch_error and shortcut_taken steer calls into their
 * failure paths.
 */
#include "platform/fake/fake_host.hpp"

namespace kestrow::platform {

// on_main_thread compares against this id, so the thread that builds the host must be the one that
// drains its queue.
FakeHost::FakeHost() : main_id_(std::this_thread::get_id()) {}

void FakeHost::log(std::string line) {
  std::lock_guard lock(mu_);
  calls_.push_back(std::move(line));
}

void FakeHost::add_window(const WindowSpec& spec) {
  FakeWindow w;
  w.spec = spec;
  w.visible = spec.visible;
  w.always_on_top = spec.always_on_top;
  // Adding a label that already exists replaces its whole record, which resets its visibility,
  // size and the other fields.
  std::lock_guard lock(mu_);
  windows_[spec.label] = w;
}

FakeWindow* FakeHost::window(std::string_view label) {
  std::lock_guard lock(mu_);
  // The transparent comparator lets a string_view find a label without building a string.
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

int FakeHost::drain() {
  int ran = 0;
  while (true) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      // Each task is taken out under the lock and run after it is released, so a task may post
      // more work or call locking methods; the loop keeps going until even newly posted tasks have
      // run.
      if (queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    ++ran;
    // Wakes any thread waiting on cv_ after each task has run.
    cv_.notify_all();
  }
  return ran;
}

bool FakeHost::pump_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Each round drains the queue, checks pred, then waits at most 5 ms, returning early as soon as
  // something is posted.
  while (std::chrono::steady_clock::now() < deadline) {
    drain();
    if (pred()) return true;
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::milliseconds(5), [this] { return !queue_.empty(); });
  }
  // One last drain and check after the deadline, so a predicate made true by work queued at the
  // very end still counts.
  drain();
  return pred();
}

std::vector<EmittedEvent> FakeHost::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> FakeHost::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

void FakeHost::clear_log() {
  std::lock_guard lock(mu_);
  calls_.clear();
  events_.clear();
}

int FakeHost::run(const std::vector<WindowSpec>& initial_windows, RunHooks hooks) {
  for (const auto& spec : initial_windows) add_window(spec);
  if (hooks.on_ready) {
    // A failing on_ready ends run with 1 before any queued work is pumped.
    if (auto error = hooks.on_ready()) return 1;
  }
  while (!exit_code) pump_until([this] { return exit_code.has_value(); }, std::chrono::milliseconds(50));
  return *exit_code;
}

bool FakeHost::post_to_main(std::function<void()> fn) {
  // With fail_post set, the function is dropped without running and the caller gets false.
  if (fail_post) return false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
  return true;
}

void FakeHost::call_on_main(const std::function<void()>& fn) {
  // On the main thread the function runs directly, because only that thread drains the queue and
  // waiting there for it would never end.
  if (on_main_thread()) {
    fn();
    return;
  }
  std::mutex done_mu;
  std::condition_variable done_cv;
  bool done = false;
  // The task captures this thread's locals by reference; they stay alive because this thread waits
  // below until the task has set done.
  post_to_main([&] {
    fn();
    std::lock_guard lock(done_mu);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(done_mu);
  done_cv.wait(lock, [&] { return done; });
}

bool FakeHost::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

void FakeHost::exit(int code) {
  // exit only records the code; run's loop notices it on its next check.
  exit_code = code;
  log("exit " + std::to_string(code));
}

void FakeHost::restart() {
  ++restarts;
  log("restart");
}

bool FakeHost::has_window(std::string_view label) { return window(label) != nullptr; }

std::optional<std::string> FakeHost::create_window(const WindowSpec& spec) {
  log("create " + spec.label);
  // The attempt is logged even when it is refused, and a refused creation adds no window.
  if (fail_create) return std::string("window creation refused");
  add_window(spec);
  return std::nullopt;
}

// Each generated operation logs "<name> <label>", returns false for an unknown label, and
// otherwise applies its body to the record.
#define KESTROW_FAKE_WINDOW_OP(name, body)        \
  bool FakeHost::name(std::string_view label) {   \
    log(#name " " + std::string(label));          \
    FakeWindow* w = window(label);                \
    if (!w) return false;                         \
    body;                                         \
    return true;                                  \
  }

KESTROW_FAKE_WINDOW_OP(show, { w->visible = true; })
KESTROW_FAKE_WINDOW_OP(hide, { w->visible = false; })
KESTROW_FAKE_WINDOW_OP(unminimize, { w->minimized = false; })
KESTROW_FAKE_WINDOW_OP(focus, { w->focused = true; })
#undef KESTROW_FAKE_WINDOW_OP

std::optional<bool> FakeHost::is_visible(std::string_view label) {
  FakeWindow* w = window(label);
  if (!w) return std::nullopt;
  return w->visible;
}

std::optional<WorkArea> FakeHost::monitor_work_area(std::string_view label) {
  FakeWindow* w = window(label);
  return w ? w->work_area : std::nullopt;
}

std::optional<PhysicalPoint> FakeHost::outer_position(std::string_view label) {
  FakeWindow* w = window(label);
  return w ? w->position : std::nullopt;
}

std::optional<PhysicalSize> FakeHost::outer_size(std::string_view label) {
  FakeWindow* w = window(label);
  return w ? w->size : std::nullopt;
}

// The fake has no window frame, so the inner position equals the outer position.
std::optional<PhysicalPoint> FakeHost::inner_position(std::string_view label) { return outer_position(label); }

std::optional<double> FakeHost::scale_factor(std::string_view label) {
  FakeWindow* w = window(label);
  if (!w) return std::nullopt;
  return w->scale;
}

bool FakeHost::set_position(std::string_view label, PhysicalPoint p) {
  log("set_position " + std::string(label) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->position = p;
  return true;
}

bool FakeHost::set_size(std::string_view label, PhysicalSize s) {
  log("set_size " + std::string(label) + " " + std::to_string(s.width) + "x" + std::to_string(s.height));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->size = s;
  return true;
}

bool FakeHost::set_always_on_top(std::string_view label, bool on) {
  log("set_always_on_top " + std::string(label) + (on ? " true" : " false"));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->always_on_top = on;
  return true;
}

bool FakeHost::set_ignore_cursor(std::string_view label, bool ignore) {
  log("set_ignore_cursor " + std::string(label) + (ignore ? " true" : " false"));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->ignore_cursor = ignore;
  return true;
}

// Unlike the other setters, set_visible_areas and set_paint_areas record no call line.
bool FakeHost::set_visible_areas(std::string_view label, const std::vector<Area>& areas) {
  FakeWindow* w = window(label);
  if (!w) return false;
  w->visible_areas = areas;
  return true;
}

bool FakeHost::set_paint_areas(std::string_view label, const std::optional<std::vector<Area>>& areas) {
  FakeWindow* w = window(label);
  if (!w) return false;
  w->paint_areas = areas;
  return true;
}

std::optional<PageView> FakeHost::set_page_view(std::string_view label, const std::optional<Area>& box) {
  FakeWindow* w = window(label);
  if (!w || !w->size) return std::nullopt;
  // The stored size is in physical pixels, so dividing by the scale gives CSS pixels: 800x600 at
  // scale 2.0 gives 400x300.
  const double width = w->size->width / w->scale, height = w->size->height / w->scale;
  const Area whole{0, 0, width, height, false};
  const Area now = box ? fit_page_view(*box, width, height) : whole;
  // The view counts as held only when it differs from the last one (a missing view compares as the
  // whole window); page_view_drawn clears the hold. A first call without a box therefore holds
  // nothing.
  if (now != w->page_view.value_or(whole)) w->page_view_held = true;
  // A call without a box stores no view, which the record reads as the whole window.
  w->page_view = box ? std::optional<Area>(now) : std::nullopt;
  return PageView{now, width, height};
}

bool FakeHost::page_view_drawn(std::string_view label) {
  FakeWindow* w = window(label);
  if (!w) return false;
  w->page_view_held = false;
  return true;
}

bool FakeHost::give_back_focus(std::string_view label) {
  log("give_back_focus " + std::string(label));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->focused = false;
  return true;
}

bool FakeHost::set_input_region(std::string_view label, const std::vector<Area>& rects) {
  log("set_input_region " + std::string(label) + " " + std::to_string(rects.size()));
  FakeWindow* w = window(label);
  if (!w) return false;
  w->input_region = rects;
  return true;
}

std::optional<PhysicalPoint> FakeHost::cursor_position() {
  // The cursor is read under the lock because the hit-test loop reads it from its own thread while
  // tests set it.
  std::lock_guard lock(mu_);
  return cursor;
}

void FakeHost::emit(EventTarget target, std::string_view name, const std::string& payload_json) {
  std::lock_guard lock(mu_);
  events_.push_back(EmittedEvent{target, std::string(name), payload_json});
}

std::optional<std::string> FakeHost::open_uri(const std::string& uri) {
  log("open_uri " + uri);
  return launch_error;
}

std::optional<std::string> FakeHost::launch_desktop_entry(const std::string& path) {
  log("launch " + path);
  return launch_error;
}

std::optional<std::string> FakeHost::install_tray(const TraySpec& spec,
                                                  std::function<void(const std::string& id)> on_item) {
  // With fail_tray set, neither the spec nor the handler is kept.
  if (fail_tray) return std::string("tray refused");
  tray = spec;
  tray_handler = std::move(on_item);
  return std::nullopt;
}

bool FakeHost::tray_available() { return tray_host; }

bool FakeHost::register_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) {
  // With shortcut_taken set, the handler is not stored; registering the same accelerator again
  // replaces the earlier handler.
  if (shortcut_taken) return false;
  shortcuts[accelerator] = std::move(handler);
  return true;
}

}  // namespace kestrow::platform
