/*
 * Finds embedded files by a linear scan over the table and decompresses the match on demand.
 * asset_lookup builds on find_asset and folds a missing key and an undecodable stream into the
 * same empty result.
 */
#include "platform/assets/assets.h"

#include <algorithm>

#include "platform/assets/brotli.h"

namespace varlo::assets {

bool operator==(const AssetTable& a, const AssetTable& b) {
  // Compares the bytes the spans view, so two tables at different addresses can be equal.
  return std::ranges::equal(a.entries, b.entries,
                            [](const EmbeddedAsset& x, const EmbeddedAsset& y) {
                              return x.key == y.key && std::ranges::equal(x.brotli, y.brotli);
                            });
}

bool operator==(const RgbaImage& a, const RgbaImage& b) {
  return a.width == b.width && a.height == b.height && std::ranges::equal(a.pixels, b.pixels);
}

const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key) {
  for (const EmbeddedAsset& e : table.entries) {
    // Points into the table's own storage; with duplicate keys the first entry wins.
    if (e.key == key) return &e;
  }
  return nullptr;
}

std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view key) {
  const EmbeddedAsset* e = find_asset(table, key);
  if (e == nullptr) return std::nullopt;
  auto bytes = brotli_decompress(e->brotli);
  if (!bytes) return std::nullopt;
  return std::move(bytes).value();
}

}  // namespace varlo::assets
