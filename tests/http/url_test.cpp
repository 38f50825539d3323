#include "http/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tavirel::http {

void PrintTo(const UrlTarget& target, std::ostream* out) {
  *out << target.scheme << "://" << target.host << ":" << target.port
       << (target.has_userinfo ? " with userinfo" : "");
}

namespace {

// The target is what curl connects to, whatever the text seems to say.
TEST(UrlTest, TargetIsWhereTheConnectionGoes) {
  struct Row {
    std::string url;
    std::optional<UrlTarget> target;
  };
  const std::vector<Row> rows = {
      {"https://Example.COM/x", UrlTarget{"https", "example.com", 443, false}},
      {"http://example.com:8080", UrlTarget{"http", "example.com", 8080, false}},
      {"example.com/p", UrlTarget{"http", "example.com", 80, false}},
      {"https://good.com:443@evil.com:8443/next", UrlTarget{"https", "evil.com", 8443, true}},
      {"http://user@evil.com/", UrlTarget{"http", "evil.com", 80, true}},
      {"http://good.com%2F@evil.com/", UrlTarget{"http", "evil.com", 80, true}},
      {"http://[::1]:81/", UrlTarget{"http", "[::1]", 81, false}},
      {"http://host:99999999999/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(ParseUrlTarget(row.url), row.target);
  }
}

}  // namespace
}  // namespace tavirel::http
