#include "http/url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::http {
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

}  // namespace
}  // namespace tavirel::http
