#pragma once

// The look both desktop programs share: the icon and the font.

#include <QIcon>

namespace tavirel::widgets {

// The program's icon, drawn here rather than shipped as a file.
QIcon ProgramIcon();
// The font (CJK first, 9 pt) and icon every program of ours sets at start.
void ApplyProgramLook();

}  // namespace tavirel::widgets
