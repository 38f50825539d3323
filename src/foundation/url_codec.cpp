/*
 * Converts between raw bytes and percent-escaped URL text, working byte by byte with no shared
 * state. The two encoders differ only in which bytes they leave bare. The decoder accepts either
 * hex case and optionally repairs its output as UTF-8.
 */
#include "foundation/url_codec.h"

#include "foundation/encoding.h"

namespace tavirel::foundation {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string UrlEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    out += '%';
    // The high nibble comes first; for example, byte 0xE4 gives "%E4" and a space gives "%20".
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string UrlEncodeComponent(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text, bool from_utf8) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present, so a "%4" at the very end stays literal, while "%41" decodes to
    // "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      // Decoded bytes can take any value, so without from_utf8 the output may not be valid UTF-8.
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      // Also a broken escape: the "%" stays and the walk goes on at the next byte.
      out += text[i];
    }
  }
  return from_utf8 ? SanitizeUtf8(out) : out;
}

}  // namespace tavirel::foundation
