/*
 * Exercises the decoder, the exact lookup, the request fallback and the content types against two
 * small tables. One table has a root page, which catches unknown paths; the other has none, so
 * that the not-found error can be reached.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/assets/assets.h"
#include "platform/assets/brotli.h"
#include "platform/assets/serve.h"

namespace varlo::assets {
namespace {

// Streams made with the brotli command line tool.
constexpr uint8_t kHome[] = {0x0f, 0x05, 0x80, 0x3c, 0x70, 0x3e, 0x68, 0x6f,
                             0x6d, 0x65, 0x3c, 0x2f, 0x70, 0x3e, 0x03};  // "<p>home</p>"
constexpr uint8_t kGuide[] = {0x0f, 0x02, 0x80, 0x67, 0x75, 0x69, 0x64, 0x65, 0x03};  // "guide"
constexpr uint8_t kCss[] = {0x8f, 0x02, 0x80, 0x62, 0x6f,
                            0x64, 0x79, 0x7b, 0x7d, 0x03};  // "body{}"
constexpr uint8_t kHello[] = {0x1f, 0x16, 0x00, 0xf8, 0x8d, 0x94, 0x6e, 0xde, 0x44, 0x55,
                              0x86, 0x96, 0x6c, 0x20, 0x6f, 0x21, 0x4f, 0x1c, 0xe0, 0x38};
// A complete stream with no content: decoding it must succeed with an empty string, unlike
// decoding zero bytes of input.
constexpr uint8_t kEmpty[] = {0x3f};
const std::string kHelloText = "hello hello hello hello";

// The keys cover the candidate forms of serve_asset: "/guide.html" answers "guide" and
// "/docs/index.html" answers "docs". The last entry holds only the first 9 of kHello's 20 bytes,
// so it is found but cannot be decoded.
constexpr std::array<EmbeddedAsset, 5> kSite{{
    {"/index.html", kHome},
    {"/guide.html", kGuide},
    {"/docs/index.html", kHello},
    {"/style.css", kCss},
    {"/broken.png", std::span<const uint8_t>(kHello).first(9)},
}};
// Without "/index.html" the last candidate misses too, which is the only way serve_asset reports a
// missing asset.
constexpr std::array<EmbeddedAsset, 1> kNoIndex{{{"/style.css", kCss}}};
// The tables only view the arrays above, which have static storage and so outlive every test.
const AssetTable site{kSite};
const AssetTable no_index{kNoIndex};

TEST(Brotli, DecodesCompleteStreamsAndRejectsDamagedOnes) {
  EXPECT_EQ(brotli_decompress(kHello).value(), kHelloText);
  EXPECT_EQ(brotli_decompress(kEmpty).value(), "");

  // A valid stream plus one byte: decoding reaches the end with one input byte left over.
  std::vector<uint8_t> trailing(std::begin(kGuide), std::end(kGuide));
  trailing.push_back(0);
  EXPECT_EQ(brotli_decompress(trailing).error(), "brotli: bytes after the end of the stream");
  EXPECT_EQ(brotli_decompress(std::span<const uint8_t>(kHello).first(9)).error(),
            "brotli: the stream is truncated");
  // Only failure is checked here and for the junk bytes, not the wording of the error.
  EXPECT_FALSE(brotli_decompress(std::span<const uint8_t>()).ok());
  const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decompress(junk).ok());
}

TEST(AssetLookup, MatchesKeysExactly) {
  EXPECT_EQ(asset_lookup(site, "/index.html"), "<p>home</p>");
  EXPECT_EQ(asset_lookup(site, "/docs/index.html"), kHelloText);
  // Lookup has no fallback: "/index", "/" and "/docs" give nothing here, although serve_asset
  // would answer each of them from this same table.
  for (const char* key :
       {"index.html", "/Index.html", "/index.html/", "/index", "/index.html ", "", "/", "/docs"}) {
    EXPECT_EQ(asset_lookup(site, key), std::nullopt) << key;
  }
  // A damaged stream gives nothing rather than partial bytes.
  EXPECT_EQ(asset_lookup(site, "/broken.png"), std::nullopt);
}

TEST(ServeAsset, FollowsTheCandidateKeys) {
  struct Case {
    std::string_view path;
    std::string body;
    std::string_view type;
  };
  // "", "/" and "/?x" all shrink to the empty path and become "index.html". "guide" matches at the
  // second candidate, "docs" at the third, and unknown paths at the fourth.
  const Case cases[] = {
      {"", "<p>home</p>", "text/html"},
      {"/", "<p>home</p>", "text/html"},
      {"index.html", "<p>home</p>", "text/html"},
      {"/index.html", "<p>home</p>", "text/html"},
      {"/index.html?lang=fa#top", "<p>home</p>", "text/html"},
      {"/?x", "<p>home</p>", "text/html"},
      {"guide", "guide", "text/html"},
      {"/guide", "guide", "text/html"},
      {"/guide.html", "guide", "text/html"},
      {"/guide.html#part", "guide", "text/html"},
      {"docs", kHelloText, "text/html"},
      {"/docs", kHelloText, "text/html"},
      {"/style.css", "body{}", "text/css"},
      {"style.css?v=2", "body{}", "text/css"},
      // No candidate of its own: the root page answers.
      {"/nothing-here", "<p>home</p>", "text/html"},
      {"/Guide.html", "<p>home</p>", "text/html"},
      // Only the first "/" is the path's own: a further "/" at either end makes
      // another path, so these fall through to the root page.
      {"/guide.html/", "<p>home</p>", "text/html"},
      {"/guide/", "<p>home</p>", "text/html"},
      {"//guide.html", "<p>home</p>", "text/html"},
      {"/docs/", "<p>home</p>", "text/html"},
      {"/style.css/", "<p>home</p>", "text/html"},
  };
  for (const Case& c : cases) {
    auto served = serve_asset(site, c.path);
    // ASSERT leaves the test at the first failing case, because the lines below dereference
    // served.
    ASSERT_TRUE(served.ok()) << c.path << ": " << served.error();
    EXPECT_EQ(served->bytes, c.body) << c.path;
    // For "guide" and "docs" the request has no extension, so this also checks that the type comes
    // from the key that matched.
    EXPECT_EQ(served->content_type, c.type) << c.path;
  }
}

TEST(ServeAsset, ReportsAMissingAssetWithItsPath) {
  EXPECT_EQ(serve_asset(no_index, "/nothing-here").error(), "asset not found: nothing-here");
  // The cut is made at the first "?" or "#", so "?q=1#f" goes as a whole.
  EXPECT_EQ(serve_asset(no_index, "/a/b?q=1#f").error(), "asset not found: a/b");
  // The empty path is replaced before the search, so the error names "index.html" rather than
  // nothing.
  EXPECT_EQ(serve_asset(no_index, "/").error(), "asset not found: index.html");
  EXPECT_EQ(serve_asset(no_index, "").error(), "asset not found: index.html");
  // The trailing "/" stays: the candidates begin with "/style.css/" and none equals the stored
  // "/style.css".
  EXPECT_EQ(serve_asset(no_index, "/style.css/").error(), "asset not found: style.css/");
  // One "/" is dropped and one remains, so the path is not empty and does not turn into
  // "index.html".
  EXPECT_EQ(serve_asset(no_index, "//").error(), "asset not found: /");
  EXPECT_EQ(serve_asset(no_index, "/style.css")->bytes, "body{}");
}

TEST(ServeAsset, ReportsADamagedAssetInsteadOfServingIt) {
  // The first candidate matches but fails to decode. The root page exists in this table, yet it
  // must not answer in its place.
  auto served = serve_asset(site, "/broken.png");
  ASSERT_FALSE(served.ok());
  // The decoder's message is carried inside the one that names the key.
  EXPECT_EQ(served.error(), "asset /broken.png is damaged: brotli: the stream is truncated");
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/splash.html"), "text/html");
  EXPECT_EQ(content_type_for("/icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/vazirmatn.woff2"), "font/woff2");
  // ".woff" is not listed, and a name ending in it does not end with ".woff2", so the default type
  // applies.
  EXPECT_EQ(content_type_for("/font.woff"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace varlo::assets
