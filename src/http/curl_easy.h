#pragma once

// The libcurl layer under both request routines: owned handles, a single
// global initialisation, and one transfer that sends exactly the header lines
// it is given (curl's own defaults suppressed) and keeps the final reply.

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel::http::internal {

// A reply body stops growing here so that a runaway server cannot exhaust memory.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{32} << 20;
// Status line and headers of one reply; more than this fails the request.
inline constexpr std::size_t kMaxReplyHeadBytes = std::size_t{1} << 20;
inline constexpr long kMaxRedirects = 10;

struct CurlEasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlSlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// A new easy handle (null when libcurl cannot make one); initialises libcurl
// for the process on first use.
CurlEasy NewCurlEasy();

// Peer and host verification on, against the CAs every request trusts:
// TAVIREL_CA_BUNDLE (a PEM file or a hashed directory) when set, else the
// system's. For any handle of ours that speaks TLS, web or mail.
CURLcode SetTrustOptions(CURL* handle);

// This thread's own easy handle, kept for the thread's life so that requests
// after the first reuse its open connections and its parsed CA store; every
// transfer resets its options. Null when libcurl cannot make one.
CURL* ThreadCurlEasy();

// "GET" for 0 up to "CONNECT" for 7; anything else is "GET".
const char* MethodVerb(int method);
// The method index with out-of-range values mapped to GET.
int EffectiveMethod(int method);

// "host:port" -> "http://host:port"; a text that already names a scheme is kept.
// Empty stays empty, which tells curl to use no proxy at all.
std::string ProxyUrl(std::string_view proxy);

// Unset means: leave curl's own default.
struct Timeouts {
  std::optional<std::chrono::milliseconds> connect;
  std::optional<std::chrono::milliseconds> total;
  // The longest time without a byte moving once connected (whole seconds).
  std::optional<std::chrono::milliseconds> idle;
  bool operator==(const Timeouts&) const = default;
};
// The object request's time-out argument, per phase rather than for the whole
// call: > 0 that many seconds to connect and between bytes, 15 s for 0 and
// other negatives, and for -1 the request object's own limits (60 s to
// connect, 30 s between bytes), so that no call can wait for ever.
Timeouts ObjectRequestTimeouts(int seconds);

struct Transfer {
  std::string_view url;   // blanks and control bytes are sent %-escaped
  int method = 0;         // index as for the request routines; GET and HEAD never send a body
  std::string_view body;  // exact bytes
  // "Name: value" lines sent in this order after Host. Lines holding a bare CR,
  // LF or NUL and caller Content-Length lines are dropped.
  std::vector<std::string> headers;
  // Lines for the proxy only (the CONNECT of a tunnel, or a plain request through it).
  std::vector<std::string> proxy_headers;
  bool follow_redirects = true;
  std::string_view proxy;  // "host:port"; empty means a direct connection
  Timeouts timeouts;
  // Basic credentials for the server, used when `user` is not empty.
  std::string_view user;
  std::string_view password;
  // Credentials for the proxy, used when `proxy_user` is not empty.
  std::string_view proxy_user;
  std::string_view proxy_password;
};

struct TransferResult {
  long status = 0;   // 0 when no reply arrived
  std::string head;  // final reply: status line and header lines, each ending CR LF, then CR LF
  std::string body;  // as read, at most kMaxReplyBodyBytes
  // Why no usable reply arrived: curl's code, or CURLE_OPERATION_TIMEDOUT when
  // redirects used up the time, CURLE_TOO_MANY_REDIRECTS for a loop,
  // CURLE_WEIRD_SERVER_REPLY for a Location that was refused.
  CURLcode error = CURLE_OK;
};

// Runs one transfer on `handle`, which is reset first (a reset keeps its
// connection cache, so a reused handle reuses its connections).
// When no usable reply arrived, the result is empty.
TransferResult Perform(CURL* handle, const Transfer& transfer);

// Blanks and control bytes %-escaped: curl refuses them in a URL, and in the
// Referer line a CR LF would start a header of its own.
std::string EscapeUrlControls(std::string_view url);

// `head` without its status line.
std::string HeadWithoutStatusLine(std::string_view head);

}  // namespace tavirel::http::internal
