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

}  // namespace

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
  return last_component(slashed).value_or("download");
}

std::string numbered_name(const std::string& file_name, unsigned i) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return fmt::format("{} ({})", file_name, i);
  return fmt::format("{} ({}).{}", file_name.substr(0, dot), i, file_name.substr(dot + 1));
}

}  // namespace kestrow
