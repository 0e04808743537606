// The commands this subsystem answers, added to the dispatcher's table.
#include "pet/hit_test.hpp"
#include "shell/dispatch.hpp"

namespace kestrow {
namespace {

std::optional<std::string> check_rects(const json& value, const RepeatedKeys& repeated) {
  auto decoded = decode_rects(value, repeated);
  if (auto* error = std::get_if<std::string>(&decoded)) return *error;
  return std::nullopt;
}

// Replaces the hot shapes; the loop picks them up on its next pass, and the pet window
// takes the pointer over them at once, even while it lets clicks through elsewhere.
// "shape", when sent, is what the pet window shows of itself (the body's outline, the open
// panels and the bubble): the window is cut to it where no compositor draws it transparent.
Reply set_hot(CommandContext& ctx, const Args& args) {
  auto rects = std::get<std::vector<Rect>>(decode_rects(args.value("rects")));
  ctx.host.set_input_region("pet", rects);
  ctx.state.hot_state.with([&](HotState& hot) { hot.rects = std::move(rects); });
  if (args.has("shape") && ctx.host.has_window("pet")) {
    ctx.host.set_visible_areas("pet", std::get<std::vector<Rect>>(decode_rects(args.value("shape"))));
  }
  return Reply::ok();
}

// Where the pet page's next frames change ("areas" left out: everywhere); the window keeps
// what it showed elsewhere.
Reply set_paint(CommandContext& ctx, const Args& args) {
  std::optional<std::vector<Rect>> areas;
  if (args.has("areas")) areas = std::get<std::vector<Rect>>(decode_rects(args.value("areas")));
  if (ctx.host.has_window("pet")) ctx.host.set_paint_areas("pet", areas);
  return Reply::ok();
}

}  // namespace

void add_pet_commands(CommandTable& table) {
  table.add({"set_hot", CommandKind::Sync,
             {{"rects", ArgType::Json, check_rects}, {"shape", ArgType::OptJson, check_rects}}, set_hot});
  table.add({"set_paint", CommandKind::Sync, {{"areas", ArgType::OptJson, check_rects}}, set_paint});
}

}  // namespace kestrow
