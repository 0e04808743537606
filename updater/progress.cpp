/*
 * Counts the bytes received and reports at each 10 percent step, and for every chunk once the
 * total is reached.
 */
#include "updater/progress.hpp"

namespace kestrow {

ProgressThrottle::ProgressThrottle(std::optional<std::uint64_t> total) {
  if (total && *total > 0) total_ = total;
}

std::optional<UpdateProgress> ProgressThrottle::add(std::uint64_t chunk_len) {
  got_ += chunk_len;
  if (!total_) return std::nullopt;
  // The 128-bit product keeps got_ * 100 from overflowing; 45 of 200 bytes gives 22.
  const auto pct = static_cast<std::uint64_t>(static_cast<unsigned __int128>(got_) * 100 / *total_);
  if (got_ < *total_ && pct < last_pct_ + 10) return std::nullopt;
  last_pct_ = pct;
  return UpdateProgress{got_, pct, *total_};
}

}  // namespace kestrow
