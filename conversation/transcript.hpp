#pragma once
// transcript.json: the kept lines of the conversation, oldest first, at most 200.
#include "platform/host.hpp"
#include "shell/json_files.hpp"

namespace kestrow {

inline constexpr std::size_t kTranscriptLimit = 200;
inline constexpr std::uint64_t kTranscriptMaxAgeMs = 2'592'000'000;  // 30 days
// The file is read and written whole on the main thread at every append: a line longer
// than this is kept cut to it (at a character boundary) with "…" added.
inline constexpr std::size_t kTranscriptContentBytes = 65536;  // 64 KiB

// The content as an entry keeps it.
std::string kept_content(std::string_view content);

// Empties the transcript and tells every window ("transcript:reset").
void transcript_reset(platform::Host& host);

// Start-up upkeep: stamps entries without a time, drops bad and old ones, keeps 200.
void prune_transcript(std::uint64_t now);

}  // namespace kestrow
