#pragma once
// Installed programs as the desktop's menus know them: .desktop files in the XDG
// application folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::os {

// The application folders of desktop_entry_folders (user_dirs.hpp), as paths: the
// user's own folder first, then each system one.
std::vector<std::filesystem::path> application_dirs();

struct DesktopEntry {
  std::string name;    // "Name" in the user's locale; empty when the entry has none
  bool shown = true;   // false for NoDisplay or Hidden entries
};

// None when the file is not a readable desktop entry.
std::optional<DesktopEntry> read_desktop_entry(const std::filesystem::path& file);

}  // namespace kestrow::os
