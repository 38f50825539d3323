#include "foundation/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tavirel::foundation {
namespace {

using namespace std::string_literals;

struct Row {
  std::string in, out;
};

TEST(GbkToUtf8Test, Table) {
  const std::vector<Row> rows = {
      {"", ""},
      {"plain ascii\r\n", "plain ascii\r\n"},
      {"\xD6\xD0\xCE\xC4", "中文"},
      {"\xC7\xA9\xB5\xBD ok", "签到 ok"},
      {"\xA1\xA1", "\xE3\x80\x80"},  // full-width space
      {"\xA1\xAF", "’"},             // the apostrophe stand-in
      {"\x94\x39\xFC\x36", "😀"},     // four-byte GB18030 form
      {"\x80", "€"},                 // as Windows code page 936 reads it
      {"a\xFF"
       "b",
       "a?b"},        // never a valid byte
      {"\xD6", "?"},  // lead byte cut off at the end
      {"\xD6\xD0\xD6", "中?"},
      {"\x81\x30z", "?0z"},  // broken four-byte form: one "?" per bad byte
      {"\xFF\xFF\xFF", "???"},
      {"a\0b"s, "a\0b"s},  // NUL is just a character here
  };
  for (const auto& r : rows) EXPECT_EQ(GbkToUtf8(r.in), r.out);
}

TEST(Utf8ToGbkTest, Table) {
  const std::vector<Row> rows = {
      {"", ""},
      {"abc\r\n", "abc\r\n"},
      {"中文", "\xD6\xD0\xCE\xC4"},
      {"签到成功", "\xC7\xA9\xB5\xBD\xB3\xC9\xB9\xA6"},
      {"€", "\x80"},
      {"😀", "?"},  // no GBK form: one "?" per character
      {"a😀b", "a?b"},
      {"ä", "?"},
      {"\xE4\xB8", "??"},       // cut-off UTF-8: one "?" per byte
      {"\xC0\x80", "??"},       // overlong NUL
      {"\xED\xA0\x80", "???"},  // encoded surrogate
      {"x\xFFy中", "x?y\xD6\xD0"},
  };
  for (const auto& r : rows) EXPECT_EQ(Utf8ToGbk(r.in), r.out) << r.in;
}

TEST(EncodingRoundTripTest, GbkTextSurvives) {
  const std::string text = "账号：张三，签到成功！获得 5 积分。　€·—";
  EXPECT_EQ(GbkToUtf8(Utf8ToGbk(text)), text);
}

TEST(SanitizeUtf8Test, Table) {
  const std::vector<Row> rows = {
      {"", ""},
      {"ascii", "ascii"},
      {"中文😀ä", "中文😀ä"},
      {"\x80", "?"},
      {"\xC2", "?"},
      {"\xC1\xBF", "??"},                        // overlong two-byte
      {"\xE0\x9F\xBF", "???"},                   // overlong three-byte
      {"\xF0\x8F\xBF\xBF", "????"},              // overlong four-byte
      {"\xED\xA0\x80", "???"},                   // surrogate U+D800
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF is fine
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF is the last one
      {"\xF4\x90\x80\x80", "????"},              // above U+10FFFF
      {"\xF5\x80\x80\x80", "????"},
      {"\xE4\xB8z", "??z"},  // the byte after a cut-off sequence is kept
      {"\xE4\xB8\xAD\xE4", "中?"},
      {"a\0b"s, "a\0b"s},
  };
  for (const auto& r : rows) EXPECT_EQ(SanitizeUtf8(r.in), r.out);
}

TEST(ReplyBytesToTextTest, EndsAtFirstNul) {
  EXPECT_EQ(ReplyBytesToText(""), "");
  EXPECT_EQ(ReplyBytesToText("{\"ok\":1}"), "{\"ok\":1}");
  EXPECT_EQ(ReplyBytesToText("abc\0def"s), "abc");
  EXPECT_EQ(ReplyBytesToText("\0abc"s), "");
  EXPECT_EQ(ReplyBytesToText("成功\xFF\0\xFF"s), "成功?");
}

TEST(Base64EncodeTest, Rfc4648Vectors) {
  const std::vector<Row> rows = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\x00"s, "//4A"},
      {"user:pässword", "dXNlcjpww6Rzc3dvcmQ="},
  };
  for (const auto& r : rows) EXPECT_EQ(Base64Encode(r.in), r.out);
}

TEST(EncodingLargeInputTest, TenMegabytes) {
  std::string gbk;
  for (int i = 0; i < 1024 * 1024; ++i)
    gbk +=
        "\xD6\xD0\xFF"
        "abcdefg";
  const std::string utf8 = GbkToUtf8(gbk);
  ASSERT_EQ(utf8.size(), 1024u * 1024u * 11u);
  EXPECT_EQ(utf8.substr(0, 11), "中?abcdefg");
  EXPECT_EQ(Utf8ToGbk(utf8).size(), gbk.size());
  EXPECT_EQ(SanitizeUtf8(gbk).size(), 1024u * 1024u * 10u);
}

TEST(EncodingLargeInputTest, CharactersAcrossChunkBoundaries) {
  // Shift a multi-byte character over every offset around a few power-of-two sizes.
  for (const std::size_t base : {4096u, 16384u, 65536u}) {
    for (std::size_t pad = base - 4; pad <= base + 1; ++pad) {
      const std::string ascii(pad, 'a');
      ASSERT_EQ(GbkToUtf8(ascii + "\x94\x39\xFC\x36\xD6\xD0"), ascii + "😀中") << pad;
      ASSERT_EQ(Utf8ToGbk(ascii + "中😀"), ascii + "\xD6\xD0?") << pad;
      ASSERT_EQ(GbkToUtf8(ascii + "\xD6"), ascii + "?") << pad;
    }
  }
}

TEST(EncodingThreadTest, ConcurrentConversionsAgree) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (GbkToUtf8("\xC7\xA9\xB5\xBD\xFF") != "签到?") ++failures[t];
        if (Utf8ToGbk("签到😀") != "\xC7\xA9\xB5\xBD?") ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const int f : failures) EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace tavirel::foundation
