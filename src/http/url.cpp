/*
 * Reads a URL with libcurl's URL parser into lower-case scheme and host, a numeric port and a flag
 * for any login part. A URL without a scheme is read as plain http, as a transfer reads it, so the
 * target found matches where a connection goes.
 */
#include "http/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "foundation/text.h"

namespace tavirel::http {
namespace {

constexpr std::string_view kPlainScheme = "http://";

// Lets unique_ptr release the parser handle on every return path.
struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of `url`, or nothing when it is absent.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  // libcurl allocates the text, so it is copied and then freed with curl_free.
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<UrlTarget> ParseUrlTarget(std::string_view url) {
  const std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  // The same reading as a transfer's, whose default protocol is plain http.
  std::string text(url);
  if (text.find("://") == std::string::npos) text.insert(0, kPlainScheme);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = UrlPart(handle.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port when none is written, for example 443 for https.
  const std::optional<std::string> port = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlTarget target;
  target.scheme = foundation::ToLowerAscii(*scheme);
  target.host = foundation::ToLowerAscii(*host);
  // The whole port text must be digits that fit an int, or nothing is returned.
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), target.port);
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  // A user, a password or login options each count as userinfo.
  target.has_userinfo = UrlPart(handle.get(), CURLUPART_USER).has_value() ||
                        UrlPart(handle.get(), CURLUPART_PASSWORD).has_value() ||
                        UrlPart(handle.get(), CURLUPART_OPTIONS).has_value();
  return target;
}

}  // namespace tavirel::http
