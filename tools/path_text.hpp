#pragma once
// Paths and names as the local tools show and compare them. Linux paths are bytes; what
// the pages see is text, with every byte that is not UTF-8 shown as U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// The path or name as text: valid UTF-8 as it is, anything else with U+FFFD in place of
// each bad sequence.
std::string path_text(std::string_view bytes);

// Full Unicode lowercase of UTF-8 text (ASCII handled in place, the rest by GLib).
std::string lowercase_text(std::string_view text);

// `text` without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// The last component of a path, as a path's file name: none for an empty path, a root, or
// a path ending in ".."; "." components and trailing separators are ignored.
std::optional<std::string> last_component(std::string_view path);

// The folder part of a path: none for a root or an empty path, "" for a bare name.
std::optional<std::string> parent_folder(std::string_view path);

// Equal component by component: repeated and trailing separators do not matter.
bool same_path(std::string_view a, std::string_view b);

}  // namespace kestrow
