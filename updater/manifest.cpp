/*
 * Reads an update manifest into a Release and builds the text pieces the updater's requests need,
 * for the platform this program was compiled for. The architecture is chosen at compile time,
 * x86_64 for any not named; platform_keys joins it with target and bundle type into lookup keys,
 * most specific first. parse_manifest takes version, notes and date from the top level, and url
 * and signature from the first matching platforms entry or, without one, the top level. url_scheme
 * reports an address's scheme through libcurl's URL parser, and fill_endpoint puts values into an
 * endpoint template's placeholders.
 */
#include "updater/manifest.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <cctype>
#include <memory>

namespace kestrow {
namespace {

#if defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#else
constexpr const char* kArch = "x86_64";
#endif
constexpr const char* kTarget = "linux";
constexpr const char* kBundleType = "bin";

// Null when the key is absent or not a string, so a wrongly typed field counts as missing.
const json* text_member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &*it;
}

// For error text: {"a", "b"} becomes ["a", "b"].
std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  // Searching on after the inserted text keeps a value that contains the placeholder from being
  // replaced again.
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// True only when the text starts with a letter and reaches ':' through letters, digits, '+', '-'
// or '.': "C:\x" counts, "/x:y" and "ab" do not.
bool has_scheme(std::string_view url) {
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

// E.g. "linux-x86_64-bin" then "linux-x86_64"; parse_manifest tries them in this order.
std::vector<std::string> platform_keys() {
  return {fmt::format("{}-{}-{}", kTarget, kArch, kBundleType), fmt::format("{}-{}", kTarget, kArch)};
}

std::variant<Release, std::string> parse_manifest(const json& manifest, const std::vector<std::string>& keys) {
  if (!manifest.is_object()) return std::string("the updater response is not a JSON object");
  const json* version = text_member(manifest, "version");
  if (!version) return std::string("the `version` field was not set on the updater response");
  // The version must parse as semver; its text is kept in release.version beside the parsed value.
  auto semver = parse_semver(version->get<std::string>());
  if (!semver) {
    return fmt::format("the `version` field of the updater response is not a semantic version: {}",
                       version->get<std::string>());
  }
  Release release;
  release.version = version->get<std::string>();
  release.semver = *semver;
  if (const json* notes = text_member(manifest, "notes")) release.notes = notes->get<std::string>();
  if (const json* date = text_member(manifest, "pub_date")) release.pub_date = date->get<std::string>();

  // Without a platforms object, the manifest itself holds url and signature.
  const json* entry = &manifest;
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && platforms->is_object()) {
    entry = nullptr;
    // The first key with an object entry wins; an entry that is not an object is skipped like a
    // missing one.
    for (const auto& key : keys) {
      auto it = platforms->find(key);
      if (it != platforms->end() && it->is_object()) {
        entry = &*it;
        break;
      }
    }
    if (!entry) {
      if (keys.size() == 1) {
        return fmt::format("the platform `{}` was not found in the response `platforms` object", keys.front());
      }
      return fmt::format("None of the fallback platforms `{}` were found in the response `platforms` object",
                         quoted_list(keys));
    }
  }
  const json* url = text_member(*entry, "url");
  if (!url) return std::string("the `url` field was not set on the updater response");
  const json* signature = text_member(*entry, "signature");
  if (!signature) return std::string("the `signature` field was not set on the updater response");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return release;
}

std::variant<std::string, std::string> url_scheme(std::string_view url) {
  // Index 1 carries an error text, index 0 the scheme; an address without a scheme is refused here
  // before libcurl sees it.
  if (!has_scheme(url)) return std::variant<std::string, std::string>(std::in_place_index<1>, "relative URL without a base");
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  const std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so an http or ftp address yields its scheme
  // for the caller to judge instead of a parse error.
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, curl_url_strerror(rc));
  }
  char* scheme = nullptr;
  rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, curl_url_strerror(rc));
  }
  std::string out(scheme);
  curl_free(scheme);
  // Lowercased, so "HTTPS" and "https" compare equal.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::variant<std::string, std::string>(std::in_place_index<0>, out);
}

std::string fill_endpoint(std::string endpoint, std::string_view current_version) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version}, {"target", kTarget}, {"arch", kArch}, {"bundle_type", kBundleType}};
  for (const auto& [name, value] : values) {
    // fmt turns doubled braces into single ones, so this pattern is "{{name}}"; the next two are
    // its percent-encoded forms in upper and lower case hex. E.g. "/{{target}}/{{arch}}" becomes
    // "/linux/x86_64" on x86_64.
    replace_all(endpoint, fmt::format("{{{{{}}}}}", name), value);
    replace_all(endpoint, fmt::format("%7B%7B{}%7D%7D", name), value);
    replace_all(endpoint, fmt::format("%7b%7b{}%7d%7d", name), value);
  }
  return endpoint;
}

}  // namespace kestrow
