#include "tools/file_transfer.hpp"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>

#include "tools/path_text.hpp"

namespace kestrow {
namespace {

// 0-63 for a letter of the alphabet, -1 for a byte to skip, -2 for anything else.
int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') return -1;
  return -2;
}

// Where a UTF-8 text may be cut at or before `at` without splitting a character.
std::size_t character_boundary(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::string shortened_file_name(const std::string& name) {
  if (name.size() <= kSavedNameBytes) return name;
  // An extension is what follows the last "." of a name that does not begin there, when it
  // is short enough to be one; it is kept whole and the rest is cut to make room.
  constexpr std::size_t kLongestExtension = 32;
  const std::size_t dot = name.rfind('.');
  const bool has_ext = dot != std::string::npos && dot > 0 && name.size() - dot <= kLongestExtension + 1;
  const std::string ext = has_ext ? name.substr(dot) : std::string();
  const std::string_view stem = std::string_view(name).substr(0, has_ext ? dot : name.size());
  return std::string(stem.substr(0, character_boundary(stem, kSavedNameBytes - ext.size()))) + ext;
}

std::string encode_base64(std::string_view bytes) {
  if (bytes.empty()) return {};
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

std::optional<std::string> decode_base64_lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned acc = 0;
  int held = 0;
  for (const char ch : text) {
    const int v = base64_value(static_cast<unsigned char>(ch));
    if (v == -2) return std::nullopt;
    if (v == -1) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    if (++held == 4) {
      out.push_back(static_cast<char>((acc >> 16) & 0xFF));
      out.push_back(static_cast<char>((acc >> 8) & 0xFF));
      out.push_back(static_cast<char>(acc & 0xFF));
      acc = 0;
      held = 0;
    }
  }
  if (held == 2) {
    out.push_back(static_cast<char>((acc >> 4) & 0xFF));
  } else if (held == 3) {
    out.push_back(static_cast<char>((acc >> 10) & 0xFF));
    out.push_back(static_cast<char>((acc >> 2) & 0xFF));
  }
  return out;
}

std::string saved_file_name(std::string_view name) {
  std::string slashed(name);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  return shortened_file_name(last_component(slashed).value_or("download"));
}

std::string numbered_name(const std::string& file_name, unsigned i) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", file_name, i);
  return fmt::format("{} ({}).{}", file_name.substr(0, dot), i, file_name.substr(dot + 1));
}

}  // namespace kestrow
