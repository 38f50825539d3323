/*
 * Table-driven tests pin down the two cookie helpers: CollectSetCookies takes the leading
 * name=value pair from each exact "Set-Cookie: " line of a raw header block and joins them with ";
 * ", while MergeCookies folds such fresh pairs into a stored cookie string. MergeCookies also
 * tidies the stored string, drops deleted and repeated names, writes the result back through its
 * first argument and returns it.
 */
#include "http/cookies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::http {
namespace {

TEST(CollectSetCookiesTest, TakesTheFirstPairOfEachExactSetCookieLine) {
  struct Row {
    std::string headers;
    std::string cookies;
  };
  const std::vector<Row> rows = {
      {"HTTP/1.1 200 OK\r\nSet-Cookie: a=5; Path=/\r\n"
       "Set-Cookie: b=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n",
       "a=5; b=deleted"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc\r\nContent-Length: 0\r\n\r\n", "sid=abc"},
      {"Set-Cookie:  spaced=1 ;HttpOnly", "spaced=1"},
      // Only the exact name followed by ": " counts.
      {"set-cookie: a=1\r\nSET-COOKIE: b=2\r\nSet-Cookie:c=3\r\nX-Set-Cookie: d=4", ""},
      {"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.headers);
    EXPECT_EQ(CollectSetCookies(row.headers), row.cookies);
  }
}

TEST(MergeCookiesTest, FreshPairsFirstThenSurvivorsWithoutDeletedOrDuplicates) {
  struct Row {
    std::string cookies;
    std::string fresh;
    std::string merged;
  };
  const std::vector<Row> rows = {
      {"a=1; b=2", "b=3; c=deleted; d=4", "b=3; d=4; a=1"},
      {"sid=x", "sid=deleted", ""},
      {"a=1; b=2; c=3", "a=5; b=deleted", "a=5; c=3"},
      {"", "a=1", "a=1"},
      {"", "", ""},
      // Tidied even when nothing new arrived.
      {"  a=1; b=2; ", "", "a=1; b=2"},
      {"a=1; a=2; x=deleted", "", "a=1"},
      // Names are compared trimmed; the new side may repeat a name.
      {"b=1; a =3", "a=2", "a=2; b=1"},
      {"", "a=1; a=2; a=1", "a=1; a=2"},
      {"flag; a=1", "flag", "flag; a=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cookies + " + " + row.fresh);
    std::string cookies = row.cookies;
    // MergeCookies takes the cookie string by reference, so each row checks both the return value
    // and the rewritten string. In the "sid=x" + "sid=deleted" row, the deleted pair removes the
    // stored one and leaves an empty string.
    EXPECT_EQ(MergeCookies(cookies, row.fresh), row.merged);
    EXPECT_EQ(cookies, row.merged);
  }
}

}  // namespace
}  // namespace tavirel::http
