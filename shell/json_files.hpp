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
#include <vector>

namespace kestrow {

using json = nlohmann::json;

// $XDG_CONFIG_HOME (else ~/.config) joined with "com.kestrow.shell"; "." when neither can
// be found. Created, with its parents, on every call, the folder itself readable by the
// user alone (0700); nothing is cached.
std::filesystem::path data_dir();
std::filesystem::path settings_path();
std::filesystem::path transcript_path();

// The pages' own storage and the web engine's cache, folders in the data folder.
inline constexpr const char* kWebStorageFolder = "webview";
inline constexpr const char* kWebCacheFolder = "webview-cache";

// At start, before anything reads the data folder. When the folder, or settings.json,
// transcript.json or the pages' storage in it, belongs to another user (the entry itself
// or, for a link, what it leads to), nothing is created, read or changed and the line to
// write on standard error is returned: the program must not start on another user's data.
// Otherwise the folder is created when missing; every access of others and of the group
// is taken away from the folder, the two files and the two web folders (created private
// when missing), leaving the user's own bits as they are, but never through a link: where
// a link leads keeps its mode. Temporary files that earlier versions left in the folder
// are removed. The current folder, when it stands in for the data folder, keeps its mode;
// its entries are checked and made private like the folder's.
std::optional<std::string> claim_data_folder();

// The deepest nesting of arrays and objects any JSON text we read may have; a value kept
// in a file must stay within it, or the file no longer reads.
inline constexpr int kJsonDepthLimit = 512;

// Parses text with the JSON reader's own rules, refusing nesting deeper than
// kJsonDepthLimit (deeper values would exhaust the stack when copied or written) and any
// NUL byte; none on any failure.
std::optional<json> parse_json_bounded(std::string_view text);

// How deeply arrays and objects nest in a value: 0 for a scalar, 1 for [] or {}.
int json_depth(const json& value);

// The parsed file, or `fallback` on any failure: no file, unreadable, invalid UTF-8, a
// byte-order mark, a syntax error, text after the value or nesting beyond the limit.
json read_json(const std::filesystem::path& path, const json& fallback);

// The bytes of a regular file; none when there is no such file or it cannot be read.
std::optional<std::string> read_file_text(const std::filesystem::path& path);

// Parses text by the same rules; none on any failure.
std::optional<json> parse_json_strict(std::string_view text);

// A key given twice in one object of a parsed text (the value keeps the later one): the
// path from the top to that object, array indices written in decimal, and the key.
struct RepeatedKey {
  std::vector<std::string> path;
  std::string key;
};
using RepeatedKeys = std::vector<RepeatedKey>;

// As parse_json_strict, also listing every repeated key in the order the text has them;
// `too_deep`, when given, tells whether the text failed for its nesting alone.
std::optional<json> parse_json_strict(std::string_view text, RepeatedKeys& repeated, bool* too_deep = nullptr);

// JSON text from a page with every lone UTF-16 surrogate escape ("\ud83d" from a reply cut
// in the middle of an emoji) turned into U+FFFD, which the parser would refuse otherwise.
std::string replace_lone_surrogate_escapes(std::string_view text);

// Two-space indent, "\n" line ends, no final newline, non-ASCII written as is.
std::string format_json_file(const json& value);

// Compact text for event payloads and answers.
std::string dump_json(const json& value);

// Writes the whole file through a temporary file in the same folder that is flushed and
// renamed over the target, so the file is either the old one or the new one. A new file is
// the user's alone (0600); an existing one keeps its mode. A link is kept: the file it
// leads to is replaced, in its own folder and with its own mode. Failures are ignored;
// returns whether the write landed for the callers that care.
bool save_json(const std::filesystem::path& path, const json& value);
// The same for a text already formatted by format_json_file.
bool save_json_text(const std::filesystem::path& path, const std::string& text);

// Unix milliseconds; 0 before 1970.
std::uint64_t now_ms();
std::uint64_t unix_ms(std::chrono::system_clock::time_point t);

}  // namespace kestrow
