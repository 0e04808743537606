/*
 * Returns valid UTF-8 as it is. Otherwise it converts from CP936 with iconv, a 4096-byte buffer at
 * a time, and puts U+FFFD in place of each byte that does not convert.
 */
#include "tools/decode_output.hpp"

#include <iconv.h>

#include <cerrno>

#include "shell/text.hpp"
#include "tools/path_text.hpp"

namespace kestrow {

std::string decode_output(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  // When the converter cannot be opened, path_text's fallback is used instead.
  iconv_t cd = ::iconv_open("UTF-8", "CP936");
  if (cd == reinterpret_cast<iconv_t>(-1)) return path_text(bytes);  // no GBK here: lossy UTF-8
  std::string out;
  out.reserve(bytes.size() * 3 / 2 + 8);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof buf;
    // iconv moves in, in_left, o and o_left past whatever it converted. The next line keeps that
    // output even when this call stopped on an error.
    const size_t rc = ::iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<size_t>(o - buf));
    if (rc == static_cast<size_t>(-1)) {
      // E2BIG only means the buffer is full, so the loop goes round again with an empty one.
      if (errno == E2BIG) continue;
      // An invalid or cut-off sequence: one replacement character, skip one byte.
      out.append("\xEF\xBF\xBD");
      // Skipping a single byte lets the next round resync there. The loop ends because in_left
      // shrinks on every error.
      ++in;
      --in_left;
      ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace kestrow
