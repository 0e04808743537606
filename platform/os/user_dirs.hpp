#pragma once
// The user's folders: the home folder, the everyday folders from the XDG user dirs, and
// the folders that hold installed applications' .desktop files.
#include <optional>
#include <string>
#include <vector>

namespace kestrow::os {

// "USERPROFILE" when set, else "HOME", else none; used as given (not checked). An empty
// value counts as unset.
std::optional<std::string> home_folder();

enum class KnownFolder { Desktop, Documents, Downloads };

// The folder from user-dirs.dirs ($XDG_CONFIG_HOME, default ~/.config), only when it names
// an existing folder (links followed). A value equal to the home folder counts as unset.
std::optional<std::string> known_folder(KnownFolder which);

// The folders scanned for installed applications, in scan order:
// $XDG_DATA_HOME/applications (default ~/.local/share), then each $XDG_DATA_DIRS entry
// (default /usr/local/share:/usr/share) joined with "applications". Relative entries are
// ignored, as the XDG rules ask.
std::vector<std::string> desktop_entry_folders();

// Joins a folder and a name with one "/" between them.
std::string join_folder_name(const std::string& folder, const std::string& name);

}  // namespace kestrow::os
