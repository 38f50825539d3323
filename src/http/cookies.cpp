/*
 * Builds and keeps a cookie line of "name=value" pairs joined by "; ". CollectSetCookies takes the
 * first pair of each Set-Cookie reply header. MergeCookies folds such a fresh text into a stored
 * one, matching pairs by the trimmed text before the first "=". Both work on plain strings and
 * share only the separator constants and the split and join helpers.
 */
#include "http/cookies.h"

#include <unordered_set>
#include <vector>

#include "foundation/text.h"

namespace tavirel::http {
namespace {

using foundation::Split;
using foundation::Trim;

constexpr std::string_view kSetCookie = "Set-Cookie:";
constexpr std::string_view kPairSeparator = "; ";
constexpr std::string_view kDeletedSuffix = "=deleted";

// Scanning resumes after each match, so matches never overlap; the text after the last match is
// kept.
std::string RemoveAllNoCase(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = foundation::FindNoCase(text, needle, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    start = at + needle.size();
  }
  out.append(text.substr(start));
  return out;
}

// A pair with no "=" is its own name.
std::string PairName(std::string_view pair) {
  const std::size_t equals = pair.find('=');
  return Trim(equals == std::string_view::npos ? pair : pair.substr(0, equals));
}

// Trimmed, and a final ";" gets its blank so that the split drops it.
std::vector<std::string> SplitPairs(std::string_view cookies) {
  std::string text = Trim(cookies);
  if (text.ends_with(';')) text += ' ';
  return Split(text, kPairSeparator);
}

std::string JoinPairs(const std::vector<std::string>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += kPairSeparator;
    out += pairs[i];
  }
  return out;
}

}  // namespace

std::string CollectSetCookies(std::string_view reply_headers) {
  std::string out;
  for (const std::string& line : Split(reply_headers, "\r\n")) {
    // The name is compared case-sensitively with the text before the first ": ", so a line such as
    // "set-cookie: x=1" is skipped.
    if (foundation::TextLeftOf(line, ": ") != "Set-Cookie") continue;
    // Only the first name=value pair counts; attributes are never read.
    const std::string value = line.find(';') == std::string::npos
                                  ? Trim(RemoveAllNoCase(line, kSetCookie))
                                  : Trim(foundation::TextBetween(line, kSetCookie, ";"));
    // For example, "Set-Cookie: a=1; Path=/" and "Set-Cookie: b=2" give "a=1; b=2" once the
    // trailing separator is cut below.
    out += value;
    out += kPairSeparator;
  }
  if (out.ends_with(kPairSeparator)) out.resize(out.size() - kPairSeparator.size());
  return out;
}

std::string MergeCookies(std::string& cookies, std::string_view fresh) {
  const std::vector<std::string> old_pairs = SplitPairs(cookies);
  std::vector<std::string> pairs = SplitPairs(fresh);
  // Sets keep huge cookie texts linear.
  std::unordered_set<std::string> names;
  // Names only filter old pairs, so two fresh pairs with one name both stay unless they are exact
  // duplicates.
  for (const std::string& pair : pairs) names.insert(PairName(pair));
  for (const std::string& pair : old_pairs) {
    // For example, old "a=1; b=2" and fresh "b=3; c=deleted" give [b=3, c=deleted, a=1] here and
    // "b=3; a=1" at the end. An old pair that shares its name with a fresh "=deleted" pair is
    // dropped as well.
    if (names.insert(PairName(pair)).second) pairs.push_back(pair);
  }

  // Deleted cookies go; then the joined text is split again and exact
  // duplicates are dropped (first one wins).
  std::string joined;
  for (const std::string& pair : pairs) {
    if (pair.ends_with(kDeletedSuffix)) continue;
    joined += pair;
    joined += kPairSeparator;
  }
  if (!joined.empty()) joined.resize(joined.size() - kPairSeparator.size());
  std::vector<std::string> kept;
  std::unordered_set<std::string> seen;
  for (std::string& pair : Split(joined, kPairSeparator)) {
    if (seen.insert(pair).second) kept.push_back(std::move(pair));
  }
  cookies = JoinPairs(kept);
  return cookies;
}

}  // namespace tavirel::http
