// The XDG autostart entry: where it goes, how the program's path is quoted
// in Exec, and removal.

#include "shell/autostart.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "foundation/settings.h"

using tavirel::shell::AutostartEntryPath;
using tavirel::shell::DisableAutostart;
using tavirel::shell::EnableAutostart;

namespace {

QString ExecLine(const QString& entry) {
  QFile file(entry);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return {};
}

}  // namespace

class AutostartTest : public QObject {
  Q_OBJECT

 private slots:
  // Nothing here reads settings; a data directory of its own all the same.
  void initTestCase() {
    // The temporary directory must exist before its path can stand in for the data directory that
    // settings would otherwise use.
    QVERIFY(data_dir_.isValid());
    tavirel::foundation::SetDataDirectoryOverride(data_dir_.path().toStdString());
  }
  // An empty override puts the settings code back on its default data directory once every case
  // has run.
  void cleanupTestCase() { tavirel::foundation::SetDataDirectoryOverride({}); }

  void init() {
    // Replacing the pointer destroys the previous temporary home with everything in it, so no case
    // sees an autostart entry left by an earlier one.
    home_ = std::make_unique<QTemporaryDir>();  // each test starts without an entry
    QVERIFY(home_->isValid());
    // HOME is saved and pointed at the fresh directory, and XDG_CONFIG_HOME is cleared, so only a
    // row's own value can move the entry.
    saved_home_ = qgetenv("HOME");
    qputenv("HOME", home_->path().toUtf8());
    qunsetenv("XDG_CONFIG_HOME");
  }
  // XDG_CONFIG_HOME is cleared, not restored, so a value set by a data row never reaches the next
  // case.
  void cleanup() {
    qputenv("HOME", saved_home_);
    qunsetenv("XDG_CONFIG_HOME");
  }

  void entryPlace_data() {
    // The data function has no temporary home yet, because init creates it per case; the literal
    // "HOME" is therefore swapped for its path in entryPlace.
    QTest::addColumn<QString>("xdg_config_home");  // "-" leaves it unset
    QTest::addColumn<QString>("expected");         // below the temporary home
    // The unset, empty and relative rows all fall back to $HOME/.config; only the absolute value
    // is taken as the configuration root.
    QTest::newRow("unset") << "-"
                           << ".config/autostart/tavirel.desktop";
    QTest::newRow("empty") << ""
                           << ".config/autostart/tavirel.desktop";
    QTest::newRow("relative is ignored") << "conf"
                                         << ".config/autostart/tavirel.desktop";
    QTest::newRow("absolute") << "HOME/xdg"
                              << "xdg/autostart/tavirel.desktop";
  }
  void entryPlace() {
    QFETCH(QString, xdg_config_home);
    QFETCH(QString, expected);
    if (xdg_config_home != "-") {
      xdg_config_home.replace(QStringLiteral("HOME"), home_->path());
      qputenv("XDG_CONFIG_HOME", xdg_config_home.toUtf8());
    }
    // filePath joins the row's relative expectation onto the temporary home, so the comparison is
    // between two absolute paths.
    QCOMPARE(AutostartEntryPath(), home_->filePath(expected));
  }

  // The Exec value goes through the desktop-entry quoting and then its string
  // escapes, so a launcher gets the path back unchanged.
  void execQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    // Each expected value is the raw text after Exec= in the file. Every program path is
    // double-quoted.
    QTest::newRow("plain") << "/opt/tavirel/bin/tavirel"
                           << R"("/opt/tavirel/bin/tavirel")";
    QTest::newRow("blank") << "/home/a b/tavirel"
                           << R"("/home/a b/tavirel")";
    QTest::newRow("quote, dollar, backtick") << R"(/x/"q"/$HOME/`id`)"
                                             << R"("/x/\\"q\\"/\\$HOME/\\`id\\`")";
    QTest::newRow("backslash") << R"(/x\y/tavirel)"
                               << R"("/x\\\\y/tavirel")";
    QTest::newRow("percent") << "/x/100%/tavirel"
                             << R"("/x/100%%/tavirel")";
    QTest::newRow("CJK") << "/home/用户/签到/tavirel"
                         << R"("/home/用户/签到/tavirel")";
  }
  void execQuoting() {
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QString error;
    // When enabling fails, the message from EnableAutostart is printed with the failure.
    QVERIFY2(EnableAutostart(program, &error), qPrintable(error));
    QCOMPARE(ExecLine(AutostartEntryPath()), exec);
  }

  void unusablePathsAreRefused_data() {
    QTest::addColumn<QString>("program");
    // A relative program path is refused, and so is one with a line break, which could not sit
    // inside the one-line Exec key.
    QTest::newRow("relative") << "tavirel";
    QTest::newRow("line break") << "/x/a\nb/tavirel";
  }
  void unusablePathsAreRefused() {
    QFETCH(QString, program);
    QString error;
    QVERIFY(!EnableAutostart(program, &error));
    QVERIFY(!error.isEmpty());
    // A refused path leaves no entry file behind.
    QVERIFY(!QFile::exists(AutostartEntryPath()));
  }

  void removal() {
    // Disabling when no entry exists still reports success.
    QVERIFY(DisableAutostart());  // nothing there yet
    QVERIFY(EnableAutostart(QStringLiteral("/opt/tavirel")));
    QFile entry(AutostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    entry.close();
    QVERIFY(DisableAutostart());
    // exists() looks at the path again, so it sees the removal made after the file was closed.
    QVERIFY(!entry.exists());
  }

 private:
  QTemporaryDir data_dir_;
  std::unique_ptr<QTemporaryDir> home_;
  QByteArray saved_home_;
};

QTEST_GUILESS_MAIN(AutostartTest)
#include "autostart_test.moc"
