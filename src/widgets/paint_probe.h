#pragma once

// Watches the first paint of every top-level window, for the start-up
// benchmark and the screenshot script. Driven by the environment:
//   TAVIREL_PAINT_PROBE=1         "first-paint <name> <ms since process start>" on stderr
//   TAVIREL_SCREENSHOT_DIR=DIR    DIR/<name>.png, the window's grab once it has painted
//   TAVIREL_EXIT_AFTER_PAINT=NAME ends the process at once after window NAME
//                                 (objectName or caption; "*" for any) has painted
// A window's name is its objectName, else its caption, else its class.

#include <QObject>
#include <QSet>
#include <QString>

class QApplication;
class QWidget;

namespace tavirel::widgets {

class PaintProbe : public QObject {
 public:
  struct Options {
    bool print = false;
    QString screenshot_dir;  // empty: no screenshots
    QString exit_after;      // empty: never
  };

  explicit PaintProbe(Options options, QObject* parent = nullptr);

  // The options the environment asks for; all off when no variable is set.
  static Options FromEnvironment();
  static bool Active(const Options& options);

  // The name used on stderr and for the file: objectName, caption or class.
  static QString WindowName(const QWidget& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Report(QWidget* window);
  QString FreeFileName(const QString& name);

  Options options_;
  QSet<QString> used_names_;
};

// Installs a PaintProbe on `app` when the environment asks for one.
void InstallPaintProbe(QApplication& app);

}  // namespace tavirel::widgets
