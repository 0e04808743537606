/*
 * Checks event names and hands events to the host. Each emit helper fixes a target, either all
 * pages or the pet page, validates the name and serialises the payload once with dump_json before
 * calling the host. The check allows ASCII letters, digits and "-", "/", ":", "_", plus any
 * non-ASCII code point that the C.UTF-8 locale calls alphanumeric. A refused name returns an error
 * text, and nothing is emitted.
 */
#include "shell/events.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <wctype.h>

#include "shell/text.hpp"

namespace kestrow {
namespace {

// Decodes one UTF-8 sequence at s[i]; the input is already valid UTF-8.
char32_t next_code_point(std::string_view s, size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The length comes from the lead byte's high bits: 0xxxxxxx gives 1 byte, 110xxxxx gives 2,
  // 1110xxxx gives 3, and anything else gives 4. For example, "é" as C3 A9 gives (0x03<<6)|0x29 =
  // 0xE9.
  int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len && i + static_cast<size_t>(k) < s.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<size_t>(k)]) & 0x3F);
  }
  i += static_cast<size_t>(len);
  return cp;
}

bool unicode_alnum(char32_t cp) {
  // The locale is made once, on first use; if the system has no C.UTF-8, every non-ASCII name is
  // refused.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return false;
  return iswalnum_l(static_cast<wint_t>(cp), utf8) != 0;
}

std::optional<std::string> emit(platform::Host& host, platform::EventTarget target, std::string_view name,
                                const json& payload) {
  if (!valid_event_name(name)) {
    return fmt::format("only alphanumeric, '-', '/', ':', '_' permitted for event names: {}", name);
  }
  host.emit(target, name, dump_json(payload));
  return std::nullopt;
}

}  // namespace

bool valid_event_name(std::string_view name) {
  // Invalid UTF-8 is refused first; next_code_point relies on this, since it does not check
  // continuation bytes.
  if (!is_valid_utf8(name)) return false;
  size_t i = 0;
  while (i < name.size()) {
    const char32_t cp = next_code_point(name, i);
    if (cp < 0x80) {
      const char c = static_cast<char>(cp);
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '/' || c == ':' || c == '_';
      if (!ok) return false;
    } else if (!unicode_alnum(cp)) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> emit_to_all(platform::Host& host, std::string_view name, const json& payload) {
  return emit(host, platform::EventTarget::All, name, payload);
}

// The no-payload forms send JSON null as the payload text.
std::optional<std::string> emit_to_all_no_payload(platform::Host& host, std::string_view name) {
  return emit(host, platform::EventTarget::All, name, nullptr);
}

std::optional<std::string> emit_to_pet(platform::Host& host, std::string_view name, const json& payload) {
  return emit(host, platform::EventTarget::Pet, name, payload);
}

std::optional<std::string> emit_to_pet_no_payload(platform::Host& host, std::string_view name) {
  return emit(host, platform::EventTarget::Pet, name, nullptr);
}

}  // namespace kestrow
