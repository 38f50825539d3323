/*
 * Tests HttpPageRequest end to end against local plain and TLS test servers. They cover the exact
 * header lines and their order, the verb chosen by the method index, and how the body, URL and
 * cookies are sent and handed back. They also cover the redirect policy, including where cookies
 * and login headers may follow, failure results, cut-short and capped replies, certificate trust,
 * proxy choice and concurrent use. The fixture writes a test CA to a per-process PEM file once per
 * suite and points TAVIREL_CA_BUNDLE at it before each test. It then restores the request limits
 * and the environment afterwards, so a test that changes either leaves no trace for the next.
 */
#include "http/page_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_ca.h"
#include "test_server.h"

namespace tavirel::http {
namespace {

namespace ts = tavirel::testing;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The agent line the request adds when the caller supplies none of its own.
const std::string kAgentLine = std::string("User-Agent: ") + kDefaultUserAgent;

// Header lines as the server received them, Host left out.
std::vector<std::string> LinesBesidesHost(const ts::ReceivedRequest& request) {
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) {
    if (name != "Host") lines.push_back(name + ": " + value);
  }
  return lines;
}

// Builds a reply with the given body and header pairs; status and reason keep their defaults
// unless a test sets them.
ts::Reply Ok(std::string body = "ok", Headers headers = {}) {
  ts::Reply reply;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

// Replaces every occurrence from left to right, stepping past each inserted text so that a
// replacement is never searched again.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// A port nobody listens on any more.
std::uint16_t ClosedPort() {
  // The server shuts down when this function returns, so the port it had bound no longer answers
  // afterwards.
  const ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  return server.Port();
}

class PageRequestTest : public ::testing::Test {
 protected:
  // A function-local static builds the test CA once, on first use, and shares it with every test
  // in the suite.
  static const ts::TestCa& Ca() {
    static const ts::TestCa ca;
    return ca;
  }
  // The process id in the file name keeps parallel test processes from writing over each other's
  // bundle.
  static void SetUpTestSuite() {
    bundle_ = std::filesystem::temp_directory_path() /
              ("tavirel-page-test-ca-" + std::to_string(::getpid()) + ".pem");
    Ca().WritePem(bundle_);
  }
  static void TearDownTestSuite() { std::filesystem::remove(bundle_); }

  // A test may change the process-wide page request limits, so they are saved here and put back in
  // TearDown. The CA bundle variable is set per test because one test unsets it.
  void SetUp() override {
    saved_limits_ = PageRequestLimits();
    ::setenv("TAVIREL_CA_BUNDLE", bundle_.c_str(), 1);
  }
  void TearDown() override {
    SetPageRequestLimits(saved_limits_);
    ::unsetenv("TAVIREL_CA_BUNDLE");
  }

  static inline std::filesystem::path bundle_;
  RequestLimits saved_limits_;
};

TEST_F(PageRequestTest, SendsExactlyTheseHeaderLinesInOrder) {
  struct Row {
    const char* name;
    std::optional<std::string> cookies;
    std::function<void(PageRequest&)> setup;
    std::vector<std::string> expected;  // "{url}" stands for the request URL
  };
  const auto nothing = [](PageRequest&) {};
  const std::vector<Row> rows = {
      {"get with the url only",
       std::nullopt,
       nothing,
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"post keeps the caller's content type, normalised",
       std::nullopt,
       [](PageRequest& r) {
         // An explicit content type replaces the default form type, keeps the caller's place ahead
         // of the defaults and gets a normalised name. The Content-Length of 3 for "a=1" comes
         // last.
         r.method = kPost;
         r.body_text = "a=1";
         r.extra_headers = "content-type: text/plain";
       },
       {"Content-Type: text/plain", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
        kAgentLine, "Content-Length: 3"}},
      {"the caller's agent stays in its place and is the only one",
       std::nullopt,
       [](PageRequest& r) {
         // The caller's agent line keeps its place first and takes the place of the default one,
         // which would otherwise follow Accept-Language.
         r.extra_headers =
             "user-agent: Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X)\r\n"
             "x-requested-with: XMLHttpRequest";
       },
       {"User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 16_0 like Mac OS X)",
        "X-Requested-With: XMLHttpRequest", "Accept: */*", "Referer: {url}",
        "Accept-Language: zh-cn"}},
      {"a header that merely ends in user-agent is no agent",
       std::nullopt,
       [](PageRequest& r) { r.extra_headers = "X-Orig-User-Agent: bot"; },
       {"X-Orig-User-Agent: bot", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
        kAgentLine}},
      {"defaults off",
       std::nullopt,
       [](PageRequest& r) { r.default_headers = false; },
       {kAgentLine}},
      {"defaults off, post",
       std::nullopt,
       [](PageRequest& r) {
         // With defaults off, the agent and the body length are still sent, but no form content
         // type is added.
         r.method = kPost;
         r.body_text = "x";
         r.default_headers = false;
       },
       {kAgentLine, "Content-Length: 1"}},
      {"names as given when normalisation is off",
       std::nullopt,
       [](PageRequest& r) {
         // Without normalisation the names go out as written, and the caller's accept line stands
         // in for the default Accept.
         r.extra_headers = "x-token: 1\r\naccept: text/html";
         r.normalize_header_names = false;
       },
       {"x-token: 1", "accept: text/html", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"cookie line before the agent",
       "a=1; b=2",
       nothing,
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", "Cookie: a=1; b=2", kAgentLine}},
      {"cookie text that is a whole line already",
       "Cookie: a=1",
       nothing,
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", "Cookie: a=1", kAgentLine}},
      {"given but empty cookie text",
       "",
       nothing,
       {"Accept: */*", "Referer: {url}", "Accept-Language: zh-cn", kAgentLine}},
      {"smuggled lines and a stale length are dropped",
       std::nullopt,
       [](PageRequest& r) {
         // Only CR LF separates lines, so the segment holding a bare LF is dropped whole. The
         // caller's Content-Length of 99 gives way to the real length of 3, and only X-C survives.
         r.method = kPost;
         r.body_text = "abc";
         r.extra_headers = "X-A: 1\nX-B: 2\r\nContent-Length: 99\r\nX-C: 3";
       },
       {"X-C: 3", "Accept: */*", "Referer: {url}", "Accept-Language: zh-cn",
        "Content-Type: application/x-www-form-urlencoded", kAgentLine, "Content-Length: 3"}},
  };
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.ClearRequests();
    // The query in the URL shows that the Referer carries the full URL, query included.
    const std::string url = server.BaseUrl() + "/h?x=1";
    std::optional<std::string> cookies = row.cookies;
    PageRequest request;
    request.url = url;
    request.cookies = cookies ? &*cookies : nullptr;
    row.setup(request);
    EXPECT_EQ(HttpPageRequest(request), "ok");

    ASSERT_EQ(server.RequestCount(), 1u);
    const ts::ReceivedRequest received = server.Requests()[0];
    // Host is sent first, ahead of every line the rows list.
    EXPECT_EQ(received.headers.front().first, "Host");
    std::vector<std::string> expected;
    for (const std::string& line : row.expected) expected.push_back(ReplaceAll(line, "{url}", url));
    EXPECT_THAT(LinesBesidesHost(received), ElementsAreArray(expected));
  }
}

TEST_F(PageRequestTest, MethodIndexChoosesTheVerbAndOnlyGetAndHeadSendNoBody) {
  struct Row {
    int method;
    std::string verb;
    std::string body_sent;
  };
  // Indices 0 to 7 name the verbs in this order, and an index outside that range, such as 9 or -1,
  // falls back to GET. GET and HEAD drop the body text, while every other verb sends it with a
  // Content-Length.
  const std::vector<Row> rows = {
      {0, "GET", ""},        {1, "POST", "b=1"},   {2, "HEAD", ""},     {3, "PUT", "b=1"},
      {4, "OPTIONS", "b=1"}, {5, "DELETE", "b=1"}, {6, "TRACE", "b=1"}, {7, "CONNECT", "b=1"},
      {9, "GET", ""},        {-1, "GET", ""},
  };
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok("reply"); });
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method);
    server.ClearRequests();
    std::string reply_headers;
    PageRequest request;
    request.url = server.BaseUrl() + "/m";
    request.method = row.method;
    request.body_text = "b=1";
    request.reply_headers = &reply_headers;
    const std::string body = HttpPageRequest(request);

    ASSERT_EQ(server.RequestCount(), 1u);
    const ts::ReceivedRequest received = server.Requests()[0];
    EXPECT_EQ(received.method, row.verb);
    EXPECT_EQ(received.target, "/m");
    EXPECT_EQ(received.body, row.body_sent);
    EXPECT_EQ(received.HasHeader("Content-Length"), !row.body_sent.empty());
    // A HEAD reply announces a length but carries no body.
    EXPECT_EQ(body, row.verb == "HEAD" ? "" : "reply");
    EXPECT_THAT(reply_headers, StartsWith("HTTP/1.1 200 OK\r\n"));
  }
}

TEST_F(PageRequestTest, BodyBytesGoOutExactlyAndWinOverTheText) {
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  // Seven bytes, including NULs, CR LF and 0xFF, check that body_bytes goes out byte for byte and
  // wins over body_text when set.
  const std::string bytes("\0a\r\n\xff\0z", 7);
  PageRequest request;
  request.url = server.BaseUrl() + "/bin";
  request.method = kPost;
  request.body_text = "ignored";
  request.body_bytes = bytes;
  HttpPageRequest(request);
  // Clearing body_bytes lets the second and third requests send body_text again; the second sends
  // the UTF-8 bytes of its text.
  request.body_bytes.clear();
  request.body_text = "名字=值&x=1";
  HttpPageRequest(request);
  // Large enough for curl to ask "Expect: 100-continue" unless told not to.
  request.body_text = std::string(std::size_t{2} << 20, 'b');
  HttpPageRequest(request);

  const std::vector<ts::ReceivedRequest> received = server.Requests();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].body, bytes);
  EXPECT_EQ(received[0].Header("Content-Length"), "7");
  EXPECT_EQ(received[1].body, "名字=值&x=1");
  // EXPECT_TRUE is used instead of EXPECT_EQ so that a failure does not print the 2 MiB body.
  EXPECT_TRUE(received[2].body == request.body_text);
  EXPECT_FALSE(received[2].HasHeader("Expect"));
}

TEST_F(PageRequestTest, BlanksAndControlBytesInTheUrlGoOutEscaped) {
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok(); });
  PageRequest request;
  request.url = server.BaseUrl() + "/a b?q=名 字\t1";
  EXPECT_EQ(HttpPageRequest(request), "ok");
  ASSERT_EQ(server.RequestCount(), 1u);
  // Blanks become %20 and the tab becomes %09, while the UTF-8 bytes of the Chinese characters
  // reach the server unescaped.
  EXPECT_EQ(server.Requests()[0].target, "/a%20b?q=名%20字%091");
}

TEST_F(PageRequestTest, CookiesGoInAndTheReplysCookiesComeOut) {
  struct Row {
    const char* name;
    std::optional<std::string> cookies;
    bool merge;
    Headers set_cookies;
    std::string sent;  // the Cookie header received, "" for none
    std::string cookies_after;
    std::string cookies_out;
  };
  // When merging, a=5 replaces the earlier a and b=deleted removes b.
  const Headers example = {{"Set-Cookie", "a=5; Path=/"},
                           {"Set-Cookie", "b=deleted; Expires=Thu, 01 Jan 1970 00:00:00 GMT"}};
  // Merging writes the combined cookies back into the caller's string. cookies_out gets the merged
  // result when merging is on, and only the reply's own pairs when merging is off or no cookie
  // string was given.
  const std::vector<Row> rows = {
      {"given but empty",
       "",
       true,
       {{"Set-Cookie", "sid=abc; Path=/; HttpOnly"}, {"Set-Cookie", "t=1"}},
       "",
       "sid=abc; t=1",
       "sid=abc; t=1"},
      {"merged", "a=1; b=2; c=3", true, example, "a=1; b=2; c=3", "a=5; c=3", "a=5; c=3"},
      {"merging off", "a=1; b=2; c=3", false, example, "a=1; b=2; c=3", "a=1; b=2; c=3",
       "a=5; b=deleted"},
      {"omitted", std::nullopt, true, example, "", "", "a=5; b=deleted"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh server, because its reply depends on the row captured by reference.
    ts::TestServer server([&](const ts::ReceivedRequest&) { return Ok("ok", row.set_cookies); });
    std::optional<std::string> cookies = row.cookies;
    std::string cookies_out = "stale";
    PageRequest request;
    request.url = server.BaseUrl() + "/c";
    request.cookies = cookies ? &*cookies : nullptr;
    request.cookies_out = &cookies_out;
    request.merge_cookies = row.merge;
    EXPECT_EQ(HttpPageRequest(request), "ok");

    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].Header("Cookie"), row.sent);
    if (cookies) {
      EXPECT_EQ(*cookies, row.cookies_after);
    }
    EXPECT_EQ(cookies_out, row.cookies_out);
  }
}

TEST_F(PageRequestTest, RedirectsAreFollowedUnlessSwitchedOff) {
  ts::TestServer server([](const ts::ReceivedRequest& request) {
    // /start answers 302 to /end and sets a cookie of its own; every other path answers 200.
    if (request.Path() == "/start") {
      ts::Reply moved = Ok("moved", {{"Location", "/end"}, {"Set-Cookie", "r=1; Path=/"}});
      moved.status = 302;
      moved.reason = "Found";
      return moved;
    }
    return Ok("end", {{"Set-Cookie", "e=2"}});
  });
  for (const bool no_redirect : {false, true}) {
    SCOPED_TRACE(no_redirect);
    server.ClearRequests();
    std::string reply_headers;
    std::string cookies_out;
    PageRequest request;
    request.url = server.BaseUrl() + "/start";
    request.no_redirect = no_redirect;
    request.reply_headers = &reply_headers;
    request.cookies_out = &cookies_out;
    const std::string body = HttpPageRequest(request);
    if (no_redirect) {
      EXPECT_EQ(body, "moved");
      EXPECT_THAT(reply_headers, StartsWith("HTTP/1.1 302 Found\r\n"));
      EXPECT_THAT(reply_headers, HasSubstr("\r\nLocation: /end\r\n"));
      EXPECT_THAT(reply_headers, HasSubstr("\r\nSet-Cookie: r=1; Path=/\r\n"));
      // With redirects off, the 302 reply is the result: its body, its headers and its cookie.
      EXPECT_EQ(cookies_out, "r=1");
      EXPECT_EQ(server.RequestCount(), 1u);
    } else {
      // Only the final reply's headers (and cookies) are handed back.
      EXPECT_EQ(body, "end");
      EXPECT_THAT(reply_headers, StartsWith("HTTP/1.1 200 OK\r\n"));
      // The header text ends with the blank line that closes the header block.
      EXPECT_THAT(reply_headers, ::testing::EndsWith("\r\n\r\n"));
      EXPECT_EQ(cookies_out, "e=2");
      EXPECT_EQ(server.RequestCount(), 2u);
    }
  }
}

// The cookie line follows a redirect to the same host (another port, as an
// http -> https move would be) but never to another host; a POST turns into a GET.
TEST_F(PageRequestTest, RedirectsCarryTheCookieOnlyToTheSameHost) {
  ts::TestServer target([](const ts::ReceivedRequest&) { return Ok("end"); });
  const std::string same_host = target.BaseUrl() + "/end";
  // localhost names the same port under another host name, so the cookie check below turns on the
  // host string rather than the port.
  const std::string other_host = "http://localhost:" + std::to_string(target.Port()) + "/end";
  ts::TestServer origin([&](const ts::ReceivedRequest& request) {
    ts::Reply moved =
        Ok("moved", {{"Location", request.Path() == "/same" ? same_host : other_host}});
    moved.status = 302;
    moved.reason = "Found";
    return moved;
  });
  struct Row {
    const char* path;
    bool cookie_expected;
  };
  for (const Row& row : {Row{"/same", true}, Row{"/other", false}}) {
    SCOPED_TRACE(row.path);
    target.ClearRequests();
    std::string cookies = "sid=secret";
    PageRequest request;
    request.url = origin.BaseUrl() + row.path;
    request.method = kPost;
    request.body_text = "a=1";
    request.cookies = &cookies;
    EXPECT_EQ(HttpPageRequest(request), "end");
    ASSERT_EQ(target.RequestCount(), 1u);
    const ts::ReceivedRequest received = target.Requests()[0];
    // A 302 after a POST arrives as a GET with no body and no content type.
    EXPECT_EQ(received.method, "GET");
    EXPECT_TRUE(received.body.empty());
    EXPECT_FALSE(received.HasHeader("Content-Type"));
    EXPECT_EQ(received.HasHeader("Cookie"), row.cookie_expected);
    EXPECT_EQ(received.Header("Cookie"), row.cookie_expected ? "sid=secret" : "");
  }
}

// Where a redirect may take the login: 127.0.0.2 is another host on loopback.
TEST_F(PageRequestTest, RedirectsNeverTakeTheLoginElsewhere) {
  // One certificate serves all three servers, and each accepts TLS and plain connections on one
  // port, so a row can switch scheme without switching server.
  const ts::TestCertificate certificate = Ca().IssueServerCertificate();
  const auto end = [](const ts::ReceivedRequest&) { return Ok("end"); };
  ts::TestServer same_host(end, &certificate, ts::TlsMode::kTlsAndPlain);
  ts::TestServer other_host(end, &certificate, ts::TlsMode::kTlsAndPlain, "127.0.0.2");
  std::string location;
  ts::TestServer origin(
      [&](const ts::ReceivedRequest&) {
        ts::Reply moved = Ok("moved", {{"Location", location}});
        moved.status = 302;
        moved.reason = "Found";
        return moved;
      },
      &certificate, ts::TlsMode::kTlsAndPlain);
  const std::string same_port = std::to_string(same_host.Port());
  const std::string other_port = std::to_string(other_host.Port());
  struct Row {
    const char* name;
    bool origin_tls;
    std::string location;
    const ts::TestServer* target;  // null: the request must fail
    bool login_kept;
  };
  // Locations with userinfo before the host fail outright and reach neither server. Moving to
  // another host, or from https down to http, loses the cookie, the Authorization line and the
  // Referer. Only the same host, from http to https or from https to https, keeps them.
  const std::vector<Row> rows = {
      {"userinfo naming our host before another one", true,
       "https://127.0.0.1:" + same_port + "@127.0.0.2:" + other_port + "/next", nullptr, false},
      {"userinfo, plain http", false,
       "http://127.0.0.1:" + same_port + "@127.0.0.2:" + other_port + "/next", nullptr, false},
      {"another host", false, "http://127.0.0.2:" + other_port + "/next", &other_host, false},
      {"another host over https", true, "https://127.0.0.2:" + other_port + "/next", &other_host,
       false},
      {"same host, https to http", true, "http://127.0.0.1:" + same_port + "/next", &same_host,
       false},
      {"same host, http to https", false, "https://127.0.0.1:" + same_port + "/next", &same_host,
       true},
      {"same host, other port", true, "https://127.0.0.1:" + same_port + "/next", &same_host, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    same_host.ClearRequests();
    other_host.ClearRequests();
    location = row.location;
    std::string cookies = "sid=secret";
    PageRequest request;
    // The token in the query lets the Referer check show whether the first URL, tokens included,
    // is passed on.
    request.url = origin.BaseUrl(row.origin_tls) + "/login?P00001=token";
    request.cookies = &cookies;
    request.extra_headers = "Authorization: Basic c2VjcmV0";
    const std::string body = HttpPageRequest(request);
    if (row.target == nullptr) {
      EXPECT_EQ(body, "");
      // A refused redirect sends nothing anywhere, so neither server has a request.
      EXPECT_EQ(same_host.RequestCount() + other_host.RequestCount(), 0u);
      continue;
    }
    EXPECT_EQ(body, "end");
    ASSERT_EQ(row.target->RequestCount(), 1u);
    const ts::ReceivedRequest received = row.target->Requests()[0];
    EXPECT_EQ(received.HasHeader("Cookie"), row.login_kept);
    EXPECT_EQ(received.HasHeader("Authorization"), row.login_kept);
    // The Referer carries the first URL, tokens in its query included.
    EXPECT_EQ(received.Header("Referer"), row.login_kept ? request.url : "");
  }
}

TEST_F(PageRequestTest, FailuresGiveEmptyResultsAndTidiedCookies) {
  // Two short limits keep the hanging cases brief; TearDown restores the saved ones.
  SetPageRequestLimits({std::chrono::seconds(2), std::chrono::seconds(1)});
  struct Row {
    const char* name;
    ts::Reply reply;
    bool closed_port = false;
  };
  // 10 MiB of bytes from a fixed formula, so the same garbage is sent on every run.
  std::string garbage(std::size_t{10} << 20, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) {
    garbage[i] = static_cast<char>((i * 7919 + 13) % 251);
  }
  ts::Reply never;
  never.fault = ts::Reply::Fault::kNeverAnswer;
  ts::Reply close_at_once;
  close_at_once.fault = ts::Reply::Fault::kCloseAtOnce;
  ts::Reply raw_garbage;
  raw_garbage.fault = ts::Reply::Fault::kRaw;
  raw_garbage.raw = garbage;
  ts::Reply endless_header = raw_garbage;
  endless_header.raw = "HTTP/1.1 200 OK\r\nX-Junk: " + std::string(std::size_t{10} << 20, 'j');
  const std::vector<Row> rows = {
      {"never answers", never},
      {"closes at once", close_at_once},
      {"closed port", {}, true},
      {"10 MB of garbage", raw_garbage},
      {"endless header line", endless_header},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ts::TestServer server([&](const ts::ReceivedRequest&) { return row.reply; });
    const std::string base =
        row.closed_port ? "http://127.0.0.1:" + std::to_string(ClosedPort()) : server.BaseUrl();
    // The messy cookie string checks that even a failed request tidies it: the spaces are trimmed
    // and the repeated a and the deleted x are dropped, leaving "a=1" in both outputs.
    std::string cookies = " a=1; a=2; x=deleted; ";
    std::string cookies_out = "stale";
    std::string reply_headers = "stale";
    PageRequest request;
    request.url = base + "/f";
    request.cookies = &cookies;
    request.cookies_out = &cookies_out;
    request.reply_headers = &reply_headers;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpPageRequest(request), "");
    // Each failure must end within 20 seconds, well above the limits set above.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(reply_headers, "");
    EXPECT_EQ(cookies, "a=1");
    EXPECT_EQ(cookies_out, "a=1");
  }
}

TEST_F(PageRequestTest, KeepsWhatArrivedOfAReplyCutShortOrTooLong) {
  ts::Reply cut;
  cut.fault = ts::Reply::Fault::kRaw;
  // Content-Length announces 100 bytes but only 10 are sent; those 10 bytes and the cookie are
  // kept.
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nSet-Cookie: p=1\r\n\r\n0123456789";
  // The body is 4 KiB over the cap, so it is cut to exactly 32 MiB while the headers and the
  // cookie still come through.
  ts::Reply huge = Ok(std::string((std::size_t{32} << 20) + 4096, 'x'), {{"Set-Cookie", "h=1"}});
  struct Row {
    const char* name;
    const ts::Reply& reply;
    std::string body;
    std::string cookies_out;
  };
  const std::vector<Row> rows = {
      {"cut short", cut, "0123456789", "p=1"},
      {"over the 32 MiB cap", huge, std::string(std::size_t{32} << 20, 'x'), "h=1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ts::TestServer server([&](const ts::ReceivedRequest&) { return row.reply; });
    std::string reply_headers;
    std::string cookies_out;
    PageRequest request;
    request.url = server.BaseUrl() + "/big";
    request.reply_headers = &reply_headers;
    request.cookies_out = &cookies_out;
    const std::string body = HttpPageRequest(request);
    // Sizes are compared first so that a mismatch reports lengths rather than printing the 32 MiB
    // strings.
    EXPECT_EQ(body.size(), row.body.size());
    EXPECT_TRUE(body == row.body);
    EXPECT_THAT(reply_headers, StartsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(cookies_out, row.cookies_out);
  }
}

TEST_F(PageRequestTest, TlsNeedsACertificateFromATrustedAuthority) {
  // A second CA with its own name issues a certificate that the bundle does not contain.
  const ts::TestCa rogue("Rogue CA");
  const ts::TestCertificate trusted_certificate = Ca().IssueServerCertificate();
  const ts::TestCertificate rogue_certificate = rogue.IssueServerCertificate();
  struct Row {
    const char* name;
    const ts::TestCertificate& certificate;
    bool bundle;
    bool works;
  };
  const std::vector<Row> rows = {
      {"test CA in the bundle", trusted_certificate, true, true},
      {"test CA but the system store", trusted_certificate, false, false},
      {"certificate of another CA", rogue_certificate, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without the bundle variable, only the system store is used, and it does not hold the test
    // CA; the variable is set again at the end of each row.
    if (!row.bundle) ::unsetenv("TAVIREL_CA_BUNDLE");
    ts::TestServer server([](const ts::ReceivedRequest&) { return Ok("secure"); },
                          &row.certificate);
    std::string cookies = "sid=secret";
    PageRequest request;
    request.url = server.BaseUrl() + "/login";
    request.cookies = &cookies;
    EXPECT_EQ(HttpPageRequest(request), row.works ? "secure" : "");
    if (row.works) {
      ASSERT_EQ(server.RequestCount(), 1u);
      EXPECT_TRUE(server.Requests()[0].tls);
      EXPECT_EQ(server.Requests()[0].Header("Cookie"), "sid=secret");
    } else {
      // The handshake failed, so the cookie never left the client.
      EXPECT_EQ(server.RequestCount(), 0u);
    }
    // Whether the handshake succeeds or fails, the caller's cookie string is left as given.
    EXPECT_EQ(cookies, "sid=secret");
    ::setenv("TAVIREL_CA_BUNDLE", bundle_.c_str(), 1);
  }
}

TEST_F(PageRequestTest, UsesTheGivenProxyAndNeverTheEnvironments) {
  ts::TestServer server([](const ts::ReceivedRequest&) { return Ok("via"); });
  PageRequest request;
  // The .invalid host cannot resolve, so the reply can only come from the given proxy, which sees
  // the absolute URL as its target.
  request.url = "http://tavirel.invalid/path?q=1";
  request.proxy = "127.0.0.1:" + std::to_string(server.Port());
  EXPECT_EQ(HttpPageRequest(request), "via");
  ASSERT_EQ(server.RequestCount(), 1u);
  EXPECT_EQ(server.Requests()[0].target, "http://tavirel.invalid/path?q=1");

  // A proxy from the environment would swallow the request.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
  ::setenv("http_proxy", dead_proxy.c_str(), 1);
  ::setenv("ALL_PROXY", dead_proxy.c_str(), 1);
  // With no proxy given, a direct request must still reach the server even though both proxy
  // variables point at a closed port.
  request.url = server.BaseUrl() + "/direct";
  request.proxy.clear();
  const std::string body = HttpPageRequest(request);
  ::unsetenv("http_proxy");
  ::unsetenv("ALL_PROXY");
  EXPECT_EQ(body, "via");
  EXPECT_EQ(server.Requests().back().target, "/direct");
}

TEST_F(PageRequestTest, ThreadsRequestAtTheSameTime) {
  ts::TestServer server([](const ts::ReceivedRequest& request) {
    // The server echoes the id from the query as the body and as cookie n, so each thread can tell
    // its own replies apart.
    const std::string id = request.target.substr(request.target.find('=') + 1);
    return Ok(id, {{"Set-Cookie", "n=" + id}});
  });
  constexpr int kThreads = 8;
  constexpr int kEach = 4;
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Eight threads each send four requests that share one cookie string per thread; a wrong body
    // appends "wrong", which the final check would catch.
    threads.emplace_back([&, t] {
      std::string cookies = "keep=" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        PageRequest request;
        request.url = server.BaseUrl() + "/t?id=" + std::to_string(t * 100 + i);
        request.cookies = &cookies;
        if (HttpPageRequest(request) != std::to_string(t * 100 + i)) cookies += "; wrong";
      }
      results[t] = cookies;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // After each reply is merged, the fresh n pair comes first and keep follows, so only the
    // thread's last id remains, for example "n=3; keep=0" for thread 0.
    EXPECT_EQ(results[t],
              "n=" + std::to_string(t * 100 + kEach - 1) + "; keep=" + std::to_string(t));
  }
}

}  // namespace
}  // namespace tavirel::http
