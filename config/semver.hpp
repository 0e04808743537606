#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata).
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // ignored when comparing

  std::string to_string() const;
};

// Parses "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; a leading "v" is not accepted.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence as semantic versioning defines it: build metadata does not count, a
// pre-release sorts before its release, numeric identifiers compare as numbers.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

}  // namespace kestrow
