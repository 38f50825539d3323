// The 高级 window: what it shows from the stored settings, arming and
// disarming the daily check-in, switching start at login on and off (and a
// switch that fails), and the log colours.

#include "shell/advanced_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <chrono>
#include <memory>
#include <vector>

#include "foundation/settings.h"
#include "main_window_harness.h"
#include "real_box.h"
#include "shell/log_colours.h"
#include "shell/platform/autostart.h"

using namespace tavirel;
using namespace tavirel::shell;
using namespace tavirel::shell::testing;
using namespace tavirel::widgets::testing;
namespace setting = foundation::setting;

namespace {

// Shorthand so assertions read one key's stored value through the same foundation call the window
// uses.
std::string Stored(std::string_view key) {
  return foundation::ReadSetting(key);
}

// Whether the entry starts this program over `data_dir` (no characters to escape).
bool StartsOver(const QString& entry, const QString& data_dir) {
  // An entry that cannot be opened counts as not starting the program over the directory.
  QFile file(entry);
  if (!file.open(QIODevice::ReadOnly)) return false;
  // Looks for a whole Exec line, bounded by newlines, with the program path and the data directory
  // each in double quotes. A path needing escapes would therefore not match.
  return QString::fromUtf8(file.readAll())
      .contains(QStringLiteral("\nExec=\"%1\" --data-dir \"%2\"\n")
                    .arg(QCoreApplication::applicationFilePath(), data_dir));
}

// The window over a harness, with start at login kept in a directory of its own.
struct Advanced {
  // Points XDG_CONFIG_HOME at the temporary directory, so autostart entries written later land
  // there rather than in the user's configuration. The destructor unsets it before the members,
  // including the directory, are destroyed.
  Advanced() { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
  ~Advanced() { qunsetenv("XDG_CONFIG_HOME"); }

  // Each call replaces the previous window, so a second Open reads the settings afresh. Members
  // are destroyed in reverse order, so this window goes before the harness that owns its parent.
  void Open() { window = std::make_unique<AdvancedWindow>(*h.window, h.window.get()); }
  template <typename T>
  T* Child(const char* name) {
    return window->findChild<T*>(QString::fromUtf8(name));
  }
  QPushButton* ScheduleButton() { return Child<QPushButton>("按钮_开始挂机"); }
  QPushButton* AutostartButton() { return Child<QPushButton>("按钮_开机自启"); }
  // Collects the objectNames of the ticked check boxes, in the order findChildren returns them.
  // The comparisons depend on that order.
  QStringList Ticked() {
    QStringList ticked;
    for (QCheckBox* box : window->findChildren<QCheckBox*>()) {
      if (box->isChecked()) ticked << box->objectName();
    }
    return ticked;
  }
  // The colour boxes act on the main window's log box, so colours are read from its palette.
  QColor Colour(QPalette::ColorRole role) { return h.window->LogBox().palette().color(role); }

  QTemporaryDir config;
  MainWindowHarness h;
  std::unique_ptr<AdvancedWindow> window;
};

}  // namespace

class AdvancedWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void opensWithTheStoredSettings_data() {
    QTest::addColumn<QStringList>("stored");  // 时 分 秒 开启挂机 自启自签 背景 文本
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<QString>("schedule");
    QTest::addColumn<QString>("autostart");
    QTest::addColumn<QStringList>("ticked");
    // With nothing stored, the time boxes show 00, 05 and 20, both buttons keep their first
    // captions, and no colour box is ticked.
    QTest::newRow("nothing stored")
        << QStringList{"", "", "", "", "", "", ""} << QStringList{"00", "05", "20"} << "开始挂机"
        << "开机自启" << QStringList{};
    // An empty minute falls back to 05 while the stored hour and second show as written. "真" in
    // both flags switches both captions, and each known colour name ticks its own box.
    QTest::newRow("all stored") << QStringList{"7", "", "30", "真", "真", "红色", "绿色"}
                                << QStringList{"7", "05", "30"} << "取消挂机"
                                << "关闭自启" << QStringList{"选择框_背红", "选择框_文绿"};
    // Only the exact stored words take effect: "假", "yes" and unknown colour names leave every
    // default in place.
    QTest::newRow("hand-edited names") << QStringList{"", "", "", "假", "yes", "粉色", "red"}
                                       << QStringList{"00", "05", "20"} << "开始挂机"
                                       << "开机自启" << QStringList{};
  }
  void opensWithTheStoredSettings() {
    QFETCH(QStringList, stored);
    QFETCH(QStringList, boxes);
    QFETCH(QString, schedule);
    QFETCH(QString, autostart);
    QFETCH(QStringList, ticked);
    Advanced a;
    const std::string_view keys[] = {setting::kScheduleHour,   setting::kScheduleMinute,
                                     setting::kScheduleSecond, setting::kScheduleArmed,
                                     setting::kAutostart,      setting::kBackground,
                                     setting::kTextColor};
    // Empty cells are skipped, so such keys stay absent rather than being stored as empty text.
    for (int i = 0; i < 7; ++i) {
      if (!stored[i].isEmpty()) foundation::WriteSetting(keys[i], stored[i].toStdString());
    }
    a.Open();
    QCOMPARE(a.window->windowTitle(), QStringLiteral("高级"));
    QCOMPARE(a.Child<QLineEdit>("编辑框_时")->text(), boxes[0]);
    QCOMPARE(a.Child<QLineEdit>("编辑框_分")->text(), boxes[1]);
    QCOMPARE(a.Child<QLineEdit>("编辑框_秒")->text(), boxes[2]);
    QCOMPARE(a.ScheduleButton()->text(), schedule);
    QCOMPARE(a.AutostartButton()->text(), autostart);
    QCOMPARE(a.Ticked(), ticked);
    // There are 14 check boxes whatever is stored; only their ticks vary.
    QCOMPARE(a.window->findChildren<QCheckBox*>().size(), 14);
    // Nothing is armed by opening the window, whatever 开启挂机 says.
    QVERIFY(!a.h.window->ScheduleArmed());
  }

  void armAndDisarm_data() {
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QString>("when");
    QTest::addColumn<bool>("due");
    QTest::newRow("7 5 0") << QStringList{"7", "5", "0"} << "7时5分0秒" << true;
    QTest::newRow("hour 25") << QStringList{"25", "00", "00"} << "25时00分00秒" << false;
    // Text that is not a number still arms and is quoted as typed in the message. Hour 25 also
    // arms, but yields no due time.
    QTest::newRow("no numbers") << QStringList{"x", "", "y"} << "x时分y秒" << true;
  }
  void armAndDisarm() {
    QFETCH(QStringList, typed);
    QFETCH(QString, when);
    QFETCH(bool, due);
    Advanced a;
    a.Open();
    a.Child<QLineEdit>("编辑框_时")->setText(typed[0]);
    a.Child<QLineEdit>("编辑框_分")->setText(typed[1]);
    a.Child<QLineEdit>("编辑框_秒")->setText(typed[2]);

    a.ScheduleButton()->click();
    QVERIFY(a.h.window->ScheduleArmed());
    // ScheduledTime has a value only for a time that can come. For "7 5 0" it holds 7, 5 and 0.
    QCOMPARE(a.h.window->ScheduledTime().has_value(), due);
    if (typed[0] == "7") {
      QCOMPARE(a.h.window->ScheduledTime()->hour, 7);
      QCOMPARE(a.h.window->ScheduledTime()->minute, 5);
      QCOMPARE(a.h.window->ScheduledTime()->second, 0);
    }
    QCOMPARE(a.ScheduleButton()->text(), QStringLiteral("取消挂机"));
    QCOMPARE(Stored(setting::kScheduleArmed), "真");
    QCOMPARE(Stored(setting::kScheduleHour), typed[0].toStdString());
    QCOMPARE(Stored(setting::kScheduleMinute), typed[1].toStdString());
    QCOMPARE(Stored(setting::kScheduleSecond), typed[2].toStdString());
    // The harness records message boxes instead of showing them. Arming records exactly one:
    // modal, with OK only, not on top, and closing itself after 10000 ms.
    QCOMPARE(a.h.env.boxes.size(), std::size_t(1));
    const widgets::ShadowBoxCall& armed = a.h.env.boxes.back();
    QCOMPARE(armed.text, "已开启定时签到!\r\n下次签到时间为:" + when +
                             "!\r\n挂机中不可关闭软件断开网络否则无法正常签到！");
    QCOMPARE(armed.ok, QStringLiteral("OK"));
    QVERIFY(armed.cancel.isEmpty() && armed.modal && !armed.on_top);
    QCOMPARE(armed.timer_ms, 10000);
    // QTRY_COMPARE keeps the event loop running and retries, so a log line written after the click
    // returns is still found.
    QTRY_COMPARE(a.h.Logged("已开启定时签到,将在" + when + "签到!"), 1);
    // A time that can never come adds a second line, checkin::kNeverDueLine, to the log.
    if (!due) {
      QTRY_COMPARE(a.h.Logged(QString::fromUtf8(checkin::kNeverDueLine.data(),
                                                checkin::kNeverDueLine.size())),
                   1);
    }

    // A second click disarms. It stores "假", restores the caption and adds a second box that
    // closes after 3000 ms.
    a.ScheduleButton()->click();
    QVERIFY(!a.h.window->ScheduleArmed());
    QCOMPARE(a.ScheduleButton()->text(), QStringLiteral("开始挂机"));
    QCOMPARE(Stored(setting::kScheduleArmed), "假");
    QCOMPARE(a.h.env.boxes.size(), std::size_t(2));
    QCOMPARE(a.h.env.boxes.back().text, QStringLiteral("已取消定时签到!"));
    QCOMPARE(a.h.env.boxes.back().timer_ms, 3000);
    QTRY_COMPARE(a.h.Logged(QStringLiteral("已取消定时签到!")), 1);
  }

  // The delay typed with the keyboard and armed with a mouse click: stored
  // beside the time, named in the log, used by the schedule, shown again on
  // the next opening. Bad input arms and stores nothing and says why.
  void delayField_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");  // empty: refused
    QTest::addColumn<QString>("words");   // after the time in the box and the log
    const QString refused;
    QTest::newRow("45") << "45"
                        << "45"
                        << "之后的0-45分钟内随机开始";
    QTest::newRow("the most") << "120"
                              << "120"
                              << "之后的0-120分钟内随机开始";
    QTest::newRow("blanks around") << " 7 "
                                   << "7"
                                   << "之后的0-7分钟内随机开始";
    QTest::newRow("blank: none") << ""
                                 << "0"
                                 << "";
    QTest::newRow("zero: none") << "0"
                                << "0"
                                << "";
    QTest::newRow("over the most") << "121" << refused << "";
    QTest::newRow("negative") << "-5" << refused << "";
    QTest::newRow("fraction") << "1.5" << refused << "";
    QTest::newRow("words") << "abc" << refused << "";
  }
  void delayField() {
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, words);
    Advanced a;
    // The draw always returns its bound, so the random delay is the largest allowed and NextDue is
    // exact. With 45 typed, the bound is 2700 seconds and the due time 08:45:00.
    a.h.draw = [](std::int64_t bound) { return bound; };
    a.Open();
    a.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(a.window.get()));
    auto* field = a.Child<QLineEdit>("编辑框_随机延迟");
    QVERIFY(field);
    QCOMPARE(field->text(), QStringLiteral("0"));
    // Retyping goes through real mouse and key events (click, select all, delete, type), so the
    // field holds exactly what a user would leave.
    const auto retype = [](QLineEdit* box, const QString& text) {
      QTest::mouseClick(box, Qt::LeftButton);
      QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(box, Qt::Key_Delete);
      QTest::keyClicks(box, text);
      QCOMPARE(box->text(), text);
    };
    retype(a.Child<QLineEdit>("编辑框_时"), QStringLiteral("8"));
    retype(a.Child<QLineEdit>("编辑框_分"), QStringLiteral("0"));
    retype(a.Child<QLineEdit>("编辑框_秒"), QStringLiteral("0"));
    retype(field, typed);
    QTest::mouseClick(a.ScheduleButton(), Qt::LeftButton);
    // Whether the delay is accepted or refused, exactly one box appears.
    QCOMPARE(a.h.env.boxes.size(), std::size_t(1));

    if (stored.isEmpty()) {
      const QString bad = QStringLiteral("随机延迟须为0-120之间的整数(分钟)!");
      QCOMPARE(a.h.env.boxes.back().text, bad);
      QTRY_COMPARE(a.h.Logged(bad), 1);
      QVERIFY(!a.h.window->ScheduleArmed());
      QCOMPARE(a.ScheduleButton()->text(), QStringLiteral("开始挂机"));
      // Neither the delay, the armed flag nor the hour is stored, so a refusal comes before any
      // setting is written.
      for (const auto key :
           {setting::kScheduleDelay, setting::kScheduleArmed, setting::kScheduleHour}) {
        QCOMPARE(Stored(key), "");
      }
      QCOMPARE(field->text(), typed);  // kept, to be put right
      QVERIFY(field->hasFocus());
      return;
    }
    QVERIFY(a.h.window->ScheduleArmed());
    QCOMPARE(Stored(setting::kScheduleDelay), stored.toStdString());
    QCOMPARE(Stored(setting::kScheduleHour), "8");
    QCOMPARE(a.h.env.boxes.back().text, "已开启定时签到!\r\n下次签到时间为:8时0分0秒" + words +
                                            "!\r\n挂机中不可关闭软件断开网络否则无法正常签到！");
    QTRY_COMPARE(a.h.Logged("已开启定时签到,将在8时0分0秒" + words + "签到!"), 1);
    // The schedule drew today's delay up to the minutes typed (the draw here is the most).
    const int minutes = stored.toInt();
    QCOMPARE(a.h.window->NextDue(),
             LocalTime(2020, 5, 26, 8, 0, 0) + std::chrono::minutes(minutes));
    // The bounds list is checked only for a positive delay.
    if (minutes > 0) {
      QCOMPARE(a.h.bounds, (std::vector<std::int64_t>{minutes * 60}));
    }

    // Reopening reads the stored value back, so " 7 " typed shows as "7".
    a.Open();
    QCOMPARE(a.Child<QLineEdit>("编辑框_随机延迟")->text(), stored);
  }

  // The delay's group is added below the others; none of those moves.
  void delayGroupLeavesTheOtherControlsInPlace() {
    Advanced a;
    a.Open();
    // Exact rectangles pin the first two groups and both buttons, so adding the third group cannot
    // shift them unnoticed.
    QCOMPARE(a.Child<QGroupBox>("分组框1")->geometry(), QRect(6, 4, 285, 50));
    QCOMPARE(a.Child<QGroupBox>("分组框2")->geometry(), QRect(6, 56, 285, 64));
    QCOMPARE(a.ScheduleButton()->geometry(), QRect(128, 17, 70, 24));
    QCOMPARE(a.AutostartButton()->geometry(), QRect(204, 17, 70, 24));
    auto* delay = a.Child<QGroupBox>("分组框3");
    QVERIFY(delay);
    QVERIFY(a.window->rect().contains(delay->geometry()));
    // The third group must lie wholly inside the window and start below the second group's bottom
    // edge.
    QVERIFY(delay->geometry().top() > a.Child<QGroupBox>("分组框2")->geometry().bottom());
  }

  void autostartOnAndOff() {
    Advanced a;
    // No second is stored, so the log reads "07时30分秒", with the hour and minute exactly as stored.
    foundation::WriteSetting(setting::kScheduleHour, "07");
    foundation::WriteSetting(setting::kScheduleMinute, "30");
    a.Open();
    a.AutostartButton()->click();
    const QString entry = a.config.filePath(QStringLiteral("autostart/tavirel.desktop"));
    // The start at login reads the settings this switch was made in.
    QVERIFY(StartsOver(entry, QString::fromStdString(a.h.env.Dir().string())));
    QCOMPARE(Stored(setting::kAutostart), "真");
    QCOMPARE(a.AutostartButton()->text(), QStringLiteral("关闭自启"));
    // Says what the next start does; nothing is armed now.
    QCOMPARE(a.ScheduleButton()->text(), QStringLiteral("取消挂机"));
    QVERIFY(!a.h.window->ScheduleArmed());
    QCOMPARE(a.h.env.boxes.back().text,
             QStringLiteral("已开启开机自启自签功能,下次开机将自动打开程序为您签到!"));
    QCOMPARE(a.h.env.boxes.back().ok, QStringLiteral("了解"));
    QTRY_COMPARE(a.h.Logged(QStringLiteral("已开启定时签到,将在每天的07时30分秒签到!")), 1);
    QCOMPARE(a.h.Logged(QStringLiteral("已开启开机自启自签功能,下次开机将自动打开程序为您签到!")),
             1);

    // Switching off deletes the entry file, stores "假" and shows a box that closes after 3000 ms.
    a.AutostartButton()->click();
    QVERIFY(!QFile::exists(entry));
    QCOMPARE(Stored(setting::kAutostart), "假");
    QCOMPARE(a.AutostartButton()->text(), QStringLiteral("开机自启"));
    QCOMPARE(a.h.env.boxes.back().text, QStringLiteral("已关闭开机自启自签功能!"));
    QCOMPARE(a.h.env.boxes.back().timer_ms, 3000);
    QTRY_COMPARE(a.h.Logged(QStringLiteral("已关闭开机自启自签功能!")), 1);
  }

  // Switched on from a second data directory, the one entry starts the
  // program over that directory.
  void autostartFromAnotherDataDirectory() {
    Advanced a;
    a.Open();
    a.AutostartButton()->click();
    QTemporaryDir other;
    // After the override, the new directory has no autostart setting, so the reopened window
    // offers to switch on. Switching on there rewrites the single entry to point at the new
    // directory.
    foundation::SetDataDirectoryOverride(other.path().toStdString());
    a.Open();
    QCOMPARE(a.AutostartButton()->text(), QStringLiteral("开机自启"));
    a.AutostartButton()->click();
    QCOMPARE(Stored(setting::kAutostart), "真");
    const QDir autostart(a.config.filePath(QStringLiteral("autostart")));
    QCOMPARE(autostart.entryList(QDir::Files), QStringList{QStringLiteral("tavirel.desktop")});
    QVERIFY(StartsOver(autostart.filePath(QStringLiteral("tavirel.desktop")), other.path()));
    // Puts the override back on the harness directory before teardown.
    foundation::SetDataDirectoryOverride(a.h.env.Dir());
  }

  // The entry cannot be written or removed: the switch says so in the log and
  // changes neither the stored state nor the caption.
  void failedSwitchChangesNothing_data() {
    QTest::addColumn<bool>("on");
    QTest::newRow("switching on") << false;
    QTest::newRow("switching off") << true;
  }
  // To fail switching off, "真" is stored and a directory sits where the entry file would be. To
  // fail switching on, XDG_CONFIG_HOME is pointed at a regular file, replacing the value the
  // constructor set.
  void failedSwitchChangesNothing() {
    QFETCH(bool, on);
    Advanced a;
    if (on) {
      foundation::WriteSetting(setting::kAutostart, "真");
      // A directory in the entry's place cannot be removed as a file.
      QVERIFY(QDir(a.config.path()).mkpath(QStringLiteral("autostart/tavirel.desktop/x")));
    } else {
      // The configuration directory is a file: no entry can be made below it.
      QFile blocker(a.config.filePath(QStringLiteral("file")));
      QVERIFY(blocker.open(QIODevice::WriteOnly));
      qputenv("XDG_CONFIG_HOME", blocker.fileName().toUtf8());
    }
    a.Open();
    const QString caption = a.AutostartButton()->text();
    a.AutostartButton()->click();
    QCOMPARE(a.AutostartButton()->text(), caption);
    // A failed switch on leaves the key unwritten, and a failed switch off leaves "真".
    QCOMPARE(Stored(setting::kAutostart), on ? "真" : "");
    // A failure shows no box; it is reported only through the log line checked below.
    QVERIFY(a.h.env.boxes.empty());
    const QString failed = on ? QStringLiteral("关闭开机自启失败,无法删除自启动项:")
                              : QStringLiteral("开启开机自启失败,无法写入自启动项:");
    QTRY_VERIFY(a.h.Log().contains(failed));
    QVERIFY(!a.h.Log().contains(QStringLiteral("自启自签功能")));
  }

  void colourBoxes() {
    Advanced a;
    a.Open();
    const auto click = [&](const char* name) { a.Child<QCheckBox>(name)->click(); };
    click("选择框_背蓝");
    QCOMPARE(a.Colour(QPalette::Base), QColor(0, 136, 255));
    click("选择框_背红");
    QCOMPARE(a.Ticked(), QStringList{"选择框_背红"});
    // Ticking a second background box unticks the first and applies and stores the new colour.
    QCOMPARE(a.Colour(QPalette::Base), QColor(255, 80, 128));
    QCOMPARE(Stored(setting::kBackground), "红色");
    // Clearing the ticked box changes nothing else.
    click("选择框_背红");
    QVERIFY(a.Ticked().isEmpty());
    QCOMPARE(a.Colour(QPalette::Base), QColor(255, 80, 128));
    QCOMPARE(Stored(setting::kBackground), "红色");

    click("选择框_背绿");
    click("选择框_文绿");
    // The two green rows differ: green as background is (0,128,0), green as text is (0,255,0).
    QCOMPARE(a.Colour(QPalette::Base), QColor(0, 128, 0));
    QCOMPARE(a.Colour(QPalette::Text), QColor(0, 255, 0));
    QCOMPARE(Stored(setting::kTextColor), "绿色");
    QCOMPARE(a.Ticked(), (QStringList{"选择框_背绿", "选择框_文绿"}));
  }

  void applyLogColours_data() {
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("base_colour");
    QTest::addColumn<QColor>("text_colour");
    QTest::newRow("nothing stored: green on black") << ""
                                                    << "" << QColor(0, 0, 0) << QColor(0, 255, 0);
    QTest::newRow("white and black") << "白色"
                                     << "黑色" << QColor(255, 255, 255) << QColor(0, 0, 0);
    QTest::newRow("green differs by row") << "绿色"
                                          << "绿色" << QColor(0, 128, 0) << QColor(0, 255, 0);
    QTest::newRow("orange and purple") << "橙色"
                                       << "紫色" << QColor(255, 128, 0) << QColor(144, 0, 255);
    QTest::newRow("unknown names are ignored") << "粉色"
                                               << "Red" << QColor(0, 0, 0) << QColor(0, 255, 0);
  }
  void applyLogColours() {
    QFETCH(QString, background);
    QFETCH(QString, text);
    QFETCH(QColor, base_colour);
    QFETCH(QColor, text_colour);
    WindowTestEnv env;
    foundation::WriteSetting(setting::kBackground, background.toStdString());
    foundation::WriteSetting(setting::kTextColor, text.toStdString());
    QPlainTextEdit log_box;
    // Defaults are set first and ApplyLogColours changes only what a known name selects. Unknown
    // or empty names therefore leave green on black.
    SetDefaultLogColours(log_box);
    ApplyLogColours(log_box);
    QCOMPARE(log_box.palette().color(QPalette::Base), base_colour);
    QCOMPARE(log_box.palette().color(QPalette::Text), text_colour);
  }

  // Over 高级 running modal, its real boxes take the clicks and keys: each one
  // closes at once (not by its timer) and none reaches 高级, which Escape
  // would close and Enter would switch back.
  void realBoxesOverTheModalWindow() {
    Advanced a;
    a.h.env.UseRealBoxes();
    a.Open();
    // WhileModal runs the body while 高级 is modal and returns its exit code. Each answer opens a
    // real box by clicking the schedule button on screen, then answers it by Enter, the button or
    // Escape.
    const int code = WhileModal(*a.window, [&] {
      const QString answers[] = {QStringLiteral("Enter"), QStringLiteral("确定按钮"),
                                 QStringLiteral("Escape")};
      for (const QString& how : answers) {
        OpenAndAnswer([&] { ClickOnScreen(a.ScheduleButton()); },
                      [&](QWidget* box) { AnswerBox(box, how); });
      }
      // Three clicks arm, disarm and arm again, so the caption ends as "取消挂机" with the schedule
      // armed.
      QCOMPARE(a.h.env.boxes.size(), std::size_t(3));
      QCOMPARE(a.ScheduleButton()->text(), QStringLiteral("取消挂机"));
      QVERIFY(a.h.window->ScheduleArmed());
      QVERIFY(a.window->isVisible());
    });
    // The code -1 shows that no box answer closed 高级; only the test's own ending did.
    QCOMPARE(code, -1);  // still open until the test ended it
  }
};

// QTEST_MAIN supplies main with the QApplication the windows need.
QTEST_MAIN(AdvancedWindowTest)
#include "advanced_window_test.moc"
