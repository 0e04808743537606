#pragma once
// "local_list_procs": running processes by a name fragment or by parent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/dispatch.hpp"

namespace kestrow {

// Trimmed, lowercased, and only letters, digits, "-", "." and "_" kept.
std::string sanitize_filter(std::string_view filter);

// Answers {"count", "procs"}: with a parent, its children (the filter is ignored);
// otherwise the processes whose lowercased name contains the sanitised filter.
Reply list_procs(std::string_view filter, std::optional<std::uint32_t> parent);

}  // namespace kestrow
