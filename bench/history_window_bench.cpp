// Times 签到历史 over ten years of daily runs: from the window being asked
// for until it has painted with its data (the heat map, the figures, the
// reward chart and the newest runs), against the 300 ms target. Runs
// offscreen unless a display is set.
//
//   history_window_bench [ROUNDS]

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench_figures.h"
#include "checkin/history.h"
#include "foundation/worker.h"
#include "history_sample.h"
#include "shell/history_window.h"
#include "widgets/program_look.h"

namespace {

// Ten years of days handed to WriteSampleHistory, which writes runs ending at the current time.
constexpr int kDays = 3650;
constexpr double kTargetMs = 300;

}  // namespace

int main(int argc, char** argv) {
  using namespace tavirel;
  // ROUNDS defaults to 5. atoi gives 0 for a non-number, which is clamped up to one round.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  // This must be set before QApplication is constructed, since the platform plugin is chosen
  // there. It applies only when neither a display nor a platform was given.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  widgets::ApplyProgramLook();

  // QTemporaryDir removes itself and the history when main returns.
  QTemporaryDir dir;
  const std::filesystem::path db = checkin::HistoryPath(dir.path().toStdString());
  QElapsedTimer writing;
  writing.start();
  if (!testing::WriteSampleHistory(db, std::chrono::system_clock::now(), kDays)) {
    std::fputs("history_window_bench: the history cannot be written\n", stderr);
    return 1;
  }
  std::printf("history: %d days of runs written in %.1f s, %.1f MiB\n", kDays,
              static_cast<double>(writing.elapsed()) / 1000.0,
              static_cast<double>(std::filesystem::file_size(db)) / (1024.0 * 1024.0));

  std::vector<double> painted;
  std::vector<double> runs;
  // A new window each round, so every round loads from the database afresh. The timer starts
  // before construction, so the figure covers building the window too.
  for (int round = 0; round < rounds; ++round) {
    QElapsedTimer asked;
    asked.start();
    shell::HistoryWindow window(db);
    double overview_ms = 0;
    double runs_ms = 0;
    // repaint() paints at once, before the time is taken, so overview_ms includes that paint and
    // not just the data arriving.
    QObject::connect(&window, &shell::HistoryWindow::overviewShown, [&] {
      // The page in view painted with its data.
      window.repaint();
      overview_ms = static_cast<double>(asked.nsecsElapsed()) / 1e6;
    });
    QObject::connect(&window, &shell::HistoryWindow::runsShown,
                     [&] { runs_ms = static_cast<double>(asked.nsecsElapsed()) / 1e6; });
    window.show();
    // Zero means not yet reported. The loop waits for events in 50 ms slices and gives up after 60
    // s.
    while (overview_ms == 0 || runs_ms == 0) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
      if (asked.elapsed() > 60'000) {
        std::fputs("history_window_bench: the window did not load\n", stderr);
        return 1;
      }
    }
    painted.push_back(overview_ms);
    runs.push_back(runs_ms);
    std::printf(
        "round %d: painted with its data after %.1f ms, the newest %zu runs listed after %.1f ms\n",
        round + 1, overview_ms, shell::HistoryWindow::kRunLimit, runs_ms);
  }
  const double median = *bench::Median(painted);
  std::printf(
      "签到历史 over %d days: painted with its data after %.1f ms (median of %d; target <= %.0f "
      "ms) %s;"
      " runs listed after %.1f ms\n",
      kDays, median, rounds, kTargetMs, median <= kTargetMs ? "OK" : "OVER", *bench::Median(runs));
  // Lets background workers finish, up to 10 s, before the application is torn down.
  foundation::WaitForAllWorkers(std::chrono::seconds(10));
  return 0;
}
