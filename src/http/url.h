#pragma once

#include <string>
#include <string_view>

namespace tavirel::http {

// Lower-case host of the URL, with ":port" only when `keep_port` is set.
std::string UrlHost(std::string_view url, bool keep_port = false);
// The explicit port, else 443 for https and 80 otherwise; 0 for a non-numeric port.
int UrlPort(std::string_view url);
// From the first "/" after the host to the end (query included), or "/".
std::string UrlPath(std::string_view url);

}  // namespace tavirel::http
