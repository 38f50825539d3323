/*
 * Exercises HttpObjectRequest against a local test server. The tests cover which header lines it
 * sends and in what order, how it rewrites the caller's cookie and extra-header texts, and what it
 * hands back through the status, reply-header and cookie out-pointers. They also cover how the
 * timeout argument maps to connect and idle limits, whether a session reuses one connection, and
 * where proxy credentials land. Each case fills an HttpRequestArgs whose pointer members name
 * caller-owned strings that the call reads and writes, then inspects the request the server
 * recorded.
 */
#include "http/object_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text.h"
#include "http/curl_easy.h"
#include "http/page_request.h"
#include "test_server.h"

namespace tavirel::http {
namespace {

namespace ts = tavirel::testing;
using std::chrono::milliseconds;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

const std::string kAgentLine = std::string("User-Agent: ") + kDefaultUserAgent;

// Flattens the received headers back into "Name: value" lines in arrival order, leaving out Host,
// so each row can list exactly the other lines it expects.
std::vector<std::string> LinesBesidesHost(const ts::ReceivedRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (name != "Host") lines.push_back(name + ": " + value);
  }
  return lines;
}

// Builds a reply whose only field set here is the body; tests that need a status, reason or
// headers set them on the returned copy.
ts::Reply Ok(std::string body = "ok") {
  ts::Reply reply;
  reply.body = std::move(body);
  return reply;
}

TEST(ObjectRequestTest, SendsTheDefaultAndCallerLinesInOrder) {
  struct Row {
    const char* name;
    std::optional<std::string> cookies;
    std::function<void(HttpRequestArgs&)> setup;
    std::vector<std::string> expected;  // "{url}" stands for the request URL
  };
  const auto post = [](HttpRequestArgs& a) {
    a.method = kPost;
    a.body_text = "text=hi";
  };
  // Caller lines come first, with names normalised and keep-alive dropped, then the defaults, with
  // the agent after Accept-Language; a POST adds the form content type and a length of 7 for
  // "text=hi" last.
  const std::vector<Row> rows = {
      {"post with a url and a body text",
       std::nullopt,
       post,
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine,
        "Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}},
      {"connection keep-alive is skipped",
       std::nullopt,
       [](HttpRequestArgs& a) { *a.extra_headers = "Connection: keep-alive\r\nX-A: 1"; },
       {"X-A: 1", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"connection close is passed",
       std::nullopt,
       [](HttpRequestArgs& a) { *a.extra_headers = "connection: close"; },
       {"Connection: close", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
        kAgentLine}},
      {"cookie line prefix stripped, cookie first",
       "Cookie: a=1; b=2",
       [](HttpRequestArgs&) {},
       {"Cookie: a=1; b=2", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"cookie prefix in any case",
       "cookie:a=1",
       [](HttpRequestArgs&) {},
       {"Cookie: a=1", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"given but empty cookie text sends no cookie line",
       "",
       [](HttpRequestArgs&) {},
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"defaults off, one line without CR LF",
       std::nullopt,
       [](HttpRequestArgs& a) {
         // With defaults off, only the caller's single line goes out, its name normalised from
         // "x-only" to "X-Only", and no agent line is added.
         a.default_headers = false;
         *a.extra_headers = "x-only: 1";
       },
       {"X-Only: 1"}},
  };
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The server is shared by all rows, so its log is cleared first; Requests()[0] then holds this
    // row's request, and the count check means exactly one was sent.
    server.ClearRequests();
    const std::string url = server.BaseUrl() + "/push";
    std::optional<std::string> cookies = row.cookies;
    std::string extra;
    HttpRequestArgs args;
    args.url = url;
    args.extra_headers = &extra;
    // A null pointer means no cookie text at all, which differs from a given but empty string; the
    // empty string still sends no Cookie line.
    args.cookies = cookies ? &*cookies : nullptr;
    row.setup(args);
    EXPECT_EQ(HttpObjectRequest(args), "ok");

    ASSERT_EQ(server.RequestCount(), 1u);
    std::vector<std::string> expected;
    for (std::string line : row.expected) {
      if (const std::size_t at = line.find("{url}"); at != std::string::npos) {
        // 5 is the length of "{url}", so the placeholder is swapped for the real URL once per
        // line.
        line.replace(at, 5, url);
      }
      expected.push_back(line);
    }
    EXPECT_THAT(LinesBesidesHost(server.Requests()[0]), ElementsAreArray(expected));
    // The cookie text comes back as plain pairs, its "Cookie:" prefix gone.
    if (cookies) {
      EXPECT_FALSE(foundation::ContainsNoCase(*cookies, "cookie:")) << *cookies;
    }
  }
}

TEST(ObjectRequestTest, DefaultLinesAreAppendedToTheCallersText) {
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  const std::string url = server.BaseUrl() + "/push";
  // This is the text extra_headers should hold after the call: the defaults joined by CR LF, with
  // no Content-Length among them, because the call writes its default lines back into the caller's
  // string.
  const std::string defaults = "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\n" +
                               kAgentLine + "\r\nContent-Type: application/x-www-form-urlencoded";
  for (const bool normalize : {true, false}) {
    SCOPED_TRACE(normalize);
    std::string extra;
    HttpRequestArgs args;
    args.url = url;
    args.method = kPost;
    args.extra_headers = &extra;
    args.normalize_header_names = normalize;
    HttpObjectRequest(args);
    // Each default follows a CR LF; normalising drops the empty first line.
    EXPECT_EQ(extra, normalize ? defaults : "\r\n" + defaults);
  }
}

TEST(ObjectRequestTest, HandsBackStatusBodyAndHeadersWithoutTheStatusLine) {
  ts::TestServer server([](const ts::ReceivedRequest&) {
    ts::Reply reply = Ok("missing");
    reply.status = 404;
    reply.reason = "Not Found";
    reply.headers = {{"Set-Cookie", "x=1; Path=/"}};
    return reply;
  });
  std::string closed_url;
  {
    // A server created and destroyed inside this scope leaves a URL whose port no longer answers,
    // which gives the failure row.
    const ts::TestServer gone([](const ts::ReceivedRequest&) { return Ok(); });
    closed_url = gone.BaseUrl() + "/push";
  }
  struct Row {
    std::string url;
    int status;
    std::string body;
    std::string headers_start;
    std::string cookies_out;
  };
  const std::vector<Row> rows = {
      {server.BaseUrl() + "/push", 404, "missing", "Set-Cookie: x=1; Path=/\r\n", "x=1"},
      {closed_url, 0, "", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    // The out values start as -5 and "stale" so the test can see the call overwrite them, even
    // with 0 and empty strings when the connection fails.
    int status = -5;
    std::string reply_headers = "stale";
    std::string cookies_out = "stale";
    HttpRequestArgs args;
    args.url = row.url;
    args.status = &status;
    args.reply_headers = &reply_headers;
    args.cookies_out = &cookies_out;
    EXPECT_EQ(HttpObjectRequest(args), row.body);
    EXPECT_EQ(status, row.status);
    if (row.headers_start.empty()) {
      EXPECT_EQ(reply_headers, "");
    } else {
      EXPECT_THAT(reply_headers, StartsWith(row.headers_start));
    }
    EXPECT_EQ(cookies_out, row.cookies_out);
  }
}

TEST(ObjectRequestTest, SendsTheBodyTextAsItsUtf8Bytes) {
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  HttpRequestArgs args;
  args.url = server.BaseUrl() + "/push";
  args.method = kPost;
  args.body_text = "text=签到完成&desp=✓ 全部";
  HttpObjectRequest(args);
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].body, args.body_text);
  EXPECT_EQ(server.Requests()[0].Header("Content-Length"), std::to_string(args.body_text.size()));
}

TEST(ObjectRequestTest, TimeOutArgumentMapsToPerPhaseLimits) {
  using internal::ObjectRequestTimeouts;
  using internal::Timeouts;
  // -1 chooses a 60 s connect limit and a 30 s idle limit, and a positive count is read as seconds
  // for both. 0 or any other negative value gives 15 s for both.
  EXPECT_EQ(ObjectRequestTimeouts(-1),
            (Timeouts{.connect = milliseconds(60000), .idle = milliseconds(30000)}));
  EXPECT_EQ(ObjectRequestTimeouts(5),
            (Timeouts{.connect = milliseconds(5000), .idle = milliseconds(5000)}));
  for (const int other : {0, -2, -100}) {
    EXPECT_EQ(ObjectRequestTimeouts(other),
              (Timeouts{.connect = milliseconds(15000), .idle = milliseconds(15000)}));
  }

  // The server never answers, so with a 1 second timeout the call must give up well inside the 10
  // second bound. It must also return an empty body and report status 0.
  ts::Reply never;
  never.fault = ts::Reply::Fault::kNeverAnswer;
  ts::TestServer server([&](const ts::ReceivedRequest&) { return never; });
  int status = -5;
  HttpRequestArgs args;
  args.url = server.BaseUrl() + "/slow";
  args.timeout = 1;
  args.status = &status;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpObjectRequest(args), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(status, 0);
}

TEST(ObjectRequestTest, ASessionKeepsItsConnectionBetweenCalls) {
  for (const bool with_session : {true, false}) {
    SCOPED_TRACE(with_session);
    ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
    HttpSession session;
    for (int i = 0; i < 2; ++i) {
      HttpRequestArgs args;
      args.url = server.BaseUrl() + "/push";
      args.method = kPost;
      args.body_text = "n=" + std::to_string(i);
      args.session = with_session ? &session : nullptr;
      EXPECT_EQ(HttpObjectRequest(args), "ok");
    }
    ASSERT_EQ(server.RequestCount(), 2u);
    // Two POSTs through one HttpSession share a single connection; without a session, each call
    // opens its own.
    EXPECT_EQ(server.ConnectionCount(), with_session ? 1 : 2);
  }
}

TEST(ObjectRequestTest, ProxyCredentialsGoToTheProxyOrTheServer) {
  struct Row {
    int target;
    std::string proxy_authorization;
    std::string authorization;
  };
  const std::vector<Row> rows = {
      // GBK bytes of the user name for the proxy header; curl's own server Basic is UTF-8.
      {1, "Basic 08O7pzpwQHNzOjE=", ""},
      {0, "", "Basic 55So5oi3OnBAc3M6MQ=="},
      {7, "", ""},
  };
  ts::TestServer proxy([](const ts::ReceivedRequest&) { return Ok("proxied"); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.target);
    proxy.ClearRequests();
    HttpRequestArgs args;
    // The .invalid host cannot resolve, so the request only succeeds by going through the proxy,
    // which receives the absolute URL as its target.
    args.url = "http://tavirel.invalid/push";
    args.proxy = "127.0.0.1:" + std::to_string(proxy.Port());
    args.proxy_user = "用户";
    args.proxy_password = "p@ss:1";
    // Target 1 sends the login only as Proxy-Authorization, 0 sends it to the server as
    // Authorization, and 7 sends neither.
    args.credentials_target = row.target;
    EXPECT_EQ(HttpObjectRequest(args), "proxied");

    ASSERT_EQ(proxy.RequestCount(), 1u);
    const ts::ReceivedRequest received = proxy.Requests()[0];
    EXPECT_EQ(received.target, "http://tavirel.invalid/push");
    int proxy_lines = 0;
    // Counting the lines checks that at most one Proxy-Authorization header goes out, not merely
    // that its value matches.
    for (const auto& header : received.headers)
      proxy_lines += header.first == "Proxy-Authorization";
    EXPECT_EQ(proxy_lines, row.proxy_authorization.empty() ? 0 : 1);
    EXPECT_EQ(received.Header("Proxy-Authorization"), row.proxy_authorization);
    EXPECT_EQ(received.Header("Authorization"), row.authorization);
  }
}

}  // namespace
}  // namespace tavirel::http
