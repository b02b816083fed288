/*
 * Checks the rules for the shared sign-in record at its two entrances, creation from a user id and
 * a refresh token and parsing of stored text, and the exact JSON written in between. Creation
 * refuses texts outside the allowed lengths and characters and stamps the current time. Parsing
 * must take back what to_json wrote, skip members it does not know and refuse anything that is not
 * exactly one valid record. The tests need no server, keyring or files.
 */
#include "shared-signin/src/record/record.h"

#include <gtest/gtest.h>

#include <chrono>

namespace varlo::signin {
namespace {

// 16 bytes, the shortest token that create accepts, so the user id tests fail for the user id
// alone.
const std::string kToken16 = "abcdefghijklmnop";

TEST(SharedRecordCreate, UserIdBounds) {
  EXPECT_TRUE(SharedRecord::create(std::string(64, 'a'), kToken16));
  EXPECT_TRUE(SharedRecord::create("A-z_09", kToken16));
  EXPECT_FALSE(SharedRecord::create(std::string(65, 'a'), kToken16));
  EXPECT_FALSE(SharedRecord::create("", kToken16));
  EXPECT_FALSE(SharedRecord::create("user.name", kToken16));
  EXPECT_FALSE(SharedRecord::create("user name", kToken16));
  EXPECT_FALSE(SharedRecord::create("us\xC3\xA9r", kToken16));
}

TEST(SharedRecordCreate, RefreshTokenBounds) {
  EXPECT_TRUE(SharedRecord::create("u", std::string(16, 'x')));
  EXPECT_TRUE(SharedRecord::create("u", std::string(4096, 'x')));
  // Holds all the allowed punctuation and is exactly 16 bytes long.
  EXPECT_TRUE(SharedRecord::create("u", "aZ09+-./=_~aaaaa"));
  EXPECT_FALSE(SharedRecord::create("u", std::string(15, 'x')));
  EXPECT_FALSE(SharedRecord::create("u", std::string(4097, 'x')));
  // This text and the two after it are longer than 16 bytes, so it is the character and not the
  // length that gets them refused.
  EXPECT_FALSE(SharedRecord::create("u", "abcdefgh ijklmnop"));
  EXPECT_FALSE(SharedRecord::create("u", "abcdefgh%ijklmnop"));
  EXPECT_FALSE(SharedRecord::create("u", "abcdefgh\xC3\xA9ijklmnop"));
}

TEST(SharedRecordCreate, CopiesTextsAndStampsNow) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto record = SharedRecord::create("user-1", kToken16);
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->v, 1);
  EXPECT_EQ(record->user_id, "user-1");
  EXPECT_EQ(record->refresh_token, kToken16);
  // The clock is read before and after the call. Equality is allowed because all of it can happen
  // within one millisecond.
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
}

// An empty text has no bad character. It is the length rule in create that turns it away, so this
// check alone does not make a token valid.
TEST(TokenCharset, EmptyIsNotBad) {
  EXPECT_FALSE(is_token_charset_bad(""));
  EXPECT_FALSE(is_token_charset_bad("+-./=_~AZaz09"));
  EXPECT_TRUE(is_token_charset_bad("a b"));
  EXPECT_TRUE(is_token_charset_bad(std::string_view("a\0b", 3)));
  EXPECT_TRUE(is_token_charset_bad("\x80"));
}

TEST(SharedRecordJson, ExactTextAndRoundTrip) {
  // The token has 16 bytes so that the parser accepts it again. The slash must stay unescaped, and
  // a negative time is kept.
  SharedRecord r{1, "u_1", "tok/en+=~._-0123", -42};
  EXPECT_EQ(r.to_json(),
            R"({"v":1,"user_id":"u_1","refresh_token":"tok/en+=~._-0123","updated_at":-42})");
  auto back = parse_shared_record(r.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);

  // Filling the fields directly bypasses the checks in create. This shows that to_json escapes
  // what it is given and does not validate it.
  SharedRecord escaped{1, "a\"b\\c\n", "x", 0};
  EXPECT_EQ(escaped.to_json(),
            R"({"v":1,"user_id":"a\"b\\c\n","refresh_token":"x","updated_at":0})");
}

// Stored texts around a valid record: a NUL byte ends nothing, and numbers
// beyond a double's range in skipped members are skipped like any other value.
TEST(SharedRecordParse, TrailingBytesAndHugeNumbers) {
  // The closing brace is left off so that each row can add members or stray bytes first. The first
  // row shows that updated_at may be missing.
  const std::string head = R"({"v":1,"user_id":"u","refresh_token":"abcdefghijklmnop")";
  struct Case {
    std::string text;
    bool record;
  } cases[] = {
      {head + "}", true},
      {head + "}" + std::string(1, '\0'), false},
      {head + "}" + std::string(1, '\0') + "garbage", false},
      {head + std::string(1, '\0') + "}", false},
      {head + R"(,"x":1e400})", true},
      {head + R"(,"x":[-1E+999,{"y":0.5e-400}],"z":)" + std::string(400, '9') + "}", true},
      {head + R"(,"x":"1e400 in a string","y":18446744073709551615})", true},
      {head + R"(,"updated_at":1e400})", false},
      {head + R"(,"updated_at":)" + std::string(30, '9') + "}", false},
      {head + R"(,"updated_at":9223372036854775807})", true},
      {head + R"(,"updated_at":-9223372036854775808})", true},
      {head + R"(,"updated_at":1e2})", false},
      {head + R"(,"x":01e400})", false},
      {head + R"(,"x":1e400x})", false},
      {R"({"v":1e0,"user_id":"u","refresh_token":"abcdefghijklmnop"})", false},
      {R"([1,"u","abcdefghijklmnop",1e400])", false},
  };
  // Numbers are strict in the members that are read: updated_at takes both ends of the 64-bit
  // range but not 1e2, though that equals 100, and v refuses 1e0.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_shared_record(c.text).has_value(), c.record) << c.text;
  }
  // A skipped huge number must not disturb the member after it.
  auto huge_neighbour = parse_shared_record(head + R"(,"x":1e400,"updated_at":7})");
  ASSERT_TRUE(huge_neighbour);
  EXPECT_EQ(huge_neighbour->updated_at, 7);
}

}  // namespace
}  // namespace varlo::signin
