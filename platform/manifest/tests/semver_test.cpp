/*
 * Checks which version texts parse, into which parts, and that malformed ones are refused with the
 * input quoted in the error.
 */
#include <gtest/gtest.h>

#include "platform/manifest/semver.h"

namespace varlo::manifest {
namespace {

TEST(SemVer, ParsesTheThreeNumbersAndTheOptionalParts) {
  EXPECT_EQ(parse_semver("1.0.0").value(), (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(parse_semver("10.20.30").value(), (SemVer{10, 20, 30, "", ""}));
  EXPECT_EQ(parse_semver("1.2.3-rc.1+build.5").value(), (SemVer{1, 2, 3, "rc.1", "build.5"}));
  EXPECT_EQ(parse_semver("1.2.3-rc-1").value(), (SemVer{1, 2, 3, "rc-1", ""}));
  // The leading zeros are allowed because build identifiers are checked without strict_numbers;
  // "1.0.0-01" below fails for the same digits in a pre-release.
  EXPECT_EQ(parse_semver("1.2.3+001-x").value(), (SemVer{1, 2, 3, "", "001-x"}));
  EXPECT_EQ(to_string(parse_semver("1.2.3-rc.1+b").value()), "1.2.3-rc.1+b");
}

TEST(SemVer, RejectsMalformedText) {
  // 18446744073709551616 is one more than the largest uint64_t.
  for (const char* bad : {"", "1", "1.0", "1.0.0.11", "01.0.0", "1.00.0", "1.0.-1", "v1.0.0",
                          " 1.0.0", "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0-01",
                          "1.0.0-a_b", "18446744073709551616.0.0", "1.0.x"}) {
    auto v = parse_semver(bad);
    EXPECT_FALSE(v.ok()) << bad;
    if (!v.ok()) {
      EXPECT_EQ(v.error(), "invalid version \"" + std::string(bad) + "\"");
    }
  }
}

}  // namespace
}  // namespace varlo::manifest
