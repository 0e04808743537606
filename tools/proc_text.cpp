#include "tools/proc_text.hpp"

#include <glib.h>

namespace kestrow {
namespace {

bool is_white_space(gunichar c) { return c == 0x85 || g_unichar_isspace(c); }

struct GFreeText {
  gchar* p;
  ~GFreeText() { g_free(p); }
};

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  GFreeText valid{g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()))};
  return valid.p ? std::string(valid.p) : std::string();
}

std::string trim_text(std::string_view text) {
  const std::string s = lossy_utf8(text);
  const char* begin = s.c_str();
  const char* end = begin + s.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string lower_text(std::string_view text) {
  GFreeText lower{g_utf8_strdown(text.data(), static_cast<gssize>(text.size()))};
  return lower.p ? std::string(lower.p) : std::string();
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace kestrow
