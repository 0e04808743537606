/*
 * Counts and cuts UTF-8 text by characters, counting each byte that is not a continuation byte
 * (10xxxxxx) as the start of one.
 */
#include "tools/proc_text.hpp"

namespace kestrow {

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
      // For "héllo" and n = 2 the cut falls before "l", giving "hé".
      if (seen == n) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

}  // namespace kestrow
