// What a login window costs, driven as tavirel drives it: the 账号登录 window
// with tavirel's launcher (WebHelper) in this process, the real helper
// program (tavirel-web) and web engine, the service simulator's JD login page.
// Needs an X display (xvfb-run -a -s '-screen 0 1280x800x24' login_bench).
// Per round, with 账号登录 opened afresh (it starts a hidden helper with its
// engine up, which the round waits for as a user takes a moment to click):
//   京东登录 clicked -> the login page painted (the helper's "painted" line),
//     the tip box included (the box is answered at once)
//   the window closed (SIGTERM to the helper, which closes it the ordinary way)
//     -> the helper and every process of the web engine gone
//   账号登录 closed -> the helper waiting again and its engine gone
// and once more with a login that completes (the page submits itself): the
// capture closes the window -> all gone. For comparison, the login window
// from a helper started cold (no 账号登录 open). Also: web-engine processes
// while no 账号登录 is open, whether this process ever maps the engine, and
// this process's VmRSS before the first window and after the last.
// It prints figures against the targets and asserts nothing.
//
//   login_bench [--runs N]

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "child_process.h"
#include "foundation/settings.h"
#include "shell/account_login_window.h"
#include "shell/shell_context.h"
#include "shell/web_helper.h"
#include "simulator.h"
#include "widgets/shadow_box.h"

namespace {

using tavirel::bench::Median;
using tavirel::bench::Ms;
using tavirel::bench::ReadFile;
using tavirel::testing::LiveDescendants;
using tavirel::testing::ProcessAlive;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavirel::shell::WebHelper;
using tavirel::widgets::LoginService;

constexpr double kPaintTargetMs = 400;
constexpr double kGoneTargetMs = 2000;
constexpr long kRssTargetKib = 2048;
constexpr int kTimeoutMs = 60'000;

long RssKib() {
  std::istringstream status(ReadFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool MapsWebEngine() {
  return ReadFile("/proc/self/maps").find("libQt6WebEngineCore") != std::string::npos;
}

template <typename Done>
bool WaitFor(Done done, int timeout_ms = kTimeoutMs, int step_ms = 2) {
  const QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(step_ms);
  }
  return true;
}

void Report(const char* what, const std::vector<double>& values, double target) {
  const auto median = Median(values);
  if (!median) {
    std::printf("%-44s no data\n", what);
    return;
  }
  std::printf("%-44s median %7.1f ms  max %7.1f ms  (target <= %.0f ms) %s\n", what, *median,
              *std::max_element(values.begin(), values.end()), target,
              *median <= target ? "ok" : "MISSED");
}

struct Round {
  std::optional<double> paint_ms;
  std::optional<double> gone_ms;
  std::optional<double> standby_gone_ms;  // 账号登录 closed -> nothing left
  std::size_t engine_processes = 0;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
  }
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::puts(
        "login_bench: needs an X display; run it under xvfb-run -a -s '-screen 0 1280x800x24'");
    return 0;
  }
  QTemporaryDir data_home;
  QTemporaryDir data_dir;
  qputenv("XDG_DATA_HOME", data_home.path().toLocal8Bit());
  tavirel::foundation::SetDataDirectoryOverride(data_dir.path().toStdString());
  tavirel::testing::Simulator simulator;
  simulator.WriteEndpointsIni(fs::path(data_dir.path().toStdString()) / "endpoints.ini");
  // The login page is HTTPS: the helper trusts the simulator's CA as tavirel does.
  qputenv("TAVIREL_CA_BUNDLE",
          QFile::encodeName(QString::fromStdString(
              simulator.WriteCaPem(fs::path(data_dir.path().toStdString()) / "ca.pem").string())));

  QApplication app(argc, argv);
  tavirel::widgets::SetShadowBoxHook(
      [](const tavirel::widgets::ShadowBoxCall&) -> std::optional<int> { return 1; });
  tavirel::shell::ShellContext context;
  WebHelper helper({.program = QStringLiteral(TAVIREL_WEB_PATH),
                    .extra_arguments = {QStringLiteral("--paint-probe")}});

  std::optional<Clock::time_point> painted_at;
  std::optional<Clock::time_point> captured_at;
  int ready = 0;
  QObject::connect(&helper, &WebHelper::painted, [&] { painted_at = Clock::now(); });
  QObject::connect(&helper, &WebHelper::captured, [&] { captured_at = Clock::now(); });
  QObject::connect(&helper, &WebHelper::standbyReady, [&] { ++ready; });

  {
    // What any window of this side first loads (fonts, style) is not the helper's.
    tavirel::shell::AccountLoginWindow settle(context);
    settle.show();
    WaitFor([] { return false; }, 300);
  }
  const pid_t self = ::getpid();
  const std::size_t engine_before = LiveDescendants(self).size();
  const long rss_before = RssKib();

  const auto all_gone = [](const std::set<pid_t>& pids) {
    return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return ProcessAlive(pid); });
  };
  // The login window from `click` to its end; `complete` lets the page log
  // in by itself, else the window is closed once it has painted.
  auto login = [&](Round& result, bool complete, const std::function<void()>& click) {
    simulator.SetLoginAutoSubmit(complete);
    painted_at.reset();
    captured_at.reset();
    std::set<pid_t> seen;
    const auto start = Clock::now();
    click();
    const bool reached = WaitFor([&] {
      for (pid_t pid : LiveDescendants(self)) seen.insert(pid);
      return complete ? captured_at.has_value() : painted_at.has_value();
    });
    if (!reached) {
      std::puts("login_bench: the login window never got there");
      helper.EndAll();
      return false;
    }
    if (painted_at) result.paint_ms = Ms(*painted_at - start);
    for (pid_t pid : LiveDescendants(self)) seen.insert(pid);
    result.engine_processes = seen.size();
    auto closed_at = Clock::now();
    if (complete) {
      closed_at = *captured_at;
    } else {
      // The window's helper is the one process of this side now.
      QProcess* process = helper.findChild<QProcess*>();
      if (process) ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    }
    if (WaitFor([&] { return all_gone(seen); })) result.gone_ms = Ms(Clock::now() - closed_at);
    WaitFor([&] { return helper.Count() == 0; });
    return true;
  };
  // 账号登录 opened, its helper waiting, 京东登录 clicked; 账号登录 closed last.
  auto round = [&](bool complete) {
    Round result;
    const int ready_before = ready;
    auto* window = new tavirel::shell::AccountLoginWindow(context, nullptr, &helper);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    if (!WaitFor([&] { return ready > ready_before; })) {
      std::puts("login_bench: the waiting helper never got ready");
    }
    WaitFor([] { return false; }, 300);  // the window settles
    QPushButton* jd = window->findChild<QPushButton*>(QStringLiteral("按钮_京东登录"));
    if (!login(result, complete, [jd] { jd->click(); })) {
      window->close();
      return result;
    }
    WaitFor([&] { return ready > ready_before + 1; });  // waiting again for the next one
    std::set<pid_t> left = LiveDescendants(self);
    const auto closed_at = Clock::now();
    window->close();
    if (WaitFor([&] { return all_gone(left) && LiveDescendants(self).empty(); })) {
      result.standby_gone_ms = Ms(Clock::now() - closed_at);
    }
    return result;
  };

  std::vector<double> paint;
  std::vector<double> gone;
  std::vector<double> standby_gone;
  std::size_t processes = 0;
  for (int i = 0; i < runs; ++i) {
    const Round result = round(false);
    if (result.paint_ms) paint.push_back(*result.paint_ms);
    if (result.gone_ms) gone.push_back(*result.gone_ms);
    if (result.standby_gone_ms) standby_gone.push_back(*result.standby_gone_ms);
    processes = std::max(processes, result.engine_processes);
  }
  std::vector<double> captured_gone;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    const Round result = round(true);
    if (result.gone_ms) captured_gone.push_back(*result.gone_ms);
    if (result.standby_gone_ms) standby_gone.push_back(*result.standby_gone_ms);
  }
  std::vector<double> cold_paint;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    Round result;
    login(result, false, [&] { helper.Open(LoginService::kJd); });
    if (result.paint_ms) cold_paint.push_back(*result.paint_ms);
  }
  WaitFor([] { return false; }, 500);  // late events of the last helper
  const long rss_after = RssKib();
  const std::size_t engine_after = LiveDescendants(self).size();

  std::printf("login_bench: %d rounds, helper %s\n", runs, TAVIREL_WEB_PATH);
  Report("login button -> login page painted", paint, kPaintTargetMs);
  Report("window closed -> helper and engine gone", gone, kGoneTargetMs);
  Report("captured (window closes) -> all gone", captured_gone, kGoneTargetMs);
  Report("account window closed -> helper gone", standby_gone, kGoneTargetMs);
  if (const auto cold = Median(cold_paint)) {
    std::printf("%-44s median %7.1f ms  (no 账号登录 open; for comparison)\n",
                "helper started cold -> login page painted", *cold);
  }
  std::printf("%-44s %zu (helper and engine, largest round)\n", "processes while a window is open",
              processes);
  std::printf("%-44s before %zu, after %zu (target 0) %s\n",
              "processes with the account window closed", engine_before, engine_after,
              engine_before == 0 && engine_after == 0 ? "ok" : "MISSED");
  std::printf("%-44s %s\n", "web engine mapped into this process", MapsWebEngine() ? "YES" : "no");
  const long growth = rss_after - rss_before;
  std::printf("%-44s before %ld KiB, after %ld KiB, %+ld KiB (target within %ld KiB) %s\n",
              "VmRSS of tavirel's side", rss_before, rss_after, growth, kRssTargetKib,
              std::labs(growth) <= kRssTargetKib ? "ok" : "MISSED");
  tavirel::widgets::SetShadowBoxHook({});
  return 0;
}
