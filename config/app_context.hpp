#pragma once
// The shell's compiled-in configuration: identity and version, the pet window's
// definition, the default icon, the page-interface switch, the updater settings and the
// embedded asset table. Built once at start-up and never changed.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "config/asset_table.hpp"
#include "config/semver.hpp"

namespace kestrow {

struct WindowConfig {
  std::string label;
  std::string page;
  std::string title;
  double width = 0;
  double height = 0;
  bool create_at_start = true;
  bool visible = true;
  bool focused = false;  // creating it does not take the focus
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool drag_drop = true;
};

// How much the update server may send and how long it may take. The whole-program test
// build lowers them so that its hostile servers are refused in seconds.
struct UpdateLimits {
  // A whole check, every endpoint, redirect and byte of the manifest included.
  std::int64_t check_deadline_ms = 60'000;
  std::uint64_t manifest_bytes = std::uint64_t{1} << 20;  // 1 MiB
  // Well above the program's own size; a package is written to disk as it arrives.
  std::uint64_t package_bytes = std::uint64_t{256} << 20;  // 256 MiB
  // A download slower than this many bytes a second for this many seconds is given up.
  std::int64_t slow_bytes_per_s = 1024;
  std::int64_t slow_seconds = 60;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode = "passive";
  // Certificates trusted for the update server; empty: the system's store. The shipped
  // program leaves it empty; the whole-program test build points it at its test server.
  std::string ca_file;
  UpdateLimits limits;
};

// 16 x 16 RGBA, rows top to bottom.
inline constexpr int kIconSide = 16;
using IconRgba = std::array<std::uint8_t, kIconSide * kIconSide * 4>;

struct PermissionGrant {
  std::vector<std::string> windows;  // labels allowed to use the framework's own commands
  std::vector<std::string> permissions;
};

struct AppContext {
  std::string product_name;
  std::string package_name;
  std::string version_text;
  SemVer version;
  std::string identifier;
  std::string description;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  IconRgba default_icon{};
  bool page_interface = true;
  UpdaterConfig updater;
  PermissionGrant grant;
  EmbeddedAssets assets;
};

inline constexpr const char* kAppVersion = "0.1.3";
inline constexpr const char* kAppIdentifier = "com.kestrow.shell";
inline constexpr const char* kBuildStamp = "12:33";

// Assembles the record from the compiled-in constants and the given asset table.
AppContext build_app_context(EmbeddedAssets assets);

// The default window icon: a small soft light, cyan at the rim, opaque-ish in the middle
// and transparent in the corners.
IconRgba draw_default_icon();

// The same light drawn `side` pixels square (RGBA, rows top to bottom), its colours and
// opacities at the same places relative to its size: the icon for where 16 pixels are too
// few (the tray of a screen scaled twice, say). draw_icon(kIconSide) is the default icon.
std::vector<std::uint8_t> draw_icon(int side);

}  // namespace kestrow
