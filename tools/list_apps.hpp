#pragma once
// "local_list_apps": the installed programs, for the macro editor's program picker.
#include <filesystem>
#include <string>
#include <vector>

#include "shell/dispatch.hpp"

namespace kestrow {

// A desktop-entry file found by the scan; `id` is its path below the applications folder
// with "/" turned into "-", the name the desktop knows it by.
struct ShortcutFile {
  std::filesystem::path path;
  std::string id;
};

// Adds every *.desktop file (extension compared ASCII case-insensitively) of `folder`
// and of its sub-folders down to `depth` levels (the folder itself is level 1). Linked
// folders are not followed; unreadable folders and entries are skipped.
void scan_shortcut_dir(const std::filesystem::path& folder, int depth, std::vector<ShortcutFile>& entries,
                       const std::string& id_prefix = {});

struct AppEntry {
  std::string name;
  std::string path;
};

// Names lowercased and compared as UTF-8 bytes.
bool by_lower_name(const AppEntry& a, const AppEntry& b);

// The program list: user entries before system ones, an entry hidden by the user masking
// the system entry of the same id, NoDisplay/Hidden entries and uninstallers left out,
// one entry per lowercased name, sorted by `by_lower_name`.
std::vector<AppEntry> list_apps();

Reply list_apps_reply();

}  // namespace kestrow
