/*
 * Builds and drives the 签到历史 dialog: a heat map with per-service figures, a reward chart, and a
 * filterable table of runs with the chosen run's tasks and log. Every read goes through Ask, which
 * runs a job on a foundation::Worker against a HistoryStore opened from db_path_ and posts the
 * job's returned closure back to the GUI thread. Reload fetches the overview and, once it is
 * shown, calls LoadRuns; ShowRuns selects the first row, which makes RunSelected fetch that run's
 * log. Each of these three steps bumps its own generation counter, so a late answer to an older
 * request is dropped. ServiceName reads stats_rows_, so display names follow the last overview
 * shown.
 */
#include "shell/history_window.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <utility>

#include "shell/history_calendar.h"

namespace tavirel::shell {

namespace {

using checkin::OutcomeClass;
using std::chrono::days;

// The outcomes offered by the result filter and counted per run, in display order. kCountWords and
// the counts array in ShowRuns are indexed in step with this array, so all three must keep the
// same length and order. kNone is not listed, so a task with no outcome is counted nowhere.
constexpr OutcomeClass kFilterOutcomes[] = {
    OutcomeClass::kSignedIn,      OutcomeClass::kAlreadySigned, OutcomeClass::kFailed,
    OutcomeClass::kCookieExpired, OutcomeClass::kNetworkError,  OutcomeClass::kNotLoggedIn,
};
// The short words of the runs table's 结果 column, in the order above.
constexpr const char* kCountWords[] = {"成功", "已签", "失败", "失效", "网络错误", "未登录"};

// Column indices of the three tables; each enum must follow the order of the header list passed to
// Table in the matching Build*Tab method.
enum StatsColumn { kStatsName, kStats30, kStats365, kStatsStreak, kStatsLongest, kStatsFailure };
enum RunsColumn { kRunsTime, kRunsLength, kRunsTrigger, kRunsState, kRunsResult, kRunsPush };
enum TasksColumn { kTasksService, kTasksTask, kTasksOutcome, kTasksReward, kTasksText };

// Uses an explicit length, so a string_view that is not NUL-terminated is read only up to its
// size.
QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Milliseconds from the time point's epoch, the unit fed to QDateTime::fromMSecsSinceEpoch and to
// the chart's x values.
qint64 Msecs(checkin::HistoryTime when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

// fromMSecsSinceEpoch yields a local-time QDateTime, so the text shows local time.
QString TimeText(checkin::HistoryTime when, const QString& format) {
  return QDateTime::fromMSecsSinceEpoch(Msecs(when)).toString(format);
}

// A trigger value outside the listed cases falls out of the switch and gets an empty text.
QString TriggerText(checkin::RunTrigger trigger) {
  switch (trigger) {
    case checkin::RunTrigger::kButton:
      return QStringLiteral("签到按钮");
    case checkin::RunTrigger::kSchedule:
      return QStringLiteral("定时签到");
    case checkin::RunTrigger::kAutostart:
      return QStringLiteral("开机自签");
    case checkin::RunTrigger::kCli:
      return QStringLiteral("命令行");
    case checkin::RunTrigger::kDaemon:
      return QStringLiteral("后台服务");
  }
  return {};
}

// Clamped at zero, so an end before the start reads 0秒. For example, 125 seconds reads 2分5秒 and 59
// seconds reads 59秒.
QString LengthText(checkin::HistoryTime started, checkin::HistoryTime ended) {
  const auto seconds = std::max<long long>(
      0, std::chrono::duration_cast<std::chrono::seconds>(ended - started).count());
  if (seconds < 60) return QStringLiteral("%1秒").arg(seconds);
  return QStringLiteral("%1分%2秒").arg(seconds / 60).arg(seconds % 60);
}

// One decimal of percentage, then the raw counts: ok 29 of 30 runs reads 96.7%  (29/30). Zero runs
// gives a dash instead of a division by zero.
QString RateText(int ok, int runs) {
  if (runs == 0) return QStringLiteral("—");
  return QStringLiteral("%1%  (%2/%3)")
      .arg(QString::number(100.0 * ok / runs, 'f', 1))
      .arg(ok)
      .arg(runs);
}

// Worst first, as the heat map colours a day.
int Severity(OutcomeClass outcome) {
  // kNone scores 0, below every real outcome. A maximum that starts at kNone therefore takes the
  // first counted task, and a run whose tasks are all filtered out keeps kNone.
  switch (outcome) {
    case OutcomeClass::kFailed:
      return 6;
    case OutcomeClass::kCookieExpired:
      return 5;
    case OutcomeClass::kNetworkError:
      return 4;
    case OutcomeClass::kNotLoggedIn:
      return 3;
    case OutcomeClass::kAlreadySigned:
      return 2;
    case OutcomeClass::kSignedIn:
      return 1;
    case OutcomeClass::kNone:
      break;
  }
  return 0;
}

// Fills a 10×10 square with the outcome's colour; it is used as the icon in the result filter and
// in the result cells.
QIcon Swatch(OutcomeClass outcome) {
  QPixmap square(10, 10);
  square.fill(OutcomeColour(outcome));
  return QIcon(square);
}

// Returns a read-only table with one column per header, no rows and single-row selection. Row
// height follows the font, with 6 px of margin.
QTableWidget* Table(const QStringList& headers, const QString& name, QWidget* parent) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()), parent);
  table->setObjectName(name);
  table->setHorizontalHeaderLabels(headers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
  table->horizontalHeader()->setHighlightSections(false);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Fitted once after filling, from the first rows: fitting on every new
  // row costs seconds with a thousand of them.
  table->horizontalHeader()->setResizeContentsPrecision(200);
  return table;
}

// The last column keeps filling the rest of the row.
void FitColumns(QTableWidget& table) {
  // Each fit reads at most the 200 rows set by setResizeContentsPrecision in Table, so call this
  // once after a table is filled.
  for (int column = 0; column + 1 < table.columnCount(); ++column) {
    table.resizeColumnToContents(column);
  }
}

// The item has no owner until setItem gives it to a table. A tooltip is set only when one is
// given, so an empty text leaves no blank tip.
QTableWidgetItem* Cell(const QString& text, const QString& tooltip = {}) {
  auto* item = new QTableWidgetItem(text);
  if (!tooltip.isEmpty()) item->setToolTip(tooltip);
  return item;
}

// With autoDefault off, the button does not become the dialog's default button when it takes
// focus, so Enter does not press it.
QPushButton* Button(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

// A wrapping label whose text the mouse can select; it is used for status and notice text.
QLabel* Note(const QString& name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

// The tabs are built before the first Reload because the results that Reload posts back write into
// their widgets. clock_ is held by reference, so the clock must outlive the window.
HistoryWindow::HistoryWindow(std::filesystem::path db_path, foundation::Clock& clock,
                             QWidget* parent)
    : QDialog(parent), db_path_(std::move(db_path)), clock_(clock) {
  setWindowTitle(QStringLiteral("签到历史"));
  setObjectName(QStringLiteral("签到历史"));
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  resize(1000, 720);

  state_ = Note(QStringLiteral("标签_状态"), this);
  auto* refresh = Button(QStringLiteral("刷新"), QStringLiteral("按钮_刷新"), this);
  auto* close = Button(QStringLiteral("关闭"), QStringLiteral("按钮_关闭"), this);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("选择夹_历史"));
  BuildOverviewTab(*tabs_);
  BuildRewardTab(*tabs_);
  BuildRunsTab(*tabs_);

  auto* bottom = new QHBoxLayout;
  bottom->addWidget(state_, 1);
  bottom->addWidget(refresh);
  bottom->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addLayout(bottom);

  connect(refresh, &QPushButton::clicked, this, &HistoryWindow::Reload);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Queries start from the constructor, before the dialog is shown.
  Reload();
}

// This only asks each worker to stop. Ask's lambda checks the token before opening the store and
// again before posting. A closure that is already queued runs only while its QPointer still points
// at the window.
HistoryWindow::~HistoryWindow() {
  for (const foundation::Worker& worker : workers_) worker.RequestStop();
}

// The 还没有签到记录 note stays hidden until ShowOverview finds an opened store with no services. The
// calendar is created without a parent; setWidget gives the scroll area ownership of it, and
// widgetResizable lets it take the viewport's width.
void HistoryWindow::BuildOverviewTab(QTabWidget& tabs) {
  auto* page = new QWidget;
  empty_ = Note(QStringLiteral("标签_无记录"), page);
  empty_->setText(
      QStringLiteral("还没有签到记录。每次签到(签到按钮、定时签到、开机自签、tavirel-cli run)"
                     "的结果都会记在这里。"));
  empty_->hide();

  auto* caption = new QLabel(QStringLiteral("最近十二个月,每个服务每天的结果:"), page);
  calendar_ = new HistoryCalendar;
  calendar_->setObjectName(QStringLiteral("日历_热力图"));
  calendar_->setAccessibleName(QStringLiteral("签到日历"));
  calendar_area_ = new QScrollArea(page);
  calendar_area_->setWidget(calendar_);
  calendar_area_->setWidgetResizable(true);
  calendar_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  calendar_area_->setFrameShape(QFrame::StyledPanel);

  stats_ = Table(
      {QStringLiteral("服务"), QStringLiteral("近30天成功率"), QStringLiteral("近365天成功率"),
       QStringLiteral("当前连续"), QStringLiteral("最长连续"), QStringLiteral("最近一次失败")},
      QStringLiteral("列表_统计"), page);
  stats_->setAccessibleName(QStringLiteral("各服务统计"));
  stats_->setTextElideMode(Qt::ElideRight);

  // Children cannot collapse, so neither the heat map nor the table can be dragged down to
  // nothing. The split's sizes are set once, in ShowOverview.
  overview_split_ = new QSplitter(Qt::Vertical, page);
  overview_split_->setChildrenCollapsible(false);
  overview_split_->addWidget(calendar_area_);
  overview_split_->addWidget(stats_);

  auto* layout = new QVBoxLayout(page);
  layout->addWidget(empty_);
  layout->addWidget(caption);
  layout->addWidget(overview_split_, 1);
  tabs.addTab(page, QStringLiteral("日历与统计"));
}

void HistoryWindow::BuildRewardTab(QTabWidget& tabs) {
  auto* page = new QWidget;
  auto* label = new QLabel(QStringLiteral("奖励:"), page);
  reward_choice_ = new QComboBox(page);
  reward_choice_->setObjectName(QStringLiteral("组合框_奖励"));
  reward_choice_->setAccessibleName(QStringLiteral("奖励"));
  reward_choice_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  no_rewards_ = Note(QStringLiteral("标签_无奖励"), page);
  no_rewards_->setText(
      QStringLiteral("还没有服务在签到结果里报出数字(连续天数、京豆、积分、经验)。"));
  no_rewards_->hide();

  // The view takes ownership of this chart. ShowRewardSeries swaps the series and axes inside it
  // on each change.
  auto* chart = new QChart;
  chart->legend()->hide();
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart_ = new QChartView(chart, page);
  chart_->setObjectName(QStringLiteral("图表_奖励"));
  chart_->setRenderHint(QPainter::Antialiasing);

  auto* row = new QHBoxLayout;
  row->addWidget(label);
  row->addWidget(reward_choice_);
  row->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(row);
  layout->addWidget(no_rewards_);
  layout->addWidget(chart_, 1);
  tabs.addTab(page, QStringLiteral("奖励走势"));
  // currentIndexChanged also fires for changes made in code. ShowOverview therefore blocks signals
  // while it refills the combo, then calls ShowRewardSeries once itself.
  connect(reward_choice_, &QComboBox::currentIndexChanged, this, &HistoryWindow::ShowRewardSeries);
}

void HistoryWindow::BuildRunsTab(QTabWidget& tabs) {
  auto* page = new QWidget;
  service_filter_ = new QComboBox(page);
  service_filter_->setObjectName(QStringLiteral("组合框_服务"));
  service_filter_->setAccessibleName(QStringLiteral("服务"));
  service_filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // This first entry carries an empty service id, which ShowRuns and ShowRun read as no
  // restriction. ShowOverview keeps this entry and replaces all the others.
  service_filter_->addItem(QStringLiteral("全部服务"), QString());
  outcome_filter_ = new QComboBox(page);
  outcome_filter_->setObjectName(QStringLiteral("组合框_结果"));
  outcome_filter_->setAccessibleName(QStringLiteral("结果"));
  outcome_filter_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // -1 as data means no outcome filter. Each other entry carries the enum's integer value, which
  // LoadRuns casts back.
  outcome_filter_->addItem(QStringLiteral("全部结果"), -1);
  for (OutcomeClass outcome : kFilterOutcomes) {
    outcome_filter_->addItem(Swatch(outcome), OutcomeLabel(outcome), static_cast<int>(outcome));
  }
  runs_count_ = new QLabel(page);
  runs_count_->setObjectName(QStringLiteral("标签_记录数"));

  runs_ = Table({QStringLiteral("开始时间"), QStringLiteral("用时"), QStringLiteral("方式"),
                 QStringLiteral("状态"), QStringLiteral("结果"), QStringLiteral("推送")},
                QStringLiteral("列表_记录"), page);
  runs_->setAccessibleName(QStringLiteral("签到记录"));
  tasks_ = Table({QStringLiteral("服务"), QStringLiteral("项目"), QStringLiteral("结果"),
                  QStringLiteral("奖励"), QStringLiteral("内容")},
                 QStringLiteral("列表_项目"), page);
  tasks_->setAccessibleName(QStringLiteral("本次签到的项目"));
  // The tasks table only displays; runs_ is the table whose selection drives the detail panes.
  tasks_->setSelectionMode(QAbstractItemView::NoSelection);
  log_ = new QPlainTextEdit(page);
  log_->setObjectName(QStringLiteral("编辑框_运行日志"));
  log_->setAccessibleName(QStringLiteral("本次签到的日志"));
  log_->setReadOnly(true);
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);
  log_->setPlaceholderText(QStringLiteral("选中一次签到,这里显示它的日志。"));

  auto* detail = new QSplitter(Qt::Horizontal, page);
  detail->setChildrenCollapsible(false);
  detail->addWidget(tasks_);
  detail->addWidget(log_);
  detail->setStretchFactor(0, 1);
  detail->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Vertical, page);
  split->setChildrenCollapsible(false);
  split->addWidget(runs_);
  split->addWidget(detail);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);

  auto* filters = new QHBoxLayout;
  filters->addWidget(new QLabel(QStringLiteral("服务:"), page));
  filters->addWidget(service_filter_);
  filters->addSpacing(12);
  filters->addWidget(new QLabel(QStringLiteral("结果:"), page));
  filters->addWidget(outcome_filter_);
  filters->addSpacing(12);
  filters->addWidget(runs_count_, 1);
  auto* layout = new QVBoxLayout(page);
  layout->addLayout(filters);
  layout->addWidget(split, 1);
  tabs.addTab(page, QStringLiteral("签到记录"));

  // activated fires only when the user chooses an entry. Refilling the service list in
  // ShowOverview therefore starts no query; Reload calls LoadRuns itself.
  connect(service_filter_, &QComboBox::activated, this, &HistoryWindow::LoadRuns);
  connect(outcome_filter_, &QComboBox::activated, this, &HistoryWindow::LoadRuns);
  // Any new selection, including the selectRow(0) in ShowRuns, fetches that run's log.
  connect(runs_, &QTableWidget::itemSelectionChanged, this, &HistoryWindow::RunSelected);
}

void HistoryWindow::Ask(Job job) {
  // Finished workers are dropped first, so the list does not grow with every query.
  std::erase_if(workers_, [](const foundation::Worker& worker) { return !worker.Running(); });
  // A guarded pointer travels with the result. If the window is destroyed before the queued
  // closure runs, self reads null and show is skipped.
  const QPointer<HistoryWindow> self(this);
  workers_.push_back(foundation::Worker::Start(
      [path = db_path_, job = std::move(job), self](std::stop_token stop) {
        if (stop.stop_requested()) return;  // the window closed before it began
        // Each job opens its own store on the worker's thread. When the file cannot be used, the
        // job is handed a null pointer and must cope with it.
        const std::unique_ptr<checkin::HistoryStore> store = checkin::HistoryStore::Open(path);
        // The job runs its queries here, off the GUI thread, and returns the closure that touches
        // the widgets.
        std::function<void()> show = job(store.get());
        if (stop.stop_requested()) return;
        // Posted to the application object, so show runs on the GUI thread's event loop. Because
        // the window is not the context object, the QPointer check is what skips a window that has
        // closed.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, show = std::move(show)] {
              if (self) show();
            },
            Qt::QueuedConnection);
      }));
}

void HistoryWindow::Reload() {
  state_->setText(QStringLiteral("正在读取签到历史…"));
  // Bumping the generation makes any overview still in flight stale; its closure compares the
  // number and returns.
  const int generation = ++overview_generation_;
  // now is read once on the GUI thread and captured, so the stats, the calendar and the rewards
  // all use the same instant.
  const checkin::HistoryTime now = clock_.Now();
  Ask([this, generation, now](checkin::HistoryStore* store) -> std::function<void()> {
    Overview overview;
    overview.last_day = checkin::LocalDay(now);
    // The span is 366 local days: today and the 365 days before it. For example, last_day 20000
    // gives first_day 19635. The calendar query starts 366 days back to cover the span.
    overview.first_day = overview.last_day - 365;
    if (store != nullptr) {
      overview.opened = true;
      overview.stats = store->Stats(now);
      overview.days = store->Calendar(now - days(366), now);
      // Starts from a default-constructed time point, the clock's epoch, so every recorded figure
      // up to now is read.
      overview.rewards = store->Rewards(checkin::HistoryTime(), now);
    }
    return [this, generation, overview = std::move(overview)]() mutable {
      if (generation != overview_generation_) return;
      ShowOverview(std::move(overview));
      // After the page in view, not beside it: on a busy machine the two
      // queries would slow each other down.
      LoadRuns();
    };
  });
}

void HistoryWindow::ShowOverview(Overview overview) {
  if (!overview.opened) {
    // The store could not be opened, but the tables below are still refilled, from the empty
    // results the job left.
    state_->setText(QStringLiteral("无法打开签到历史:%1").arg(Utf8(db_path_.string())));
  } else {
    state_->setText(QStringLiteral("签到历史:%1").arg(Utf8(db_path_.string())));
  }
  stats_rows_ = std::move(overview.stats);
  // The note shows only when the file opened but holds no service, not when it failed to open.
  empty_->setVisible(overview.opened && stats_rows_.empty());
  calendar_->SetDays(std::move(overview.days), overview.first_day, overview.last_day);
  // Sized only once, and only after the splitter has a height; a result that arrives before layout
  // leaves the sizing to a later reload.
  if (!overview_sized_ && overview_split_->height() > 0) {
    // The whole calendar at first, as far as half the page; the figures below.
    overview_sized_ = true;
    const int total = overview_split_->height();
    // For example, a calendar hint of 300 px, a 1 px frame and a 700 px splitter give min(300+2+4,
    // 350) = 306, which leaves 394 px for the table.
    const int calendar =
        std::min(calendar_->sizeHint().height() + 2 * calendar_area_->frameWidth() + 4, total / 2);
    overview_split_->setSizes({calendar, total - calendar});
  }

  stats_->setRowCount(static_cast<int>(stats_rows_.size()));
  for (int row = 0; row < static_cast<int>(stats_rows_.size()); ++row) {
    const checkin::ServiceStats& stats = stats_rows_[static_cast<std::size_t>(row)];
    QString failure = QStringLiteral("—");
    if (stats.last_failure) {
      failure = TimeText(*stats.last_failure, QStringLiteral("yyyy-MM-dd HH:mm")) +
                QStringLiteral("  ") + Utf8(stats.last_failure_text).trimmed();
    }
    stats_->setItem(row, kStatsName, Cell(ServiceName(stats.service)));
    stats_->setItem(row, kStats30, Cell(RateText(stats.ok_30, stats.runs_30)));
    stats_->setItem(row, kStats365, Cell(RateText(stats.ok_365, stats.runs_365)));
    stats_->setItem(row, kStatsStreak, Cell(QStringLiteral("%1天").arg(stats.current_streak)));
    stats_->setItem(row, kStatsLongest, Cell(QStringLiteral("%1天").arg(stats.longest_streak)));
    stats_->setItem(row, kStatsFailure, Cell(failure, failure));
  }
  FitColumns(*stats_);

  // The service filter keeps its choice across a reload.
  const QString chosen = service_filter_->currentData().toString();
  while (service_filter_->count() > 1) service_filter_->removeItem(1);
  for (const checkin::ServiceStats& stats : stats_rows_) {
    service_filter_->addItem(ServiceName(stats.service), QString::fromStdString(stats.service));
  }
  // findData returns -1 when the chosen service has gone, and max turns that into 0, which is
  // 全部服务.
  service_filter_->setCurrentIndex(std::max(0, service_filter_->findData(chosen)));

  rewards_ = std::move(overview.rewards);
  // Series with no points are dropped here, so ShowRewardSeries can read front() and back() of any
  // series that remains.
  std::erase_if(rewards_,
                [](const checkin::RewardSeries& series) { return series.points.empty(); });
  // The choice is matched by text, not by index, because the combo's order follows rewards_ and
  // can shift between reloads.
  const QString reward = reward_choice_->currentText();
  {
    // Signals are blocked while the combo is cleared and refilled; otherwise each intermediate
    // index change would redraw the chart.
    const QSignalBlocker quiet(reward_choice_);
    reward_choice_->clear();
    for (const checkin::RewardSeries& series : rewards_) {
      // An empty task, or one equal to the service, is the service's only task and gets no suffix.
      const bool own_task = !series.task.empty() && series.task != series.service;
      reward_choice_->addItem(
          ServiceName(series.service) +
          (own_task ? QStringLiteral(" · ") + TaskLabel(series.service, series.task) : QString()));
    }
    // A -1 from findText becomes 0. On an empty combo, setCurrentIndex(0) leaves the index at -1,
    // which ShowRewardSeries treats as nothing to show.
    reward_choice_->setCurrentIndex(std::max(0, reward_choice_->findText(reward)));
  }
  ShowRewardSeries();
  emit overviewShown();
}

void HistoryWindow::ShowRewardSeries() {
  QChart* chart = chart_->chart();
  // removeAllSeries deletes the old series. removeAxis only detaches an axis, so each axis is
  // deleted by hand.
  chart->removeAllSeries();
  for (QAbstractAxis* axis : chart->axes()) {
    chart->removeAxis(axis);
    delete axis;
  }
  const int index = reward_choice_->currentIndex();
  // An empty combo (-1) and an index past the end of rewards_ both count as no data.
  const bool any = index >= 0 && index < static_cast<int>(rewards_.size());
  no_rewards_->setVisible(!any);
  reward_choice_->setEnabled(any);
  if (!any) {
    chart->setTitle({});
    return;
  }
  const checkin::RewardSeries& series = rewards_[static_cast<std::size_t>(index)];
  auto* line = new QLineSeries;
  line->setName(reward_choice_->currentText());
  // Point markers are drawn only below 60 points, so a dense series stays a plain line.
  line->setPointsVisible(series.points.size() < 60);
  line->setColor(OutcomeColour(OutcomeClass::kSignedIn).darker(120));
  // rewards_ holds no empty series, so front() is valid here.
  int64_t low = series.points.front().value;
  int64_t high = low;
  for (const checkin::RewardPoint& point : series.points) {
    line->append(static_cast<qreal>(Msecs(point.when)), static_cast<qreal>(point.value));
    low = std::min(low, point.value);
    high = std::max(high, point.value);
  }
  chart->addSeries(line);
  chart->setTitle(reward_choice_->currentText());

  auto* when = new QDateTimeAxis;
  when->setFormat(QStringLiteral("yyyy-MM-dd"));
  when->setTickCount(7);
  const qint64 first = Msecs(series.points.front().when);
  const qint64 last = Msecs(series.points.back().when);
  // One point still gets a day either side to sit in.
  const qint64 pad = first == last ? 86'400'000 : 0;
  when->setRange(QDateTime::fromMSecsSinceEpoch(first - pad),
                 QDateTime::fromMSecsSinceEpoch(last + pad));
  auto* value = new QValueAxis;
  value->setLabelFormat(QStringLiteral("%d"));
  // The y range starts at 0 unless a value is negative. It ends 10% above the highest value, and
  // at least one above the lowest. Values 40..200 give 0..220, and all zeros give 0..1;
  // applyNiceNumbers then rounds the range.
  value->setRange(static_cast<qreal>(std::min<int64_t>(0, low)),
                  static_cast<qreal>(std::max<int64_t>(high + high / 10, low + 1)));
  value->applyNiceNumbers();
  chart->addAxis(when, Qt::AlignBottom);
  chart->addAxis(value, Qt::AlignLeft);
  line->attachAxis(when);
  line->attachAxis(value);
}

void HistoryWindow::LoadRuns() {
  checkin::HistoryFilter filter;
  // 全部服务 puts an empty string here.
  filter.service = service_filter_->currentData().toString().toStdString();
  // The -1 of 全部结果 leaves filter.outcome unset.
  if (const int outcome = outcome_filter_->currentData().toInt(); outcome >= 0) {
    filter.outcome = static_cast<OutcomeClass>(outcome);
  }
  // ShowRuns tells a full page from a complete list by comparing the row count with this limit.
  filter.limit = kRunLimit;
  runs_count_->setText(QStringLiteral("正在读取…"));
  const int generation = ++runs_generation_;
  Ask([this, generation, filter](checkin::HistoryStore* store) -> std::function<void()> {
    std::vector<checkin::RunRow> runs;
    if (store != nullptr) runs = store->Runs(filter);
    // opened is worked out on the worker and carried over, so ShowRuns can tell a file that failed
    // to open from one that is empty.
    return [this, generation, runs = std::move(runs), opened = store != nullptr]() mutable {
      if (generation == runs_generation_) ShowRuns(std::move(runs), opened);
    };
  });
}

void HistoryWindow::ShowRuns(std::vector<checkin::RunRow> runs, bool opened) {
  run_rows_ = std::move(runs);
  // The service is read again from the combo; the per-run counts below are restricted by it, as
  // ShowRun's rows are.
  const std::string service = service_filter_->currentData().toString().toStdString();
  {
    // Signals are blocked so that refilling does not fire RunSelected for each change; the single
    // selection at the end starts the log query.
    const QSignalBlocker quiet(runs_);
    runs_->clearContents();
    runs_->setRowCount(static_cast<int>(run_rows_.size()));
    for (int row = 0; row < static_cast<int>(run_rows_.size()); ++row) {
      const checkin::RunRow& run = run_rows_[static_cast<std::size_t>(row)];
      int counts[std::size(kFilterOutcomes)] = {};
      OutcomeClass worst = OutcomeClass::kNone;
      for (const checkin::TaskRecord& task : run.tasks) {
        // Under a service filter, only that service's tasks are counted and coloured.
        if (!service.empty() && task.service != service) continue;
        for (std::size_t i = 0; i < std::size(kFilterOutcomes); ++i) {
          counts[i] += task.outcome == kFilterOutcomes[i] ? 1 : 0;
        }
        // The swatch shows the worst outcome by Severity. A run with one kFailed task and three
        // kSignedIn tasks gets the kFailed colour.
        if (Severity(task.outcome) > Severity(worst)) worst = task.outcome;
      }
      QStringList result;
      for (std::size_t i = 0; i < std::size(kFilterOutcomes); ++i) {
        // For example, 3 signed in and 1 failed reads 成功3 失败1; outcomes with a count of zero are
        // left out.
        if (counts[i] > 0) result << QString::fromUtf8(kCountWords[i]) + QString::number(counts[i]);
      }
      int delivered = 0;
      QStringList pushes;
      for (const checkin::PushRecord& push : run.pushes) {
        delivered += push.delivered ? 1 : 0;
        pushes << Utf8(push.channel) + QStringLiteral(":") +
                      (push.delivered ? QStringLiteral("已送达") : Utf8(push.reason));
      }
      runs_->setItem(row, kRunsTime,
                     Cell(TimeText(run.started, QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
      runs_->setItem(row, kRunsLength, Cell(LengthText(run.started, run.ended)));
      runs_->setItem(row, kRunsTrigger, Cell(TriggerText(run.trigger)));
      runs_->setItem(row, kRunsState,
                     Cell(run.completed ? QStringLiteral("完成") : QStringLiteral("已停止")));
      auto* outcome = Cell(result.join(QLatin1Char(' ')));
      outcome->setIcon(Swatch(worst));
      runs_->setItem(row, kRunsResult, outcome);
      // Shows delivered/total, such as 1/2. The tooltip has one line per channel, with the reason
      // shown for each one not delivered.
      runs_->setItem(
          row, kRunsPush,
          Cell(run.pushes.empty() ? QStringLiteral("—")
                                  : QStringLiteral("%1/%2").arg(delivered).arg(run.pushes.size()),
               pushes.join(QLatin1Char('\n'))));
    }
  }
  FitColumns(*runs_);
  if (!opened) {
    runs_count_->setText(QStringLiteral("无法打开签到历史"));
  } else if (run_rows_.size() >= kRunLimit) {
    runs_count_->setText(QStringLiteral("最近%1次签到").arg(run_rows_.size()));
  } else {
    runs_count_->setText(QStringLiteral("共%1次签到").arg(run_rows_.size()));
  }
  // The detail panes are cleared first. selectRow(0) then fires RunSelected, and with no rows the
  // panes stay empty.
  tasks_->setRowCount(0);
  log_->clear();
  if (!run_rows_.empty()) runs_->selectRow(0);
  emit runsShown();
}

void HistoryWindow::RunSelected() {
  const QList<QTableWidgetItem*> items = runs_->selectedItems();
  if (items.isEmpty()) return;
  const int row = items.first()->row();
  // Guards against a selection that points past run_rows_.
  if (row < 0 || row >= static_cast<int>(run_rows_.size())) return;
  const int64_t id = run_rows_[static_cast<std::size_t>(row)].id;
  const int generation = ++run_generation_;
  Ask([this, generation, id, row](checkin::HistoryStore* store) -> std::function<void()> {
    std::vector<std::string> log;
    if (store != nullptr) log = store->LogOf(id);
    return [this, generation, row, id, log = std::move(log)] {
      // Dropped if a newer selection was made, or if run_rows_ was replaced meanwhile and this row
      // no longer holds the same run id.
      if (generation != run_generation_ || row >= static_cast<int>(run_rows_.size()) ||
          run_rows_[static_cast<std::size_t>(row)].id != id) {
        return;
      }
      ShowRun(run_rows_[static_cast<std::size_t>(row)], log);
    };
  });
}

void HistoryWindow::ShowRun(const checkin::RunRow& run, const std::vector<std::string>& log) {
  const std::string service = service_filter_->currentData().toString().toStdString();
  tasks_->setRowCount(0);
  for (const checkin::TaskRecord& task : run.tasks) {
    // Uses the same service restriction as the run's counts in ShowRuns.
    if (!service.empty() && task.service != service) continue;
    const int row = tasks_->rowCount();
    tasks_->insertRow(row);
    auto* outcome = Cell(OutcomeLabel(task.outcome));
    outcome->setIcon(Swatch(task.outcome));
    tasks_->setItem(row, kTasksService,
                    Cell(task.name.empty() ? ServiceName(task.service) : Utf8(task.name)));
    tasks_->setItem(row, kTasksTask, Cell(TaskLabel(task.service, task.task)));
    tasks_->setItem(row, kTasksOutcome, outcome);
    // The reward cell is blank when the task reported no number.
    tasks_->setItem(row, kTasksReward,
                    Cell(task.reward ? QString::number(*task.reward) : QString()));
    const QString text = Utf8(task.text).trimmed();
    tasks_->setItem(row, kTasksText, Cell(text, text));
  }
  FitColumns(*tasks_);
  QStringList lines;
  for (const std::string& line : log) lines << Utf8(line);
  log_->setPlainText(lines.join(QLatin1Char('\n')));
  emit runShown();
}

// A linear search of the last stats shown. A service with no stats row, or one with an empty name,
// falls back to its id as given.
QString HistoryWindow::ServiceName(const std::string& service) const {
  for (const checkin::ServiceStats& stats : stats_rows_) {
    if (stats.service == service && !stats.name.empty()) return Utf8(stats.name);
  }
  return QString::fromStdString(service);
}

}  // namespace tavirel::shell
