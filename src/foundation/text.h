#pragma once

// Marker and header-line helpers used to classify service replies.
//
// All text is UTF-8. Because UTF-8 is self-synchronising, a byte search for a
// valid UTF-8 marker can never start inside another character, so plain
// std::string searches keep the "never match at a trail byte" guarantee that
// a GBK search has to enforce by hand.

#include <string>
#include <string_view>
#include <vector>

namespace tavirel::foundation {

// The text between the first `left` and the next `right` after it; empty when
// either is missing. "#引号" in a marker stands for a double quote.
std::string TextBetween(std::string_view text, std::string_view left, std::string_view right);

// Every byte before the first `marker`; empty when it is missing.
std::string TextLeftOf(std::string_view text, std::string_view marker);

// Trimmed text before / after the first ':' of one header line; empty without ':'.
std::string HeaderName(std::string_view line);
std::string HeaderValue(std::string_view line);

// Capitalises each name ("accept-language: x" -> "Accept-Language: x") of
// CR LF separated lines; lines without ':' are dropped.
std::string NormalizeHeaderNames(std::string_view lines);

// Strips ASCII spaces and the full-width space U+3000 at both ends.
std::string Trim(std::string_view text);

// Pieces between separators: empty inner pieces are kept, a trailing empty
// piece is not, and an empty text gives no pieces.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// Case-insensitive (ASCII letters only) search; npos when absent.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);
bool ContainsNoCase(std::string_view text, std::string_view needle);

std::string ToLowerAscii(std::string_view text);

// Replaces every occurrence of `from` (non-empty) by `to`.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// The text with every control character (C0, DEL, C1), the Unicode line and
// paragraph separators and the noncharacters U+FDD0..U+FDEF (Qt's frame
// markers among them) turned into a blank, so that text cut out of a reply
// cannot start a line of its own wherever it is shown.
std::string OneLine(std::string_view text);

}  // namespace tavirel::foundation
