#pragma once
// The JSON value model and the two data files. Objects are std::map, so every object the
// native side writes has its keys in ascending byte order; integers keep their kind
// (unsigned, signed, float).
#include <chrono>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrow {

using json = nlohmann::json;

// $XDG_CONFIG_HOME (else ~/.config) joined with "com.kestrow.shell"; "." when neither can
// be found. Created, with its parents, on every call; nothing is cached.
std::filesystem::path data_dir();
std::filesystem::path settings_path();
std::filesystem::path transcript_path();

// The parsed file, or `fallback` on any failure: no file, unreadable, invalid UTF-8, a
// byte-order mark, a syntax error or text after the value.
json read_json(const std::filesystem::path& path, const json& fallback);

// Parses text by the same rules; none on any failure.
std::optional<json> parse_json_strict(std::string_view text);

// JSON text from a page with every lone UTF-16 surrogate escape ("\ud83d" from a reply cut
// in the middle of an emoji) turned into U+FFFD, which the parser would refuse otherwise.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Two-space indent, "\n" line ends, no final newline, non-ASCII written as is.
std::string format_json_file(const json& value);

// Compact text for event payloads and answers.
std::string dump_json(const json& value);

// Writes the whole file through a temporary file in the same folder that is flushed and
// renamed over the target, so the file is either the old one or the new one. Failures
// are ignored; returns whether the write landed for the callers that care.
bool save_json(const std::filesystem::path& path, const json& value);

// Unix milliseconds; 0 before 1970.
std::uint64_t now_ms();
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace kestrow
