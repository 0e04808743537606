#pragma once
// What the application asks of the desktop host: the event loop, windows by label,
// click-through, the cursor, events to pages, the tray, the global shortcut and the
// default handler for files and addresses. The shipped host is platform/gtk; tests use
// platform/fake.
//
// Threads: window operations are called on the main thread only. post_to_main,
// call_on_main, emit, cursor_position, exit and restart may be called from any thread.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow::platform {

struct PhysicalPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

// A monitor's work area in physical pixels, virtual-screen coordinates.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WorkArea&) const = default;
};

// Everything needed to build a window hosting one of our pages.
struct WindowSpec {
  std::string label;
  std::string page;   // path on the private scheme, "pet.html"
  std::string title;
  double width = 800;  // inner size, logical pixels
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  bool visible = true;
  bool focused = true;      // take the keyboard focus when first shown
  bool transparent = false;
  bool decorations = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool hide_on_close = false;              // a close request hides the window instead
  // The page makes the engine redraw the whole window itself whenever more than its own
  // animation changes, so on software OpenGL the window may be composited from the damaged
  // part alone.
  bool partial_redraw = false;
  std::optional<std::string> background;   // "#0E1116"; none for the default
};

// One part of a window's visible area, in its logical pixels: a box, or the ellipse
// inscribed in it.
struct Area {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool round = false;
  bool operator==(const Area&) const = default;
};

// The part of a window its page is laid out and drawn in, and the window's own size, in
// its logical pixels.
struct PageView {
  Area box;
  double width = 0;
  double height = 0;
  bool operator==(const PageView&) const = default;
};

// `want` rounded out to whole logical pixels and kept inside a window of width×height:
// moved in first, cut only where it is larger than the window.
inline Area fit_page_view(const Area& want, double width, double height) {
  const double W = std::max(1.0, std::floor(width)), H = std::max(1.0, std::floor(height));
  const double w = std::clamp(std::ceil(want.x + want.w) - std::floor(want.x), 1.0, W);
  const double h = std::clamp(std::ceil(want.y + want.h) - std::floor(want.y), 1.0, H);
  return Area{std::clamp(std::floor(want.x), 0.0, W - w), std::clamp(std::floor(want.y), 0.0, H - h), w, h, false};
}

// A box of whole pixels: [x0, x1) × [y0, y1).
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

// The whole pixels an area covers inside a window of width×height, rounded outwards so that
// nothing inside the area is left out: its box, or for an ellipse the widest span of each
// row it crosses (rows of the same span joined). Only the part inside the window is worked
// out, so an area of any size gives at most a box per row of the window; an area with no
// room in it, one outside the window and one that is not finite give nothing.
inline std::vector<PixelBox> area_pixels(const Area& a, int width, int height) {
  std::vector<PixelBox> out;
  const bool finite = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.w) && std::isfinite(a.h);
  if (!finite || !(a.w > 0) || !(a.h > 0) || width <= 0 || height <= 0) return out;
  const double W = width, H = height;
  // a.x + a.w may overflow to infinity; the window's edge is taken then.
  const double left = std::max(std::floor(a.x), 0.0), right = std::min(std::ceil(a.x + a.w), W);
  const double top = std::max(std::floor(a.y), 0.0), bottom = std::min(std::ceil(a.y + a.h), H);
  if (!(left < right) || !(top < bottom)) return out;
  if (!a.round) {
    out.push_back(PixelBox{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                           static_cast<int>(bottom)});
    return out;
  }
  const double rx = a.w / 2, ry = a.h / 2, cx = a.x + rx, cy = a.y + ry;
  for (int y = static_cast<int>(top); y < static_cast<int>(bottom); ++y) {
    // The widest point of the ellipse within this row.
    const double near = std::clamp(cy, static_cast<double>(y), static_cast<double>(y + 1));
    const double t = (near - cy) / ry;
    if (!(t * t <= 1)) continue;
    const double half = rx * std::sqrt(1 - t * t);
    const double x0 = std::max(std::floor(cx - half), 0.0), x1 = std::min(std::ceil(cx + half), W);
    if (!(x0 < x1)) continue;
    const PixelBox row{static_cast<int>(x0), y, static_cast<int>(x1), y + 1};
    if (!out.empty() && out.back().x0 == row.x0 && out.back().x1 == row.x1 && out.back().y1 == y) {
      out.back().y1 = y + 1;
    } else {
      out.push_back(row);
    }
  }
  return out;
}

enum class EventTarget { All, Pet };

struct TrayEntry {
  std::string id;    // empty for a separator
  std::string text;
  bool enabled = true;
  bool separator = false;
};

struct TraySpec {
  std::string id;
  std::string tooltip;
  std::vector<std::uint8_t> icon_rgba;  // square, 4 bytes a pixel
  int icon_side = 16;
  std::vector<TrayEntry> menu;
};

// One command call from a page. `args_json` is none when the page sent a raw byte body.
// `reply` is called once, on the main thread: ok with the answer's JSON text, or not ok
// with the error text the page's promise rejects with.
// `args_over_ceiling` says the host left the argument text unread, as longer than the
// command's ceiling.
struct PageCall {
  std::string command;
  std::optional<std::string> args_json;
  std::function<void(bool ok, const std::string& text)> reply;
  bool args_over_ceiling = false;
};

// The longest argument text (in bytes) each command takes, `fallback` for any other name;
// the host leaves a longer text unread and the pages do not even send it. A fallback of 0
// sets no ceiling.
struct ArgsCeilings {
  std::size_t fallback = 0;
  std::map<std::string, std::size_t, std::less<>> by_command;

  std::size_t of(std::string_view command) const {
    const auto it = by_command.find(command);
    return it == by_command.end() ? fallback : it->second;
  }
};

struct RunHooks {
  std::function<void(PageCall)> on_call;  // main thread
  ArgsCeilings args_ceilings;
  // Runs once on the main thread when the loop is ready and the initial windows exist;
  // an error text ends start-up.
  std::function<std::optional<std::string>()> on_ready;
};

class Host {
 public:
  virtual ~Host() = default;

  // Creates the initial windows when the loop is ready, calls hooks.on_ready, and runs
  // the event loop until exit(); returns the exit code. A window that cannot be built or
  // a failing on_ready is fatal: "Failed to setup app: {}".
  virtual int run(const std::vector<WindowSpec>& initial_windows, RunHooks hooks) = 0;

  // ---- event loop (any thread) ----
  // Queues fn on the main thread; false when it cannot be queued.
  virtual bool post_to_main(std::function<void()> fn) = 0;
  // Runs fn on the main thread and waits for it; runs in place on the main thread.
  virtual void call_on_main(const std::function<void()>& fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the same program.
  virtual void restart() = 0;

  // ---- windows (main thread) ----
  virtual bool has_window(std::string_view label) = 0;
  // Builds a window; the error text when it cannot be built.
  virtual std::optional<std::string> create_window(const WindowSpec& spec) = 0;
  virtual bool show(std::string_view label) = 0;
  virtual bool hide(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<WorkArea> monitor_work_area(std::string_view label) = 0;
  virtual std::optional<PhysicalPoint> outer_position(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> outer_size(std::string_view label) = 0;
  virtual std::optional<PhysicalPoint> inner_position(std::string_view label) = 0;
  virtual std::optional<double> scale_factor(std::string_view label) = 0;
  virtual bool set_position(std::string_view label, PhysicalPoint p) = 0;
  virtual bool set_size(std::string_view label, PhysicalSize s) = 0;
  virtual bool set_always_on_top(std::string_view label, bool on) = 0;
  // true: every click passes through the window except over its input region; false: the
  // window takes clicks everywhere again.
  virtual bool set_ignore_cursor(std::string_view label, bool ignore) = 0;
  // What a transparent window shows of itself: the union of `areas`. Without a
  // compositing manager the window is cut to them (nothing drawn or clicked outside);
  // with one, the window looks as it is (it is held to the part its page is drawn in,
  // see set_page_view). The host follows the compositor coming
  // and going, and tells the window's page with the event "shell:redraw" ({composited}):
  // the page draws everything again.
  virtual bool set_visible_areas(std::string_view label, const std::vector<Area>& areas) = 0;
  // Where a transparent window's page changes on its next frames: each frame the page
  // draws is shown there only, and the rest of the window keeps what it showed. None: the
  // whole window, as at first. Only where a compositing manager keeps the window's picture
  // (and for a while after the window is shown or resized, the whole window anyway).
  virtual bool set_paint_areas(std::string_view label, const std::optional<std::vector<Area>>& areas) = 0;
  // Where in a transparent window its page is drawn (none: the whole window, as at
  // first), kept inside the window by fit_page_view: the engine's drawing costs what the
  // view's size does, not the window's. The page lays itself out as if the window were
  // whole and moves what it shows by the view's corner. While the view changes the
  // window keeps what it showed, until page_view_drawn or a moment has passed. The
  // window's size sets the view back to the whole window, as does a page loaded anew;
  // the page is told with the event "shell:page-view". None when no such window.
  virtual std::optional<PageView> set_page_view(std::string_view label, const std::optional<Area>& box) = 0;
  // The page has drawn in its new view: the window shows it.
  virtual bool page_view_drawn(std::string_view label) = 0;
  // Gives the keyboard back to the window that had it before `label` took it, when
  // `label` still has it and that window still exists; true when it was asked for.
  virtual bool give_back_focus(std::string_view label) = 0;
  // The parts that still take the pointer while the window ignores the cursor (none until
  // set): what arrives over them between two passes of the click-through loop, such as a
  // drag from another program, which is aimed at the window under each of its motions.
  virtual bool set_input_region(std::string_view label, const std::vector<Area>& rects) = 0;

  // ---- pointer (any thread) ----
  // The global cursor position in physical pixels.
  virtual std::optional<PhysicalPoint> cursor_position() = 0;

  // ---- pages (any thread) ----
  // Delivers an already-serialised payload to the listeners of `name` in the pages.
  virtual void emit(EventTarget target, std::string_view name, const std::string& payload_json) = 0;

  // ---- desktop services ----
  // Opens a URI (https://…, file://…) with its default handler; never through a shell.
  // The system's error text when no handler could be started.
  virtual std::optional<std::string> open_uri(const std::string& uri) = 0;
  // Launches the application an installed .desktop file describes; the error text when
  // it cannot be started.
  virtual std::optional<std::string> launch_desktop_entry(const std::string& path) = 0;
  // Builds the tray icon and menu; the error text when any part cannot be built.
  virtual std::optional<std::string> install_tray(const TraySpec& spec,
                                                  std::function<void(const std::string& id)> on_item) = 0;
  // Whether a tray host shows the tray icon now.
  virtual bool tray_available() = 0;
  // Registers a global shortcut ("<Alt>space"); the handler gets pressed = true / false.
  virtual bool register_shortcut(const std::string& accelerator, std::function<void(bool pressed)> handler) = 0;
};

}  // namespace kestrow::platform
