#pragma once
// Small text helpers shared by the native side.
#include <string>
#include <string_view>

namespace kestrow {

// True when `s` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The longest start of `s` of at most `max_bytes` bytes that does not split a UTF-8
// character.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);

// Reads an environment switch: set when the variable exists and its value is valid
// UTF-8, the empty value included. The value itself is not looked at.
bool env_switch_set(const char* name);

// Writes to standard error and never fails the caller (SIGPIPE is ignored at start-up;
// a closed or missing standard error loses the text).
void eprint(std::string_view text);

}  // namespace kestrow
