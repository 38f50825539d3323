/*
 * Provides byte-level UTF-8 helpers for cutting values out of service replies and header lines:
 * marker extraction, header-name capitalisation, trimming, splitting, ASCII case-insensitive
 * search, replacement and flattening to one line. Each function takes string_views and returns a
 * new string, and keeps no state. TextBetween uses ReplaceAll to expand the quote token, and
 * NormalizeHeaderNames relies on Split.
 */
#include "foundation/text.h"

#include <algorithm>
#include <functional>

namespace tavirel::foundation {
namespace {

constexpr std::string_view kQuoteToken = "#引号";
constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";  // U+3000

// Only ASCII letters change; bytes of multi-byte UTF-8 characters fail both range tests and are
// left as they are.
char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Markers in the check-in tables cannot hold a bare quote, so they spell it "#引号".
std::string ExpandMarker(std::string_view marker) {
  return ReplaceAll(marker, kQuoteToken, "\"");
}

}  // namespace

std::string TextBetween(std::string_view text, std::string_view left, std::string_view right) {
  const std::string l = ExpandMarker(left);
  const std::string r = ExpandMarker(right);
  // An empty marker counts as "not found", like the missing-marker case.
  if (l.empty() || r.empty()) return {};
  const std::size_t at = text.find(l);
  if (at == std::string_view::npos) return {};
  // The search for the right marker starts after the left one. For example, "a[x]b]" with "[" and
  // "]" gives "x".
  const std::size_t start = at + l.size();
  const std::size_t end = text.find(r, start);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start, end - start));
}

std::string TextLeftOf(std::string_view text, std::string_view marker) {
  if (marker.empty()) return {};
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return {};
  return std::string(text.substr(0, at));
}

std::string HeaderName(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return Trim(line.substr(0, colon));
}

std::string HeaderValue(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  return Trim(line.substr(colon + 1));
}

std::string NormalizeHeaderNames(std::string_view lines) {
  std::string out;
  out.reserve(lines.size());
  for (const std::string& piece : Split(lines, "\r\n")) {
    const std::size_t colon = piece.find(':');
    // Empty lines have no colon either, so blank lines vanish here too.
    if (colon == std::string::npos) continue;
    std::string line = piece;
    // First letter of the name and of every "-" separated part.
    for (std::size_t i = 0; i < colon; ++i) {
      // For example, "x-forwarded-for: a-b" becomes "X-Forwarded-For: a-b"; the value after the
      // colon is never touched.
      if (i == 0 || line[i - 1] == '-') line[i] = UpperAscii(line[i]);
    }
    // CR LF goes only between kept lines, so the result never ends with a line break.
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

std::string Trim(std::string_view text) {
  // Each pass removes one ASCII space or one full-width space, so a mixed run of both goes away;
  // tabs and other whitespace stay.
  for (;;) {
    if (text.starts_with(' ')) {
      text.remove_prefix(1);
    } else if (text.starts_with(kFullWidthSpace)) {
      text.remove_prefix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  for (;;) {
    if (text.ends_with(' ')) {
      text.remove_suffix(1);
    } else if (text.ends_with(kFullWidthSpace)) {
      text.remove_suffix(kFullWidthSpace.size());
    } else {
      break;
    }
  }
  return std::string(text);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  std::size_t start = 0;
  for (;;) {
    // Adjacent separators give empty pieces. For example, "a,,b," with "," gives "a", "", "b";
    // start then reaches 5, the size, so no trailing piece is added.
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The piece after the last separator only counts when it holds something.
  if (start < text.size()) pieces.emplace_back(text.substr(start));
  return pieces;
}

std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from) {
  // A start past the end finds nothing, while a start equal to the size still lets an empty needle
  // match there.
  if (from > text.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  // Hash and equality must fold case the same way, or the searcher's skip table would step over
  // mixed-case matches.
  const auto hash = [](char c) { return std::hash<char>{}(LowerAscii(c)); };
  const auto equal = [](char a, char b) { return LowerAscii(a) == LowerAscii(b); };
  const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end(), hash, equal);
  const auto hit =
      std::search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), searcher);
  if (hit == text.end()) return std::string_view::npos;
  return static_cast<std::size_t>(hit - text.begin());
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return FindNoCase(text, needle) != std::string_view::npos;
}

std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerAscii);
  return out;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty pattern would match at every position, so the text comes back unchanged.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    // The search resumes after the replaced occurrence, so inserted text is never rescanned. For
    // example, "aaa" with "aa" to "b" gives "ba".
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  // Replacements shrink the string, so the bound reads the current size, and i moves on from the
  // inserted blank.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out[i] = ' ';
    } else if (byte == 0xC2 && i + 1 < out.size() &&
               static_cast<unsigned char>(out[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(out[i + 1]) <= 0x9F) {
      // U+0080..U+009F (NEL among them): two bytes become one blank.
      out.replace(i, 2, " ");
    } else if (byte == 0xE2 && i + 2 < out.size() && out[i + 1] == '\x80' &&
               (out[i + 2] == '\xA8' || out[i + 2] == '\xA9')) {
      out.replace(i, 3, " ");  // U+2028, U+2029
    } else if (byte == 0xEF && i + 2 < out.size() && out[i + 1] == '\xB7' &&
               static_cast<unsigned char>(out[i + 2]) >= 0x90 &&
               static_cast<unsigned char>(out[i + 2]) <= 0xAF) {
      // U+FDD0..U+FDEF, never text; Qt's documents break paragraphs at the
      // first two (their frame markers).
      out.replace(i, 3, " ");
    }
  }
  return out;
}

}  // namespace tavirel::foundation
