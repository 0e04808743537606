#pragma once
// The asset table of the whole-program test build: the shipped front end with the
// developer pages of tests/fixtures/ui beside the pages. Packed by the build next to the
// shipped table (library kestrow_probe_assets); the shipped kestrow never links it.
#include "config/asset_table.hpp"

namespace kestrow::generated::probe {
extern const AssetRow kAssetRows[];  // sorted by the bytes of the key
extern const std::size_t kAssetRowCount;
extern const unsigned char* const kAssetBlob;
extern const std::size_t kAssetBlobSize;
}  // namespace kestrow::generated::probe

namespace kestrow {

inline EmbeddedAssets probe_assets() {
  namespace table = generated::probe;
  return EmbeddedAssets{std::span<const AssetRow>(table::kAssetRows, table::kAssetRowCount), table::kAssetBlob,
                        table::kAssetBlobSize};
}

}  // namespace kestrow
