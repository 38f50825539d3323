// The yardstick for gui_bench: a bare Qt Widgets window with the main
// window's controls (log box, six buttons, five status cells) and its
// one-second clock, nothing else. Whatever the desktop program costs beyond
// this is its own.

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

#include "widgets/paint_probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tavirel::widgets::InstallPaintProbe(app);

  QWidget window;
  window.setObjectName("minimal_window");
  window.setWindowTitle("minimal window");
  window.setFixedSize(500, 455);

  auto* log = new QPlainTextEdit(&window);
  log->setGeometry(2, 4, 490, 368);
  log->setReadOnly(true);
  const char* captions[] = {"登录", "签到", "高级", "赞赏", "帮助", "提醒"};
  const int lefts[] = {2, 84, 166, 248, 331, 413};
  for (int i = 0; i < 6; ++i) {
    auto* button = new QPushButton(QString::fromUtf8(captions[i]), &window);
    button->setGeometry(lefts[i], 375, 78, 24);
  }
  auto* status = new QStatusBar(&window);
  status->setGeometry(0, 409, 496, 20);
  status->setSizeGripEnabled(false);
  const char* cells[] = {"Cookies状态：", "腾讯无效", "爱奇异无效", "京东无效",
                         "    更多精彩内容尽在："};
  const int widths[] = {76, 55, 66, 55, 245};
  for (int i = 0; i < 5; ++i) {
    auto* cell = new QLabel(QString::fromUtf8(cells[i]), status);
    cell->setFixedWidth(widths[i]);
    status->addWidget(cell);
  }

  // The log prefix clock: rebuilds a text once a second and shows nothing.
  QString prefix;
  QTimer clock;
  QObject::connect(&clock, &QTimer::timeout, [&prefix] {
    prefix = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss ");
  });
  clock.start(1000);

  window.show();
  return app.exec();
}
