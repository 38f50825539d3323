#pragma once

// The colours of the main window's log box: seven colours for the background
// and seven for the text, chosen with fourteen check boxes in the 高级 window
// and stored by name (背景, 文本).

#include <QColor>
#include <QString>
#include <string_view>

class QGroupBox;
class QPlainTextEdit;
class QWidget;

namespace tavirel::shell {

struct LogColour {
  std::string_view name;  // stored in 背景 / 文本, e.g. "黑色"
  QString label;          // caption of both boxes, e.g. "黑"
  QColor background;
  QColor text;
  int x;  // left edge of both boxes in the group
  int background_width;
  int text_width;
};

// The box's own colours while nothing is stored: bright green on black.
void SetDefaultLogColours(QPlainTextEdit& log_box);

// Applies the stored names to the log box; a name that is none of the seven
// leaves that colour alone.
void ApplyLogColours(QPlainTextEdit& log_box);

// The group 分组框2 with its two labels and fourteen boxes. A box ticked by
// the user unticks the rest of its row, colours `log_box` and stores the name.
QGroupBox* CreateLogColourGroup(QWidget* parent, QPlainTextEdit* log_box);

// Ticks the boxes of the stored names in a group made above (no click runs).
void ShowLogColourChoice(QGroupBox& group);

}  // namespace tavirel::shell
