/*
 * Maps stored colour names to palette colours for the log box and builds the check boxes that
 * choose them. A seven-entry table gives each colour's stored name, caption, background colour,
 * text colour and box geometry. A two-entry row table says, for each row, which setting key,
 * palette role and LogColour members to use. ApplyLogColours reads both settings and recolours the
 * box, a user click in CreateLogColourGroup writes a setting, and ShowLogColourChoice finds boxes
 * by the names BoxName builds, so both places must keep building names the same way.
 */
#include "shell/log_colours.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <array>
#include <string>

#include "foundation/settings.h"

namespace tavirel::shell {
namespace {

// A function-local static, built once on first call. Its order sets the order of the boxes in each
// row and the index c used in CreateLogColourGroup.
const std::array<LogColour, 7>& Table() {
  static const std::array<LogColour, 7> table = {{
      {"黑色", "黑", QColor(0, 0, 0), QColor(0, 0, 0), 39, 30, 44},
      {"白色", "白", QColor(255, 255, 255), QColor(255, 255, 255), 74, 30, 44},
      {"橙色", "橙", QColor(255, 128, 0), QColor(255, 128, 0), 109, 44, 44},
      // The one colour whose background (dark) and text (bright) differ.
      {"绿色", "绿", QColor(0, 128, 0), QColor(0, 255, 0), 144, 44, 44},
      {"蓝色", "蓝", QColor(0, 136, 255), QColor(0, 136, 255), 179, 44, 44},
      {"紫色", "紫", QColor(144, 0, 255), QColor(144, 0, 255), 214, 44, 44},
      {"红色", "红", QColor(255, 80, 128), QColor(255, 80, 128), 249, 30, 30},
  }};
  return table;
}

// The two rows of check boxes: which setting they store and which colour they set.
struct Row {
  std::string_view key;
  const char* prefix;  // of the boxes' names
  QPalette::ColorRole role;
  int y;
  // A pointer to a LogColour member, so one loop serves both rows: the background row reads
  // LogColour::background and the text row reads LogColour::text.
  QColor LogColour::*colour;
  // The width member used for this row's boxes, so one colour's box may have a different width in
  // each row.
  int LogColour::*width;
};

const std::array<Row, 2>& Rows() {
  static const std::array<Row, 2> rows = {{
      {foundation::setting::kBackground, "选择框_背", QPalette::Base, 20, &LogColour::background,
       &LogColour::background_width},
      {foundation::setting::kTextColor, "选择框_文", QPalette::Text, 40, &LogColour::text,
       &LogColour::text_width},
  }};
  return rows;
}

// An object name made of the row prefix followed by the caption. CreateLogColourGroup sets it and
// ShowLogColourChoice looks boxes up by it.
QString BoxName(const Row& row, const LogColour& colour) {
  return QString::fromUtf8(row.prefix) + colour.label;
}

// A linear search by stored name. It returns nullptr for any name not in the table, and callers
// then leave that colour as it is.
const LogColour* Find(std::string_view name) {
  for (const LogColour& colour : Table()) {
    if (colour.name == name) return &colour;
  }
  return nullptr;
}

// Copies the palette, changes one role for every colour group and sets the palette back, so the
// role set by the other row is kept.
void SetColour(QPlainTextEdit& log_box, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = log_box.palette();
  palette.setColor(QPalette::All, role, colour);
  log_box.setPalette(palette);
}

}  // namespace

void SetDefaultLogColours(QPlainTextEdit& log_box) {
  SetColour(log_box, QPalette::Base, QColor(0, 0, 0));
  SetColour(log_box, QPalette::Text, QColor(0, 255, 0));
}

void ApplyLogColours(QPlainTextEdit& log_box) {
  for (const Row& row : Rows()) {
    // Each row is looked up on its own, so a known background name still applies when the text
    // name is unknown.
    if (const LogColour* colour = Find(foundation::ReadSetting(row.key))) {
      SetColour(log_box, row.role, colour->*row.colour);
    }
  }
}

QGroupBox* CreateLogColourGroup(QWidget* parent, QPlainTextEdit* log_box) {
  auto* group = new QGroupBox(QStringLiteral("日志框背景与字体颜色"), parent);
  group->setObjectName(QStringLiteral("分组框2"));
  group->setGeometry(6, 56, 285, 64);

  // The main window may go while the 高级 window is still open.
  const QPointer<QPlainTextEdit> target(log_box);
  // Indexed by the row index r, so both arrays must follow Rows() in order and size.
  const char* labels[] = {"背景:", "文本:"};
  const char* label_names[] = {"透明标签1", "透明标签2"};
  for (std::size_t r = 0; r < Rows().size(); ++r) {
    const Row& row = Rows()[r];
    auto* label = new QLabel(QString::fromUtf8(labels[r]), group);
    label->setObjectName(QString::fromUtf8(label_names[r]));
    label->setGeometry(4, row.y, 32, 15);

    // A row's boxes are all made before any handler is connected, so each handler can copy the
    // full array by value and untick its siblings.
    std::array<QCheckBox*, 7> boxes{};
    for (std::size_t c = 0; c < Table().size(); ++c) {
      // row and colour refer into the static tables, so the handler's by-reference captures of
      // them stay valid for the life of the program.
      const LogColour& colour = Table()[c];
      auto* box = new QCheckBox(colour.label, group);
      box->setObjectName(BoxName(row, colour));
      box->setGeometry(colour.x, row.y, colour.*row.width, 15);
      boxes[c] = box;
    }
    for (std::size_t c = 0; c < Table().size(); ++c) {
      const LogColour& colour = Table()[c];
      // `clicked` comes from the user only, so ticking by ShowLogColourChoice runs none of this.
      QObject::connect(boxes[c], &QCheckBox::clicked, group, [=, &row, &colour](bool ticked) {
        // A box the user clears changes nothing: colour and stored name stay.
        if (!ticked) return;
        // Makes the row behave like radio buttons. setChecked emits toggled but not clicked, so
        // unticking the siblings does not re-enter these handlers.
        for (QCheckBox* other : boxes) {
          if (other != boxes[c]) other->setChecked(false);
        }
        // Skipped when the log box is gone. The setting is still written, so ApplyLogColours picks
        // the choice up later.
        if (target) SetColour(*target, row.role, colour.*row.colour);
        foundation::WriteSetting(row.key, colour.name);
      });
    }
  }
  return group;
}

// Only ticks boxes and never unticks any. A stored name not in the table, or a group without a
// matching box, changes nothing.
void ShowLogColourChoice(QGroupBox& group) {
  for (const Row& row : Rows()) {
    if (const LogColour* colour = Find(foundation::ReadSetting(row.key))) {
      if (auto* box = group.findChild<QCheckBox*>(BoxName(row, *colour))) box->setChecked(true);
    }
  }
}

}  // namespace tavirel::shell
