// The commands this subsystem answers, added to the dispatcher's table.
#include "pet/hit_test.hpp"
#include "shell/dispatch.hpp"

#include <cmath>
#include <string_view>

namespace kestrow {
namespace {

std::optional<std::string> check_rects(const json& value, const RepeatedKeys& repeated) {
  auto decoded = decode_rects(value, repeated);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  return std::nullopt;
}

// A list of areas as the page sent it (already checked), at most kMaxAreas long.
std::vector<Rect> areas_of(const Args& args, std::string_view key) {
  return bounded_areas(std::get<std::vector<Rect>>(decode_rects(args.value(key))));
}

// The longest argument text of the commands the pet page sends several times a second: a
// thousand areas take a small part of it.
constexpr std::size_t kAreasArgsCeiling = std::size_t{1} << 20;

// Replaces the hot shapes; the loop picks them up on its next pass, and the pet window
// takes the pointer over them at once, even while it lets clicks through elsewhere.
// "shape", when sent, is what the pet window shows of itself (the body's outline, the open
// panels and the bubble): the window is cut to it where no compositor draws it transparent.
Reply set_hot(CommandContext& ctx, const Args& args) {
  auto rects = areas_of(args, "rects");
  ctx.host.set_input_region("pet", rects);
  ctx.state.hot_state.with([&](HotState& hot) { hot.rects = std::move(rects); });
  if (args.has("shape") && ctx.host.has_window("pet")) ctx.host.set_visible_areas("pet", areas_of(args, "shape"));
  return Reply::ok();
}

// Where the pet page's next frames change ("areas" left out: everywhere); the window keeps
// what it showed elsewhere.
Reply set_paint(CommandContext& ctx, const Args& args) {
  std::optional<std::vector<Rect>> areas;
  if (args.has("areas")) areas = areas_of(args, "areas");
  if (ctx.host.has_window("pet")) ctx.host.set_paint_areas("pet", areas);
  return Reply::ok();
}

// One box, given as a rect is, with room in it.
std::optional<std::string> check_box(const json& value, const RepeatedKeys&) {
  auto decoded = decode_rect(value, {});
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  const Rect& r = std::get<Rect>(decoded);
  if (!(r.w >= 1) || !(r.h >= 1) || !std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.w) ||
      !std::isfinite(r.h)) {
    return std::string("a box at least a pixel wide and tall");
  }
  return std::nullopt;
}

// Where in the pet window its page is drawn: "box" (left out: the whole window). The
// answer is where it is now, {"box": [x, y, w, h], "window": [width, height]}; null
// without a pet window.
Reply set_view(CommandContext& ctx, const Args& args) {
  std::optional<Rect> box;
  if (args.has("box")) box = std::get<Rect>(decode_rect(args.value("box"), {}));
  const auto view = ctx.host.has_window("pet") ? ctx.host.set_page_view("pet", box) : std::nullopt;
  if (!view) return Reply::ok(nullptr);
  return Reply::ok(json{{"box", {view->box.x, view->box.y, view->box.w, view->box.h}},
                        {"window", {view->width, view->height}}});
}

// The page has drawn in the view it asked for: the window shows it again.
Reply view_drawn(CommandContext& ctx, const Args&) {
  if (ctx.host.has_window("pet")) ctx.host.page_view_drawn("pet");
  return Reply::ok();
}

}  // namespace

void add_pet_commands(CommandTable& table) {
  table.add({"set_hot", CommandKind::Sync,
             {{"rects", ArgType::Json, check_rects}, {"shape", ArgType::OptJson, check_rects}}, set_hot,
             {kAreasArgsCeiling, {}}});
  table.add({"set_paint", CommandKind::Sync, {{"areas", ArgType::OptJson, check_rects}}, set_paint,
             {kAreasArgsCeiling, {}}});
  table.add({"set_view", CommandKind::Sync, {{"box", ArgType::OptJson, check_box}}, set_view});
  table.add({"view_drawn", CommandKind::Sync, {}, view_drawn});
}

}  // namespace kestrow
