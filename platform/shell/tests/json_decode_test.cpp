#include "platform/shell/json_decode.h"

#include <gtest/gtest.h>

namespace varlo::shell {
namespace {

using nlohmann::json;

// The fast reader must give exactly what the reference reader gives, down to the
// kind of number, since argument decoding tells them apart.
TEST(DecodeJson, AgreesWithTheReferenceReader) {
  const char* texts[] = {
      "{}",
      "[]",
      "null",
      R"({"op":"size","width":1000,"height":800.5})",
      R"({"total":-1,"n":0,"f":2.5,"e":1e3,"one":1.0,"big":18446744073709551615})",
      R"({"huge":184467440737095516160,"neg":-9223372036854775808})",
      R"({"s":"caf\u00e9 \ud83d\ude00 \"q\" \\ \n","t":true,"u":false,"z":null})",
      R"({"a":{"b":[1,[2,{"c":"d"}]]},"a2":[]})",
      R"({"k":1,"k":2})",
      " \t\n{\"x\" : [ 1 , 2 ] }\r\n",
      "\"just a string\"",
  };
  for (const char* t : texts) {
    std::string text = t;
    json want = json::parse(t);
    json got = decode_json(text);
    EXPECT_EQ(got, want) << t;
    EXPECT_EQ(got.dump(), want.dump()) << t;
    EXPECT_EQ(text, t) << "the text itself is left as it was";
  }
}

// A number simdjson cannot hold sends the whole text to the reference reader;
// both paths must give the same kinds.
TEST(DecodeJson, NumberKindsMatchOnBothPaths) {
  for (const char* tail : {"", ", 184467440737095516160"}) {
    std::string text = std::string("[0, 7, -7, 7.0, 7e0, -0, -0.0") + tail + "]";
    json got = decode_json(text);
    ASSERT_TRUE(got.is_array()) << text;
    EXPECT_TRUE(got[0].is_number_unsigned()) << text;
    EXPECT_TRUE(got[1].is_number_unsigned()) << text;
    EXPECT_TRUE(got[2].is_number_integer() && !got[2].is_number_unsigned()) << text;
    EXPECT_TRUE(got[3].is_number_float()) << text;
    EXPECT_TRUE(got[4].is_number_float()) << text;
    EXPECT_TRUE(got[5].is_number_unsigned()) << "-0 is the count 0: " << text;
    EXPECT_TRUE(got[6].is_number_float()) << text;
  }
}

std::string nested(size_t levels, const char* inner) {
  std::string s;
  for (size_t i = 0; i < levels; ++i) s += i % 2 ? "[" : "{\"k\":";
  s += inner;
  for (size_t i = levels; i-- > 0;) s += i % 2 ? "]" : "}";
  return s;
}

// Deeper input is refused on both paths, however deep, and the limit itself
// still decodes.
TEST(DecodeJson, NestingIsBounded) {
  for (const char* inner : {"0", "184467440737095516160"}) {
    for (size_t levels : {kMaxJsonDepth - 1, kMaxJsonDepth}) {
      std::string text = nested(levels, inner);
      EXPECT_FALSE(decode_json(text).is_discarded()) << levels << " " << inner;
    }
    for (size_t levels : {kMaxJsonDepth + 1, size_t{100000}}) {
      std::string text = nested(levels, inner);
      EXPECT_TRUE(decode_json(text).is_discarded()) << levels << " " << inner;
    }
  }
}

TEST(DecodeJson, RejectsWhatIsNotOneValue) {
  using namespace std::string_literals;
  for (std::string text : {""s, "{"s, "{}{}"s, "[1,]"s, "{\"a\":}"s, "nul"s, "\"\xff\""s, "{} x"s,
                           // The whole body counts, also past a NUL byte.
                           "{\"text\":\"hi\"}\0junk"s, "{\"text\":\"hi\"}\0"s, "\0"s,
                           "[184467440737095516160]\0junk"s, "\"a\0b\""s}) {
    const std::string sent = text;
    EXPECT_TRUE(decode_json(text).is_discarded()) << sent;
  }
}

TEST(DecodeJson, ALargeStringArgument) {
  std::string data(2 * 1024 * 1024, 'A');
  std::string text = R"({"data":")" + data + "\"}";
  json got = decode_json(text);
  ASSERT_TRUE(got.is_object());
  EXPECT_EQ(got["data"].get<std::string>(), data);
}

}  // namespace
}  // namespace varlo::shell
