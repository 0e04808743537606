/*
 * Reads .desktop files with GLib's key-file parser. application_dirs turns the folder strings of
 * desktop_entry_folders into paths, and read_desktop_entry loads one file and takes its name and
 * visibility from the "Desktop Entry" group.
 */
#include "platform/os/desktop_entries.hpp"

#include <glib.h>

#include "platform/os/user_dirs.hpp"


namespace kestrow::os {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// A key that is missing or not a boolean reads as false, so an entry without NoDisplay or Hidden
// stays shown.
bool key_is_true(GKeyFile* kf, const char* key) {
  GError* error = nullptr;
  const gboolean v = g_key_file_get_boolean(kf, kGroup, key, &error);
  if (error) {
    g_error_free(error);
    return false;
  }
  return v;
}

}  // namespace

std::vector<std::filesystem::path> application_dirs() {
  std::vector<std::filesystem::path> dirs;
  for (const std::string& folder : desktop_entry_folders()) dirs.emplace_back(folder);
  return dirs;
}

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file) {
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  std::optional<DesktopEntry> entry;
  // A file that loads but lacks the group yields no entry. `error` is set only when loading fails,
  // and it is freed below.
  if (g_key_file_load_from_file(kf, file.c_str(), G_KEY_FILE_NONE, &error) && g_key_file_has_group(kf, kGroup)) {
    DesktopEntry e;
    if (gchar* name = g_key_file_get_locale_string(kf, kGroup, "Name", nullptr, nullptr)) {
      e.name = name;
      g_free(name);
    }
    e.shown = !key_is_true(kf, "NoDisplay") && !key_is_true(kf, "Hidden");
    entry = std::move(e);
  }
  if (error) g_error_free(error);
  g_key_file_free(kf);
  return entry;
}

}  // namespace kestrow::os
