// The XDG autostart entry: where it goes, how the program's path and data
// directory are quoted in Exec, replacing it, and removal.

#include "shell/platform/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "foundation/settings.h"

using tavirel::shell::AutostartEntryPath;
using tavirel::shell::DisableAutostart;
using tavirel::shell::EnableAutostart;

namespace {

// Returns the text after "Exec=" on the first line that starts with it, read as UTF-8, or an empty
// string when the entry cannot be opened or has no such line; only '\n' ends a line here.
QString ExecLine(const QString& entry) {
  QFile file(entry);
  if (!file.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.startsWith("Exec=")) return QString::fromUtf8(line.mid(5));
  }
  return {};
}

}  // namespace

// Each test gets a fresh temporary HOME, so the entry it looks at can only come from its own
// calls.
class AutostartTest : public QObject {
  Q_OBJECT

 private slots:
  // Nothing here reads settings; a data directory of its own all the same.
  void initTestCase() {
    QVERIFY(data_dir_.isValid());
    // Set once for the whole run and cleared again in cleanupTestCase by passing an empty value.
    tavirel::foundation::SetDataDirectoryOverride(data_dir_.path().toStdString());
  }
  void cleanupTestCase() { tavirel::foundation::SetDataDirectoryOverride({}); }

  void init() {
    home_ = std::make_unique<QTemporaryDir>();  // each test starts without an entry
    QVERIFY(home_->isValid());
    // Kept so that cleanup can put the caller's HOME back after every test function.
    saved_home_ = qgetenv("HOME");
    qputenv("HOME", home_->path().toUtf8());
    // Unset so that the value in the test runner's environment cannot move the entry; only
    // entryPlace sets it, row by row.
    qunsetenv("XDG_CONFIG_HOME");
  }
  void cleanup() {
    qputenv("HOME", saved_home_);
    qunsetenv("XDG_CONFIG_HOME");
  }

  void entryPlace_data() {
    QTest::addColumn<QString>("xdg_config_home");  // "-" leaves it unset
    QTest::addColumn<QString>("expected");         // below the temporary home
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
    // The "-" row keeps the variable unset from init, while the "empty" row sets it to an empty
    // string; both must give HOME/.config.
    if (xdg_config_home != "-") {
      xdg_config_home.replace(QStringLiteral("HOME"), home_->path());
      qputenv("XDG_CONFIG_HOME", xdg_config_home.toUtf8());
    }
    // filePath joins the relative expectation onto the temporary home, e.g.
    // "xdg/autostart/tavirel.desktop" becomes <home>/xdg/autostart/tavirel.desktop.
    QCOMPARE(AutostartEntryPath(), home_->filePath(expected));
  }

  // Each Exec argument goes through the desktop-entry quoting and then its
  // string escapes, so a launcher gets the paths back unchanged; the data
  // directory goes along, absolute.
  void execQuoting_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("data_dir");  // "CWD" stands for the working directory
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/opt/tavirel/bin/tavirel"
                           << "/srv/tavirel"
                           << R"("/opt/tavirel/bin/tavirel" --data-dir "/srv/tavirel")";
    QTest::newRow("blank") << "/home/a b/tavirel"
                           << "/home/a b/data"
                           << R"("/home/a b/tavirel" --data-dir "/home/a b/data")";
    QTest::newRow("quote, dollar, backtick")
        << R"(/x/"q"/$HOME/`id`)"
        << R"(/d/"q"/$HOME/`id`)"
        << R"("/x/\\"q\\"/\\$HOME/\\`id\\`" --data-dir "/d/\\"q\\"/\\$HOME/\\`id\\`")";
    QTest::newRow("backslash") << R"(/x\y/tavirel)"
                               << R"(/d\e)"
                               << R"("/x\\\\y/tavirel" --data-dir "/d\\\\e")";
    QTest::newRow("percent") << "/x/100%/tavirel"
                             << "/d/100%"
                             << R"("/x/100%%/tavirel" --data-dir "/d/100%%")";
    QTest::newRow("CJK") << "/home/用户/签到/tavirel"
                         << "/home/用户/签到数据"
                         << R"("/home/用户/签到/tavirel" --data-dir "/home/用户/签到数据")";
    QTest::newRow("relative data directory") << "/opt/tavirel"
                                             << "data/../签到"
                                             << R"("/opt/tavirel" --data-dir "CWD/签到")";
  }
  void execQuoting() {
    QFETCH(QString, program);
    QFETCH(QString, data_dir);
    QFETCH(QString, exec);
    exec.replace(QStringLiteral("CWD"), QDir::currentPath());
    QString error;
    // QVERIFY2 prints the reported error if enabling fails.
    QVERIFY2(EnableAutostart(program, data_dir, &error), qPrintable(error));
    QCOMPARE(ExecLine(AutostartEntryPath()), exec);
  }

  // One entry: switched on from another data directory, it starts that one.
  void switchingOnAgainReplacesTheEntry() {
    QVERIFY(EnableAutostart(QStringLiteral("/opt/tavirel"), QStringLiteral("/srv/a")));
    // The second call must overwrite the first entry in place rather than add another file.
    QVERIFY(EnableAutostart(QStringLiteral("/opt/tavirel"), QStringLiteral("/srv/b")));
    QCOMPARE(ExecLine(AutostartEntryPath()), R"("/opt/tavirel" --data-dir "/srv/b")");
    // The autostart directory holds exactly one file afterwards, so nothing is left over from the
    // earlier write.
    QCOMPARE(QDir(QFileInfo(AutostartEntryPath()).absolutePath()).entryList(QDir::Files),
             QStringList{QStringLiteral("tavirel.desktop")});
  }

  void unusablePathsAreRefused_data() {
    // Each row must be refused: a program path that is not absolute, a line break in either path,
    // which would end the Exec line early, or no data directory.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("data_dir");
    QTest::newRow("relative") << "tavirel"
                              << "/srv/tavirel";
    QTest::newRow("line break") << "/x/a\nb/tavirel"
                                << "/srv/tavirel";
    QTest::newRow("line break in the data directory") << "/opt/tavirel"
                                                      << "/srv/a\nb";
    QTest::newRow("no data directory") << "/opt/tavirel"
                                       << "";
  }
  void unusablePathsAreRefused() {
    QFETCH(QString, program);
    QFETCH(QString, data_dir);
    QString error;
    QVERIFY(!EnableAutostart(program, data_dir, &error));
    QVERIFY(!error.isEmpty());
    // A refused call must leave no entry behind; since HOME is new for this test, any file here
    // would come from this call.
    QVERIFY(!QFile::exists(AutostartEntryPath()));
  }

  void removal() {
    // Removing when no entry exists still counts as success.
    QVERIFY(DisableAutostart());  // nothing there yet
    QVERIFY(EnableAutostart(QStringLiteral("/opt/tavirel"), QStringLiteral("/srv/tavirel")));
    QFile entry(AutostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    // The entry starts with the group header and declares an application.
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nType=Application\n"));
    entry.close();
    QVERIFY(DisableAutostart());
    QVERIFY(!entry.exists());
  }

 private:
  // Lives for the whole run, since the override points into it.
  QTemporaryDir data_dir_;
  std::unique_ptr<QTemporaryDir> home_;
  QByteArray saved_home_;
};

// The test runs under a QCoreApplication with no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(AutostartTest)
#include "autostart_test.moc"
