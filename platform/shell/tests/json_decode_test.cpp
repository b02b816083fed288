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

TEST(DecodeJson, NumberKindsMatch) {
  std::string text = R"([0, 7, -7, 7.0, 7e0])";
  json got = decode_json(text);
  EXPECT_TRUE(got[0].is_number_unsigned());
  EXPECT_TRUE(got[1].is_number_unsigned());
  EXPECT_TRUE(got[2].is_number_integer() && !got[2].is_number_unsigned());
  EXPECT_TRUE(got[3].is_number_float());
  EXPECT_TRUE(got[4].is_number_float());
}

TEST(DecodeJson, RejectsWhatIsNotOneValue) {
  for (const char* t : {"", "{", "{}{}", "[1,]", "{\"a\":}", "nul", "\"\xff\"", "{} x"}) {
    std::string text = t;
    EXPECT_TRUE(decode_json(text).is_discarded()) << t;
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
