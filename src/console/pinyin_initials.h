#pragma once

// Pinyin initials for completing command names by the first letters of their
// Chinese characters: 填表操作 is typed "tbcz".

#include <QChar>

namespace tavirel::console {

// The first letter (lower case) of the first reading of `ch`; '\0' for a
// character the table does not know. The table holds the characters of the
// command names, which is all completion needs.
char PinyinInitial(QChar ch);

}  // namespace tavirel::console
