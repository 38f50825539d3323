#include "foundation/unescape.h"

#include <optional>

#include "foundation/encoding.h"
#include "foundation/text.h"

// Replies are decoded as if they were the body of a single-quoted JScript
// string literal passed to unescape(): first the literal's backslash escapes,
// then unescape()'s %uXXXX / %XX, on UTF-16 code units. Running a reply in a
// script engine would let it run code, so this is a plain decoder with the
// same results; nothing is ever evaluated.

namespace tavirel::foundation {
namespace {

int HexValue(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return -1;
}

// Reads the code point at `i` of valid UTF-8 and moves past it.
char32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) {
    return static_cast<char32_t>(static_cast<unsigned char>(s[k]));
  };
  const char32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0) {
    const char32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    const char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  const char32_t cp =
      ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return cp;
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The script's string back to text. A NUL ends the text, a surrogate without
// its partner has no form outside UTF-16 and becomes "?", and the apostrophe
// that used to be carried through the literal as U+2019 comes back as "'" --
// so a U+2019 of the reply itself does too.
std::string ToText(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u == 0) break;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += '?';
    } else if (u == 0x2019) {
      out += '\'';
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

// The one-letter escapes of the literal; 0 for any other character.
char16_t SimpleEscape(char c) {
  switch (c) {
    case 'n':
      return u'\n';
    case 'r':
      return u'\r';
    case 't':
      return u'\t';
    case 'b':
      return u'\b';
    case 'f':
      return u'\f';
    case 'v':
      return u'v';  // classic JScript has no "\v" escape: it reads as a plain "v"
    default:
      return 0;
  }
}

// The value of a single-quoted script string literal with body `s`, or nothing
// when the literal would not parse. CR LF pairs went through the literal as a
// placeholder, so they are kept, and a backslash in front of one only escapes
// the placeholder's first character.
std::optional<std::u16string> ReadLiteral(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') return std::nullopt;
    if (c == '\r') {
      if (i + 1 < s.size() && s[i + 1] == '\n') {
        out += u"\r\n";
        i += 2;
        continue;
      }
      return std::nullopt;
    }
    if (c != '\\') {
      AppendUtf16(out, NextCodePoint(s, i));
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;  // the closing quote would be escaped
    const char d = s[i + 1];
    if (const char16_t simple = SimpleEscape(d)) {
      out += simple;
      i += 2;
      continue;
    }
    switch (d) {
      case 'x': {
        if (i + 3 >= s.size()) return std::nullopt;
        const int hi = HexValue(static_cast<unsigned char>(s[i + 2]));
        const int lo = HexValue(static_cast<unsigned char>(s[i + 3]));
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char16_t>(hi * 16 + lo);
        i += 4;
        break;
      }
      case '\n':
        i += 2;  // line continuation
        break;
      case '\r':
        if (i + 2 < s.size() && s[i + 2] == '\n') {
          out += u"\r\n";
          i += 3;
        } else {
          i += 2;  // line continuation
        }
        break;
      default:
        if (d >= '0' && d <= '7') {
          // Legacy octal escape: up to three digits, at most \377.
          int value = d - '0';
          std::size_t j = i + 2;
          const std::size_t max_digits = d <= '3' ? 3 : 2;
          for (std::size_t n = 1; n < max_digits && j < s.size() && s[j] >= '0' && s[j] <= '7';
               ++n, ++j) {
            value = value * 8 + (s[j] - '0');
          }
          out += static_cast<char16_t>(value);
          i = j;
        } else {
          // Any other escaped character stands for itself (\' \" \\ \/ ...).
          ++i;
          AppendUtf16(out, NextCodePoint(s, i));
        }
        break;
    }
  }
  return out;
}

// The script's unescape(): %uXXXX gives that code unit, %XX the character with
// that code (not a byte), anything else is kept.
std::u16string JsUnescape(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const auto hex = [&](std::size_t k) { return HexValue(s[k]); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == u'%') {
      if (i + 5 < s.size() && s[i + 1] == u'u' && hex(i + 2) >= 0 && hex(i + 3) >= 0 &&
          hex(i + 4) >= 0 && hex(i + 5) >= 0) {
        out += static_cast<char16_t>((hex(i + 2) << 12) | (hex(i + 3) << 8) | (hex(i + 4) << 4) |
                                     hex(i + 5));
        i += 5;
        continue;
      }
      if (i + 2 < s.size() && hex(i + 1) >= 0 && hex(i + 2) >= 0) {
        out += static_cast<char16_t>((hex(i + 1) << 4) | hex(i + 2));
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Used when the literal would not parse: only the \uXXXX and %uXXXX escapes
// are decoded, everything else is left as it came.
std::u16string DecodeUnicodeEscapes(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if ((s[i] == '\\' || s[i] == '%') && i + 5 < s.size() && s[i + 1] == 'u') {
      int value = 0;
      bool ok = true;
      for (std::size_t k = i + 2; k < i + 6 && ok; ++k) {
        const int h = HexValue(static_cast<unsigned char>(s[k]));
        ok = h >= 0;
        value = value * 16 + h;
      }
      if (ok) {
        out += static_cast<char16_t>(value);
        i += 6;
        continue;
      }
    }
    AppendUtf16(out, NextCodePoint(s, i));
  }
  return out;
}

}  // namespace

std::string UnescapeUnicode(std::string_view text) {
  std::string body = SanitizeUtf8(text);
  // A CR that opens the text and is not part of a CR LF pair is dropped.
  if (body.starts_with('\r') && !body.starts_with("\r\n")) body.erase(0, 1);

  std::string result;
  if (const auto literal = ReadLiteral(ReplaceAll(body, "\\u", "%u"))) {
    result = ToText(JsUnescape(*literal));
  }
  if (result.empty()) result = ToText(DecodeUnicodeEscapes(body));
  return result;
}

}  // namespace tavirel::foundation
