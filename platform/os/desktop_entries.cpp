#include "platform/os/desktop_entries.hpp"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace kestrow::os {
namespace {

constexpr const char* kGroup = "Desktop Entry";

std::optional<std::filesystem::path> home_folder() {
  if (const char* v = std::getenv("USERPROFILE")) return std::filesystem::path(v);
  if (const char* v = std::getenv("HOME")) return std::filesystem::path(v);
  return std::nullopt;
}

// A list of folders from an XDG variable; relative entries are not valid there.
std::vector<std::filesystem::path> folder_list(std::string_view text) {
  std::vector<std::filesystem::path> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string_view::npos) end = text.size();
    const std::filesystem::path p(std::string(text.substr(start, end - start)));
    if (p.is_absolute()) out.push_back(p);
    start = end + 1;
  }
  return out;
}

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
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && std::filesystem::path(data_home).is_absolute()) {
    dirs.push_back(std::filesystem::path(data_home) / "applications");
  } else if (auto home = home_folder()) {
    dirs.push_back(*home / ".local" / "share" / "applications");
  }
  const char* data_dirs = std::getenv("XDG_DATA_DIRS");
  auto system = folder_list(data_dirs && *data_dirs ? data_dirs : "/usr/local/share/:/usr/share/");
  for (const auto& d : system) dirs.push_back(d / "applications");
  return dirs;
}

std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file) {
  GKeyFile* kf = g_key_file_new();
  GError* error = nullptr;
  std::optional<DesktopEntry> entry;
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
