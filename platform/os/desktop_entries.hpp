#pragma once
// Installed programs as the desktop's menus know them: .desktop files in the XDG
// application folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::os {

// $XDG_DATA_HOME/applications (else ~/.local/share/applications, the home folder being
// USERPROFILE, else HOME), then applications in each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share). The user's own folder comes first.
std::vector<std::filesystem::path> application_dirs();

struct DesktopEntry {
  std::string name;    // "Name" in the user's locale; empty when the entry has none
  bool shown = true;   // false for NoDisplay or Hidden entries
};

// None when the file is not a readable desktop entry.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

}  // namespace kestrow::os
