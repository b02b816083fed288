/*
 * Maps a request path to an embedded file: the path is reduced to a bare name, expanded into
 * candidate keys, and the first key present in the table is decompressed and paired with its
 * content type.
 */
#include "platform/assets/serve.h"

#include <array>

#include "platform/assets/brotli.h"

namespace varlo::assets {

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Kind, 9> kinds{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  // The match is case-sensitive. No listed extension ends with another, so the order of the rows
  // does not matter.
  for (const Kind& k : kinds) {
    if (key.ends_with(k.ext)) return k.type;
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  // Only the "/" that starts every request path goes: "//splash.html" and
  // "/splash.html/" are other paths, not the splash page.
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";

  const std::string base = "/" + std::string(path);
  // For "docs" these are "/docs", "/docs.html", "/docs/index.html" and "/index.html".
  const std::array<std::string, 4> candidates{base, base + ".html", base + "/index.html",
                                              "/index.html"};
  for (const std::string& key : candidates) {
    const EmbeddedAsset* entry = find_asset(table, key);
    if (entry == nullptr) continue;
    auto bytes = brotli_decompress(entry->brotli);
    // Damage ends the search; trying further candidates would hide it behind the root page.
    if (!bytes) return err("asset " + key + " is damaged: " + bytes.error());
    // The type follows the matched key, not the request: "guide" found as "/guide.html" is
    // text/html.
    return ServedAsset{std::move(bytes).value(), content_type_for(entry->key)};
  }
  return err("asset not found: " + std::string(path));
}

}  // namespace varlo::assets
