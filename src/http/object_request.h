#pragma once

// The second request routine, used for pushes: status code out, per-call
// time-out, proxy credentials, and an optional session kept between calls.

#include <memory>
#include <string>

namespace tavirel::http {

// A reusable request object: keeps its connection (and nothing else) between calls.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

struct HttpRequestArgs {
  std::string url;
  int method = 0;                  // see Method in page_request.h
  std::string body_text;           // sent UTF-8 when body_bytes is empty
  std::string* cookies = nullptr;  // in and out, as for HttpPageRequest
  std::string* cookies_out = nullptr;
  std::string* extra_headers = nullptr;  // in and out: default lines are appended to it
  std::string* reply_headers = nullptr;  // header lines without the status line
  int* status = nullptr;
  bool no_redirect = false;
  std::string body_bytes;
  std::string proxy;  // "host:port"; empty means no proxy
  // Seconds for every phase; > 0 that many, -1 the client's own defaults, else 15.
  int timeout = 0;
  std::string proxy_user;
  std::string proxy_password;
  int credentials_target = 1;  // 1 proxy (adds a Basic Proxy-Authorization), 0 server
  HttpSession* session = nullptr;
  bool merge_cookies = true;
  bool default_headers = true;
  bool normalize_header_names = true;
};

std::string HttpObjectRequest(const HttpRequestArgs& args);

}  // namespace tavirel::http
