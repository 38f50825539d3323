#pragma once

// One synchronous request on the calling thread, browser-like: the routine
// behind every check-in and account check.

#include <chrono>
#include <string>

namespace tavirel::http {

// Method indexes shared by both request routines; anything outside 0..7 is GET.
enum Method : int {
  kGet = 0,
  kPost = 1,
  kHead = 2,
  kPut = 3,
  kOptions = 4,
  kDelete = 5,
  kTrace = 6,
  kConnect = 7,
};

inline constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Bounds so that a dead or hanging host cannot hold a run for ever.
struct RequestLimits {
  std::chrono::milliseconds connect{10'000};
  std::chrono::milliseconds total{30'000};
};
// Process-wide limits for page requests (tests shorten them).
RequestLimits PageRequestLimits();
void SetPageRequestLimits(RequestLimits limits);

struct PageRequest {
  std::string url;
  int method = kGet;
  std::string body_text;  // sent for every method but GET and HEAD when body_bytes is empty
  // In and out. Given (non-null, even when empty) means: send exactly this
  // cookie text and afterwards replace it by the merged cookie text.
  std::string* cookies = nullptr;
  std::string* cookies_out = nullptr;    // the cookies the reply set (merged when merging applies)
  std::string extra_headers;             // lines joined by CR LF, no final CR LF
  std::string* reply_headers = nullptr;  // final reply's status line and headers, CR LF separated
  bool no_redirect = false;
  std::string body_bytes;  // sent instead of body_text when not empty
  std::string proxy;       // "host:port" of an HTTP proxy; empty means direct
  bool merge_cookies = true;
  bool default_headers = true;
  bool normalize_header_names = true;
};

// Returns the reply body; empty when the request failed. Certificates are
// verified; TAVIREL_CA_BUNDLE names a PEM file whose CAs are then the only ones trusted.
std::string HttpPageRequest(const PageRequest& request);

}  // namespace tavirel::http
