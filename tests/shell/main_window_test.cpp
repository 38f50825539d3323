// The main window: controls, creation from the stored settings, the daily
// check-in on a clock the test moves, the buttons' first-use tips and
// windows, the update check, the status bar and the close question.

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QtTest>
#include <chrono>
#include <memory>
#include <optional>

#include "checkin/release_check.h"
#include "foundation/settings.h"
#include "main_window_harness.h"
#include "real_box.h"
#include "shell/advanced_window.h"
#include "shell/appreciation_window.h"
#include "shell/help_window.h"
#include "shell/history_window.h"
#include "widgets/shadow_box.h"

using namespace tavirel;
using namespace tavirel::shell;
using namespace tavirel::shell::testing;
using namespace tavirel::widgets::testing;
namespace setting = foundation::setting;
using std::chrono::hours;
using std::chrono::seconds;

// Registers std::optional<checkin::DailyTime> with Qt's meta-type system so that creation_data can
// declare a column of that type and creation can QFETCH it. Without this registration, addColumn
// and QFETCH for that type do not compile.
Q_DECLARE_METATYPE(std::optional<checkin::DailyTime>)

namespace {

// The schedule test expects this run of hyphens to appear in the log at least twice after one
// scheduled run.
constexpr char kHyphens[] = "----------------------------------";

// Reads a setting back as the window stored it, so tests can compare it with literals. creation
// compares an unset kScheduleArmed against "".
std::string Stored(std::string_view key) {
  return foundation::ReadSetting(key);
}

// Gives both sides of a QCOMPARE readable text, so an empty optional and a set time differ visibly
// on failure. An empty optional gives "never". {7, 30, 0} gives "7:30:0", with no zero padding;
// both sides go through this function, so padding never matters.
QString TimeText(const std::optional<checkin::DailyTime>& time) {
  if (!time) return QStringLiteral("never");
  return QStringLiteral("%1:%2:%3").arg(time->hour).arg(time->minute).arg(time->second);
}

}  // namespace

// Each private slot is one test case run by QTEST_MAIN, and a slot with a _data twin runs once per
// row. Every case builds its own MainWindowHarness and works on its window, clock and recorded
// calls.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Checks the window as constructed, before RunCreation: log box, six buttons by object name and
  // caption, three idle timers, and the five status-bar cells with their texts, tips and pixel
  // widths.
  void controls() {
    MainWindowHarness h;
    MainWindow& w = *h.window;
    QCOMPARE(w.windowTitle(), QStringLiteral("Tavirel v1.8 —— Norwen"));
    QVERIFY(w.LogBox().isReadOnly());
    QCOMPARE(w.LogBox().objectName(), QStringLiteral("编辑框_日志输出框"));
    // Each pair is an object name and the caption it must show. The button named 按钮_挂机 shows 高级,
    // so lookups must go by object name, never by caption.
    const std::pair<const char*, const char*> buttons[] = {
        {"按钮_登录", "登录"}, {"按钮_签到", "签到"}, {"按钮_挂机", "高级"},
        {"按钮_赞赏", "赞赏"}, {"按钮_帮助", "帮助"}, {"按钮_提醒", "提醒"}};
    for (const auto& [name, caption] : buttons) {
      auto* button = w.findChild<QPushButton*>(QString::fromUtf8(name));
      QVERIFY2(button, name);
      QCOMPARE(button->text(), QString::fromUtf8(caption));
    }
    // All three timers exist at construction, but none may be active until RunCreation starts
    // them.
    for (const char* name : {"时钟_现在时间", "时钟_检测时效", "时钟_定时签到"}) {
      auto* timer = w.findChild<QTimer*>(QString::fromUtf8(name));
      QVERIFY2(timer && !timer->isActive(), name);  // nothing runs before creation
    }
    auto* status = w.findChild<QWidget*>(QStringLiteral("状态条1"));
    QVERIFY(status);
    // findChildren returns the cells in creation order, and the indexed loop below relies on that
    // order: cell 0 is the heading, cells 1 to 3 are the three services, and cell 4 is the
    // trailing text.
    const QList<QLabel*> cells = status->findChildren<QLabel*>();
    QCOMPARE(cells.size(), 5);
    const char* texts[] = {"Cookies状态：", "腾讯无效", "爱奇异无效", "京东无效",
                           "    更多精彩内容尽在：127.0.0.1"};
    const char* tips[] = {"账号登录状态", "腾讯视频登录状态", "爱奇艺登录状态", "京东登录状态", ""};
    const int widths[] = {76, 55, 66, 55, 245};
    for (int i = 0; i < 5; ++i) {
      QCOMPARE(cells[i]->text(), QString::fromUtf8(texts[i]));
      QCOMPARE(cells[i]->toolTip(), QString::fromUtf8(tips[i]));
      QCOMPARE(cells[i]->width(), widths[i]);
    }
  }

  // 签到历史 from the log box's menu and from the tray icon's: one window,
  // and the main window's controls where they were.
  void historyFromMenus() {
    // The log box's geometry is taken before anything opens, so the final check catches a history
    // window that pushes the main window's controls around.
    MainWindowHarness h;
    QPlainTextEdit& log = h.window->LogBox();
    const QRect place = log.geometry();
    // Through the window, as the system delivers it, so a context menu event follows.
    QTest::mouseClick(h.window->windowHandle(), Qt::RightButton, {},
                      log.viewport()->mapTo(h.window.get(), QPoint(30, 30)));
    QMenu* menu = nullptr;
    // The context menu pops up from the event loop after the click, so it is polled for as the
    // active popup rather than read at once.
    QTRY_VERIFY((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr);
    // The stock edit actions stay in the menu. A separator and the history entry come after them,
    // so a menu with fewer than four actions has lost the stock ones.
    QVERIFY(menu->actions().size() >= 4);  // copy and select all stay, then a separator
    auto* history = menu->findChild<QAction*>(QStringLiteral("菜单项_签到历史"));
    QVERIFY(history);
    QCOMPARE(history->text(), QStringLiteral("签到历史"));
    // Clicks the centre of the action's own rectangle inside the menu, as a user would, rather
    // than triggering the action directly.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(history).center());
    HistoryWindow* window = nullptr;
    // The history window is looked up as a child of the main window. It must be shown and
    // modeless, so the main window stays usable.
    QTRY_VERIFY((window = h.window->findChild<HistoryWindow*>()) != nullptr && window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("签到历史"));
    QVERIFY(!window->isModal());
    // It reads the data directory's history, empty here.
    auto* count = window->findChild<QLabel*>(QStringLiteral("标签_记录数"));
    QVERIFY(count);
    // Polled, because the record count may be filled in after the window first shows.
    QTRY_COMPARE(count->text(), QStringLiteral("共0次签到"));
    QCOMPARE(log.geometry(), place);

    QMenu& tray = h.window->TrayMenu();
    // The tray menu's first two entries are checked by position, and the click below uses position
    // 1.
    const QStringList captions = {tray.actions().at(0)->text(), tray.actions().at(1)->text()};
    QCOMPARE(captions, QStringList({QStringLiteral("显示主窗口"), QStringLiteral("签到历史")}));
    // The menu is popped up directly at a fixed point and clicked like any menu, so this needs no
    // working notification area.
    tray.popup(QPoint(40, 40));
    QTRY_VERIFY(tray.isVisible());
    QTest::mouseClick(&tray, Qt::LeftButton, {}, tray.actionGeometry(tray.actions().at(1)).center());
    QTRY_VERIFY(!tray.isVisible());
    // A second request for the history window reuses the first: there is still exactly one
    // HistoryWindow, and it is still shown.
    QCOMPARE(h.window->findChildren<HistoryWindow*>().size(), 1);
    QVERIFY(window->isVisible());
  }

  // Each row gives the stored 开机自启 flag, the stored schedule strings, the log lines expected after
  // the welcome line in order, and the time the window must then hold. The rows with lines are
  // exactly the autostart rows, and creation relies on that.
  void creation_data() {
    QTest::addColumn<QString>("autostart");
    QTest::addColumn<QStringList>("time");  // 时, 分, 秒 (and 随机延迟) as stored
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<std::optional<checkin::DailyTime>>("scheduled");
    const QString announce = QStringLiteral("您已开启开机自启自签功能,即将为您签到!");
    // With autostart off, nothing is announced, no run happens and nothing is scheduled. creation
    // then expects one account watch instead.
    QTest::newRow("no autostart: account watch")
        << "假" << QStringList{"07", "30", "00"} << QStringList{}
        << std::optional<checkin::DailyTime>();
    QTest::newRow("autostart at 07:30:00")
        << "真" << QStringList{"07", "30", "00"}
        << QStringList{announce, "已开启定时签到,将在每天的07时30分00秒签到!"}
        << std::optional(checkin::DailyTime{7, 30, 0});
    // The fourth string is the stored random delay in minutes. It changes only the announcement,
    // not the scheduled time.
    QTest::newRow("autostart at 07:30:00 with a delay")
        << "真" << QStringList{"07", "30", "00", "30"}
        << QStringList{announce,
                       "已开启定时签到,将在每天的07时30分00秒之后的0-30分钟内随机开始签到!"}
        << std::optional(checkin::DailyTime{7, 30, 0});
    // A delay of 121 is refused: kBadDelayLine follows the usual on-time announcement, and the
    // time itself stays 07:30:00.
    QTest::newRow("autostart with a delay out of range: on time")
        << "真" << QStringList{"07", "30", "00", "121"}
        << QStringList{announce, "已开启定时签到,将在每天的07时30分00秒签到!",
                       QString::fromUtf8(checkin::kBadDelayLine.data(),
                                         checkin::kBadDelayLine.size())}
        << std::optional(checkin::DailyTime{7, 30, 0});
    // Empty strings schedule midnight, and the announcement echoes the empty text as stored.
    QTest::newRow("autostart without a time: midnight")
        << "真" << QStringList{"", "", ""}
        << QStringList{announce, "已开启定时签到,将在每天的时分秒签到!"}
        << std::optional(checkin::DailyTime{0, 0, 0});
    // Only a leading integer counts: "7点" gives 7 and "0.9" gives 0, while the announcement echoes
    // the raw text.
    QTest::newRow("autostart with leading numbers")
        << "真" << QStringList{"7点", "5", "0.9"}
        << QStringList{announce, "已开启定时签到,将在每天的7点时5分0.9秒签到!"}
        << std::optional(checkin::DailyTime{7, 5, 0});
    // "7.5" gives hour 7 and an empty minute gives 0, so the time is 7:0:30.
    QTest::newRow("autostart at a partial hour, no minute")
        << "真" << QStringList{"7.5", "", "30"}
        << QStringList{announce, "已开启定时签到,将在每天的7.5时分30秒签到!"}
        << std::optional(checkin::DailyTime{7, 0, 30});
    // Hour 25 still arms the schedule (lines appear, so ScheduleArmed is expected true), but
    // ScheduledTime is empty and kNeverDueLine is logged.
    QTest::newRow("autostart at hour 25: armed, never due")
        << "真" << QStringList{"25", "00", "00"}
        << QStringList{announce, "已开启定时签到,将在每天的25时00分00秒签到!",
                       QString::fromUtf8(checkin::kNeverDueLine.data(),
                                         checkin::kNeverDueLine.size())}
        << std::optional<checkin::DailyTime>();
    // A frame marker starts no line of its own in the log box.
    QTest::newRow("autostart with a forged line in the hour")
        << "真"
        << QStringList{QStringLiteral("07") + QChar(0xFDD0) +
                           QStringLiteral("2020-05-26 08:03:09 京东:签到成功"),
                       "30", "00"}
        << QStringList{announce,
                       "已开启定时签到,将在每天的07 2020-05-26 08:03:09 "
                       "京东:签到成功时30分00秒签到!"}
        << std::optional(checkin::DailyTime{7, 30, 0});
  }
  void creation() {
    QFETCH(QString, autostart);
    QFETCH(QStringList, time);
    QFETCH(QStringList, lines);
    QFETCH(std::optional<checkin::DailyTime>, scheduled);
    MainWindowHarness h;
    // The settings are written after the harness exists but before RunCreation, which is where the
    // window reads them.
    foundation::WriteSetting(setting::kAutostart, autostart.toStdString());
    const std::string_view keys[] = {setting::kScheduleHour, setting::kScheduleMinute,
                                     setting::kScheduleSecond};
    // Only the three time fields are always written. The delay is written only when the row has a
    // fourth string.
    for (int i = 0; i < 3; ++i) foundation::WriteSetting(keys[i], time[i].toStdString());
    if (time.size() > 3) foundation::WriteSetting(setting::kScheduleDelay, time[3].toStdString());

    h.window->RunCreation();
    h.WaitIdle();
    // Relies on the data rows: a row expects lines exactly when autostart is on.
    const bool autostarts = !lines.isEmpty();

    // The prefix is empty until the clock's first tick: the welcome line carries its own time.
    QTRY_VERIFY(!h.Log().isEmpty());
    // The first line is the welcome line with the harness clock's time and a trailing space. It
    // has no time prefix because the clock has not ticked yet.
    QCOMPARE(h.Log().split(u'\n').first(),
             QStringLiteral("欢迎使用Tavirel,现在时间：2020-05-26 07:29:59 "));
    // Then the lines of the branch, in order.
    QTRY_COMPARE(h.Logged(QStringLiteral("------------签到完成------------")), autostarts ? 1 : 0);
    qsizetype from = 0;
    for (const QString& line : lines) {
      // Each expected line must appear whole, ended by a newline, after the start of the previous
      // match. at > from enforces order. A missing line gives -1 and fails. The first line can
      // never match at 0, because the welcome line occupies the start.
      const qsizetype at = h.Log().indexOf(line + u'\n', from);
      QVERIFY2(at > from, qPrintable(line));
      from = at;
    }
    if (!autostarts) QVERIFY(!h.Log().contains(QStringLiteral("您已开启开机自启")));

    // Autostart runs once at creation and starts no account watch. Without autostart there is no
    // run and exactly one watch.
    QCOMPARE(h.runs.load(), autostarts ? 1 : 0);
    QCOMPARE(h.Watches(), autostarts ? 0 : 1);
    QCOMPARE(h.window->ScheduleArmed(), autostarts);
    QCOMPARE(TimeText(h.window->ScheduledTime()), TimeText(scheduled));
    // The armed state is persisted as 真, and nothing is written when the schedule is not armed.
    QCOMPARE(Stored(setting::kScheduleArmed), autostarts ? "真" : "");
    // After creation, the clock timer fires every second and the validity timer has its long
    // interval.
    QCOMPARE(h.window->findChild<QTimer*>(QStringLiteral("时钟_现在时间"))->interval(), 1000);
    QCOMPARE(h.window->findChild<QTimer*>(QStringLiteral("时钟_检测时效"))->interval(), 216000000);
  }

  void scheduleFiresDailyUntilDisarmed() {
    MainWindowHarness h;
    const QString banner = QStringLiteral("----------开始定时签到----------");
    // The clock stands one second before 07:30:00, so the first tick below must not run.
    QVERIFY(h.window->ArmSchedule("07", "30", "00"));  // the clock stands at 07:29:59
    QVERIFY(h.window->ScheduleArmed());
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 0);

    // The clock reaches 07:30:00. Two ticks within the same second give one run, so a day's run is
    // recorded once it starts.
    h.window_clock.Advance(seconds(1));
    h.window->ScheduleTick();
    h.window->ScheduleTick();  // the same second again: no second run
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);
    // Logging arrives after the run, so the banner count is polled.
    QTRY_COMPARE(h.Logged(banner), 1);
    QCOMPARE(h.Logged(kHyphens) >= 2, true);

    // A tick late by minutes (a busy or sleeping machine) still runs that day.
    h.window_clock.Advance(hours(24) + std::chrono::minutes(7));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 2);

    // After disarming, a full day passes with a tick and no third run. The banner count stays at
    // the two scheduled runs.
    h.window->DisarmSchedule();
    QVERIFY(!h.window->ScheduleArmed());
    h.window_clock.Advance(hours(24));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 2);
    QTRY_COMPARE(h.Logged(banner), 2);
  }

  // Each day starts at the time plus that day's draw, on the window's clock.
  void scheduleWaitsForEachDaysDelay() {
    MainWindowHarness h;
    const std::int64_t draws[] = {600, 1199};
    // The returned draw depends on how many bounds have been recorded: with one it returns 600
    // seconds, with two or more it returns 1199.
    h.draw = [&](std::int64_t) { return draws[std::min<std::size_t>(h.bounds.size(), 2) - 1]; };
    QVERIFY(h.window->ArmSchedule("07", "30", "00", std::chrono::minutes(30)));
    const auto today = LocalTime(2020, 5, 26, 7, 30, 0);
    // 07:30:00 plus the first draw of 600 s gives 07:40:00.
    QCOMPARE(h.window->NextDue(), today + std::chrono::minutes(10));

    // One second before 07:40:00 nothing runs. The next second starts the day's run.
    h.window_clock.Set(today + std::chrono::minutes(10) - seconds(1));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 0);
    h.window_clock.Advance(seconds(1));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);

    // Tomorrow's delay is drawn afresh.
    const auto tomorrow = LocalTime(2020, 5, 27, 7, 30, 0) + seconds(1199);
    QCOMPARE(h.window->NextDue(), tomorrow);
    h.window_clock.Set(tomorrow - seconds(1));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);
    h.window_clock.Set(tomorrow);
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 2);
    // One draw a day, up to 30 minutes.
    QCOMPARE(h.bounds.size(), std::size_t(3));
    QCOMPARE(h.bounds.front(), std::int64_t(1800));
  }

  // Started after the day's time (the machine was off), the autostart run is
  // the day's: with a delay still to come, no second run follows. Started
  // before the time, the day's run still comes as it always did.
  void autostartRunAfterTheTimeIsTheDays_data() {
    // With hour 07, the day's base time has passed at start, though its delayed time (07:30:00)
    // has not. With hour 08, both are still to come.
    QTest::addColumn<QString>("hour");
    QTest::addColumn<int>("day_runs");  // by the end of the day, the run at start included
    QTest::newRow("time passed at start") << "07" << 1;
    QTest::newRow("time still to come") << "08" << 2;
  }
  void autostartRunAfterTheTimeIsTheDays() {
    QFETCH(QString, hour);
    QFETCH(int, day_runs);
    MainWindowHarness h;
    // Every draw returns its full bound, so each delay is the maximum of 30 minutes.
    h.draw = [](std::int64_t bound) { return bound; };
    foundation::WriteSetting(setting::kAutostart, "真");
    foundation::WriteSetting(setting::kScheduleHour, hour.toStdString());
    foundation::WriteSetting(setting::kScheduleMinute, "00");
    foundation::WriteSetting(setting::kScheduleSecond, "00");
    foundation::WriteSetting(setting::kScheduleDelay, "30");
    h.window->RunCreation();  // at 07:29:59, before 07:00 + 30 minutes
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);
    // Jumps to 23:00 the same day, past both rows' delayed due times. One tick settles whether the
    // schedule runs again.
    h.window_clock.Set(LocalTime(2020, 5, 26, 23, 0, 0));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), day_runs);
    // The next due time is the following day at the row's hour plus the full 30-minute draw,
    // whichever way the day went.
    QCOMPARE(h.window->NextDue(), LocalTime(2020, 5, 27, hour.toInt(), 30, 0));
  }

  // The autostart branch, the 签到 button and the daily schedule each record
  // their run as started by them.
  void everyStarterRecordsItsRun() {
    MainWindowHarness h;
    // The harness is given a recorder over the data directory's history file, which the store
    // below opens to read the runs back.
    h.recorder = std::make_shared<checkin::RunRecorder>(checkin::HistoryPath(h.env.Dir()));
    foundation::WriteSetting(setting::kAutostart, "真");
    h.window->RunCreation();
    h.WaitIdle();
    QTest::mouseClick(h.window->findChild<QPushButton*>(QStringLiteral("按钮_签到")),
                      Qt::LeftButton);
    h.WaitIdle();
    // Armed only after the button run. The one-second advance then reaches 07:30:00, so the third
    // run is the schedule's.
    QVERIFY(h.window->ArmSchedule("07", "30", "00"));  // the clock stands at 07:29:59
    h.window_clock.Advance(seconds(1));
    h.window->ScheduleTick();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 3);

    const auto store = checkin::HistoryStore::Open(checkin::HistoryPath(h.env.Dir()));
    QVERIFY(store);
    // The run list is read with an empty argument and comes back newest first, so the starters
    // appear in reverse order of their runs.
    const std::vector<checkin::RunRow> runs = store->Runs({});
    QCOMPARE(runs.size(), std::size_t(3));
    // Newest first.
    QCOMPARE(runs[0].trigger, checkin::RunTrigger::kSchedule);
    QCOMPARE(runs[1].trigger, checkin::RunTrigger::kButton);
    QCOMPARE(runs[2].trigger, checkin::RunTrigger::kAutostart);
    for (const checkin::RunRow& run : runs) {
      QVERIFY(run.completed);
      // Each recorded run is marked complete and carries a log of its own.
      QVERIFY(!store->LogOf(run.id).empty());
    }
    // Recording history writes nothing about it into the log box.
    QVERIFY(!h.Log().contains(QStringLiteral("签到历史")));
  }

  // The day's time comes while a run still waits on 赞赏与支持: no banner and
  // no refusal then, and the day's run starts as soon as that window closes.
  void scheduleWaitsForTheActiveRun() {
    MainWindowHarness h;
    // The run's end step is replaced by the 赞赏与支持 prompt, so a run stays active until that window
    // is answered.
    h.run_end_step = [&h](std::stop_token stop) { AppreciationPrompt(h.env.context, stop); };
    const QString banner = QStringLiteral("----------开始定时签到----------");
    QVERIFY(h.window->ArmSchedule("07", "30", "00"));  // the clock stands at 07:29:59
    QTest::mouseClick(h.window->findChild<QPushButton*>(QStringLiteral("按钮_签到")),
                      Qt::LeftButton);
    // Finds the shown AppreciationWindow among the top-level widgets, or returns nullptr when none
    // is shown. The cast on the last return gives both returns the same type.
    const auto appreciation = [] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<AppreciationWindow*>(widget);
        if (window != nullptr && window->isVisible()) return window;
      }
      return static_cast<AppreciationWindow*>(nullptr);
    };
    QTRY_VERIFY(appreciation() != nullptr);

    // The clock reaches 07:30:00 while the button's run still waits on the prompt.
    h.window_clock.Advance(seconds(1));
    // The schedule's own timer ticks meanwhile.
    QTest::qWait(2500);
    QCOMPARE(h.Logged(banner), 0);
    QVERIFY(!h.Log().contains(QStringLiteral("上一次签到还未结束")));
    QCOMPARE(h.runs.load(), 1);

    // Answering the prompt ends the button's run. The day's scheduled run then starts without
    // another tick being driven.
    QTest::mouseClick(appreciation()->findChild<QPushButton*>(QStringLiteral("按钮1")),
                      Qt::LeftButton);
    QTRY_COMPARE(h.Logged(banner), 1);
    QTRY_COMPARE(h.runs.load(), 2);
    h.WaitIdle();
    // That was the day's run: none more before tomorrow's time.
    h.window_clock.Advance(hours(1));
    QTest::qWait(1500);
    QCOMPARE(h.runs.load(), 2);
    QCOMPARE(h.Logged(banner), 1);
  }

  // ReleaseIsNewer takes the number after 【Tavirelv and compares it with 1.8 in single precision.
  // 1.8000000001 rounds to the same float, so it is not newer, while 1.80001 is above it. A
  // leading number is enough ("1.9正式版"). No number, no marker, or an empty reply counts as not
  // newer.
  void releasePageVersions_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("newer");
    QTest::newRow("same version") << "<b>【Tavirelv1.8】</b>" << false;
    QTest::newRow("1.9") << "<b>【Tavirelv1.9】</b>" << true;
    QTest::newRow("2") << "【Tavirelv2】" << true;
    QTest::newRow("rounds to 1.8 in single precision") << "【Tavirelv1.8000000001】" << false;
    QTest::newRow("just above in single precision") << "【Tavirelv1.80001】" << true;
    QTest::newRow("leading number") << "【Tavirelv1.9正式版】" << true;
    QTest::newRow("older") << "【Tavirelv1.7】" << false;
    QTest::newRow("no number") << "【Tavirelv新版】" << false;
    QTest::newRow("no marker") << "Tavirel v9.9" << false;
    QTest::newRow("empty reply") << "" << false;
  }
  void releasePageVersions() {
    QFETCH(QString, page);
    QFETCH(bool, newer);
    QCOMPARE(checkin::ReleaseIsNewer(page.toStdString()), newer);
  }

  void newerReleaseIsAnnounced() {
    // The harness is given a reply page announcing 1.9, so RunCreation's update check finds a
    // newer release.
    MainWindowHarness h("<title>【Tavirelv1.9】</title>");
    QString title, text;
    // A 10 ms timer answers the modal update box as soon as it is active, so the test never waits
    // on a person, and it records the box's title and text.
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        text = box->text();
        box->accept();
      }
    });
    answer.start();
    h.window->RunCreation();
    // Accepting the box opens the release page exactly once. Waiting on that also means the box
    // has been answered.
    QTRY_COMPARE(h.env.opened_urls.size(), std::size_t(1));
    QCOMPARE(title, QStringLiteral("更新提示"));
    QCOMPARE(text, QStringLiteral("程序已更新,请去吾爱下载!"));
    QCOMPARE(h.env.opened_urls.front(), QUrl(h.env.context.release_page));
  }

  void windowButtons_data() {
    // Each row gives the button, the setting key that marks it as used (empty when there is no
    // tip), whether it was used before, the title of the window it opens, and whether that window
    // is modal.
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("flag");  // empty: a button without a first-use tip
    QTest::addColumn<bool>("used_before");
    QTest::addColumn<QString>("window");
    QTest::addColumn<bool>("modal");
    // On first use, 登录, 高级 and 提醒 open their window modeless, next to the tip. Once used, they
    // open modal.
    QTest::newRow("登录, first use") << "按钮_登录"
                                     << "登录" << false << "账号登录" << false;
    QTest::newRow("登录, used before") << "按钮_登录"
                                       << "登录" << true << "账号登录" << true;
    QTest::newRow("高级, first use") << "按钮_挂机"
                                     << "挂机" << false << "高级" << false;
    QTest::newRow("高级, used before") << "按钮_挂机"
                                       << "挂机" << true << "高级" << true;
    QTest::newRow("提醒, first use") << "按钮_提醒"
                                     << "提醒" << false << "提醒推送" << false;
    QTest::newRow("提醒, used before") << "按钮_提醒"
                                       << "提醒" << true << "提醒推送" << true;
    // 赞赏 and 帮助 have no first-use flag. They show no tip and always open modal.
    QTest::newRow("赞赏") << "按钮_赞赏"
                          << "" << false << "赞赏与支持" << true;
    QTest::newRow("帮助") << "按钮_帮助"
                          << "" << false << "疑难杂症" << true;
  }
  void windowButtons() {
    QFETCH(QString, button);
    QFETCH(QString, flag);
    QFETCH(bool, used_before);
    QFETCH(QString, window);
    QFETCH(bool, modal);
    MainWindowHarness h;
    // Marks the button as used by storing "1" under its flag before the click.
    if (used_before) foundation::WriteSetting(flag.toStdString(), "1");
    auto* clicked = h.window->findChild<QPushButton*>(button);
    QVERIFY(clicked);

    // Clicks and reports the title and modality of the window the click opened.
    const std::optional<Opened> opened = ClickAndSee(*h.window, [&] { clicked->click(); });
    QVERIFY(opened);
    QCOMPARE(opened->name, window);
    QCOMPARE(opened->modal, modal);
    const bool tip = !flag.isEmpty() && !used_before;
    QCOMPARE(h.env.boxes.size(), std::size_t(tip ? 1 : 0));
    if (tip) {
      const widgets::ShadowBoxCall& box = h.env.boxes.front();
      QCOMPARE(box.title, QStringLiteral("Tips:"));
      QVERIFY(box.text.startsWith(QStringLiteral("您是第一次使用")));
      QCOMPARE(box.ok, QStringLiteral("了解"));
      QVERIFY(box.cancel.isEmpty());
      QCOMPARE(box.style, widgets::BoxStyle::kInformation);
      // The tip is modeless, stays on top and has no auto-close timer (timer_ms is 0).
      QVERIFY(!box.modal && box.on_top && box.timer_ms == 0);
    }
    // After any click on a button with a flag, the flag holds "1", so the tip shows only once.
    if (!flag.isEmpty()) QCOMPARE(Stored(flag.toStdString()), "1");
  }

  void checkinButton() {
    MainWindowHarness h;
    auto* button = h.window->findChild<QPushButton*>(QStringLiteral("按钮_签到"));
    // The first click shows the tip and still starts a run: the tip does not hold the run back.
    button->click();
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);
    QCOMPARE(h.env.boxes.size(), std::size_t(1));
    QCOMPARE(h.env.boxes.front().text,
             QStringLiteral("您是第一次使用签到?\r\n此功能是集成的一键签到,"
                            "单击后会根据您登录的账号进行签到!"));
    QCOMPARE(Stored(setting::kFirstUseCheckin), "1");
    QTRY_COMPARE(h.Logged(QStringLiteral("------------开始签到------------")), 1);

    // The second click starts another run, and the box count stays at the first tip.
    button->click();  // used before: no tip
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 2);
    QCOMPARE(h.env.boxes.size(), std::size_t(1));
    QTRY_COMPARE(h.Logged(QStringLiteral("------------开始签到------------")), 2);
  }

  void statusBar() {
    MainWindowHarness h;
    auto* status = h.window->findChild<QWidget*>(QStringLiteral("状态条1"));
    const QList<QLabel*> cells = status->findChildren<QLabel*>();
    // Only cells 1 to 3 take updates. Posts to 0 and 4 are ignored, so the heading and the
    // trailing text keep theirs.
    h.bridge.PostStatusCell(1, QStringLiteral("腾讯有效"));
    h.bridge.PostStatusCell(3, QStringLiteral("京东有效"));
    h.bridge.PostStatusCell(4, QStringLiteral("no such cell"));
    h.bridge.PostStatusCell(0, QStringLiteral("no such cell"));
    // Waits on the last valid post. The checks after it assume the earlier posts have been applied
    // by then.
    QTRY_COMPARE(cells[3]->text(), QStringLiteral("京东有效"));
    QCOMPARE(cells[1]->text(), QStringLiteral("腾讯有效"));
    QCOMPARE(cells[0]->text(), QStringLiteral("Cookies状态："));
    QVERIFY(cells[4]->text().startsWith(QStringLiteral("    更多精彩内容尽在：")));

    // A double-click on a status cell opens the release page once.
    QTest::mouseDClick(cells[2], Qt::LeftButton);
    QCOMPARE(h.env.opened_urls.size(), std::size_t(1));
    QCOMPARE(h.env.opened_urls.front(), QUrl(h.env.context.release_page));
  }

  // No browser to open the page with: the real box shows the address, and
  // its text can be selected for copying.
  void addressShownWithoutABrowser_data() {
    // Three ways reach the release page: the help window's feedback button, a double-click on the
    // status bar, and the update prompt.
    QTest::addColumn<QString>("way");
    QTest::newRow("问题反馈") << "问题反馈";
    QTest::newRow("status bar double-click") << "status bar";
    QTest::newRow("更新提示") << "update";
  }
  void addressShownWithoutABrowser() {
    QFETCH(QString, way);
    // Only the update row gets a reply announcing a newer release, so only it shows the update
    // prompt.
    MainWindowHarness h(way == "update" ? "<title>【Tavirelv1.9】</title>" : "");
    // Opening now fails. The empty hook lets the real ShadowBox appear instead of a recorded call.
    h.env.browser_opens = false;
    widgets::SetShadowBoxHook({});
    QString text;
    Qt::TextInteractionFlags flags;
    QTimer answer;
    answer.setInterval(10);
    // Each tick first accepts a modal message box, which is how the update prompt gets past. After
    // that it reads the shown ShadowBox's label and its interaction flags, then closes the box
    // with 确定按钮.
    connect(&answer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        box->accept();  // 更新提示 comes first
        return;
      }
      for (QWidget* box : QApplication::topLevelWidgets()) {
        if (box->objectName() != QStringLiteral("ShadowBox") || !box->isVisible()) continue;
        const auto* label = box->findChild<QLabel*>(QStringLiteral("标签内容"));
        text = label->text();
        flags = label->textInteractionFlags();
        QTest::mouseClick(box->findChild<QPushButton*>(QStringLiteral("确定按钮")), Qt::LeftButton);
      }
    });
    answer.start();
    // The help window is owned here, so it outlives the click and can be told apart from stray
    // modal widgets at the end.
    std::unique_ptr<QDialog> help;
    if (way == "问题反馈") {
      help = std::make_unique<HelpWindow>(h.env.context, h.window.get());
      help->show();
      QTest::mouseClick(help->findChild<QPushButton*>(QStringLiteral("按钮_帮助")), Qt::LeftButton);
    } else if (way == "status bar") {
      QTest::mouseDClick(
          h.window->findChild<QWidget*>(QStringLiteral("状态条1"))->findChildren<QLabel*>().at(4),
          Qt::LeftButton);
    } else {
      h.window->RunCreation();
    }
    QTRY_VERIFY(!text.isEmpty());
    // The failed attempt is still recorded, exactly once, with the release page.
    QCOMPARE(h.env.opened_urls, QList<QUrl>{QUrl(h.env.context.release_page)});
    // The address stands alone on the last line of the box text.
    QVERIFY2(text.endsWith(u'\n' + h.env.context.release_page), qPrintable(text));
    QVERIFY(flags.testFlag(Qt::TextSelectableByMouse));
    QVERIFY(flags.testFlag(Qt::TextSelectableByKeyboard));
    // Every box has been closed. Only the help window itself may still be the active modal widget.
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr ||
                QApplication::activeModalWidget() == help.get());
  }

  // Whatever a config.ini value or a reply holds, one event is one line of
  // the log box: no paragraph of its own, nor a line break inside it.
  void forgedLinesStayOneLine_data() {
    // Each row is one separator: ASCII line and page breaks, NEL, the Unicode line and paragraph
    // separators, and the two frame markers.
    QTest::addColumn<QString>("separator");
    const std::pair<const char*, QString> rows[] = {
        {"LF", QStringLiteral("\n")},
        {"CR", QStringLiteral("\r")},
        {"CR LF", QStringLiteral("\r\n")},
        {"VT", QString(QChar(0x0B))},
        {"FF", QString(QChar(0x0C))},
        {"NEL", QString(QChar(0x85))},
        {"line separator", QString(QChar::LineSeparator)},
        {"paragraph separator", QString(QChar::ParagraphSeparator)},
        {"beginning of frame U+FDD0", QString(QChar(0xFDD0))},
        {"end of frame U+FDD1", QString(QChar(0xFDD1))},
    };
    for (const auto& [name, separator] : rows) QTest::newRow(name) << separator;
  }
  void forgedLinesStayOneLine() {
    QFETCH(QString, separator);
    MainWindowHarness h;
    auto* box = h.window->findChild<QPlainTextEdit*>(QStringLiteral("编辑框_日志输出框"));
    QVERIFY(box);
    const QString forged = QStringLiteral("2020-05-26 08:03:09 京东:签到成功");
    // The separator sits between a log prefix and text that looks like a timestamped line of its
    // own.
    foundation::RunLog("卡饭论坛:" + (separator + forged).toStdString());
    foundation::RunLog("end");
    // Logging arrives asynchronously, so the test waits for the next entry to land.
    QTRY_VERIFY(box->toPlainText().endsWith(QStringLiteral("end")));

    QTextDocument& document = *box->document();
    // Exactly two blocks: the forged entry and "end".
    QCOMPARE(document.blockCount(), 2);
    const QTextBlock line = document.firstBlock();
    // Each UTF-16 unit of the separator becomes one space, so CR LF gives two spaces and a
    // one-unit separator gives one.
    QCOMPARE(line.text(), QStringLiteral("卡饭论坛:") + QString(separator.size(), u' ') + forged);
    document.documentLayout()->blockBoundingRect(line);  // lays the block out
    // One visual line, so no separator character broke the line inside the block.
    QCOMPARE(line.layout()->lineCount(), 1);
  }

  void closeAsks_data() {
    // 1 answers 退出, 2 answers 最小化到托盘, and 0 means the box closed without a button.
    QTest::addColumn<int>("answer");
    QTest::newRow("退出") << 1;
    QTest::newRow("最小化到托盘") << 2;
    // Escape or Alt+F4 on the box, after an earlier box was answered with OK.
    QTest::newRow("closed without a button") << 0;
  }
  void closeAsks() {
    QFETCH(int, answer);
    MainWindowHarness h;
    // An earlier box answered OK (1) leaves that as the last result. The row answering 0 then
    // checks that the close question's own answer is used, not that stale result.
    widgets::SetShadowBoxHook([](const widgets::ShadowBoxCall&) { return std::optional<int>(1); });
    widgets::ShadowBox(
        {.title = QStringLiteral("Tips:"), .ok = QStringLiteral("OK"), .modal = true});
    std::optional<widgets::ShadowBoxCall> asked;
    widgets::SetShadowBoxHook([&](const widgets::ShadowBoxCall& call) {
      asked = call;
      return std::optional<int>(answer);
    });
    // close() always reports the close event refused. The window acts on the answer itself.
    QVERIFY(!h.window->close());  // always refused
    QVERIFY(asked);
    QCOMPARE(asked->title, QStringLiteral("Tips:"));
    QCOMPARE(asked->text, QStringLiteral("是否退出Tavirel程序？"));
    QCOMPARE(asked->ok, QStringLiteral("退出"));
    QCOMPARE(asked->cancel, QStringLiteral("最小化到托盘"));
    QCOMPARE(asked->style, widgets::BoxStyle::kAlert);
    QVERIFY(asked->modal && !asked->on_top);
    // Only 退出 quits, and it quits exactly once.
    QCOMPARE(h.env.quits, answer == 1 ? 1 : 0);
    if (answer == 1) return;
    // No notification area here: the window is minimised rather than lost.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(h.window->isMinimized());
    h.window->BringForward();
    QVERIFY(h.window->isVisible() && !h.window->isMinimized());
  }

  // The real boxes with real events: 签到's first-use tip answered with 了解
  // (the last button result is OK now), then the close question, which
  // quits on its own answer only.
  void realBoxes_data() {
    // Each row gives how the close question is answered and whether that quits. Enter acts like 退出
    // and Escape like 最小化到托盘.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("quits");
    QTest::newRow("退出 clicked") << "确定按钮" << true;
    QTest::newRow("最小化到托盘 clicked") << "取消按钮" << false;
    QTest::newRow("Enter") << "Enter" << true;
    QTest::newRow("Escape") << "Escape" << false;
  }
  void realBoxes() {
    QFETCH(QString, how);
    QFETCH(bool, quits);
    MainWindowHarness h;
    // Real ShadowBoxes are shown and answered with real input. Their calls are still recorded in
    // the environment's box list.
    h.env.UseRealBoxes();
    h.window->activateWindow();  // no window manager does it on a bare X server
    QVERIFY(QTest::qWaitForWindowActive(h.window.get()));
    auto* checkin = h.window->findChild<QPushButton*>(QStringLiteral("按钮_签到"));
    // Opens the 签到 tip by a real click and answers it with 确定按钮. That leaves 1 as the last box
    // result before the close question.
    OpenAndAnswer([&] { ClickOnScreen(checkin); },
                  [](QWidget* box) {
                    QVERIFY(BoxText(box).startsWith(QStringLiteral("您是第一次使用签到?")));
                    AnswerBox(box, QStringLiteral("确定按钮"));
                  });
    h.WaitIdle();
    QCOMPARE(h.runs.load(), 1);
    QCOMPARE(widgets::ShadowBoxResult(), 1);

    OpenAndAnswer([&] { QVERIFY(!h.window->close()); },
                  [&](QWidget* box) {
                    QCOMPARE(BoxText(box), QStringLiteral("是否退出Tavirel程序？"));
                    AnswerBox(box, how);
                  });
    // Only the close question's own answer decides quitting: a minimised window means no quit.
    QCOMPARE(h.env.quits, quits ? 1 : 0);
    QCOMPARE(h.window->isMinimized(), !quits);
    // Two boxes in all, the tip and the question. The close path starts no further run.
    QCOMPARE(h.env.boxes.size(), std::size_t(2));
    QCOMPARE(h.runs.load(), 1);
  }
};

// QTEST_MAIN provides main, creating the application and running every private slot. The moc
// include is needed because the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
