// The application's embedded files: a fixed table from page path to the file's
// bytes, each stored as one brotli stream in the program's read-only data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace varlo::assets {

struct EmbeddedAsset {
  std::string_view key;             // page path, beginning with "/"
  std::span<const uint8_t> brotli;  // the file's bytes as one brotli stream
};

// A view on the table; the entries live as long as the program.
struct AssetTable {
  std::span<const EmbeddedAsset> entries;
};
// Equal when both hold the same keys in the same order with the same stored bytes.
bool operator==(const AssetTable& a, const AssetTable& b);

// A raw picture: 8 bits per channel RGBA, not premultiplied, rows from top to
// bottom without padding (pixels.size() == width * height * 4).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::span<const uint8_t> pixels;
};
bool operator==(const RgbaImage& a, const RgbaImage& b);

// The entry whose key equals `key` exactly (case included), or null.
const EmbeddedAsset* find_asset(const AssetTable& table, std::string_view key);

// The decompressed bytes of the entry under `key`, or nothing when there is no
// such entry (or its stream is damaged). Decompresses on every call; nothing is
// cached.
std::optional<std::string> asset_lookup(const AssetTable& table, std::string_view key);

}  // namespace varlo::assets
