#pragma once

// Pinyin initials for completing command names by the first letters of their
// Chinese characters: 填表操作 is typed "tbcz".

#include <QChar>

namespace tavirel::console {

// The first letter (lower case, tone mark dropped) of the customary Mandarin
// reading of `ch`, as Unihan's kMandarin gives it first (弹 d, 行 x, 地 d);
// '\0' for a character without one (Latin letters, digits, "_").
char PinyinInitial(QChar ch);

}  // namespace tavirel::console
