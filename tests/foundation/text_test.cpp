/*
 * Tests the text helpers used to cut values out of replies and header blocks, mostly as tables of
 * input and expected output. The rules pinned down are: which occurrence a search picks, what
 * empty markers or separators return, which blanks trimming removes, and which pieces splitting
 * keeps. The last test runs the helpers on ten megabytes of input to expose any search that grows
 * faster than the input.
 */
#include "foundation/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::foundation {
namespace {

// Holds one TextBetween case: the text, the left and right markers, and the expected result.
struct BetweenCase {
  std::string text, left, right, expected;
};

// The right marker is searched only after the left match. A missing or empty marker gives "". The
// #引号 token in a marker matches a double quote, as the quoted rows show.
TEST(TextBetweenTest, Table) {
  const std::vector<BetweenCase> cases = {
      {"a[b]c", "[", "]", "b"},
      {"x=1;y=2;", "y=", ";", "2"},
      // The right marker is searched only after the left one.
      {"]a[b]", "[", "]", "b"},
      {"a[b]c[d]", "[", "]", "b"},
      {"abc", "[", "]", ""},
      {"a[bc", "[", "]", ""},
      {"abc[", "[", "]", ""},  // left marker at the very end
      {"a[]c", "[", "]", ""},
      {"k=\"v\" and \"w\"", "#引号", "#引号", "v"},
      {R"({"msg":"ok","code":0})", "#引号msg#引号:#引号", "#引号", "ok"},
      {"签到成功，获得10积分", "获得", "积分", "10"},
      {"abc", "", "c", ""},
      {"abc", "a", "", ""},
  };
  // The markers are printed with the text so that a failing row can be identified.
  for (const auto& c : cases) {
    EXPECT_EQ(TextBetween(c.text, c.left, c.right), c.expected)
        << c.text << " / " << c.left << " / " << c.right;
  }
}

// Returns the text before the first separator. A missing or empty separator gives "", not the
// whole text.
TEST(TextLeftOfTest, Table) {
  EXPECT_EQ(TextLeftOf("key=value", "="), "key");
  EXPECT_EQ(TextLeftOf("a=b=c", "="), "a");
  EXPECT_EQ(TextLeftOf("=b", "="), "");
  EXPECT_EQ(TextLeftOf("abc", "="), "");
  EXPECT_EQ(TextLeftOf("abc", ""), "");
}

// Splits at the first colon and trims both sides of spaces and U+3000, but not tabs. A line
// without a colon gives two empty strings.
TEST(HeaderLineTest, NameAndValue) {
  struct Row {
    std::string line, name, value;
  };
  const std::vector<Row> rows = {
      {"Content-Type: text/html", "Content-Type", "text/html"},
      {"  Host :  example.com  ", "Host", "example.com"},
      {"Location: http://a/b:c", "Location", "http://a/b:c"},  // first colon splits
      {"X-Empty:", "X-Empty", ""},
      {"no colon here", "", ""},
      {"", "", ""},
      {"　名字　:\t值　", "名字", "\t值"},  // full-width spaces trimmed, tab kept
  };
  for (const auto& r : rows) {
    EXPECT_EQ(HeaderName(r.line), r.name) << r.line;
    EXPECT_EQ(HeaderValue(r.line), r.value) << r.line;
  }
}

// The first letter of the name and each letter after a hyphen become upper case. Lines with no
// colon and blank lines are dropped. The rest are joined by CR LF with no trailing break.
TEST(NormalizeHeaderNamesTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user-agent: x\r\ncontent-type:y", "User-Agent: x\r\nContent-Type:y"},
      {"accept-language: zh-cn", "Accept-Language: zh-cn"},
      {"host: a\r\nbroken line\r\n\r\ncookie: k=v", "Host: a\r\nCookie: k=v"},
      // Only the first letters of the name change; the rest and the value stay.
      {"x-rEQUESTED-with: xml-http", "X-REQUESTED-With: xml-http"},
      {"a--b: v", "A--B: v"},
      {"referer: http://x-y/", "Referer: http://x-y/"},
      {"\r\n", ""},
      {"", ""},
      {"cookie: a\r\n", "Cookie: a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeHeaderNames(in), out) << in;
}

// Only ASCII spaces and complete U+3000 sequences at either end are removed.
TEST(TrimTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  a b  ", "a b"},
      {"\xE3\x80\x80 x \xE3\x80\x80", "x"},
      {"\ta\n", "\ta\n"},  // tabs and line breaks stay
      {" \ta", "\ta"},
      {"   ", ""},
      {"", ""},
      {"中\xE3\x80\x80文", "中\xE3\x80\x80文"},  // inner spaces stay
      {"\xE3\x80", "\xE3\x80"},                  // cut-off U+3000 is not a space
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Trim(in), out) << in;
}

// Empty pieces are kept, except that one trailing empty piece is dropped. For example, "a,," gives
// a, "", "" and then loses the last piece. Empty text gives no pieces, and an empty separator
// returns the whole text as one piece.
TEST(SplitTest, Table) {
  using Pieces = std::vector<std::string>;
  struct Row {
    std::string text, sep;
    Pieces expected;
  };
  const std::vector<Row> rows = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b,", ",", {"a", "b"}},
      {",a", ",", {"", "a"}},
      {",", ",", {""}},
      {"a,,", ",", {"a", ""}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a\r\nb\r\n", "\r\n", {"a", "b"}},
      {"a----b", "--", {"a", "", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& r : rows) EXPECT_EQ(Split(r.text, r.sep), r.expected) << r.text;
}

// The result is a byte offset. A start past the end gives npos, and an empty needle is found at
// the start position.
TEST(FindNoCaseTest, FoldsAsciiOnly) {
  EXPECT_EQ(FindNoCase("Hello World", "WORLD"), 6u);
  EXPECT_EQ(FindNoCase("abcABC", "abc", 1), 3u);
  EXPECT_EQ(FindNoCase("abc", "abcd"), std::string::npos);
  EXPECT_EQ(FindNoCase("abc", "x", 10), std::string::npos);
  EXPECT_EQ(FindNoCase("abc", "", 1), 1u);
  // Only A to Z are folded, so differently cased non-ASCII letters never match.
  EXPECT_EQ(FindNoCase("ÄBC", "äbc"), std::string::npos);  // non-ASCII is not folded
  EXPECT_TRUE(ContainsNoCase("Set-Cookie: X", "set-cookie"));
  EXPECT_FALSE(ContainsNoCase("Set-Cookie", "cookies"));
}

TEST(AsciiCaseTest, LettersOnly) {
  EXPECT_EQ(ToLowerAscii("ABZ az 09 Ä"), "abz az 09 Ä");
}

TEST(ReplaceAllTest, Table) {
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");  // left to right, no overlap
  EXPECT_EQ(ReplaceAll("abc", "x", "y"), "abc");
  // An empty needle leaves the text unchanged.
  EXPECT_EQ(ReplaceAll("abc", "", "y"), "abc");
  EXPECT_EQ(ReplaceAll("abab", "ab", ""), "");
}

// Only the results are asserted; a quadratic implementation shows up as a very long test run.
TEST(TextLargeInputTest, LinearOnTenMegabytes) {
  std::string big(10 * 1024 * 1024, 'a');
  big += "[x]";
  EXPECT_EQ(TextBetween(big, "[", "]"), "x");
  EXPECT_EQ(Split(big, "[").size(), 2u);
  // A near-miss needle at every position is the worst case of a naive search.
  EXPECT_EQ(FindNoCase(big, "AAAAAAAAAAAAAAAAAAAAB"), std::string::npos);
  // Removing every 'a' leaves "[x]", which is three bytes.
  EXPECT_EQ(ReplaceAll(big, "a", "").size(), 3u);
}

}  // namespace
}  // namespace tavirel::foundation
