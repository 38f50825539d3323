#include "http/url.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

#include "foundation/text.h"

namespace tavirel::http {
namespace {

constexpr std::string_view kPlainScheme = "http://";
constexpr std::string_view kSecureScheme = "https://";

struct CurlUrlDeleter {
  void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};

// One part of `url`, or nothing when it is absent.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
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
  const std::optional<std::string> port = UrlPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlTarget target;
  target.scheme = foundation::ToLowerAscii(*scheme);
  target.host = foundation::ToLowerAscii(*host);
  const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), target.port);
  if (error != std::errc() || end != port->data() + port->size()) return std::nullopt;
  target.has_userinfo = UrlPart(handle.get(), CURLUPART_USER).has_value() ||
                        UrlPart(handle.get(), CURLUPART_PASSWORD).has_value() ||
                        UrlPart(handle.get(), CURLUPART_OPTIONS).has_value();
  return target;
}

std::string UrlHost(std::string_view url, bool keep_port) {
  std::string text = foundation::ToLowerAscii(url);
  if (!text.ends_with('/')) text += '/';
  std::string_view scheme = kSecureScheme;
  if (!text.starts_with(kSecureScheme)) {
    // A bare "host/path" is taken as plain http.
    if (text.find(kPlainScheme) == std::string::npos) text.insert(0, kPlainScheme);
    scheme = kPlainScheme;
  }
  std::string host = foundation::TextBetween(text, scheme, "/");
  if (!keep_port) {
    const std::size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
  }
  return host;
}

int UrlPort(std::string_view url) {
  const std::string host = UrlHost(url, true);
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos) {
    return foundation::ToLowerAscii(url.substr(0, 5)) == "https" ? 443 : 80;
  }
  const std::string_view digits = std::string_view(host).substr(colon + 1);
  int port = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Anything but a whole, representable number counts as no port at all.
  if (error != std::errc() || end != digits.data() + digits.size() || port < 0) return 0;
  return port;
}

std::string UrlPath(std::string_view url) {
  const std::string host = UrlHost(url);
  const std::size_t at = foundation::FindNoCase(url, host);
  if (at == std::string_view::npos) return "/";
  const std::size_t slash = url.find('/', at);
  if (slash == std::string_view::npos) return "/";
  return std::string(url.substr(slash));
}

}  // namespace tavirel::http
