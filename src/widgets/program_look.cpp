/*
 * Draws the program's icon into a 64 by 64 transparent pixmap at run time, and sets the
 * application-wide font and window icon, drawing the icon anew on each call.
 */
#include "widgets/program_look.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>

namespace tavirel::widgets {

QIcon ProgramIcon() {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(32, 150, 90));
  painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
  QPen tick(Qt::white, 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(tick);
  painter.setBrush(Qt::NoBrush);
  QPainterPath path;
  path.moveTo(17, 33);
  path.lineTo(28, 44);
  path.lineTo(47, 22);
  painter.drawPath(path);
  painter.end();
  return QIcon(pixmap);
}

void ApplyProgramLook() {
  QFont font = QApplication::font();
  // The CJK family comes first; the previous default family stays behind it as the fallback for
  // glyphs the first lacks.
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
  font.setPointSize(9);
  QApplication::setFont(font);
  QApplication::setWindowIcon(ProgramIcon());
}

}  // namespace tavirel::widgets
