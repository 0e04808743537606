#pragma once
// "local_find_file": files by a fragment of their name, first deep in the everyday
// folders, then (only when that found nothing) shallowly and breadth first over every
// fixed drive. One budget of examined entries bounds the whole search; at most 20 files
// are answered, newest first.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json_files.hpp"

namespace kestrow {

inline constexpr std::int32_t kFindBudget = 400000;
inline constexpr std::size_t kFindResultCap = 20;

// Where a search looks and how much it may examine. Tests swap these for small trees.
struct FindFileSetup {
  std::function<std::vector<std::string>()> roots;         // common-folder phase
  std::function<std::vector<std::string>()> fixed_drives;  // whole-disk phase
  std::int32_t budget = kFindBudget;
};

// Desktop, Documents, Downloads from the user dirs, then the home folder's own folders of
// those names that exist; no two equal.
std::vector<std::string> common_search_roots();

// The setup a call uses: the machine's own unless a test has put another in place.
FindFileSetup find_file_setup();
void set_find_file_setup_for_tests(std::optional<FindFileSetup> setup);

// The trimmed, lowercased query; none when nothing is left.
std::optional<std::string> prepare_query(std::string_view query);

// The whole search for a prepared query; the `FindFileResult` record.
json find_file(const std::string& query, const FindFileSetup& setup);

// Orders records by "_epoch" descending, keeping scan order among equals (a record
// without an unsigned "_epoch" counts as 0).
void newest_first(std::vector<json>& records);

// "{:04}-{:02}-{:02}" of the UTC day of a Unix time (non-negative seconds).
std::string utc_date_text(std::uint64_t seconds);

}  // namespace kestrow
