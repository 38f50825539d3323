#pragma once

// Window sizes are outer sizes at 96 dpi, frame and caption included, while Qt
// sizes a window by its client area; controls are placed in the client area.
// Group boxes carry their title on the frame line, so the controls inside keep
// the places measured from the box's top.

#include <QSize>
#include <QString>

namespace tavirel::widgets {

// What a thin frame and a caption take.
inline constexpr QSize kFrameExtra(4, 26);

constexpr QSize ClientSizeFor(QSize outer) {
  return QSize(outer.width() - kFrameExtra.width(), outer.height() - kFrameExtra.height());
}

inline QString GroupBoxStyle() {
  return QStringLiteral(
      "QGroupBox { border: 1px solid palette(mid); border-radius: 3px; margin-top: 7px; }"
      "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px;"
      " padding: 0 2px; }");
}

}  // namespace tavirel::widgets
