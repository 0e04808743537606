#pragma once
// Text rules shared by the program, process and command-runner commands.
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow {

// Bytes from the system (file names, command lines) as UTF-8 text, every invalid
// sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// White space (Unicode) removed at both ends.
std::string trim_text(std::string_view text);

// The full Unicode lowercase mapping of valid UTF-8 text.
std::string lower_text(std::string_view text);

// Number of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace kestrow
