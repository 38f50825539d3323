// The XDG autostart entry: $XDG_CONFIG_HOME/autostart/tavirel.desktop, or
// ~/.config/autostart when the variable is unset, empty or not absolute.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

#include "shell/platform/autostart.h"

namespace tavirel::shell {
namespace {

// An Exec argument quoted as the desktop-entry format wants it: in double
// quotes with " ` $ \ escaped, % doubled, and then the backslashes escaped
// once more by the string rule that applies before the quoting.
QString QuotedExecArgument(const QString& argument) {
  QString quoted = QStringLiteral("\"");
  for (const QChar c : argument) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  quoted += u'"';
  return quoted.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
}

bool Fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

QString AutostartEntryPath() {
  QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (config.isEmpty() || QDir::isRelativePath(config)) {
    config = QDir::homePath() + QStringLiteral("/.config");
  }
  return config + QStringLiteral("/autostart/tavirel.desktop");
}

bool EnableAutostart(const QString& program, const QString& data_dir, QString* error) {
  const QString path = AutostartEntryPath();
  if (QDir::isRelativePath(program)) return Fail(error, program + QStringLiteral(" 不是完整路径"));
  if (data_dir.isEmpty()) return Fail(error, QStringLiteral("数据目录为空"));
  // The login start has a working directory of its own.
  const QString data = QDir::cleanPath(QDir(data_dir).absolutePath());
  // An entry is one line per key: a line break in a path cannot be written.
  const auto has_control = [](const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
  };
  if (has_control(program)) return Fail(error, QStringLiteral("程序路径含有控制字符"));
  if (has_control(data)) return Fail(error, QStringLiteral("数据目录含有控制字符"));
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
    return Fail(error, QFileInfo(path).absolutePath() + QStringLiteral(" 无法创建"));
  }
  const QString entry = QStringLiteral(
                            "[Desktop Entry]\n"
                            "Type=Application\n"
                            "Name=Tavirel\n"
                            "Comment=每日签到\n"
                            "Exec=%1 --data-dir %2\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
                            .arg(QuotedExecArgument(program), QuotedExecArgument(data));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
    return Fail(error, path + QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
  }
  return true;
}

bool DisableAutostart(QString* error) {
  const QString path = AutostartEntryPath();
  QFileInfo info(path);
  if (!info.exists() && !info.isSymLink()) return true;
  QFile file(path);
  if (!file.remove()) {
    return Fail(error, path + QStringLiteral(" (") + file.errorString() + QStringLiteral(")"));
  }
  return true;
}

}  // namespace tavirel::shell
