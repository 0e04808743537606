/*
 * Turns the shapes the pet page sends, as objects or arrays, into Rects or into an error text, and
 * caps a list of areas so it costs no more than kMaxAreas. It also runs the click-through loop.
 * Each pass asks the main thread about the pet window, converts the cursor into the window's CSS
 * pixels and tests it against HotState's shapes while holding that state's lock. When the answer
 * flips, it posts set_ignore_cursor to the main thread. Every fourth pass the cursor is emitted to
 * the pages.
 */
#include "pet/hit_test.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "shell/dispatch.hpp"
#include "shell/events.hpp"
#include "shell/text.hpp"

namespace kestrow {
namespace {

// Any JSON number is accepted, integer or float, and is read as a double.
std::optional<std::string> read_number(const json& v, double& out) {
  if (!v.is_number()) return invalid_type_text(v, "f64");
  out = v.get<double>();
  // JSON text carries no infinity, but a value built in the program may.
  if (!std::isfinite(out)) return fmt::format("invalid value: floating point `{}`, expected a finite f64", out);
  return std::nullopt;
}

std::optional<std::string> read_bool(const json& v, bool& out) {
  if (!v.is_boolean()) return invalid_type_text(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

constexpr const char* kRectFields[] = {"x", "y", "w", "h", "round"};

// A repeated x, y, w, h or round rejects the shape before any value is read, even if both copies
// are valid; other repeated keys are ignored.
std::variant<Rect, std::string> rect_from_object(const json& value, const std::vector<std::string>& repeated) {
  for (const std::string& key : repeated) {
    if (std::find(std::begin(kRectFields), std::end(kRectFields), key) != std::end(kRectFields)) {
      return fmt::format("duplicate field `{}`", key);
    }
  }
  Rect r;
  const std::pair<const char*, double*> fields[] = {{"x", &r.x}, {"y", &r.y}, {"w", &r.w}, {"h", &r.h}};
  // Fields are checked in the order x, y, w, h, and the first one that is missing or not a number
  // is the error reported.
  for (const auto& [key, slot] : fields) {
    auto it = value.find(key);
    if (it == value.end()) return fmt::format("missing field `{}`", key);
    if (auto error = read_number(*it, *slot)) return *error;
  }
  // "round" is optional; when it is absent, r.round keeps the value Rect starts with.
  if (auto it = value.find("round"); it != value.end()) {
    if (auto error = read_bool(*it, r.round)) return *error;
  }
  return r;
}

std::variant<Rect, std::string> rect_from_array(const json& value) {
  const size_t n = value.size();
  // Only 4 or 5 elements are accepted: [1,2,3] gives "invalid length 3, …" and a sixth element
  // gives the "fewer elements" text.
  if (n < 4) return fmt::format("invalid length {}, expected struct Rect with 5 elements", n);
  if (n > 5) return fmt::format("invalid length {}, expected fewer elements in array", n);
  Rect r;
  double* slots[] = {&r.x, &r.y, &r.w, &r.h};
  for (size_t i = 0; i < 4; ++i) {
    if (auto error = read_number(value[i], *slots[i])) return *error;
  }
  if (n == 5) {
    if (auto error = read_bool(value[4], r.round)) return *error;
  }
  return r;
}

// JSON cannot hold infinity or NaN, so a coordinate that is not finite (for example after dividing
// by a zero scale) is sent as null.
json coordinate(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

struct PetWindowProbe {
  bool exists = false;
  std::optional<bool> visible;
  std::optional<double> scale;
  std::optional<platform::PhysicalPoint> inner;
};

}  // namespace

std::variant<Rect, std::string> decode_rect(const json& value, const std::vector<std::string>& repeated) {
  if (value.is_object()) return rect_from_object(value, repeated);
  if (value.is_array()) return rect_from_array(value);
  return invalid_type_text(value, "struct Rect");
}

std::variant<std::vector<Rect>, std::string> decode_rects(const json& value, const RepeatedKeys& repeated) {
  if (!value.is_array()) return invalid_type_text(value, "a sequence");
  std::vector<Rect> rects;
  rects.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& element = value[i];
    std::vector<std::string> repeated_here;
    // Repeated-key paths are relative to the array, so only those whose single step is this
    // element's index apply here: path ["2"] with key "x" rejects element 2.
    for (const RepeatedKey& r : repeated) {
      if (r.path.size() == 1 && r.path.front() == std::to_string(i)) repeated_here.push_back(r.key);
    }
    auto decoded = decode_rect(element, repeated_here);
    // The first bad element rejects the whole list, and no partial list is returned.
    if (auto* error = std::get_if<std::string>(&decoded)) return *error;
    rects.push_back(std::get<Rect>(decoded));
  }
  return rects;
}

std::vector<Rect> bounded_areas(std::vector<Rect> areas) {
  // A list of up to kMaxAreas areas passes through unchanged; 1025 areas become the single box
  // that bounds them.
  if (areas.size() <= kMaxAreas) return areas;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const Rect& r : areas) {
    // The negated tests also skip NaN sizes, so areas with zero, negative or NaN width or height
    // never widen the box.
    if (!(r.w > 0) || !(r.h > 0)) continue;
    x0 = any ? std::min(x0, r.x) : r.x;
    y0 = any ? std::min(y0, r.y) : r.y;
    x1 = any ? std::max(x1, r.x + r.w) : r.x + r.w;
    y1 = any ? std::max(y1, r.y + r.h) : r.y + r.h;
    any = true;
  }
  if (!any) return {};
  // Far past any screen, and finite whatever the areas' sums came to.
  constexpr double kFar = 1e9;
  // Clamping keeps the width and height finite: x0 = -1e300 and x1 = 1e300 become -1e9 and 1e9,
  // giving a width of 2e9.
  x0 = std::clamp(x0, -kFar, kFar);
  y0 = std::clamp(y0, -kFar, kFar);
  x1 = std::clamp(x1, -kFar, kFar);
  y1 = std::clamp(y1, -kFar, kFar);
  return {Rect{x0, y0, x1 - x0, y1 - y0, false}};
}

bool rect_contains(const Rect& r, double px, double py) {
  if (!r.round) return r.x <= px && px <= r.x + r.w && r.y <= py && py <= r.y + r.h;
  const double rx = r.w * 0.5;
  const double ry = r.h * 0.5;
  // An ellipse with zero or NaN radius contains nothing; this check also avoids dividing by zero
  // below.
  if (!(rx > 0) || !(ry > 0)) return false;
  const double dx = (px - (r.x + rx)) / rx;
  const double dy = (py - (r.y + ry)) / ry;
  // The point is scaled into a unit circle. For {0,0,10,20} the centre (5,10) gives 0, and (10,10)
  // gives dx = 1, dy = 0, a sum of exactly 1, so the rim counts as inside.
  return dx * dx + dy * dy <= 1.0;
}

std::string hit_trace_line(std::uint64_t now, double x, double y, const Rect& first, bool inside, bool ignore) {
  // The time is cut to now % 100000 to keep the line short; "pet" is the centre of the first shape
  // and "r" is half its width.
  return fmt::format("t={} cursor=({:.0f},{:.0f}) pet=({:.0f},{:.0f}) r={:.0f} inside={} ignore={}\n", now % 100000, x,
                     y, first.x + first.w * 0.5, first.y + first.h * 0.5, first.w * 0.5, inside, ignore);
}

bool hit_test_pass(platform::Host& host, AppState& state, std::uint32_t tick) {
  // The window is asked on the main thread; the cursor through the host's own channel.
  PetWindowProbe probe;
  // The probe is read only after call_on_main returns, and the lambda exits early, so scale and
  // position are asked for only when the window exists and is visible.
  host.call_on_main([&] {
    probe.exists = host.has_window("pet");
    if (!probe.exists) return;
    probe.visible = host.is_visible("pet");
    if (!probe.visible.value_or(false)) return;
    probe.scale = host.scale_factor("pet");
    probe.inner = host.inner_position("pet");
  });
  if (!probe.exists || !probe.visible.value_or(false) || !probe.inner) return false;
  // With no scale factor, the pass treats physical and CSS pixels as equal.
  const double scale = probe.scale.value_or(1.0);
  const auto cursor = host.cursor_position();
  if (!cursor) return false;

  // The offset from the window's inner origin is divided by the scale: cursor x 1500, inner x 1000
  // and scale 2 give x = 250.
  const double x = (static_cast<double>(cursor->x) - probe.inner->x) / scale;
  const double y = (static_cast<double>(cursor->y) - probe.inner->y) / scale;
  // With 16 ms passes, this sends the cursor about every 64 ms.
  if (tick % 4 == 0) emit_to_all(host, "cursor", json::array({coordinate(x), coordinate(y)}));

  const bool debug = env_switch_set("KESTROW_DEBUG");
  bool inside = false;
  bool ignore = true;
  std::optional<Rect> first;
  // The scan and the flag update happen under one lock, so "set_hot" cannot swap the list in the
  // middle of a test.
  state.hot_state.with([&](HotState& hot) {
    for (const Rect& r : hot.rects) {
      if (rect_contains(r, x, y)) {
        inside = true;
        break;
      }
    }
    // An empty shape list leaves inside false, so the window lets every click through.
    ignore = !inside;
    // The window is told only when the answer changes; hot.ignoring records the last value posted,
    // not whether the window has applied it yet.
    if (ignore != hot.ignoring) {
      // Posted, never waited for: "set_hot" on the main thread may want this lock.
      host.post_to_main([&host, ignore] { host.set_ignore_cursor("pet", ignore); });
      hot.ignoring = ignore;
    }
    // The first shape is copied under the lock and printed after the lock is released.
    if (debug && !hot.rects.empty()) first = hot.rects.front();
  });
  if (first) eprint(hit_trace_line(now_ms(), x, y, *first, inside, ignore));
  return true;
}

void pet_hit_test_loop(platform::Host& host, AppState& state) {
  std::uint32_t tick = 0;
  for (;;) {
    // tick is unsigned, so it wraps to 0 after 2^32 passes instead of overflowing.
    ++tick;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
    hit_test_pass(host, state, tick);
  }
}

}  // namespace kestrow
