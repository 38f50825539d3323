#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tavirel::http {

// Where a connection to the URL really goes, as libcurl itself parses it. Every
// decision on where a cookie or a credential may be sent uses this, never a
// reading of its own: a text such as "http://a.com:1@b.com/" must name b.com here.
struct UrlTarget {
  std::string scheme;  // lower case, "http" when the URL names none
  std::string host;    // lower case
  int port = 0;        // the scheme's default when none is given
  bool has_userinfo = false;
  bool operator==(const UrlTarget&) const = default;
};
// Nothing when libcurl does not take the text as a URL.
std::optional<UrlTarget> ParseUrlTarget(std::string_view url);

}  // namespace tavirel::http
