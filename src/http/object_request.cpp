/*
 * Sends one HTTP request for a caller that needs the status code, a per-call time-out, proxy
 * credentials or a reused connection. The handle comes from an HttpSession, whose mutex is held
 * for the whole call, or is made for this call alone. The caller's extra header text may receive
 * default lines and be normalized in place, and the caller's cookie text loses its prefixes in
 * place. Cookie and header lines then pass through RequestHeaders, which keeps one line per name,
 * before the transfer runs. Afterwards the reply's cookies, header lines, status and body go back
 * through the optional output pointers.
 */
#include "http/object_request.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/text.h"
#include "http/cookies.h"
#include "http/curl_easy.h"
#include "http/page_request.h"

namespace tavirel::http {

// Pairs the connection handle with the mutex that HttpObjectRequest holds from the handle lookup
// until it returns.
struct HttpSession::Impl {
  std::mutex mutex;  // one call at a time per session
  internal::CurlEasy handle;
};

// NewCurlEasy may yield a null handle, and each request through such a session then returns an
// empty body.
HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  impl_->handle = internal::NewCurlEasy();
}
HttpSession::~HttpSession() = default;

namespace {

using foundation::ContainsNoCase;

constexpr std::string_view kCrLf = "\r\n";

// The marker is matched case-insensitively anywhere in the text, so a marker inside another
// header's name, such as "X-Referer:", also counts as present. On empty headers the text starts
// with CR LF, and HttpObjectRequest skips the resulting empty line when it splits.
void AppendIfMissing(std::string& headers, std::string_view marker, std::string_view line) {
  if (ContainsNoCase(headers, marker)) return;
  headers += kCrLf;
  headers += line;
}

// Copies the text around each match: "Cookie: a=1; Cookie: b=2" gives " a=1;  b=2", with the
// spaces that followed each prefix kept.
std::string RemoveAllNoCase(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = foundation::FindNoCase(text, needle, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    start = at + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

// Request headers set one by one: setting a name again replaces the value
// in place, and an empty value removes the header.
class RequestHeaders {
 public:
  // Names are matched case-insensitively, and the first spelling and position stay: Set("cookie",
  // "x") after Set("Cookie", "y") sends "Cookie: x" in the first line's place.
  void Set(std::string name, std::string value) {
    if (name.empty()) return;
    // Indexed by lower-case name so that a huge header text stays linear.
    const auto [at, added] = index_.try_emplace(foundation::ToLowerAscii(name), headers_.size());
    if (added) {
      headers_.emplace_back(std::move(name), std::move(value));
    } else {
      headers_[at->second].second = std::move(value);
    }
  }

  // Lines come in first-set order, and empty values are skipped, which is how an empty value
  // removes a header.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    lines.reserve(headers_.size());
    for (const auto& [name, value] : headers_) {
      if (!value.empty()) lines.push_back(name + ": " + value);
    }
    return lines;
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace

std::string HttpObjectRequest(const HttpRequestArgs& args) {
  // Declared outside the branches so that an owned handle outlives Perform.
  internal::CurlEasy own_handle;
  // Empty unless a session is used; once engaged it stays locked until return, so the output
  // pointers are also written under the lock.
  std::unique_lock<std::mutex> session_lock;
  CURL* handle = nullptr;
  if (args.session != nullptr) {
    session_lock = std::unique_lock(args.session->impl().mutex);
    handle = args.session->impl().handle.get();
  } else {
    own_handle = internal::NewCurlEasy();
    handle = own_handle.get();
  }
  if (handle == nullptr) return {};

  const int method = internal::EffectiveMethod(args.method);
  std::string local_headers;
  // Aliases the caller's string when one is given, so the defaults appended and the normalization
  // below are written back to it.
  std::string& extra = args.extra_headers != nullptr ? *args.extra_headers : local_headers;
  if (args.default_headers) {
    AppendIfMissing(extra, "Accept:", "Accept: */*");
    AppendIfMissing(extra, "Referer:", "Referer: " + internal::EscapeUrlControls(args.url));
    AppendIfMissing(extra, "Accept-Language:", "Accept-Language: zh-cn");
    AppendIfMissing(extra, "User-Agent:", std::string("User-Agent: ") + kDefaultUserAgent);
    if (method == kPost) {
      AppendIfMissing(extra, "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    }
  }
  // Runs after the defaults, so it covers them as well as the caller's lines.
  if (args.normalize_header_names) extra = foundation::NormalizeHeaderNames(extra);

  internal::Transfer transfer;
  // Credentials are used only when both a proxy and a user are set, and a credentials_target other
  // than 0 or 1 uses none.
  if (!args.proxy.empty() && !args.proxy_user.empty()) {
    if (args.credentials_target == 1) {
      transfer.proxy_user = args.proxy_user;
      transfer.proxy_password = args.proxy_password;
      // Sent to the proxy only, never through a tunnel to the server.
      transfer.proxy_headers.push_back("Proxy-Authorization: Basic " +
                                       foundation::Base64Encode(foundation::Utf8ToGbk(
                                           args.proxy_user + ":" + args.proxy_password)));
    } else if (args.credentials_target == 0) {
      // With target 0 the proxy's user and password are handed to the transfer as the server's
      // login.
      transfer.user = args.proxy_user;
      transfer.password = args.proxy_password;
    }
  }

  // The cookie line is set first, so it leads the sent lines; a "Cookie:" line in the extra text
  // later replaces its value in that position.
  RequestHeaders headers;
  if (args.cookies != nullptr) {
    // The caller's text loses its "Cookie:" prefixes too, so the merge below starts from pairs.
    std::string& cookies = *args.cookies;
    // Writes the stripped text back into the caller's string.
    if (ContainsNoCase(cookies, "Cookie:")) cookies = RemoveAllNoCase(cookies, "Cookie:");
    // An empty cookie text sends no Cookie line at all.
    headers.Set("Cookie", foundation::Trim(cookies));
  }
  // Text without CR LF is treated as one header line, and the keep-alive filter below does not
  // apply to it.
  if (extra.find(kCrLf) == std::string::npos) {
    headers.Set(foundation::HeaderName(extra), foundation::HeaderValue(extra));
  } else {
    for (const std::string& line : foundation::Split(extra, kCrLf)) {
      if (line.empty()) continue;
      std::string name = foundation::HeaderName(line);
      std::string value = foundation::HeaderValue(line);
      // Only this exact spelling is dropped; both name and value compare case-sensitively.
      if (name == "Connection" && value == "keep-alive") continue;
      headers.Set(std::move(name), std::move(value));
    }
  }

  transfer.url = args.url;
  transfer.method = method;
  // A non-empty body_bytes always wins over body_text.
  transfer.body = args.body_bytes.empty() ? args.body_text : args.body_bytes;
  transfer.headers = headers.Lines();
  transfer.follow_redirects = !args.no_redirect;
  transfer.proxy = args.proxy;
  transfer.timeouts = internal::ObjectRequestTimeouts(args.timeout);

  internal::TransferResult reply = internal::Perform(handle, transfer);

  // The merged text goes only to cookies_out; *args.cookies keeps its stripped input.
  std::string fresh = CollectSetCookies(reply.head);
  if (args.merge_cookies && args.cookies != nullptr) fresh = MergeCookies(*args.cookies, fresh);
  if (args.reply_headers != nullptr)
    *args.reply_headers = internal::HeadWithoutStatusLine(reply.head);
  if (args.status != nullptr) *args.status = static_cast<int>(reply.status);
  if (args.cookies_out != nullptr) *args.cookies_out = std::move(fresh);
  return std::move(reply.body);
}

}  // namespace tavirel::http
