#pragma once
// The embedded asset table: every file of the front end, brotli-compressed, linked into
// the executable at build time, and the private-scheme answer built from it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

struct AssetRow {
  const char* key;  // "/pet.html", "/src/vendor/three.module.js", ...
  std::size_t offset;
  std::size_t size;
};

namespace generated {
extern const AssetRow kAssetRows[];  // sorted by the bytes of the key
extern const std::size_t kAssetRowCount;
extern const unsigned char* const kAssetBlob;
extern const std::size_t kAssetBlobSize;
}  // namespace generated

// A read-only view of a table; the built-in one by default, any other for tests.
struct EmbeddedAssets {
  std::span<const AssetRow> rows;
  const unsigned char* blob = nullptr;
  std::size_t blob_size = 0;

  static EmbeddedAssets built_in();
  std::vector<std::string_view> keys() const;
};

using Bytes = std::vector<std::uint8_t>;

// Unpacks the asset whose key equals `key` byte for byte. Every call decompresses anew;
// a stream that does not decode to its end counts as missing.
std::optional<Bytes> asset_get(const EmbeddedAssets& assets, std::string_view key);

// Decodes one complete brotli stream; none when it is damaged or truncated.
std::optional<Bytes> brotli_decode_whole(std::span<const std::uint8_t> packed);

struct AssetAnswer {
  int status = 200;
  std::string content_type;
  Bytes body;
};

// Answers a request for `path` on the private scheme: one trailing "/" dropped, an empty
// path taken as "index.html", then the key itself, key + ".html", key + "/index.html" and
// "/index.html" tried in turn; 500 "asset not found: <path>" when none exists.
AssetAnswer answer_asset_request(const EmbeddedAssets& assets, std::string_view path);

// Content type by extension ("text/html", "text/javascript", ...).
std::string content_type_for(std::string_view key);

}  // namespace kestrow
