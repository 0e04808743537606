#pragma once
// Download progress reports, limited to about ten per download.
#include <cstdint>
#include <optional>

#include "shell/json_files.hpp"

namespace kestrow {

struct UpdateProgress {
  std::uint64_t got = 0;
  std::uint64_t pct = 0;
  std::uint64_t total = 0;

  json to_json() const { return json{{"got", got}, {"pct", pct}, {"total", total}}; }
  bool operator==(const UpdateProgress&) const = default;
};

// Reports when 10 more percent have arrived since the last report, and for every chunk
// once the announced size is reached. Without a known size (none, or 0) it never reports.
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::optional<std::uint64_t> total);
  // Counts one received chunk; the report to send for it, if any.
  std::optional<UpdateProgress> add(std::uint64_t chunk_len);

 private:
  std::optional<std::uint64_t> total_;
  std::uint64_t got_ = 0;
  std::uint64_t last_pct_ = 0;
};

}  // namespace kestrow
