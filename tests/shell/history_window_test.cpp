/*
 * Checks the history window against one sample history of 400 daily runs, written once in
 * initTestCase. Every test function opens its own window with a FakeClock fixed at noon on
 * 2026-12-14, the same "now" the sample was written for, so day offsets map to the same local
 * dates in both. Open waits until both the overview and the run list have loaded. The checks cover
 * the heat-map pixel colours, the statistics table against the store's own Stats, the reward
 * chart, run filters and run details picked with the mouse, an empty or unusable database, and the
 * refresh button. The helpers drive combo boxes, tabs and tables the way a user would.
 */
#include "shell/history_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "checkin/history.h"
#include "fake_clock.h"
#include "history_sample.h"
#include "shell/history_calendar.h"
#include "window_test_env.h"

using namespace tavirel;
using namespace tavirel::shell;
using namespace tavirel::testing;
using checkin::OutcomeClass;

namespace {

// Four hundred days reach past the twelve months the heat map shows, so both day 365 and day 366
// can be checked. Because kSampleOffDay (200) has no run, the window lists 399 runs.
constexpr int kSampleDays = 400;

// A tm_isdst of -1 lets mktime decide whether daylight saving applies on that date.
checkin::HistoryTime Noon(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// A missing control is logged by its object name and comes back as null, so the caller's QVERIFY
// fails with the name in the log.
template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromUtf8(name));
  if (child == nullptr) qWarning("no control %s", name);
  return child;
}

// The user's way to a choice: a click opens the list, a click on the entry picks it.
void Choose(QComboBox& combo, const QString& text) {
  // A failed check here returns only from this helper. The calling test function keeps running and
  // may fail again further on.
  const int index = combo.findText(text);
  QVERIFY2(index >= 0, qPrintable(text));
  QTest::mouseClick(&combo, Qt::LeftButton);
  QAbstractItemView* list = combo.view();
  QTRY_VERIFY(list->isVisible());
  // The list ignores a release within a double-click time of its opening,
  // and takes the entry the mouse is over.
  QTest::qWait(QApplication::doubleClickInterval() + 50);
  // visualRect is in the list viewport's coordinates, which is why both the move and the click
  // target viewport().
  const QRect item = list->visualRect(combo.model()->index(index, 0));
  QTest::mouseMove(list->viewport(), item.center());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
  // The popup closing and currentText matching together show that the click picked the entry.
  QTRY_VERIFY(!list->isVisible());
  QCOMPARE(combo.currentText(), text);
}

// Clicks the centre of the first tab whose caption matches, then checks that it became current. If
// no caption matches, the test fails.
void ClickTab(QTabWidget& tabs, const QString& caption) {
  for (int i = 0; i < tabs.count(); ++i) {
    if (tabs.tabText(i) != caption) continue;
    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, {}, tabs.tabBar()->tabRect(i).center());
    QCOMPARE(tabs.currentIndex(), i);
    return;
  }
  QFAIL(qPrintable(QStringLiteral("no tab ") + caption));
}

// Returns the first row whose cell in `column` has exactly `text`, or -1. Empty cells are skipped.
int RowOf(const QTableWidget& table, int column, const QString& text) {
  for (int row = 0; row < table.rowCount(); ++row) {
    if (table.item(row, column) && table.item(row, column)->text() == text) return row;
  }
  return -1;
}

QString CellText(const QTableWidget& table, int row, int column) {
  const QTableWidgetItem* item = table.item(row, column);
  return item ? item->text() : QStringLiteral("<none>");
}

// The local date of `now`, moved back by whole days. For example, now_ with 10 gives "2026-12-04".
QString DayOf(checkin::HistoryTime now, int days_ago) {
  return QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(now))
      .date()
      .addDays(-days_ago)
      .toString(QStringLiteral("yyyy-MM-dd"));
}

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT

 private:
  // One generated history for all functions (writing it takes a while).
  QTemporaryDir dir_;
  // Set in initTestCase, then only read by the test functions, except that refresh and
  // emptyAndUnusable use their own directories.
  std::filesystem::path db_;
  const checkin::HistoryTime now_ = Noon(2026, 12, 14);

  // The spies exist before show() so that signals emitted while showing are counted. If exposure
  // fails or either signal does not arrive once within 20 s, this returns null, which callers
  // catch with QVERIFY(window).
  std::unique_ptr<HistoryWindow> Open(tavirel::testing::FakeClock& clock) {
    auto window = std::make_unique<HistoryWindow>(db_, clock);
    QSignalSpy overview(window.get(), &HistoryWindow::overviewShown);
    QSignalSpy runs(window.get(), &HistoryWindow::runsShown);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
    if (!QTest::qWaitFor([&] { return overview.count() == 1 && runs.count() == 1; }, 20000)) {
      return nullptr;
    }
    return window;
  }

 private slots:
  void initTestCase() {
    db_ = checkin::HistoryPath(dir_.path().toStdString());
    // Every sample day from 399 days ago up to today is written, except day 200.
    QVERIFY(WriteSampleHistory(db_, now_, kSampleDays));
  }

  // Each service's row: its name, and days coloured by their outcome,
  // a day without a run left blank.
  void heatMap() {
    tavirel::testing::FakeClock clock(now_);
    const auto window = Open(clock);
    QVERIFY(window);
    auto* calendar = Child<HistoryCalendar>(*window, "日历_热力图");
    QVERIFY(calendar);
    // The heat map has one row per service.
    QCOMPARE(calendar->Rows(), static_cast<int>(checkin::kServiceCount));
    int wuai = -1;
    int tencent = -1;
    for (int row = 0; row < calendar->Rows(); ++row) {
      if (calendar->RowName(row) == QStringLiteral("吾爱论坛")) wuai = row;
      if (calendar->RowName(row) == QStringLiteral("腾讯视频")) tencent = row;
    }
    QVERIFY(wuai >= 0 && tencent >= 0);
    // The cells are checked by colour. The grabbed image's pixel at each cell centre must equal
    // OutcomeColour of the outcome expected that day.
    const QImage image = calendar->grab().toImage();
    // Cells are addressed by local day number, so a cell `days_ago` back is `today - days_ago`.
    const int today = checkin::LocalDay(now_);
    // Day 11 signed in shows that only the failed day is marked. Day 200 has no run and so shows
    // kNone. 腾讯视频 is cookie-expired for days 0–2 only (k < kSampleExpiredDays), so day 3 is signed
    // in.
    const struct {
      int row;
      int days_ago;
      OutcomeClass shown;
    } cells[] = {
        {wuai, 0, OutcomeClass::kSignedIn},
        {wuai, kSampleFailedDay, OutcomeClass::kFailed},
        {wuai, kSampleFailedDay + 1, OutcomeClass::kSignedIn},
        {wuai, kSampleNetworkDay, OutcomeClass::kNetworkError},
        {wuai, kSampleOffDay, OutcomeClass::kNone},
        {tencent, 0, OutcomeClass::kCookieExpired},
        {tencent, kSampleExpiredDays, OutcomeClass::kSignedIn},
        {wuai, 365, OutcomeClass::kSignedIn},
    };
    for (const auto& cell : cells) {
      const QRect rect = calendar->CellRect(cell.row, today - cell.days_ago);
      QVERIFY2(!rect.isEmpty(), qPrintable(QString::number(cell.days_ago)));
      QCOMPARE(image.pixelColor(rect.center()), OutcomeColour(cell.shown));
    }
    // Twelve months and no more.
    QVERIFY(calendar->CellRect(wuai, today - 366).isEmpty());
    QVERIFY(calendar->CellRect(wuai, today + 1).isEmpty());
  }

  // The figures per service are the store's, each in its own column, and
  // the last failure carries its text.
  void figures() {
    tavirel::testing::FakeClock clock(now_);
    const auto window = Open(clock);
    QVERIFY(window);
    auto* table = Child<QTableWidget>(*window, "列表_统计");
    QVERIFY(table);
    const auto store = checkin::HistoryStore::Open(db_);
    QVERIFY(store);
    // The expected figures come from the store directly, so the table must match the store's Stats
    // for the same "now".
    const std::vector<checkin::ServiceStats> stats = store->Stats(now_);
    QCOMPARE(table->rowCount(), static_cast<int>(stats.size()));
    for (const checkin::ServiceStats& service : stats) {
      const int row = RowOf(*table, 0, QString::fromStdString(service.name));
      QVERIFY2(row >= 0, service.name.c_str());
      // Column 3 holds the current streak and column 4 the longest, both written as a number
      // followed by "天".
      QCOMPARE(CellText(*table, row, 3), QStringLiteral("%1天").arg(service.current_streak));
      QCOMPARE(CellText(*table, row, 4), QStringLiteral("%1天").arg(service.longest_streak));
      // A rate over no days at all is a dash, not 0%.
      const auto rate = [](int ok, int runs) {
        return runs == 0 ? QStringLiteral("—") : QStringLiteral("(%1/%2)").arg(ok).arg(runs);
      };
      // Columns 1 and 2 end in "(ok/runs)" for the last 30 and 365 days respectively.
      QVERIFY(CellText(*table, row, 1).endsWith(rate(service.ok_30, service.runs_30)));
      QVERIFY(CellText(*table, row, 2).endsWith(rate(service.ok_365, service.runs_365)));
    }
    const int wuai = RowOf(*table, 0, QStringLiteral("吾爱论坛"));
    // 29 / 30 = 0.9667, shown to one decimal place.
    QVERIFY(CellText(*table, wuai, 1).startsWith(QStringLiteral("96.7%")));  // 29 of 30 days
    // Column 5 shows the last failure's date and time to the minute, two spaces, then its text.
    // The run started at 07:00:10 (10 % 50 seconds), so the seconds are dropped.
    QCOMPARE(CellText(*table, wuai, 5), DayOf(now_, kSampleFailedDay) + QStringLiteral(" 07:00  ") +
                                            QString::fromUtf8(kSampleFailure));
    QVERIFY(Child<QLabel>(*window, "标签_无记录")->isHidden());
  }

  // The reward chart draws the figures of the chosen series.
  void rewards() {
    tavirel::testing::FakeClock clock(now_);
    const auto window = Open(clock);
    QVERIFY(window);
    // The reward controls live on their own tab, which must be current before they are used.
    ClickTab(*Child<QTabWidget>(*window, "选择夹_历史"), QStringLiteral("奖励走势"));
    auto* choice = Child<QComboBox>(*window, "组合框_奖励");
    auto* view = Child<QChartView>(*window, "图表_奖励");
    QVERIFY(choice && view);
    Choose(*choice, QStringLiteral("京东 · 京豆签到"));
    QCOMPARE(view->chart()->series().size(), 1);
    auto* line = qobject_cast<QLineSeries*>(view->chart()->series().first());
    QVERIFY(line);
    QCOMPARE(line->count(), kSampleDays - 1);  // every day the machine was on
    // Points run oldest to newest. The last is today's SampleBeans(0) = 3, and the first is 399
    // days ago: 3 + (2793 % 5) = 6.
    QCOMPARE(line->at(line->count() - 1).y(), static_cast<qreal>(SampleBeans(0)));
    QCOMPARE(line->at(0).y(), static_cast<qreal>(SampleBeans(kSampleDays - 1)));

    Choose(*choice, QStringLiteral("爱奇艺 · PC版签到"));
    line = qobject_cast<QLineSeries*>(view->chart()->series().first());
    // Today's streak is 400 - 0 % 400 = 400.
    QCOMPARE(line->at(line->count() - 1).y(), 400.0);
    QVERIFY(Child<QLabel>(*window, "标签_无奖励")->isHidden());
  }

  // The filters, picked with the mouse, narrow the runs; a run's tasks and
  // log lines show when it is selected.
  void runFilters() {
    tavirel::testing::FakeClock clock(now_);
    const auto window = Open(clock);
    QVERIFY(window);
    ClickTab(*Child<QTabWidget>(*window, "选择夹_历史"), QStringLiteral("签到记录"));
    auto* service = Child<QComboBox>(*window, "组合框_服务");
    auto* outcome = Child<QComboBox>(*window, "组合框_结果");
    auto* runs = Child<QTableWidget>(*window, "列表_记录");
    auto* tasks = Child<QTableWidget>(*window, "列表_项目");
    auto* log = Child<QPlainTextEdit>(*window, "编辑框_运行日志");
    QVERIFY(service && outcome && runs && tasks && log);
    // The run list starts unfiltered, with all 399 runs.
    QCOMPARE(runs->rowCount(), kSampleDays - 1);
    QVERIFY(CellText(*runs, 0, 0).startsWith(DayOf(now_, 0)));  // newest first
    QVERIFY(CellText(*runs, 1, 0).startsWith(DayOf(now_, 1)));

    // These spies are created only now, so their counts track the reloads caused by the filter
    // choices below.
    QSignalSpy shown(window.get(), &HistoryWindow::runsShown);
    QSignalSpy run_shown(window.get(), &HistoryWindow::runShown);
    const struct {
      const char* service;
      const char* outcome;
      int rows;
      int first_days_ago;
    } filters[] = {
        {"吾爱论坛", "签到失败", 1, kSampleFailedDay},
        {"吾爱论坛", "网络错误", 1, kSampleNetworkDay},
        {"全部服务", "Cookies失效", kSampleExpiredDays + 21, 0},
        {"腾讯视频", "签到成功", kSampleDays - 1 - kSampleExpiredDays, kSampleExpiredDays},
        {"吾爱论坛", "全部结果", kSampleDays - 1, 0},
    };
    for (const auto& filter : filters) {
      const QString name =
          QString::fromUtf8(filter.service) + QLatin1Char('/') + QString::fromUtf8(filter.outcome);
      // A combo that already shows the wanted value is left alone. Only a choice that changed it
      // waits for a further runsShown.
      const int before = static_cast<int>(shown.count());
      if (service->currentText() != QString::fromUtf8(filter.service)) {
        Choose(*service, QString::fromUtf8(filter.service));
        QTRY_VERIFY(shown.count() > before);
      }
      const int between = static_cast<int>(shown.count());
      if (outcome->currentText() != QString::fromUtf8(filter.outcome)) {
        Choose(*outcome, QString::fromUtf8(filter.outcome));
        QTRY_VERIFY(shown.count() > between);
      }
      QVERIFY2(runs->rowCount() == filter.rows,
               qPrintable(name + QStringLiteral(": %1 rows").arg(runs->rowCount())));
      QVERIFY2(CellText(*runs, 0, 0).startsWith(DayOf(now_, filter.first_days_ago)),
               qPrintable(name + QStringLiteral(": ") + CellText(*runs, 0, 0)));
    }

    // 吾爱论坛's runs: a click on the failed day's run shows its one task,
    // its pushes and its log.
    const int failed_row = kSampleFailedDay;  // one run a day, newest first
    // The last filter leaves 吾爱论坛 with all results, one run per day. Row index therefore equals
    // days ago, up to the off day at 200.
    QVERIFY(CellText(*runs, failed_row, 0).startsWith(DayOf(now_, kSampleFailedDay)));
    QCOMPARE(CellText(*runs, failed_row, 4), QStringLiteral("失败1"));
    // Column 5 counts successful pushes out of all pushes. On that day Server酱 succeeded and
    // Telegram(家里) failed, giving 1/2.
    QCOMPARE(CellText(*runs, failed_row, 5), QStringLiteral("1/2"));
    QVERIFY(
        runs->item(failed_row, 5)->toolTip().contains(QStringLiteral("Telegram(家里):连接超时")));
    const int before = static_cast<int>(run_shown.count());
    // The item is scrolled into view first so that its rect lies inside the viewport for the
    // click.
    runs->scrollToItem(runs->item(failed_row, 0));
    QTest::mouseClick(runs->viewport(), Qt::LeftButton, {},
                      runs->visualItemRect(runs->item(failed_row, 0)).center());
    QTRY_VERIFY(run_shown.count() > before);
    QCOMPARE(tasks->rowCount(), 1);
    QCOMPARE(CellText(*tasks, 0, 2), QStringLiteral("签到失败"));
    QCOMPARE(CellText(*tasks, 0, 4), QString::fromUtf8(kSampleFailure));
    const QStringList lines = log->toPlainText().split(QLatin1Char('\n'));
    // The log has a start line, one line per task and an end line. 京东 and 爱奇艺 each have 5 tasks
    // instead of 1, adding 4 + 4 = 8 lines.
    QCOMPARE(lines.size(), static_cast<qsizetype>(checkin::kServiceCount + 8 + 2));
    // Day 10 started at 07:00 plus 10 % 50 = 10 seconds.
    QVERIFY(lines.first().startsWith(DayOf(now_, kSampleFailedDay) + QStringLiteral(" 07:00:10")));
    // The first 20 characters of the first line are taken as the run's log prefix, which every
    // line of that run shares.
    QVERIFY(lines.contains(lines.first().left(20) + QString::fromUtf8(kSampleFailure)));
  }

  // No history yet, or a file that cannot be used: said in the window.
  void emptyAndUnusable() {
    tavirel::testing::FakeClock clock(now_);
    QTemporaryDir dir;
    {
      // An empty directory holds no history file. The window must still finish its overview, show
      // the no-records and no-rewards labels, and leave the statistics table empty.
      HistoryWindow empty(checkin::HistoryPath(dir.path().toStdString()), clock);
      QSignalSpy overview(&empty, &HistoryWindow::overviewShown);
      empty.show();
      QTRY_COMPARE(overview.count(), 1);
      QVERIFY(!Child<QLabel>(empty, "标签_无记录")->isHidden());
      QCOMPARE(Child<QTableWidget>(empty, "列表_统计")->rowCount(), 0);
      QVERIFY(!Child<QLabel>(empty, "标签_无奖励")->isHidden());
    }
    // history.db under a path whose folder is a file.
    const std::filesystem::path file = std::filesystem::path(dir.path().toStdString()) / "plain";
    // Because "plain" is a regular file, the history path beneath it cannot be opened. Both
    // signals must still arrive once, with the failure shown in the status and count labels.
    std::ofstream(file) << "x";
    HistoryWindow unusable(checkin::HistoryPath(file), clock);
    QSignalSpy overview(&unusable, &HistoryWindow::overviewShown);
    QSignalSpy runs(&unusable, &HistoryWindow::runsShown);
    unusable.show();
    QTRY_VERIFY(overview.count() == 1 && runs.count() == 1);
    QVERIFY(Child<QLabel>(unusable, "标签_状态")
                ->text()
                .startsWith(QStringLiteral("无法打开签到历史")));
    QCOMPARE(Child<QLabel>(unusable, "标签_记录数")->text(), QStringLiteral("无法打开签到历史"));
  }

  // 刷新 picks up a run recorded while the window is open.
  void refresh() {
    // A separate 3-day history keeps the run recorded below out of the shared sample that the
    // other test functions read.
    QTemporaryDir dir;
    const std::filesystem::path db = checkin::HistoryPath(dir.path().toStdString());
    tavirel::testing::FakeClock clock(now_);
    QVERIFY(WriteSampleHistory(db, now_, 3));
    HistoryWindow window(db, clock);
    QSignalSpy runs(&window, &HistoryWindow::runsShown);
    window.show();
    QTRY_COMPARE(runs.count(), 1);
    auto* table = Child<QTableWidget>(window, "列表_记录");
    QCOMPARE(table->rowCount(), 3);
    {
      // The store is opened and released within this block, before the refresh click.
      const auto store = checkin::HistoryStore::Open(db);
      checkin::RunRecord run;
      run.started = now_;
      run.ended = now_ + std::chrono::seconds(3);
      // A command-line run that did not complete. Started at noon, after today's 07:00 run, it
      // must appear first, as 命令行 and 已停止 in columns 2 and 3.
      run.trigger = checkin::RunTrigger::kCli;
      run.completed = false;
      QVERIFY(store->RecordRun(run));
    }
    QTest::mouseClick(Child<QPushButton>(window, "按钮_刷新"), Qt::LeftButton);
    // The click must trigger a second load, adding one row to the three.
    QTRY_COMPARE(runs.count(), 2);
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(CellText(*table, 0, 2), QStringLiteral("命令行"));
    QCOMPARE(CellText(*table, 0, 3), QStringLiteral("已停止"));
  }
};

QTEST_MAIN(HistoryWindowTest)
#include "history_window_test.moc"
