/*
 * Compares the URL helpers' results with exact strings: percent encoding alone, the session
 * address built with encoded values, and the path cut out of an address.
 */
#include "shared-signin/src/url/url.h"

#include <gtest/gtest.h>

namespace varlo::signin {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
  EXPECT_EQ(percent_encode("a b/c~"), "a%20b%2Fc~");
  EXPECT_EQ(percent_encode(""), "");
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("+=&?#%"), "%2B%3D%26%3F%23%25");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");  // é, byte by byte, upper case
  // The length is given because the first byte is NUL, which would otherwise end the literal and
  // leave an empty view.
  EXPECT_EQ(percent_encode(std::string_view("\0\x7f", 2)), "%00%7F");
}

TEST(SessionUrl, EncodesTicketAndNextAlike) {
  constexpr const char* kOrigin = "https://app.varlo.test";
  // Both values lose their slashes to %2F and the plus becomes %2B, while the origin goes in front
  // unchanged.
  EXPECT_EQ(session_url(kOrigin, "t/k+1", "/"),
            "https://app.varlo.test/api/sso/session?ticket=t%2Fk%2B1&next=%2F");
  EXPECT_EQ(session_url(kOrigin, "abc", "/app/wendrel?standalone=1&sv=1.0.0.11"),
            "https://app.varlo.test/api/sso/session?ticket=abc"
            "&next=%2Fapp%2Fwendrel%3Fstandalone%3D1%26sv%3D1.0.0.11");
}

// The path begins at the first slash, question mark or hash after the host: "app/x" has no "://",
// so "app" counts as the host and "/x" remains. Leading slashes shrink to one, later doubles stay.
TEST(SameOriginPath, Table) {
  struct Case {
    const char* address;
    const char* path;
  } cases[] = {
      {"https://app.varlo.test/app/x?a=1#f", "/app/x?a=1#f"},
      {"https://app.varlo.test", "/"},
      {"https://app.varlo.test?x", "/?x"},
      {"https://app.varlo.test#top", "/#top"},
      {"https://app.varlo.test//a//b", "/a//b"},
      {"https://app.varlo.test////a", "/a"},
      {"/already/a/path", "/already/a/path"},
      {"app/x", "/x"},
      {"", "/"},
      {"/p?u=https://app.varlo.test/q", "/q"},  // only the first "://" counts
      {"  \t\nhttps://app.varlo.test/x \n", "/x"},
      {"\xE2\x80\x83https://app.varlo.test/y\xE3\x80\x80", "/y"},  // Unicode spaces
      {"https://app.varlo.test/a b", "/a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(same_origin_path(c.address), c.path) << c.address;
}

}  // namespace
}  // namespace varlo::signin
