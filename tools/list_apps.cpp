/*
 * Builds the program list from desktop-entry files: each application folder is scanned three
 * levels deep, files are read in scan order, and a file whose id an earlier readable file already
 * claimed is skipped, even when that earlier one was hidden. The order os::application_dirs
 * returns therefore decides which entry masks which. Shown, named, non-uninstaller entries are
 * kept once per lowercased name and sorted, and list_apps_reply wraps them as name/path objects.
 */
#include "tools/list_apps.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "platform/os/desktop_entries.hpp"
#include "tools/path_text.hpp"

namespace kestrow {
namespace {

constexpr int kScanDepth = 3;

// Only A–Z are folded, so "DESKTOP" matches "desktop" but non-ASCII letters must match byte for
// byte.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The file name split at its last ".", when the part after it is "desktop".
bool is_desktop_file(const std::string& file_name, std::string* stem) {
  const auto dot = file_name.rfind('.');
  // "app.Desktop" gives the stem "app"; a name with no dot, or "desktop.txt", is rejected.
  if (dot == std::string::npos || !ascii_iequals(std::string_view(file_name).substr(dot + 1), "desktop")) return false;
  if (stem) *stem = file_name.substr(0, dot);
  return true;
}

bool is_uninstaller(const std::string& name) {
  return lowercase_text(name).find("uninstall") != std::string::npos || name.find("卸载") != std::string::npos;
}

}  // namespace

void scan_shortcut_dir(const std::filesystem::path& folder, int depth, std::vector<ShortcutFile>& entries,
                       const std::string& id_prefix) {
  if (depth <= 0) return;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::filesystem::directory_entry& e = *it;
    const std::string file_name = e.path().filename().string();
    std::error_code kind_ec;
    // is_directory follows links, so the is_symlink test is what keeps linked folders out; an
    // error on either reads as false.
    if (e.is_directory(kind_ec) && !e.is_symlink(kind_ec)) {
      // The prefix grows by folder name and "-", so kde/app.desktop gets the id "kde-app.desktop".
      scan_shortcut_dir(e.path(), depth - 1, entries, id_prefix + file_name + "-");
    } else if (is_desktop_file(file_name, nullptr)) {
      entries.push_back(ShortcutFile{e.path(), id_prefix + file_name});
    }
  }
}

bool by_lower_name(const AppEntry& a, const AppEntry& b) { return lowercase_text(a.name) < lowercase_text(b.name); }

std::vector<AppEntry> list_apps() {
  std::vector<ShortcutFile> files;
  for (const auto& dir : os::application_dirs()) scan_shortcut_dir(dir, kScanDepth, files);

  std::vector<AppEntry> apps;
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const ShortcutFile& f : files) {
    if (ids.count(f.id)) continue;  // a user entry (even a hidden one) masks the system one
    auto entry = os::read_desktop_entry(f.path);
    if (!entry) continue;
    // The id is claimed only after the file reads, so an unreadable earlier file does not mask a
    // later readable one.
    ids.insert(f.id);
    if (!entry->shown) continue;
    std::string name = entry->name;
    // With no Name, the file's stem stands in: "foo.desktop" is named "foo".
    if (name.empty()) is_desktop_file(f.path.filename().string(), &name);
    name = path_text(name);
    if (name.empty() || is_uninstaller(name)) continue;
    // Names equal after lowercasing keep only the first one seen.
    if (!names.insert(lowercase_text(name)).second) continue;
    apps.push_back(AppEntry{std::move(name), path_text(f.path.string())});
  }
  std::stable_sort(apps.begin(), apps.end(), by_lower_name);
  return apps;
}

Reply list_apps_reply() {
  json out = json::array();
  for (const AppEntry& a : list_apps()) out.push_back(json{{"name", a.name}, {"path", a.path}});
  return Reply::ok(std::move(out));
}

}  // namespace kestrow
