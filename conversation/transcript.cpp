/*
 * Keeps the conversation transcript as one JSON array of {content, role, ts} entries, oldest
 * first, which is read whole and rewritten on every change. An append cuts the content, adds the
 * entry, trims the array to the newest kTranscriptLimit, saves it and sends the same entry to
 * every window. Start-up pruning stamps, filters and trims the stored entries. A reset writes an
 * empty array and announces it.
 */
#include "conversation/transcript.hpp"

#include "shell/dispatch.hpp"
#include "shell/events.hpp"
#include "shell/text.hpp"

namespace kestrow {
namespace {

// Oldest entries sit at the front, so trimming erases from the front: 205 entries lose the first 5
// and keep 200.
void keep_newest(json& entries) {
  if (entries.size() > kTranscriptLimit) {
    entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kTranscriptLimit));
  }
}

// A time stamp counts only as a non-negative integer; every float is dropped.
std::optional<std::uint64_t> entry_time(const json& ts) {
  if (ts.is_number_unsigned()) return ts.get<std::uint64_t>();
  // Unsigned values are caught first; a signed value is kept only when it is not negative, so -1
  // yields nothing and the entry is dropped.
  if (ts.is_number_integer() && ts.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(ts.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

void transcript_reset(platform::Host& host) {
  save_json(transcript_path(), json::array());
  emit_to_all_no_payload(host, "transcript:reset");
}

void prune_transcript(std::uint64_t now) {
  const auto path = transcript_path();
  json entries = read_json(path, json::array());
  if (!entries.is_array()) return;
  // The cutoff is clamped at 0 so that a clock earlier than 30 days cannot wrap around; now =
  // 3'000'000'000 gives a cutoff of 408'000'000.
  const std::uint64_t cutoff = now > kTranscriptMaxAgeMs ? now - kTranscriptMaxAgeMs : 0;
  json kept = json::array();
  for (json& entry : entries) {
    if (!entry.is_object()) continue;
    // An unstamped entry gets the current time, so it always passes the age check, and the saved
    // file keeps that stamp.
    if (!entry.contains("ts")) entry["ts"] = now;
    const auto ts = entry_time(entry["ts"]);
    if (ts && *ts >= cutoff) kept.push_back(std::move(entry));
  }
  keep_newest(kept);
  save_json(path, kept);
}

std::string kept_content(std::string_view content) {
  // The limit counts bytes, not characters; utf8_prefix keeps a multi-byte character from being
  // split before the "…" is added.
  if (content.size() <= kTranscriptContentBytes) return std::string(content);
  return std::string(utf8_prefix(content, kTranscriptContentBytes)) + "…";
}

namespace {

Reply transcript_append(CommandContext& ctx, const Args& args) {
  const std::string& content = args.text("content");
  // Empty content writes nothing and emits no event.
  if (content.empty()) return Reply::ok();
  const auto path = transcript_path();
  json entries = read_json(path, json::array());
  const json entry{{"content", kept_content(content)}, {"role", args.text("role")}, {"ts", now_ms()}};
  // The entry is stored only when the file holds an array.
  if (entries.is_array()) {
    entries.push_back(entry);
    keep_newest(entries);
  }
  save_json(path, entries);
  emit_to_all(ctx.host, "transcript:append", entry);
  return Reply::ok();
}

Reply transcript_get(CommandContext&, const Args&) { return Reply::ok(read_json(transcript_path(), json::array())); }

Reply transcript_reset_command(CommandContext& ctx, const Args&) {
  transcript_reset(ctx.host);
  return Reply::ok();
}

}  // namespace

void add_transcript_commands(CommandTable& table) {
  table.add({"transcript_append", CommandKind::Sync, {{"role", ArgType::Text}, {"content", ArgType::Text}}, transcript_append});
  table.add({"transcript_get", CommandKind::Sync, {}, transcript_get});
  table.add({"transcript_reset", CommandKind::Sync, {}, transcript_reset_command});
}

}  // namespace kestrow
