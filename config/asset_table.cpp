/*
 * Serves the embedded front end from a table of rows sorted by key, each naming one brotli stream
 * inside a shared blob. asset_get binary-searches the rows, checks the stream's range against the
 * blob and hands it to brotli_decode_whole, which must decode it to its exact end.
 * answer_asset_request turns a request path into a key, tries its fallbacks in order and types the
 * first hit by its extension. Nothing is cached, so every request decompresses again.
 */
#include "config/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace kestrow {

EmbeddedAssets EmbeddedAssets::built_in() {
  return EmbeddedAssets{std::span<const AssetRow>(generated::kAssetRows, generated::kAssetRowCount),
                        generated::kAssetBlob, generated::kAssetBlobSize};
}

std::vector<std::string_view> EmbeddedAssets::keys() const {
  std::vector<std::string_view> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.emplace_back(row.key);
  return out;
}

std::optional<Bytes> brotli_decode_whole(std::span<const std::uint8_t> packed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  Bytes out;
  size_t avail_in = packed.size();
  const uint8_t* next_in = packed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // No output buffer is passed (avail_out 0, null next_out), so the decoder fills its own buffer
  // and each pass copies that out through TakeOutput until it is empty; the loop stops once the
  // decoder reports anything but needing more output.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t avail_out = 0;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, nullptr, nullptr);
    size_t size = 0;
    const uint8_t* chunk = BrotliDecoderTakeOutput(state, &size);
    out.insert(out.end(), chunk, chunk + size);
    while (BrotliDecoderHasMoreOutput(state)) {
      chunk = BrotliDecoderTakeOutput(state, &size);
      out.insert(out.end(), chunk, chunk + size);
    }
  }
  // A truncated stream ends in NEEDS_MORE_INPUT, and bytes left after the stream's end leave
  // avail_in above zero; either counts as missing.
  const bool complete = result == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(state);
  if (!complete) return std::nullopt;
  return out;
}

std::optional<Bytes> asset_get(const EmbeddedAssets& assets, std::string_view key) {
  // lower_bound needs the rows sorted by string_view comparison of their keys.
  const auto it = std::lower_bound(assets.rows.begin(), assets.rows.end(), key,
                                   [](const AssetRow& row, std::string_view k) { return std::string_view(row.key) < k; });
  if (it == assets.rows.end() || std::string_view(it->key) != key) return std::nullopt;
  // Offset is checked first so that subtracting it from blob_size cannot wrap.
  if (it->offset > assets.blob_size || it->size > assets.blob_size - it->offset) return std::nullopt;
  return brotli_decode_whole(std::span<const std::uint8_t>(assets.blob + it->offset, it->size));
}

std::string content_type_for(std::string_view key) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},           {".js", "text/javascript"},       {".mjs", "text/javascript"},
      {".css", "text/css"},             {".json", "application/json"},    {".png", "image/png"},
      {".svg", "image/svg+xml"},        {".glb", "model/gltf-binary"},    {".vrm", "model/gltf-binary"},
      {".vrma", "model/gltf-binary"},   {".hdr", "image/vnd.radiance"},   {".fbx", "application/octet-stream"},
      {".md", "text/markdown"},         {".txt", "text/plain"},           {".ico", "image/x-icon"},
  };
  // Suffixes are matched case-sensitively, so "A.HTML" gets application/octet-stream.
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

namespace {

// Keeps only non-empty segments, each after one slash: "a//b/" becomes "/a/b" and an all-slash
// path becomes "/". Dot segments stay as they are.
std::string normalise_to_key(std::string_view path) {
  std::string key;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) {
      key += '/';
      key.append(path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

AssetAnswer answer_asset_request(const EmbeddedAssets& assets, std::string_view path) {
  std::string_view trimmed = path;
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  const std::string key = normalise_to_key(trimmed.empty() ? std::string_view("index.html") : trimmed);
  // For "settings" the tries are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". A stream that fails to decode also falls through to the next candidate, so the
  // 500 needs "/index.html" missing or broken too.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = asset_get(assets, candidate)) {
      return AssetAnswer{200, content_type_for(candidate), std::move(*bytes)};
    }
  }
  const std::string message = "asset not found: " + std::string(path);
  return AssetAnswer{500, "text/plain", Bytes(message.begin(), message.end())};
}

}  // namespace kestrow
