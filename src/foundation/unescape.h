#pragma once

#include <string>
#include <string_view>

namespace tavirel::foundation {

// Decodes the escapes that service replies carry (\uXXXX, %uXXXX, %XX and the
// usual backslash escapes of a single-quoted script string literal) with a
// native decoder; nothing in the reply is ever executed.
std::string UnescapeUnicode(std::string_view text);

}  // namespace tavirel::foundation
