#include "config/app_context.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace kestrow {
namespace {

struct Stop {
  double d;  // distance from the centre, in pixels
  double r, g, b, a;
};

// Colour and opacity by distance from the icon's centre (7.5, 7.5 on the 16 px icon).
constexpr Stop kIconStops[] = {
    {0.7071, 207, 237, 245, 230},  // the four centre pixels
    {1.5811, 157, 218, 235, 197},  // beside the centre
    {2.1213, 126, 206, 227, 184},  // the diagonal neighbours
    {4.5277, 57, 181, 215, 128},   // four pixels out on the middle rows
    {6.5192, 57, 181, 215, 24},    // the outermost middle-row pixels but one
    {7.5166, 57, 181, 215, 1},     // the edge pixels of the middle rows
    {8.5, 57, 181, 215, 0},
};

Stop icon_stop_at(double d) {
  if (d <= kIconStops[0].d) return kIconStops[0];
  for (size_t i = 1; i < std::size(kIconStops); ++i) {
    const Stop& lo = kIconStops[i - 1];
    const Stop& hi = kIconStops[i];
    if (d <= hi.d) {
      const double t = (d - lo.d) / (hi.d - lo.d);
      auto mix = [t](double a, double b) { return a + (b - a) * t; };
      return Stop{d, mix(lo.r, hi.r), mix(lo.g, hi.g), mix(lo.b, hi.b), mix(lo.a, hi.a)};
    }
  }
  return Stop{d, 57, 181, 215, 0};
}

std::uint8_t to_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> draw_icon(int side) {
  if (side <= 0) return {};
  std::vector<std::uint8_t> px(static_cast<size_t>(side) * side * 4);
  const double centre = side / 2.0;
  const double to_16 = static_cast<double>(kIconSide) / side;  // distances as on the 16 px icon
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre) * to_16;
      const Stop s = icon_stop_at(d);
      std::uint8_t* p = &px[static_cast<size_t>((y * side + x) * 4)];
      p[0] = to_byte(s.r);
      p[1] = to_byte(s.g);
      p[2] = to_byte(s.b);
      p[3] = to_byte(s.a);
    }
  }
  return px;
}

IconRgba draw_default_icon() {
  IconRgba px{};
  const std::vector<std::uint8_t> drawn = draw_icon(kIconSide);
  std::copy(drawn.begin(), drawn.end(), px.begin());
  return px;
}

AppContext build_app_context(EmbeddedAssets assets) {
  AppContext ctx;
  ctx.product_name = "Kestrow";
  ctx.package_name = "kestrow";
  ctx.version_text = kAppVersion;
  const auto version = parse_semver(ctx.version_text);
  if (!version) std::abort();  // a compiled-in constant; a bad one is a build mistake
  ctx.version = *version;
  ctx.identifier = kAppIdentifier;
  ctx.description = "A desktop companion that lives above your windows";
  ctx.frontend_dist = "../ui";

  WindowConfig pet;
  pet.label = "pet";
  pet.page = "pet.html";
  pet.title = "豆团";
  pet.width = 800;
  pet.height = 600;
  pet.create_at_start = true;
  pet.visible = true;
  pet.focused = false;
  pet.focusable = true;
  pet.transparent = true;
  pet.decorations = false;
  pet.shadow = false;
  pet.resizable = false;
  pet.always_on_top = true;
  pet.skip_taskbar = true;
  pet.drag_drop = true;
  ctx.windows.push_back(pet);

  ctx.bundle_icons = {"icons/icon.ico", "icons/icon.png", "icons/icon.icns"};
  ctx.default_icon = draw_default_icon();
  ctx.page_interface = true;
  ctx.updater.endpoints = {KESTROW_UPDATE_ENDPOINT};
  ctx.updater.pubkey = KESTROW_UPDATE_PUBKEY;
  ctx.updater.install_mode = "passive";
  ctx.grant.windows = {"chat", "pet", "settings"};
  ctx.grant.permissions = {"core:default"};
  ctx.assets = assets;
  return ctx;
}

}  // namespace kestrow
