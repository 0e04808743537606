#pragma once
// Base64 and file names for moving bytes between the pages and the disk.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Standard base64 with "=" padding and no line breaks.
std::string encode_base64(std::string_view bytes);

// Lenient standard base64: white space and "=" are skipped wherever they stand, a single
// value left over at the end is dropped; none when any other byte is not of the alphabet.
std::optional<std::string> decode_base64_lenient(std::string_view text);

// The name a file sent by the service is saved under: the last component of `name` as a
// path's file name, taking "/" and "\" both as separators (trailing separators and "."
// components are no components); "download" when there is none: empty, a root, "..".
// A name too long for the file system is shortened, keeping its extension.
std::string saved_file_name(std::string_view name);

// File names are limited to 255 bytes; a saved name keeps room below that for the
// " (10000)" a taken name may get.
inline constexpr std::size_t kSavedNameBytes = 240;

// `name` cut to at most kSavedNameBytes bytes at a character boundary, its extension kept.
std::string shortened_file_name(const std::string& name);

// The i-th free-name candidate: "stem (i).ext", or "stem (i)" for a name without an
// extension (a name whose only "." leads it has none; a name ending in "." has an empty one).
std::string numbered_name(const std::string& file_name, unsigned i);

}  // namespace kestrow
