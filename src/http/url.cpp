#include "http/url.h"

#include <charconv>

#include "foundation/text.h"

namespace tavirel::http {
namespace {

constexpr std::string_view kPlainScheme = "http://";
constexpr std::string_view kSecureScheme = "https://";

}  // namespace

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
