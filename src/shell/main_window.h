#pragma once

// The program's one lasting window: the run log, six buttons, the status bar
// with the account cells, the clock, the 60-hour account watch, the daily
// check-in, and the tray icon it hides to.

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "checkin/schedule.h"
#include "foundation/clock.h"

class QLabel;
class QMenu;
class QPlainTextEdit;
class QSystemTrayIcon;
class QTimer;

namespace tavirel::widgets {
class GuiBridge;
}

namespace tavirel::shell {

struct ShellContext;
class HistoryWindow;

// The windows the main window opens but does not make itself.
enum class ShellWindow { kAccountLogin, kReminder, kAppreciation, kHelp };
using WindowFactory = std::function<QDialog*(ShellWindow, QWidget* parent)>;

struct MainWindowOptions {
  // The clock of the log prefix, the welcome line and the daily check-in.
  foundation::Clock* clock = &foundation::SystemClock();
  // Fetches the release page for the update check; called off the GUI thread.
  // Empty: an HTTP GET.
  std::function<std::string(const std::string& url)> fetch_page;
  WindowFactory make_window;
  // Draws each day's random delay of the daily check-in. Empty: truly random.
  checkin::RandomSource random;
};

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  MainWindow(ShellContext& context, widgets::GuiBridge& bridge, MainWindowOptions options = {},
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // What happens once the window is up: timers, update check, welcome line,
  // the autostart check-in or the account watch, the stored log colours.
  // Pauses for a second with the window responsive.
  void RunCreation();

  // Arms the daily check-in at the time typed or stored, each day up to
  // `delay` later. A time out of range (an hour of 25) keeps the schedule
  // armed but never comes round: false.
  bool ArmSchedule(const QString& hour, const QString& minute, const QString& second,
                   std::chrono::minutes delay = {});
  void DisarmSchedule();
  bool ScheduleArmed() const;
  std::optional<checkin::DailyTime> ScheduledTime() const { return scheduled_time_; }
  // When the armed schedule runs next (the day's delay included).
  foundation::Clock::TimePoint NextDue() const { return next_due_; }
  // One look at the clock by the armed schedule (the timer's tick).
  void ScheduleTick();

  QPlainTextEdit& LogBox() { return *log_box_; }

  // Shows the window again (from the tray or for a second start), centred.
  void BringForward();

  // 签到历史, modeless; a second call brings the open one forward.
  void OpenHistory();
  // The tray icon's menu (it exists before the icon does).
  QMenu& TrayMenu() { return *tray_menu_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void StartUpdateCheck();
  void AnnounceUpdate();
  void ClockTick();
  void WatchTick();
  void StatusCell(int cell, const QString& text);
  void OpenReleasePage();
  void HideToTray();
  void ShowLogMenu(const QPoint& at);

  // A button that opens a window: modal once its first-use flag is set, else
  // the tip, the flag, and the window modeless beside the tip.
  void OpenWithFirstUse(std::string_view flag, const char* tip,
                        const std::function<QDialog*()>& make);
  void OpenModal(QDialog* window);
  QDialog* MakeWindow(ShellWindow kind);
  void CheckinClicked();

  ShellContext& context_;
  MainWindowOptions options_;
  QPlainTextEdit* log_box_ = nullptr;
  QLabel* cells_[5] = {};
  QTimer* clock_timer_ = nullptr;
  QTimer* watch_timer_ = nullptr;
  QTimer* schedule_timer_ = nullptr;
  QSystemTrayIcon* tray_ = nullptr;
  QMenu* tray_menu_ = nullptr;
  QPointer<HistoryWindow> history_;

  // ScheduledTime; nothing when the time typed is out of range.
  std::optional<checkin::DailyTime> scheduled_time_;
  std::optional<checkin::DailySchedule> schedule_;
  foundation::Clock::TimePoint next_due_{};
};

}  // namespace tavirel::shell
