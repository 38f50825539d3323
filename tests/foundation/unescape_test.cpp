#include "foundation/unescape.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::foundation {
namespace {

using namespace std::string_literals;

struct Row {
  std::string in, out;
};

void ExpectRows(const std::vector<Row>& rows) {
  for (const auto& r : rows) EXPECT_EQ(UnescapeUnicode(r.in), r.out) << r.in;
}

TEST(UnescapeUnicodeTest, UnicodeEscapes) {
  ExpectRows({
      {"", ""},
      {"\\u7b7e\\u5230", "签到"},
      {R"({"msg":"\u7b7e\u5230\u6210\u529f"})", R"({"msg":"签到成功"})"},
      {"\\u7B7E", "签"},
      {"\\ud83d\\ude00", "😀"},  // surrogate pair joined
      {"%ud83d%ude00", "😀"},
      {"\\ud83d", "?"},  // lone surrogate has no form outside UTF-16
      {"\\ude00x\\ud83d", "?x?"},
      {"%u4e2d", "中"},
      {"\\u12", "%u12"},  // too short: the "%u" it became stays
      {"\\u", "%u"},
      {"\\\\u7b7e", "签"},  // "\u" inside "\\u" is turned into "%u" first
  });
}

TEST(UnescapeUnicodeTest, UnescapeOfPercent) {
  ExpectRows({
      {"%41", "A"},
      {"%E4", "ä"},  // a character code, not a UTF-8 byte
      {"%e4%b8%ad", "ä¸\xC2\xAD"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"a+b", "a+b"},
      {"%u12G4", "%u12G4"},
      {"%2541", "%41"},  // decoded once only
  });
}

TEST(UnescapeUnicodeTest, ApostrophesAndLineBreaks) {
  ExpectRows({
      {"it's", "it's"},
      {"\\'", "'"},
      {"’", "'"},  // carried the apostrophe through the script, so it became one
      {"\\u2019", "'"},
      {"a\r\nb", "a\r\nb"},
      {"\r\na", "\r\na"},
      {"\r\r\na", "\r\na"},  // a lone CR at the very start is dropped
      {"\ra", "a"},
      {"a\\\r\nb", "a\r\nb"},  // the backslash only escapes the kept pair
      {"{$}", "{$}"},
  });
}

TEST(UnescapeUnicodeTest, LiteralEscapes) {
  ExpectRows({
      {"a\\nb", "a\nb"},
      {"\\r\\t\\b\\f", "\r\t\b\f"},
      {"\\v", "v"},  // not an escape in classic JScript
      {"\\\\", "\\"},
      {"\\\"", "\""},
      {"\\/", "/"},
      {"\\q\\中", "q中"},
      {"\\x41\\x4a", "AJ"},
      {"\\x25u4e2d", "中"},  // the literal runs before unescape
      {"\\x25", "%"},
      {"\\0a", "\\0a"},  // the NUL ends the text at once, so the fallback gives it back
      {"a\\0b", "a"},
      {"\\101\\60\\1010", "A0A0"},  // legacy octal, at most \377
      {"\\477", "'7"},
      {"\\8", "8"},
      {"a\\\nb", "ab"},  // line continuation
      {"a\\\rb", "ab"},
  });
}

TEST(UnescapeUnicodeTest, BrokenLiteralGivesFallback) {
  // Only the \uXXXX and %uXXXX escapes are decoded then; the rest stays as it came.
  ExpectRows({
      {"a\nb\\u7b7e", "a\nb签"},
      {"\\u7b7e\\n%41\n", "签\\n%41\n"},
      {"x\ry%u4e2d", "x\ry中"},
      {"end\\", "end\\"},
      {"\\u5230\\", "到\\"},
      {"\\xZZ\\u7b7e", "\\xZZ签"},
      {"\\x4", "\\x4"},
      {"\\ud83d\\ude00\n", "😀\n"},
      {"it’s\n", "it's\n"},
  });
}

TEST(UnescapeUnicodeTest, EmptyScriptResultUsesFallback) {
  EXPECT_EQ(UnescapeUnicode("%00abc"), "%00abc");
  EXPECT_EQ(UnescapeUnicode("\\u0000abc"), "");  // both ways end at the NUL
}

TEST(UnescapeUnicodeTest, AnyBytesAreSafe) {
  EXPECT_EQ(UnescapeUnicode("\xFF\\u7b7e\xE4"), "?签?");
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string out = UnescapeUnicode(all + "\\" + all);
  EXPECT_FALSE(out.empty());
}

TEST(UnescapeUnicodeTest, TenMegabytesInLinearTime) {
  std::string big;
  big.reserve(12 * 1024 * 1024);
  while (big.size() < 10 * 1024 * 1024) big += R"({"m":"\u7b7e\u5230%41\\x"},)";
  const std::string out = UnescapeUnicode(big);
  EXPECT_TRUE(out.starts_with(R"({"m":"签到A\x"},)"));

  // The same with a bare line feed at the end takes the fallback path.
  big += "\n";
  const std::string fallback = UnescapeUnicode(big);
  EXPECT_TRUE(fallback.starts_with(R"({"m":"签到%41\\x"},)"));
  EXPECT_TRUE(fallback.ends_with("\n"));
}

}  // namespace
}  // namespace tavirel::foundation
