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

struct UrlRow {
  std::string url;
  std::string host;
  std::string host_with_port;
  int port;
  std::string path;
};

TEST(UrlTest, SplitsHostPortAndPath) {
  const std::vector<UrlRow> rows = {
      {"https://Example.COM:8443/x?y=1", "example.com", "example.com:8443", 8443, "/x?y=1"},
      {"https://example.com/a/b", "example.com", "example.com", 443, "/a/b"},
      {"HTTPS://Host.Org", "host.org", "host.org", 443, "/"},
      {"http://example.com", "example.com", "example.com", 80, "/"},
      {"http://EXAMPLE.com/Path?Q=A/B", "example.com", "example.com", 80, "/Path?Q=A/B"},
      // No scheme at all is plain http.
      {"example.com", "example.com", "example.com", 80, "/"},
      {"example.com:81/p", "example.com", "example.com:81", 81, "/p"},
      {"http://127.0.0.1:abc/", "127.0.0.1", "127.0.0.1:abc", 0, "/"},
      {"http://127.0.0.1:/", "127.0.0.1", "127.0.0.1:", 0, "/"},
      {"http://host:99999999999/", "host", "host:99999999999", 0, "/"},
      {"", "", "", 80, "/"},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(UrlHost(row.url), row.host);
    EXPECT_EQ(UrlHost(row.url, true), row.host_with_port);
    EXPECT_EQ(UrlPort(row.url), row.port);
    EXPECT_EQ(UrlPath(row.url), row.path);
  }
}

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
