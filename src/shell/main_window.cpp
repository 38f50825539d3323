/*
 * Builds and drives the main window: a read-only run log, six buttons, a five-cell status bar,
 * three timers and a tray icon made on demand. The constructor builds the controls and connects
 * the GuiBridge signals that feed log lines and account-cell texts. RunCreation must then be
 * called once to start the clock and watch timers, the update check, and either the autostart run
 * or the account watch. The daily check-in state lives in schedule_, next_due_ and the schedule
 * timer; ArmSchedule sets it and ScheduleTick moves it forward after each run. Closing the window
 * asks whether to quit or hide to the tray.
 */
#include "shell/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "checkin/engine.h"
#include "checkin/history.h"
#include "checkin/release_check.h"
#include "foundation/pacing.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/worker.h"
#include "http/page_request.h"
#include "shell/advanced_window.h"
#include "shell/history_window.h"
#include "shell/log_colours.h"
#include "shell/shell_context.h"
#include "widgets/gui_thread.h"
#include "widgets/program_look.h"
#include "widgets/shadow_box.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {
namespace {

namespace setting = foundation::setting;

// The window cannot be resized; setFixedSize in BuildControls uses this size.
constexpr QSize kClientSize = widgets::ClientSizeFor(QSize(500, 455));

constexpr const char* kTipTitle = "Tips:";

struct Cell {
  int width;
  const char* text;
  const char* tooltip;
};
// Laid out left to right in this order. Only cells 1 to 3 are rewritten through StatusCell, and
// cell 4 gets the release page's host appended.
constexpr Cell kCells[5] = {
    {76, "Cookies状态：", "账号登录状态"},    {55, "腾讯无效", "腾讯视频登录状态"},
    {66, "爱奇异无效", "爱奇艺登录状态"},     {55, "京东无效", "京东登录状态"},
    {245, "    更多精彩内容尽在：", nullptr},
};

constexpr const char* kLoginTip =
    "您是第一次使用登录?\r\n请注意保护您的Cookies避免泄露!"
    "登录的时候请勿打开多个登录窗口否则会发生意料之外的BUG!";
constexpr const char* kCheckinTip =
    "您是第一次使用签到?\r\n此功能是集成的一键签到,单击后会根据您登录的账号进行签到!";
constexpr const char* kScheduleTip =
    "您是第一次使用挂机?\r\n此功能是提供给拥有云服务器或者长期不关机的电脑准备的,"
    "开启挂机后会定时进行签到!";
constexpr const char* kReminderTip =
    "您是第一次使用提醒功能?\r\n此功能使用的是Server酱提醒服务,"
    "设置好您的SCKEY之后我们将会再您签到完成或者Cookies过期时向您发送提醒!";

constexpr std::string_view kHyphens = "----------------------------------";

// Not modal and kept on top, so the caller goes on and opens its window while the tip stays
// visible.
void ShowTip(const char* tip) {
  widgets::ShadowBox({.title = kTipTitle,
                      .text = QString::fromUtf8(tip),
                      .ok = QStringLiteral("了解"),
                      .style = widgets::BoxStyle::kInformation,
                      .modal = false,
                      .on_top = true});
}

// QString::toStdString produces UTF-8.
std::string Utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

MainWindow::MainWindow(ShellContext& context, widgets::GuiBridge& bridge, MainWindowOptions options,
                       QWidget* parent)
    : QWidget(parent), context_(context), options_(std::move(options)) {
  // Must run before the connects below, since log_box_ is the receiver of logLine.
  BuildControls();
  // Log lines go straight into appendPlainText. Cell texts pass through StatusCell, which ignores
  // any index outside 1 to 3.
  connect(&bridge, &widgets::GuiBridge::logLine, log_box_, &QPlainTextEdit::appendPlainText);
  connect(&bridge, &widgets::GuiBridge::statusCell, this, &MainWindow::StatusCell);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildControls() {
  setWindowTitle(QStringLiteral("Tavirel v1.8 —— Norwen"));
  setFixedSize(kClientSize);

  log_box_ = new QPlainTextEdit(this);
  log_box_->setObjectName(QStringLiteral("编辑框_日志输出框"));
  log_box_->setAccessibleName(QStringLiteral("运行日志"));
  log_box_->setGeometry(2, 4, 490, 368);
  log_box_->setReadOnly(true);
  // The defaults come first; RunCreation later lays any stored colours over them through
  // ApplyLogColours.
  SetDefaultLogColours(*log_box_);
  // 签到历史 sits in the log box's menu, so the window's controls stay as they are.
  log_box_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(log_box_, &QWidget::customContextMenuRequested, this, &MainWindow::ShowLogMenu);

  tray_menu_ = new QMenu(this);
  tray_menu_->setObjectName(QStringLiteral("菜单_托盘"));
  tray_menu_->addAction(QStringLiteral("显示主窗口"), this, &MainWindow::BringForward)
      ->setObjectName(QStringLiteral("菜单项_显示主窗口"));
  tray_menu_->addAction(QStringLiteral("签到历史"), this, &MainWindow::OpenHistory)
      ->setObjectName(QStringLiteral("菜单项_签到历史"));

  // Passing this as the context ties each connection to the window's lifetime.
  const auto add_button = [this](const char* name, const char* caption, int x,
                                 std::function<void()> clicked) {
    auto* button = new QPushButton(QString::fromUtf8(caption), this);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(x, 375, 78, 24);
    connect(button, &QPushButton::clicked, this, std::move(clicked));
  };
  add_button("按钮_登录", "登录", 2, [this] {
    OpenWithFirstUse(setting::kFirstUseLogin, kLoginTip,
                     [this] { return MakeWindow(ShellWindow::kAccountLogin); });
  });
  add_button("按钮_签到", "签到", 84, [this] { CheckinClicked(); });
  // The caption is 高级 while the object name stays 按钮_挂机. AdvancedWindow is made here and not
  // through the factory, so it opens even when make_window is empty.
  add_button("按钮_挂机", "高级", 166, [this] {
    OpenWithFirstUse(setting::kFirstUseSchedule, kScheduleTip,
                     [this] { return new AdvancedWindow(*this, this); });
  });
  // These two have no first-use tip. Without a factory MakeWindow returns nullptr and OpenModal
  // does nothing.
  add_button("按钮_赞赏", "赞赏", 248,
             [this] { OpenModal(MakeWindow(ShellWindow::kAppreciation)); });
  add_button("按钮_帮助", "帮助", 331, [this] { OpenModal(MakeWindow(ShellWindow::kHelp)); });
  add_button("按钮_提醒", "提醒", 413, [this] {
    OpenWithFirstUse(setting::kFirstUseReminder, kReminderTip,
                     [this] { return MakeWindow(ShellWindow::kReminder); });
  });

  auto* status = new QFrame(this);
  status->setObjectName(QStringLiteral("状态条1"));
  status->setAccessibleName(QStringLiteral("状态条"));
  status->setGeometry(0, 409, 496, 20);
  // The window filters the bar's events, and each cell's below, so a double-click anywhere on the
  // status bar opens the release page.
  status->installEventFilter(this);
  // The cells' widths are fixed: a smaller font where the system's is too
  // wide for the first cell's text.
  QFont small = status->font();
  const QString widest = QString::fromUtf8(kCells[0].text);
  // Steps down half a point at a time until the first cell's text fits its width less 2 pixels,
  // stopping at 6 points. For example, a 9-point font that fits only at 7.5 goes 8.5, 8, 7.5 and
  // ends there.
  while (QFontMetrics(small).horizontalAdvance(widest) > kCells[0].width - 2 &&
         small.pointSizeF() > 6) {
    small.setPointSizeF(small.pointSizeF() - 0.5);
  }
  status->setFont(small);
  int x = 0;
  // x accumulates the widths, so each cell starts where the previous one ends.
  for (int i = 0; i < 5; ++i) {
    auto* cell = new QLabel(QString::fromUtf8(kCells[i].text), status);
    cell->setGeometry(x, 0, kCells[i].width, 20);
    cell->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    if (kCells[i].tooltip) cell->setToolTip(QString::fromUtf8(kCells[i].tooltip));
    cell->installEventFilter(this);
    cells_[i] = cell;
    x += kCells[i].width;
  }
  // Appends only the host part of the release page URL. A URL with no host adds nothing.
  cells_[4]->setText(cells_[4]->text() + QUrl(context_.release_page).host());

  // Timers are created stopped: RunCreation starts the clock and watch timers, and ArmSchedule
  // starts the schedule timer.
  const auto add_timer = [this](const char* name, void (MainWindow::*tick)()) {
    auto* timer = new QTimer(this);
    timer->setObjectName(QString::fromUtf8(name));
    connect(timer, &QTimer::timeout, this, tick);
    return timer;
  };
  clock_timer_ = add_timer("时钟_现在时间", &MainWindow::ClockTick);
  watch_timer_ = add_timer("时钟_检测时效", &MainWindow::WatchTick);
  schedule_timer_ = add_timer("时钟_定时签到", &MainWindow::ScheduleTick);
}

void MainWindow::RunCreation() {
  // The clock refreshes the log prefix once a second, and the account watch repeats every
  // checkin::kWatchInterval.
  clock_timer_->start(std::chrono::milliseconds(1000));
  watch_timer_->start(std::chrono::milliseconds(checkin::kWatchInterval));
  StartUpdateCheck();

  const bool autostart = foundation::ReadSetting(setting::kAutostart) == setting::kTrue;
  // The prefix is still empty here (the clock has not ticked), so the line carries its own time.
  foundation::RunLog("欢迎使用Tavirel,现在时间：" +
                     foundation::FormatLogPrefix(options_.clock->Now()));
  foundation::PumpWait(1000);
  if (autostart) {
    foundation::RunLog("您已开启开机自启自签功能,即将为您签到!");
    const checkin::ScheduleTexts stored = checkin::StoredScheduleTexts();
    // An unreadable delay becomes nullopt. The schedule is then armed with zero delay, and
    // kBadDelayLine is logged below.
    const auto delay = checkin::DelayFromText(stored.delay);
    const bool due =
        ArmSchedule(QString::fromStdString(stored.hour), QString::fromStdString(stored.minute),
                    QString::fromStdString(stored.second), delay.value_or(std::chrono::minutes(0)));
    foundation::RunLog(checkin::ArmedDailyLine(stored));
    if (!due) foundation::RunLog(checkin::kNeverDueLine);
    if (!delay) foundation::RunLog(checkin::kBadDelayLine);
    // Recorded as armed in the settings even when the stored time never comes round.
    foundation::WriteSetting(setting::kScheduleArmed, setting::kTrue);
    // Started after the day's time (the machine was off then), this run is
    // the day's: the schedule does not run again before tomorrow.
    if (context_.engine->StartRun(checkin::RunTrigger::kAutostart) && schedule_) {
      const auto now = options_.clock->Now();
      schedule_->CountRun(now);
      next_due_ = schedule_->NextDue(now);
    }
  } else {
    // Without autostart only the account watch runs now; WatchTick repeats it on every interval.
    context_.engine->StartWatch();
  }
  // Stored colours are applied last, after the welcome and autostart lines.
  ApplyLogColours(*log_box_);
}

// The release page is fetched on a worker: a slow or dead host must not
// freeze the window. Only a newer version comes back to the GUI thread.
void MainWindow::StartUpdateCheck() {
  // With no release page set, no check is made.
  const std::string url = Utf8(context_.release_page);
  if (url.empty()) return;
  // Copied into the worker lambda below, so the worker thread does not read options_.
  auto fetch = options_.fetch_page;
  if (!fetch) {
    fetch = [](const std::string& page) { return http::HttpPageRequest({.url = page}); };
  }
  // Checked on the GUI thread when the queued call runs. If the window has been destroyed by then,
  // AnnounceUpdate is skipped.
  QPointer<MainWindow> self(this);
  foundation::Worker::Start([url, fetch, self](std::stop_token) {
    if (!checkin::ReleaseIsNewer(fetch(url))) return;
    // Queued to the application object, which lives on the GUI thread, so AnnounceUpdate runs
    // there and not on the worker.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          if (self) self->AnnounceUpdate();
        },
        Qt::QueuedConnection);
  });
}

// Blocks in a modal box, then opens the release page however the box was closed.
void MainWindow::AnnounceUpdate() {
  QMessageBox box(QMessageBox::Information, QStringLiteral("更新提示"),
                  QStringLiteral("程序已更新,请去吾爱下载!"), QMessageBox::NoButton, this);
  box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
  box.exec();
  OpenReleasePage();
}

void MainWindow::ClockTick() {
  // Lines logged between two ticks share the same time prefix.
  foundation::LogPrefix::Set(foundation::FormatLogPrefix(options_.clock->Now()));
}

void MainWindow::WatchTick() {
  context_.engine->StartWatch();
  foundation::TrimWorkingSet();
}

bool MainWindow::ArmSchedule(const QString& hour, const QString& minute, const QString& second,
                             std::chrono::minutes delay) {
  // Text out of range yields nullopt. schedule_ is then cleared and ScheduleTick returns at once,
  // although the timer still runs.
  scheduled_time_ = checkin::ScheduledTimeFromTexts(Utf8(hour), Utf8(minute), Utf8(second));
  if (scheduled_time_) {
    // Re-arming replaces any earlier schedule and its state, and next_due_ is worked out again
    // from now.
    schedule_.emplace(*scheduled_time_, delay, options_.random);
    next_due_ = schedule_->NextDue(options_.clock->Now());
  } else {
    schedule_.reset();
  }
  // Armed shows in the timer, also for a time that never comes round.
  schedule_timer_->start(std::chrono::milliseconds(1000));
  return scheduled_time_.has_value();
}

void MainWindow::DisarmSchedule() {
  // Only stops the timer; schedule_ and next_due_ are kept. ScheduleArmed reports the timer's
  // state.
  schedule_timer_->stop();
}

bool MainWindow::ScheduleArmed() const {
  return schedule_timer_->isActive();
}

// Due times are computed, not probed for the exact second, so a busy GUI
// thread or a suspended machine does not lose the day's check-in.
void MainWindow::ScheduleTick() {
  if (!schedule_timer_->isActive() || !schedule_) return;
  const auto now = options_.clock->Now();
  // Due once now has reached next_due_, not only at that exact second. A tick at 08:03:10 after a
  // suspend still runs a check-in due at 08:00:00.
  if (now < next_due_) return;
  // A run still going (the autostart run waiting on 赞赏与支持, say) holds
  // the day's run back, without a banner: the first tick after it ends starts it.
  if (context_.engine->RunActive()) return;
  checkin::LogScheduledRunBanner();
  // A refused start leaves next_due_ as it was, so the next tick tries again.
  if (!context_.engine->StartRun(checkin::RunTrigger::kSchedule)) return;
  // Records the run, then moves next_due_ on from now, so later ticks wait for the new time.
  schedule_->MarkRun(now);
  next_due_ = schedule_->NextDue(now);
}

void MainWindow::StatusCell(int cell, const QString& text) {
  // Cells 0 and 4 hold fixed texts and are never rewritten here.
  if (cell >= 1 && cell <= 3) cells_[cell]->setText(text);
}

void MainWindow::OpenReleasePage() {
  OpenInBrowser(context_, QUrl(context_.release_page));
}

QDialog* MainWindow::MakeWindow(ShellWindow kind) {
  // Returns nullptr when no factory is set; every caller checks for it or passes it to OpenModal,
  // which does.
  return options_.make_window ? options_.make_window(kind, this) : nullptr;
}

void MainWindow::OpenWithFirstUse(std::string_view flag, const char* tip,
                                  const std::function<QDialog*()>& make) {
  // Once the flag is set the window opens modal and blocks until it is closed.
  if (foundation::ReadSetting(flag) == setting::kFlagSet) {
    OpenModal(make());
    return;
  }
  ShowTip(tip);
  // The flag is written before the window is made, so the tip shows only once even if make()
  // returns nullptr.
  foundation::WriteSetting(flag, setting::kFlagSet);
  // Modeless, so the tip on top and the window are both on screen.
  if (QDialog* window = make()) {
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
  }
}

void MainWindow::OpenModal(QDialog* window) {
  if (!window) return;
  // The dialog deletes itself once it closes, so no caller may keep the pointer after exec().
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->exec();
}

void MainWindow::CheckinClicked() {
  // The tip is not modal, so the run below starts right away even on the first click.
  if (foundation::ReadSetting(setting::kFirstUseCheckin) != setting::kFlagSet) {
    ShowTip(kCheckinTip);
    foundation::WriteSetting(setting::kFirstUseCheckin, setting::kFlagSet);
  }
  // A refused start (a run still going) has logged its own line; no banner then.
  if (!context_.engine->StartRun(checkin::RunTrigger::kButton)) return;
  foundation::RunLog(kHyphens);
  foundation::RunLog("------------开始签到------------");
  foundation::RunLog(kHyphens);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // The close is always refused: the window either quits through context_.quit or hides, and never
  // just closes.
  event->ignore();
  // The answer of this box: the process-wide result would still hold an
  // earlier box's OK when this one is closed without a button.
  const int answer = widgets::ShadowBox({.title = kTipTitle,
                                         .text = QStringLiteral("是否退出Tavirel程序？"),
                                         .ok = QStringLiteral("退出"),
                                         .cancel = QStringLiteral("最小化到托盘"),
                                         .style = widgets::BoxStyle::kAlert,
                                         .modal = true,
                                         .on_top = false});
  // 1 stands for the 退出 button here. Any other answer, including closing the box, hides the window
  // to the tray.
  if (answer == 1) {
    // With no quit callback, 退出 does nothing and the window stays up.
    if (context_.quit) context_.quit();
    return;
  }
  HideToTray();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A double-click on the status bar or a cell is consumed and opens the release page. All other
  // events go on to the default handling.
  if (event->type() == QEvent::MouseButtonDblClick) {
    OpenReleasePage();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::HideToTray() {
  // Without a notification area the icon could never be clicked again.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    showMinimized();
    return;
  }
  // The icon is made on the first hide and deleted in BringForward, so each hide after a restore
  // makes a new one.
  if (!tray_) {
    tray_ = new QSystemTrayIcon(widgets::ProgramIcon(), this);
    tray_->setToolTip(QStringLiteral("Tavirel\r\nNorwen"));
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason why) {
              // Only a plain click restores the window; the context menu comes from tray_menu_.
              if (why == QSystemTrayIcon::Trigger) BringForward();
            });
  }
  tray_->show();
  hide();
}

void MainWindow::ShowLogMenu(const QPoint& at) {
  // The standard copy and select-all menu gets 签到历史 added, and the menu deletes itself once
  // closed.
  QMenu* menu = log_box_->createStandardContextMenu(at);
  menu->setObjectName(QStringLiteral("菜单_日志"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addSeparator();
  menu->addAction(QStringLiteral("签到历史"), this, &MainWindow::OpenHistory)
      ->setObjectName(QStringLiteral("菜单项_签到历史"));
  // customContextMenuRequested on a scroll area reports positions in viewport coordinates, so they
  // are mapped from the viewport.
  menu->popup(log_box_->viewport()->mapToGlobal(at));
}

void MainWindow::OpenHistory() {
  // history_ is a QPointer, so after the window closes and deletes itself it reads null and a new
  // one is built.
  if (!history_) {
    history_ = new HistoryWindow(checkin::HistoryPath(foundation::DataDirectory()),
                                 *options_.clock, this);
    history_->setAttribute(Qt::WA_DeleteOnClose);
  } else if (!history_->isVisible()) {
    history_->Reload();  // runs may have ended since it was last shown
  }
  history_->show();
  history_->raise();
  history_->activateWindow();
}

void MainWindow::BringForward() {
  if (tray_) {
    tray_->hide();
    tray_->deleteLater();  // may be inside its own signal
    tray_ = nullptr;
  }
  showNormal();
  // Centres the frame on the screen's free area. A 520×500 frame on a 1920×1040 area lands at
  // about (700, 270).
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  raise();
  activateWindow();
}

}  // namespace tavirel::shell
