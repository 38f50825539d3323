#include "console/pinyin_initials.h"

#include <algorithm>
#include <iterator>

namespace tavirel::console {
namespace {

struct PinyinRow {
  char16_t code;
  char initial;
};

// Generated at build time from Unihan's kMandarin readings (see
// pinyin_initials_table.cmake): kPinyinRows, sorted by code point.
#include "pinyin_initials_table.inc"

constexpr bool ByCode(const PinyinRow& a, const PinyinRow& b) {
  return a.code < b.code;
}
static_assert(std::is_sorted(std::begin(kPinyinRows), std::end(kPinyinRows), ByCode),
              "the binary search needs the rows by code point");

}  // namespace

char PinyinInitial(QChar ch) {
  const PinyinRow key{ch.unicode(), '\0'};
  const auto* row = std::lower_bound(std::begin(kPinyinRows), std::end(kPinyinRows), key, ByCode);
  return row != std::end(kPinyinRows) && row->code == key.code ? row->initial : '\0';
}

}  // namespace tavirel::console
