#pragma once

// A main window over a real engine whose runs meet no network (no cookies, a
// transport that answers nothing, pauses that return at once), a clock the
// test moves, and the other windows replaced by plain dialogs.

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkin/engine.h"
#include "checkin/run_recorder.h"
#include "fake_clock.h"
#include "foundation/run_log.h"
#include "shell/main_window.h"
#include "widgets/gui_thread.h"
#include "window_test_env.h"

namespace tavirel::shell::testing {

inline foundation::Clock::TimePoint LocalTime(int year, int month, int day, int hour, int minute,
                                              int second) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

inline QString WindowKindName(ShellWindow kind) {
  switch (kind) {
    case ShellWindow::kAccountLogin:
      return QStringLiteral("账号登录");
    case ShellWindow::kReminder:
      return QStringLiteral("提醒推送");
    case ShellWindow::kAppreciation:
      return QStringLiteral("赞赏与支持");
    case ShellWindow::kHelp:
      return QStringLiteral("疑难杂症");
  }
  return {};
}

class MainWindowHarness {
 public:
  explicit MainWindowHarness(std::string release_page_text = {})
      : window_clock(LocalTime(2020, 5, 26, 7, 29, 59)), engine([this] {
          ++environments;
          checkin::RunEnvironment environment;
          environment.clock = &run_clock;
          environment.cookie_file = env.Dir() / "Cookies.ini";
          environment.transport = [](const http::PageRequest&) { return std::string(); };
          environment.run_end = [this](const checkin::SummaryLines&, std::stop_token stop) {
            ++runs;
            if (run_end_step) run_end_step(stop);
          };
          environment.recorder = recorder;
          return environment;
        }) {
    foundation::LogPrefix::Set("");
    env.context.engine = &engine;
    MainWindowOptions options;
    options.clock = &window_clock;
    options.fetch_page = [release_page_text](const std::string&) { return release_page_text; };
    options.random = [this](std::int64_t bound) {
      bounds.push_back(bound);
      return draw ? draw(bound) : 0;
    };
    options.make_window = [](ShellWindow kind, QWidget* parent) {
      auto* dialog = new QDialog(parent);
      dialog->setObjectName(WindowKindName(kind));
      return dialog;
    };
    window = std::make_unique<MainWindow>(env.context, bridge, std::move(options));
    window->show();
  }
  ~MainWindowHarness() {
    window.reset();
    engine.WaitIdle(std::chrono::seconds(30));
    foundation::LogPrefix::Set("");
  }

  // Waits until the runs and watches started so far have ended.
  void WaitIdle() { QVERIFY(engine.WaitIdle(std::chrono::seconds(30))); }
  int Watches() const { return environments - runs; }

  QString Log() const { return window->LogBox().toPlainText(); }
  // Lines of the log box that end in `text`.
  int Logged(const QString& text) const {
    int count = 0;
    for (const QString& line : Log().split(u'\n')) count += line.endsWith(text) ? 1 : 0;
    return count;
  }

  WindowTestEnv env;  // first: the data directory and the box hook
  widgets::GuiBridge bridge;  // after env: its log sink wins
  tavirel::testing::FakeClock window_clock;
  tavirel::testing::FakeClock run_clock;
  std::atomic<int> environments{0};
  std::atomic<int> runs{0};
  // Each day's random delay of the schedule, in seconds (none when empty);
  // the bound of every draw is kept.
  std::function<std::int64_t(std::int64_t bound)> draw;
  std::vector<std::int64_t> bounds;
  // A last step of each run (set before the first run starts).
  std::function<void(std::stop_token)> run_end_step;
  // Where the runs are recorded (set before the first run starts); none when null.
  std::shared_ptr<checkin::RunRecorder> recorder;
  checkin::Engine engine;
  std::unique_ptr<MainWindow> window;
};

// What a click opened: the dialog's name and whether it was modal. A modal
// dialog is closed from a timer while the click still waits for it; a
// modeless one is closed after the click has returned.
struct Opened {
  QString name;
  bool modal = false;
};

template <typename Click>
std::optional<Opened> ClickAndSee(QWidget& parent, Click click) {
  std::optional<Opened> seen;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      seen = Opened{dialog->objectName(), true};
      dialog->reject();
    }
  });
  poll.start();
  click();
  poll.stop();
  if (seen) return seen;
  for (QDialog* dialog : parent.findChildren<QDialog*>()) {
    if (!dialog->isVisible()) continue;
    seen = Opened{dialog->objectName(), dialog->isModal()};
    dialog->close();
  }
  return seen;
}

}  // namespace tavirel::shell::testing
