#pragma once

#include <string>
#include <string_view>

namespace tavirel::foundation {

// Every byte of the UTF-8 text as "%XX" with upper-case hex; nothing is left bare.
std::string UrlEncode(std::string_view text);
// A value as one URL component: letters, digits and "-._~" stay bare, every
// other byte becomes "%XX" with upper-case hex.
std::string UrlEncodeComponent(std::string_view text);

// "%XX" escapes (either letter case) to bytes; "+" stays "+". A "%" that is not
// followed by two hex digits is kept as it is. When `from_utf8` is set the
// result is made valid UTF-8 ("?" for invalid sequences).
std::string UrlDecode(std::string_view text, bool from_utf8);

}  // namespace tavirel::foundation
