#include "foundation/url_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::foundation {
namespace {

using namespace std::string_literals;

TEST(UrlEncodeTest, EveryByteIsEscaped) {
  EXPECT_EQ(UrlEncode(""), "");
  EXPECT_EQ(UrlEncode("中"), "%E4%B8%AD");
  EXPECT_EQ(UrlEncode("a b"), "%61%20%62");
  EXPECT_EQ(UrlEncode("-._~09AZ"), "%2D%2E%5F%7E%30%39%41%5A");
  EXPECT_EQ(UrlEncode("\0\xFF"s), "%00%FF");
}

struct DecodeRow {
  std::string in;
  bool from_utf8;
  std::string out;
};

TEST(UrlDecodeTest, Table) {
  const std::vector<DecodeRow> rows = {
      {"", true, ""},
      {"%e4%b8%ad", true, "中"},
      {"%E4%B8%AD", true, "中"},
      {"%E4%b8%Ad", false, "中"},
      {"a+b%20c", false, "a+b c"},  // "+" is not a blank
      {"%61%20%62", true, "a b"},
      // A "%" without two hex digits after it is kept as it is.
      {"%", false, "%"},
      {"%4", false, "%4"},
      {"%zz", false, "%zz"},
      {"100%", false, "100%"},
      {"%4g%41", false, "%4gA"},
      {"%%41", false, "%A"},
      {"%2541", false, "%41"},  // decoded once only
      // Raw bytes unless the result is to be read as UTF-8.
      {"%D6%D0", false, "\xD6\xD0"},
      {"%D6%D0", true, "??"},
      {"%E4%B8", true, "??"},
      {"%00x", false, "\0x"s},
  };
  for (const auto& r : rows) EXPECT_EQ(UrlDecode(r.in, r.from_utf8), r.out) << r.in;
}

TEST(UrlCodecTest, RoundTripAllBytes) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  EXPECT_EQ(UrlDecode(UrlEncode(bytes), false), bytes);
  const std::string text = "签到 a+b=c&d=%";
  EXPECT_EQ(UrlDecode(UrlEncode(text), true), text);
}

}  // namespace
}  // namespace tavirel::foundation
