#include "shared-signin/src/record/record.h"

#include <gtest/gtest.h>

#include <chrono>

namespace varlo::signin {
namespace {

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
  EXPECT_TRUE(SharedRecord::create("u", "aZ09+-./=_~aaaaa"));
  EXPECT_FALSE(SharedRecord::create("u", std::string(15, 'x')));
  EXPECT_FALSE(SharedRecord::create("u", std::string(4097, 'x')));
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
  EXPECT_GE(record->updated_at, before);
  EXPECT_LE(record->updated_at, after);
}

TEST(TokenCharset, EmptyIsNotBad) {
  EXPECT_FALSE(is_token_charset_bad(""));
  EXPECT_FALSE(is_token_charset_bad("+-./=_~AZaz09"));
  EXPECT_TRUE(is_token_charset_bad("a b"));
  EXPECT_TRUE(is_token_charset_bad(std::string_view("a\0b", 3)));
  EXPECT_TRUE(is_token_charset_bad("\x80"));
}

TEST(SharedRecordJson, ExactTextAndRoundTrip) {
  SharedRecord r{1, "u_1", "tok/en+=~._-0123", -42};
  EXPECT_EQ(r.to_json(),
            R"({"v":1,"user_id":"u_1","refresh_token":"tok/en+=~._-0123","updated_at":-42})");
  auto back = parse_shared_record(r.to_json());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);

  SharedRecord escaped{1, "a\"b\\c\n", "x", 0};
  EXPECT_EQ(escaped.to_json(),
            R"({"v":1,"user_id":"a\"b\\c\n","refresh_token":"x","updated_at":0})");
}

}  // namespace
}  // namespace varlo::signin
