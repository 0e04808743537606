#pragma once
// Character counting for the program, process and command-runner commands (the path and
// name rules are in tools/path_text.hpp).
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrow {

// Number of characters (Unicode scalar values) of valid UTF-8 text.
std::size_t char_count(std::string_view text);

// The first `n` characters of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n);

}  // namespace kestrow
