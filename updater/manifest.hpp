#pragma once
// The release manifest the update server serves, and the endpoint addresses it is read
// from.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/semver.hpp"
#include "shell/json_files.hpp"

namespace kestrow {

inline constexpr const char* kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr const char* kInsecurePackage =
    "The update package must be fetched over a secure protocol like `https`";
inline constexpr const char* kNoReleaseJson = "Could not fetch a valid release JSON from the remote";

// The platform keys this build looks for in a manifest's "platforms", in order.
std::vector<std::string> platform_keys();

// What a manifest offers for this platform.
struct Release {
  std::string version;  // as the manifest wrote it
  SemVer semver;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Reads a manifest: "version" (a semantic version), optional "notes" and "pub_date", and
// {"url", "signature"} under the first of `keys` found in "platforms", or at the top
// level when there is no "platforms". The error text when something needed is missing.
std::variant<Release, std::string> parse_manifest(const json& manifest, const std::vector<std::string>& keys);

// Checks an absolute address and gives its scheme in lower case; the parser's message
// ("relative URL without a base", ...) when it is not one.
std::variant<std::string, std::string> url_scheme(std::string_view url);

// Fills the placeholders {{current_version}}, {{target}}, {{arch}}, {{bundle_type}} and
// their percent-encoded forms.
std::string fill_endpoint(std::string endpoint, std::string_view current_version);

}  // namespace kestrow
