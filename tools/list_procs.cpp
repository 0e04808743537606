/*
 * Lists running processes as JSON records. The filter is cut down to lowercase letters, digits,
 * "-", "." and "_", and os::list_processes keeps either the children of a given parent or the
 * processes whose lowercased name contains that fragment. Each kept process becomes a record whose
 * command line is cut to 200 characters.
 */
#include "tools/list_procs.hpp"

#include <fmt/format.h>
#include <glib.h>

#include "platform/os/proc_list.hpp"
#include "tools/path_text.hpp"
#include "tools/proc_text.hpp"

namespace kestrow {
namespace {

constexpr std::size_t kCmdlineChars = 200;

bool kept_in_filter(gunichar c) {
  if (c == '-' || c == '.' || c == '_') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string sanitize_filter(std::string_view filter) {
  const std::string lower = lowercase_text(trim_white_space(path_text(filter)));
  std::string out;
  // path_text has already made the text valid UTF-8, which g_utf8_next_char needs; each kept
  // character's bytes are copied whole, so "  Fire Fox!" becomes "firefox".
  for (const char* p = lower.c_str(); *p; p = g_utf8_next_char(p)) {
    if (kept_in_filter(g_utf8_get_char(p))) out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
  }
  return out;
}

Reply list_procs(std::string_view filter, std::optional<std::uint32_t> parent) {
  const std::string fragment = sanitize_filter(filter);
  // An empty fragment is found in every name and would list everything, so it is refused unless a
  // parent is given.
  if (!parent && fragment.empty()) return Reply::fail("filter 不能为空");

  auto keep = [&](const os::ProcessInfo& p) {
    if (parent) return p.parent == *parent;
    return lowercase_text(path_text(p.name)).find(fragment) != std::string::npos;
  };
  auto listed = os::list_processes(keep);
  if (auto* error = std::get_if<std::string>(&listed)) return Reply::fail(fmt::format("枚举进程失败: {}", *error));

  json procs = json::array();
  for (const os::ProcessInfo& p : std::get<std::vector<os::ProcessInfo>>(listed)) {
    procs.push_back(json{{"cmdline", first_chars(path_text(p.cmdline), kCmdlineChars)},
                         {"name", path_text(p.name)},
                         {"pid", p.pid},
                         {"started", p.started}});
  }
  const std::size_t count = procs.size();
  return Reply::ok(json{{"count", count}, {"procs", std::move(procs)}});
}

}  // namespace kestrow
