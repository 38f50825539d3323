#pragma once

#include <string>
#include <string_view>

namespace tavirel::http {

// The first name=value pair of every "Set-Cookie" line, joined by "; ".
std::string CollectSetCookies(std::string_view reply_headers);

// Folds `fresh` into `cookies`: fresh pairs first, then the old pairs they do
// not replace; "=deleted" pairs and duplicates go. `cookies` takes the result too.
std::string MergeCookies(std::string& cookies, std::string_view fresh);

}  // namespace tavirel::http
