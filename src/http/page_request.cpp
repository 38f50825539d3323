/*
 * Sends one synchronous request on the handle returned for the calling thread, with connect and
 * total time-outs read from process-wide limits that a mutex guards. PageHeaderText builds the
 * header text, taking the caller's lines first, then missing defaults, cookies and the agent.
 * After the transfer the reply's Set-Cookie values are collected and, when asked, merged with the
 * cookies sent. Reply headers, including the status line, and the cookies go back through optional
 * pointers.
 */
#include "http/page_request.h"

#include <mutex>
#include <utility>

#include "foundation/text.h"
#include "http/cookies.h"
#include "http/curl_easy.h"

namespace tavirel::http {
namespace {

using foundation::ContainsNoCase;

constexpr std::string_view kCrLf = "\r\n";

// Guards g_limits, which every thread reads once per request; a change applies from the next
// request on.
std::mutex g_limits_mutex;
RequestLimits g_limits;

void AppendIfMissing(std::string& headers, std::string_view marker, std::string_view line) {
  if (ContainsNoCase(headers, marker)) return;
  headers += kCrLf;
  headers += line;
}

// The header text in the order it is sent: the caller's lines, the missing
// defaults, the cookie line and, unless the caller named one, the agent.
std::string PageHeaderText(const PageRequest& request, int method) {
  // Normalization happens before the agent scan and before the defaults, so both see the
  // normalized names.
  std::string headers = request.normalize_header_names
                            ? foundation::NormalizeHeaderNames(request.extra_headers)
                            : request.extra_headers;
  // Only a line of that very name counts: "X-Orig-User-Agent:" is not an agent.
  bool caller_agent = false;
  for (const std::string& line : foundation::Split(headers, kCrLf)) {
    if (foundation::ToLowerAscii(foundation::HeaderName(line)) == "user-agent") caller_agent = true;
  }
  if (request.default_headers) {
    // Starting with Accept avoids a leading CR LF, and the Accept check just below is then a
    // no-op.
    if (headers.empty()) headers = "Accept: */*";
    AppendIfMissing(headers, "Accept:", "Accept: */*");
    AppendIfMissing(headers, "Referer:", "Referer: " + internal::EscapeUrlControls(request.url));
    AppendIfMissing(headers, "Accept-Language:", "Accept-Language: zh-cn");
    if (method == kPost) {
      AppendIfMissing(headers, "Content-Type:", "Content-Type: application/x-www-form-urlencoded");
    }
  }
  // An empty cookie text adds nothing. A text that already holds "Cookie:", matched
  // case-sensitively, is sent as it stands, and any other text gets the prefix.
  if (request.cookies != nullptr && !request.cookies->empty()) {
    headers += kCrLf;
    if (request.cookies->find("Cookie:") == std::string::npos) headers += "Cookie: ";
    headers += *request.cookies;
  }
  // The default agent is added even when default_headers is off.
  if (!caller_agent) {
    headers += kCrLf;
    headers += "User-Agent: ";
    headers += kDefaultUserAgent;
  }
  return headers;
}

}  // namespace

RequestLimits PageRequestLimits() {
  const std::lock_guard lock(g_limits_mutex);
  return g_limits;
}

void SetPageRequestLimits(RequestLimits limits) {
  const std::lock_guard lock(g_limits_mutex);
  g_limits = limits;
}

std::string HttpPageRequest(const PageRequest& request) {
  CURL* handle = internal::ThreadCurlEasy();
  // Without a handle no request is made, and the body is empty.
  if (handle == nullptr) return {};

  const int method = internal::EffectiveMethod(request.method);
  // A copy, so the limits stay fixed for this transfer even if they are set meanwhile.
  const RequestLimits limits = PageRequestLimits();
  internal::Transfer transfer;
  transfer.url = request.url;
  transfer.method = method;
  transfer.body = request.body_bytes.empty() ? request.body_text : request.body_bytes;
  transfer.headers = foundation::Split(PageHeaderText(request, method), kCrLf);
  transfer.follow_redirects = !request.no_redirect;
  transfer.proxy = request.proxy;
  transfer.timeouts = {limits.connect, limits.total};

  internal::TransferResult reply = internal::Perform(handle, transfer);

  std::string fresh = CollectSetCookies(reply.head);
  if (request.merge_cookies && request.cookies != nullptr) {
    fresh = MergeCookies(*request.cookies, fresh);
  }
  // The whole head, with its status line, is passed on.
  if (request.reply_headers != nullptr) *request.reply_headers = std::move(reply.head);
  if (request.cookies_out != nullptr) *request.cookies_out = std::move(fresh);
  return std::move(reply.body);
}

}  // namespace tavirel::http
