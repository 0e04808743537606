/*
 * Text helpers over raw path bytes, built on GLib. Invalid UTF-8 is repaired before any GLib call
 * that needs valid input, and pure ASCII is lowercased byte by byte. The path functions all split
 * on "/" through one splitter that drops empty and "." parts but keeps ".." as written,
 * unresolved.
 */
#include "tools/path_text.hpp"

#include <glib.h>

#include <vector>

#include "shell/text.hpp"

namespace kestrow {
namespace {

bool is_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The Unicode White_Space property.
bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Components of a path ("." ones dropped), and whether it starts at the root.
std::vector<std::string_view> components(std::string_view p, bool& absolute) {
  absolute = !p.empty() && p.front() == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && p[i] == '/') ++i;
    const size_t start = i;
    while (i < p.size() && p[i] != '/') ++i;
    const std::string_view c = p.substr(start, i - start);
    // Empty parts from repeated slashes are dropped along with ".", so "a//./b/" gives {a, b}.
    if (!c.empty() && c != ".") out.push_back(c);
  }
  return out;
}

}  // namespace

std::string path_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

std::string lowercase_text(std::string_view text) {
  // Pure ASCII skips the GLib allocation; other text is made valid first because g_utf8_strdown
  // expects valid UTF-8.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
  }
  const std::string valid = path_text(text);
  gchar* lower = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  // Invalid text comes back untrimmed, since the character walk below assumes well-formed
  // sequences.
  if (!is_valid_utf8(text)) return text;
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* start = begin;
  while (start < end && is_white_space(g_utf8_get_char(start))) start = g_utf8_next_char(start);
  const char* stop = end;
  while (stop > start) {
    // The search never goes below start, so the back trim cannot pass what the front trim kept,
    // and all-space text ends empty.
    const char* prev = g_utf8_find_prev_char(start, stop);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    stop = prev;
  }
  return text.substr(static_cast<size_t>(start - begin), static_cast<size_t>(stop - start));
}

std::optional<std::string> last_component(std::string_view path) {
  bool absolute = false;
  const auto parts = components(path, absolute);
  // "/a/b/" gives "b"; "/" and "" have no parts and "x/.." ends in "..", so these give none.
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  return std::string(parts.back());
}

std::optional<std::string> parent_folder(std::string_view path) {
  bool absolute = false;
  const auto parts = components(path, absolute);
  if (parts.empty()) return std::nullopt;
  // "/a/b" gives "/a", "/a" gives "/", "a" gives "" and "a/b" gives "a".
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

bool same_path(std::string_view a, std::string_view b) {
  bool abs_a = false, abs_b = false;
  const auto ca = components(a, abs_a);
  const auto cb = components(b, abs_b);
  // "/a/" equals "/a//.", but "a" never equals "/a" and "a/../b" is not reduced to "b".
  return abs_a == abs_b && ca == cb;
}

}  // namespace kestrow
