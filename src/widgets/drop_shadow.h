#pragma once

// A soft drop shadow for a frameless window: a separate see-through window
// around it that follows it, hides with it and goes away with it.

#include <QColor>

class QWidget;

namespace tavirel::widgets {

// Gives `owner` a shadow `size` pixels wide, or changes the colour and size of
// the one it already has.
void AttachShadow(QWidget* owner, const QColor& color, int size);

// The shadow window of `owner`, or nullptr.
QWidget* ShadowOf(const QWidget* owner);

// Alpha added per ring from the outside in: wide shadows get fainter rings.
constexpr int ShadowAlphaStep(int size) {
  if (size <= 0) return 0;
  return size <= 8 ? 100 / size : 150 / size;
}

}  // namespace tavirel::widgets
