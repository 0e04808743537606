#pragma once
// The click-through loop: the pet window lets clicks through except where the page's
// hot shapes are, and the page learns where the cursor is while it cannot see it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pet/hot_shapes.hpp"
#include "platform/host.hpp"
#include "shell/app_state.hpp"
#include "shell/json_files.hpp"

namespace kestrow {

// A shape as the page sends it: {"x","y","w","h","round"?} or [x, y, w, h, round?].
// `repeated` names a key the page's text gave twice in the object (a field given twice is
// refused; a repeated key the shape does not read is ignored like any other).
std::variant<Rect, std::string> decode_rect(const json& value, const std::vector<std::string>& repeated = {});
// The "rects" argument of "set_hot": an array of shapes; the first bad one rejects all.
// `repeated` are the keys repeated inside the array, paths relative to it.
std::variant<std::vector<Rect>, std::string> decode_rects(const json& value, const RepeatedKeys& repeated = {});

// The most areas one list the page sends is taken as: a longer list (a page gone wrong)
// stands for the one box round it, so that nothing built from a list costs more than this.
inline constexpr std::size_t kMaxAreas = 1024;

// A list of areas as the windows take it: at most kMaxAreas of them; a longer list becomes
// the box round every area with room in it (none when no area has any).
std::vector<Rect> bounded_areas(std::vector<Rect> areas);

// The hit rule of one shape; every bound is inclusive, an ellipse includes its rim.
bool rect_contains(const Rect& r, double px, double py);

// "t=… cursor=(…) pet=(…) r=… inside=… ignore=…" and a newline.
std::string hit_trace_line(std::uint64_t now_ms, double x, double y, const Rect& first, bool inside, bool ignore);

// One pass of the loop for the given tick (the caller has already slept); returns
// whether the pass got as far as the hit test.
bool hit_test_pass(platform::Host& host, AppState& state, std::uint32_t tick);

// The loop's thread body: a pass every 16 ms, forever.
[[noreturn]] void pet_hit_test_loop(platform::Host& host, AppState& state);

}  // namespace kestrow
