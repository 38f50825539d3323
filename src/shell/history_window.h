#pragma once

// 签到历史: what each run came to, read from history.db. The last twelve
// months as a heat map, per service its success rates, streaks and last
// failure, the reward figures over time, and the runs themselves (filtered by
// service and outcome) with their tasks and log lines. Every query runs off
// the GUI thread on a connection of its own; the window only shows results.

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "checkin/history.h"
#include "foundation/clock.h"
#include "foundation/worker.h"

class QChartView;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QSplitter;
class QTableWidget;
class QTabWidget;

namespace tavirel::shell {

class HistoryCalendar;

class HistoryWindow : public QDialog {
  Q_OBJECT

 public:
  explicit HistoryWindow(std::filesystem::path db_path,
                         foundation::Clock& clock = foundation::SystemClock(),
                         QWidget* parent = nullptr);
  ~HistoryWindow() override;

  // The most runs the table lists; the newest are shown.
  static constexpr std::size_t kRunLimit = 1000;

  // Reads everything afresh (the 刷新 button).
  void Reload();

 signals:
  // The overview (heat map, figures, rewards) is shown.
  void overviewShown();
  // The table of runs is filled for the current filter.
  void runsShown();
  // The selected run's tasks and log lines are shown.
  void runShown();

 private:
  struct Overview {
    bool opened = false;
    std::vector<checkin::ServiceStats> stats;
    std::vector<checkin::ServiceDays> days;
    std::vector<checkin::RewardSeries> rewards;
    int first_day = 0;
    int last_day = 0;
  };
  // A job gets a connection of its own (null when the file cannot be used)
  // and returns what the GUI thread then does with its results.
  using Job = std::function<std::function<void()>(checkin::HistoryStore*)>;
  void Ask(Job job);

  void BuildOverviewTab(QTabWidget& tabs);
  void BuildRewardTab(QTabWidget& tabs);
  void BuildRunsTab(QTabWidget& tabs);

  void ShowOverview(Overview overview);
  void ShowRewardSeries();
  void LoadRuns();
  void ShowRuns(std::vector<checkin::RunRow> runs, bool opened);
  void RunSelected();
  void ShowRun(const checkin::RunRow& run, const std::vector<std::string>& log);
  QString ServiceName(const std::string& service) const;

  const std::filesystem::path db_path_;
  foundation::Clock& clock_;
  std::vector<foundation::Worker> workers_;
  // Results of an older query that arrive after a newer one was asked are dropped.
  int overview_generation_ = 0;
  int runs_generation_ = 0;
  int run_generation_ = 0;

  QLabel* state_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QLabel* empty_ = nullptr;
  HistoryCalendar* calendar_ = nullptr;
  QScrollArea* calendar_area_ = nullptr;
  QSplitter* overview_split_ = nullptr;
  bool overview_sized_ = false;
  QTableWidget* stats_ = nullptr;
  QComboBox* reward_choice_ = nullptr;
  QChartView* chart_ = nullptr;
  QLabel* no_rewards_ = nullptr;
  QComboBox* service_filter_ = nullptr;
  QComboBox* outcome_filter_ = nullptr;
  QLabel* runs_count_ = nullptr;
  QTableWidget* runs_ = nullptr;
  QTableWidget* tasks_ = nullptr;
  QPlainTextEdit* log_ = nullptr;

  std::vector<checkin::ServiceStats> stats_rows_;
  std::vector<checkin::RewardSeries> rewards_;
  std::vector<checkin::RunRow> run_rows_;
};

}  // namespace tavirel::shell
