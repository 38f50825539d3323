#pragma once

// The one request a channel makes, with what a log line needs when it fails:
// the status line's reason and, when no reply came, why.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/page_request.h"

namespace tavirel::notify {

struct HttpCall {
  int method = http::kPost;
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  // "", "host:port" (HTTP), or a URL: "http://…", "socks5://…", "socks5h://…",
  // with "user:password@" when the proxy wants a login.
  std::string proxy;
  std::chrono::milliseconds limit{15000};  // for the whole call
};

struct HttpAnswer {
  long status = 0;     // 0 when no reply came
  std::string reason;  // reason phrase of the status line
  std::string body;
  std::string error;  // when no reply came: why, as a log text ("连接超时", …)
};

using HttpTransport = std::function<HttpAnswer(const HttpCall&)>;

// Sends over libcurl; redirects are followed with the same host rules as
// every other request of the program.
HttpAnswer CurlCall(const HttpCall& call);

bool IsSuccessStatus(long status);  // 2xx

// For an answer that did not deliver at the transport level: the error when
// no reply came, else "HTTP 401 Unauthorized".
std::string TransportFailure(const HttpAnswer& answer);

// JSON text with every string JSON-escaped, for request bodies.
std::string JsonString(std::string_view text);

}  // namespace tavirel::notify
