#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "assets/embedded_assets.h"
#include "platform/assets/assets.h"
#include "platform/assets/serve.h"

namespace varlo::embedded {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in) << path;
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(in) << path;
  return bytes;
}

struct Source {
  std::string key;
  std::string file;
  std::string_view type;
};
const std::vector<Source>& sources() {
  static const std::vector<Source> s{
      {"/index.html", VARLO_ASSET_SOURCES "/index.html", "text/html"},
      {"/splash.html", VARLO_ASSET_SOURCES "/splash.html", "text/html"},
      {"/icon.png", VARLO_ASSET_OUTPUTS "/icon.png", "image/png"},
      {"/vazirmatn.woff2", VARLO_FONT_FILE, "font/woff2"},
  };
  return s;
}

TEST(EmbeddedAssets, HoldExactlyTheFourFilesAsTheirSourcesAre) {
  const assets::AssetTable table = asset_table();
  std::vector<std::string> keys;
  for (const auto& e : table.entries) keys.emplace_back(e.key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"/icon.png", "/index.html", "/splash.html",
                                            "/vazirmatn.woff2"}));
  for (const Source& s : sources()) {
    const assets::EmbeddedAsset* e = assets::find_asset(table, s.key);
    ASSERT_NE(e, nullptr) << s.key;
    auto bytes = assets::asset_lookup(table, s.key);
    ASSERT_TRUE(bytes) << s.key;
    EXPECT_EQ(*bytes, read_file(s.file)) << s.key;
    std::cout << s.key << ": " << e->brotli.size() << " stored, " << bytes->size()
              << " decompressed\n";
  }
  EXPECT_EQ(assets::asset_lookup(table, "/vazirmatn.woff2")->substr(0, 4), "wOF2");
}

TEST(EmbeddedAssets, KeysMatchExactly) {
  const assets::AssetTable table = asset_table();
  for (const char* key : {"/Splash.html", "/SPLASH.HTML", "splash.html", "/splash", "/icon.PNG",
                          "/index.htm", "index.html", "/", "", "/desktop_bridge.js"}) {
    EXPECT_EQ(assets::asset_lookup(table, key), std::nullopt) << key;
  }
}

TEST(EmbeddedAssets, ServeByNameAndAtTheRoot) {
  const assets::AssetTable table = asset_table();
  const std::string index = read_file(VARLO_ASSET_SOURCES "/index.html");
  const std::string splash = read_file(VARLO_ASSET_SOURCES "/splash.html");
  struct Case {
    std::string_view path;
    const std::string& body;
  };
  const Case pages[] = {
      {"", index},
      {"/", index},
      {"index.html", index},
      {"/index.html", index},
      {"splash.html", splash},
      {"/splash.html", splash},
      {"/splash", splash},
      {"/splash.html?lang=en", splash},
      // Not the splash page's own path: the root answers.
      {"/splash.html/", index},
      {"//splash.html", index},
  };
  for (const Case& c : pages) {
    auto served = assets::serve_asset(table, c.path);
    ASSERT_TRUE(served.ok()) << c.path << ": " << served.error();
    EXPECT_EQ(served->bytes, c.body) << c.path;
    EXPECT_EQ(served->content_type, "text/html") << c.path;
  }
  for (const Source& s : sources()) {
    auto served = assets::serve_asset(table, s.key);
    ASSERT_TRUE(served.ok()) << s.key;
    EXPECT_EQ(served->content_type, s.type) << s.key;
    EXPECT_EQ(served->bytes.size(), read_file(s.file).size()) << s.key;
  }
}

TEST(EmbeddedAssets, RootPageIsAnEmptyDocument) {
  const std::string index = *assets::asset_lookup(asset_table(), "/index.html");
  EXPECT_EQ(index.rfind("<!DOCTYPE html>\n", 0), 0u);
  EXPECT_NE(index.find("<!--"), std::string::npos);
  EXPECT_NE(index.find("<html><body></body></html>"), std::string::npos);
}

uint32_t be32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(EmbeddedAssets, IconIsA256SquareRgbaPng) {
  const std::string png = *assets::asset_lookup(asset_table(), "/icon.png");
  ASSERT_GT(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(be32(png, 8), 13u);  // IHDR comes first, 13 bytes long
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  EXPECT_EQ(be32(png, 16), 256u);
  EXPECT_EQ(be32(png, 20), 256u);
  EXPECT_EQ(png[24], 8);  // bits per channel
  EXPECT_EQ(png[25], 6);  // RGBA
  EXPECT_EQ(png[28], 0);  // not interlaced
}

TEST(EmbeddedAssets, WindowIconIsStraightRgbaFromTheSameDrawing) {
  const assets::RgbaImage icon = window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), 4096u);
  const std::string rendered = read_file(VARLO_ASSET_OUTPUTS "/icon-32.rgba");
  ASSERT_EQ(rendered.size(), icon.pixels.size());
  EXPECT_EQ(std::memcmp(rendered.data(), icon.pixels.data(), rendered.size()), 0);
  // Read-only data handed out as is, not a copy per call.
  EXPECT_EQ(window_icon().pixels.data(), icon.pixels.data());

  auto px = [&](int x, int y) {
    return icon.pixels.subspan(static_cast<size_t>(y * 32 + x) * 4, 4);
  };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}})
    EXPECT_EQ(px(x, y)[3], 0) << x << "," << y;
  // The badge at the lower right is opaque and dark green.
  auto badge = px(27, 26);
  EXPECT_EQ(badge[3], 255);
  EXPECT_GT(badge[1], badge[0]);
  EXPECT_LT(badge[1], 128);

  int transparent = 0;
  bool straight_alpha = false;  // premultiplied colour never exceeds its alpha
  for (size_t i = 0; i < icon.pixels.size(); i += 4) {
    const uint8_t a = icon.pixels[i + 3];
    if (a == 0) ++transparent;
    if (a > 0 && a < 255 && std::max({icon.pixels[i], icon.pixels[i + 1], icon.pixels[i + 2]}) > a)
      straight_alpha = true;
  }
  EXPECT_TRUE(straight_alpha);
  EXPECT_GT(transparent, 0);
  EXPECT_LT(transparent, 1024);
  std::cout << "window icon: " << transparent << " of 1024 pixels fully transparent\n";
}

}  // namespace
}  // namespace varlo::embedded
