#pragma once

// Conversions at the edges: GBK (legacy pages, the INI files) <-> UTF-8.

#include <string>
#include <string_view>

namespace tavirel::foundation {

// GBK bytes -> UTF-8. Invalid sequences become "?".
std::string GbkToUtf8(std::string_view gbk);

// UTF-8 -> GBK bytes. Invalid UTF-8 and characters without a GBK form become "?".
std::string Utf8ToGbk(std::string_view utf8);

// Any bytes -> valid UTF-8: invalid sequences become "?".
std::string SanitizeUtf8(std::string_view bytes);

// A reply body as text: valid UTF-8, ending at the first NUL of the reply.
std::string ReplyBytesToText(std::string_view bytes);

// RFC 4648 Base64 with "=" padding and no line breaks.
std::string Base64Encode(std::string_view bytes);

}  // namespace tavirel::foundation
