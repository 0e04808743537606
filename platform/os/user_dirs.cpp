/*
 * Resolves user folders from environment variables and the XDG layout. known_folder finds the
 * config base, takes the last assignment of the folder's key in user-dirs.dirs, and expands a
 * leading $HOME. It rejects a result that is the home itself or not an existing folder.
 * desktop_entry_folders lists the applications folder under the data home, then under each
 * absolute entry of XDG_DATA_DIRS.
 */
#include "platform/os/user_dirs.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

namespace kestrow::os {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset.
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

bool is_folder(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts as a folder.
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string trim_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// $XDG_* base folders: an absolute value of the variable, else home joined with `fallback`.
std::optional<std::string> xdg_base(const char* var, const char* fallback) {
  // A relative value is ignored: XDG_CONFIG_HOME="cfg" gives "$HOME/.config".
  if (auto v = env_value(var); v && v->front() == '/') return v;
  auto home = env_value("HOME");
  if (!home) return std::nullopt;
  return join_folder_name(*home, fallback);
}

const char* user_dirs_key(KnownFolder which) {
  switch (which) {
    case KnownFolder::Desktop: return "XDG_DESKTOP_DIR";
    case KnownFolder::Documents: return "XDG_DOCUMENTS_DIR";
    case KnownFolder::Downloads: return "XDG_DOWNLOAD_DIR";
  }
  return "";
}

// The value of one line of user-dirs.dirs: KEY="$HOME/path" or KEY="/abs/path", with
// backslash escapes inside the quotes. None when the line is not that key's assignment.
std::optional<std::string> user_dirs_value(std::string_view line, std::string_view key) {
  size_t i = line.find_first_not_of(" \t");
  // The key must open the line after blanks, and "=" must follow it after blanks, so
  // "XDG_DESKTOP_DIRX=" does not match XDG_DESKTOP_DIR.
  if (i == std::string_view::npos || line.substr(i, key.size()) != key) return std::nullopt;
  i = line.find_first_not_of(" \t", i + key.size());
  if (i == std::string_view::npos || line[i] != '=') return std::nullopt;
  i = line.find_first_not_of(" \t", i + 1);
  if (i == std::string_view::npos || line[i] != '"') return std::nullopt;
  std::string raw;
  for (++i; i < line.size() && line[i] != '"'; ++i) {
    // A backslash keeps the next character as it is, so \" does not end the value; a backslash as
    // the last character is kept itself.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    raw.push_back(line[i]);
  }
  if (i >= line.size()) return std::nullopt;  // no closing quote
  return raw;
}

}  // namespace

std::string join_folder_name(const std::string& folder, const std::string& name) {
  // An empty folder gives the name alone; "a/" with "b" gives "a/b" without a double slash.
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

std::optional<std::string> home_folder() {
  // USERPROFILE, when set and not empty, comes before HOME.
  if (auto v = env_value("USERPROFILE")) return v;
  return env_value("HOME");
}

std::optional<std::string> known_folder(KnownFolder which) {
  const auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  std::ifstream in(join_folder_name(*config, "user-dirs.dirs"));
  if (!in) return std::nullopt;
  std::optional<std::string> value;
  std::string line;
  while (std::getline(in, line)) {
    if (auto v = user_dirs_value(line, user_dirs_key(which))) value = std::move(v);  // last wins
  }
  if (!value) return std::nullopt;
  const auto home = env_value("HOME");
  std::string path;
  // Only "$HOME" alone or followed by "/" is expanded: with HOME "/home/u", "$HOME/Downloads"
  // gives "/home/u/Downloads". "$HOMEX" is not absolute and is refused.
  if (value->rfind("$HOME", 0) == 0 && (value->size() == 5 || (*value)[5] == '/')) {
    if (!home) return std::nullopt;
    path = *home + value->substr(5);
  } else if (!value->empty() && value->front() == '/') {
    path = *value;
  } else {
    return std::nullopt;
  }
  // A folder set to the home itself counts as unset; trimming makes "/home/u/" equal "/home/u".
  if (home && trim_trailing_slashes(path) == trim_trailing_slashes(*home)) return std::nullopt;
  if (!is_folder(path)) return std::nullopt;
  return path;
}

std::vector<std::string> desktop_entry_folders() {
  std::vector<std::string> out;
  if (auto data_home = xdg_base("XDG_DATA_HOME", ".local/share")) {
    out.push_back(join_folder_name(*data_home, "applications"));
  }
  // Unset or empty, the search falls back to /usr/local/share and /usr/share.
  std::string dirs = env_value("XDG_DATA_DIRS").value_or("/usr/local/share/:/usr/share/");
  std::stringstream ss(dirs);
  std::string item;
  while (std::getline(ss, item, ':')) {
    // Empty and relative entries are skipped; "/usr/share/" gives "/usr/share/applications".
    if (!item.empty() && item.front() == '/') out.push_back(join_folder_name(item, "applications"));
  }
  return out;
}

}  // namespace kestrow::os
