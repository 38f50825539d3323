#include "widgets/paint_probe.h"

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tavirel::widgets {
namespace {

// Marks a window once reported; a property dies with its window, so a new
// window at the same address is reported again.
constexpr char kReportedProperty[] = "_tavirel_first_paint";

// Milliseconds since the kernel started this process (its start time has a
// resolution of one clock tick, usually 10 ms), so Qt's own loading counts.
long long MsSinceProcessStart() {
  QFile stat("/proc/self/stat");
  timespec now{};
  if (!stat.open(QIODevice::ReadOnly) || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
  const QByteArray text = stat.readAll();
  // Fields after the command name, which ends at the last ')': state is
  // field 3, starttime field 22.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return -1;
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return -1;
  const long long start_ms = fields[19].toLongLong() * 1000 / ticks_per_second;
  const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  return now_ms - start_ms;
}

bool IsReported(QWidget* window) {
  return window->property(kReportedProperty).toBool();
}

}  // namespace

PaintProbe::PaintProbe(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

PaintProbe::Options PaintProbe::FromEnvironment() {
  Options options;
  options.print = qEnvironmentVariable("TAVIREL_PAINT_PROBE") == QLatin1String("1");
  options.screenshot_dir = qEnvironmentVariable("TAVIREL_SCREENSHOT_DIR");
  options.exit_after = qEnvironmentVariable("TAVIREL_EXIT_AFTER_PAINT");
  return options;
}

bool PaintProbe::Active(const Options& options) {
  return options.print || !options.screenshot_dir.isEmpty() || !options.exit_after.isEmpty();
}

QString PaintProbe::WindowName(const QWidget& window) {
  if (!window.objectName().isEmpty()) return window.objectName();
  if (!window.windowTitle().isEmpty()) return window.windowTitle();
  const QString class_name = QString::fromLatin1(window.metaObject()->className());
  return class_name.mid(class_name.lastIndexOf(':') + 1);  // without namespaces
}

bool PaintProbe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint || !watched->isWidgetType()) return false;
  QWidget* window = static_cast<QWidget*>(watched)->window();
  if (window->windowType() == Qt::ToolTip || IsReported(window)) return false;
  window->setProperty(kReportedProperty, true);
  // The paint is still going on: report once it has reached the screen.
  QTimer::singleShot(0, this, [this, target = QPointer<QWidget>(window)] {
    if (target) Report(target);
  });
  return false;
}

void PaintProbe::Report(QWidget* window) {
  const QString name = WindowName(*window);
  if (options_.print) {
    std::fprintf(stderr, "first-paint %s %lld\n", name.toUtf8().constData(), MsSinceProcessStart());
    std::fflush(stderr);
  }
  if (!options_.screenshot_dir.isEmpty()) {
    const QString file = QDir(options_.screenshot_dir).filePath(FreeFileName(name) + ".png");
    if (!window->grab().save(file, "PNG")) {
      std::fprintf(stderr, "paint probe: cannot save %s\n", file.toUtf8().constData());
    }
  }
  if (options_.exit_after == QLatin1String("*") || options_.exit_after == name ||
      (!options_.exit_after.isEmpty() && options_.exit_after == window->windowTitle())) {
    std::fflush(nullptr);
    // At once, whatever workers are doing: the measurement is all that was wanted.
    ::_exit(0);
  }
}

// A file name from the window's name: no path separators or control
// characters, and a number when two windows share a name.
QString PaintProbe::FreeFileName(const QString& name) {
  QString base;
  for (const QChar c : name)
    base += (c == '/' || c == '\\' || c.category() == QChar::Other_Control) ? QChar('_') : c;
  base = base.trimmed();
  if (base.isEmpty() || base.startsWith('.')) base.prepend("window");
  QString candidate = base;
  for (int n = 2; used_names_.contains(candidate); ++n) candidate = base + '-' + QString::number(n);
  used_names_.insert(candidate);
  return candidate;
}

void InstallPaintProbe(QApplication& app) {
  PaintProbe::Options options = PaintProbe::FromEnvironment();
  if (!PaintProbe::Active(options)) return;
  if (!options.screenshot_dir.isEmpty()) QDir().mkpath(options.screenshot_dir);
  app.installEventFilter(new PaintProbe(std::move(options), &app));
}

}  // namespace tavirel::widgets
