#pragma once

// The run history: every check-in run, its per-task outcomes, its pushes and
// the account watch's findings, kept in SQLite (history.db in the data
// directory). Writing never breaks a run: a failed write logs one line and
// the caller goes on.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/services.h"
#include "foundation/clock.h"

namespace tavirel::checkin {

using HistoryTime = foundation::Clock::TimePoint;

// What started a run.
enum class RunTrigger { kButton, kSchedule, kAutostart, kCli, kDaemon };
// "button" | "schedule" | "autostart" | "cli" | "daemon", as stored and printed.
std::string_view TriggerCode(RunTrigger trigger);
std::optional<RunTrigger> TriggerFromCode(std::string_view code);

// "signed_in" | "already_signed" | "failed" | "cookie_expired" |
// "not_logged_in" | "network_error" ("none" for kNone), as stored and printed.
std::string_view OutcomeCode(OutcomeClass cls);
std::optional<OutcomeClass> OutcomeFromCode(std::string_view code);

// One sub-task's result in a run: JD's five steps, iQiyi's five, one per
// other service, one per recipe service.
struct TaskRecord {
  std::string service;  // service code ("Jd", "Wuai", …) or recipe id
  std::string name;     // the service's display name at the time
  std::string task;     // stable sub-task code ("jd.bean", …); the service code when it has one task
  OutcomeClass outcome = OutcomeClass::kNone;
  std::string text;               // the summary text of that outcome
  std::optional<int64_t> reward;  // days in a row, beans, points, experience, where the text names one
};

// One push of the run's summary to one channel.
struct PushRecord {
  std::string channel;  // "Server酱", "Telegram(家里)", …
  bool delivered = false;
  std::string reason;  // empty when delivered
};

struct RunRecord {
  HistoryTime started;
  HistoryTime ended;
  RunTrigger trigger = RunTrigger::kButton;
  bool completed = true;  // false: stopped before its end
  std::vector<TaskRecord> tasks;
  std::vector<std::string> log_lines;  // the run's log lines, prefix included
};

// One account's state as the account watch found it.
struct WatchRecord {
  HistoryTime when;
  std::string service;  // service code
  bool valid = false;
};

// Reading side. Days are local calendar days.
struct HistoryFilter {
  std::optional<HistoryTime> since;  // runs started at or after
  std::optional<HistoryTime> before;
  std::string service;                 // empty: all; else its runs, with its tasks only
  std::optional<OutcomeClass> outcome;  // runs with at least one task of this outcome
  std::size_t limit = 0;                // 0: no limit; newest first
};

struct RunRow {
  int64_t id = 0;
  HistoryTime started;
  HistoryTime ended;
  RunTrigger trigger = RunTrigger::kButton;
  bool completed = true;
  std::vector<TaskRecord> tasks;
  std::vector<PushRecord> pushes;
};

struct ServiceStats {
  std::string service;
  std::string name;  // display name (Chinese for built-ins, recipe name)
  int runs_30 = 0;   // days with a result in the last 30 days
  int ok_30 = 0;     // of them signed in or already signed
  int runs_365 = 0;
  int ok_365 = 0;
  int current_streak = 0;  // consecutive days up to today (or yesterday) all ok
  int longest_streak = 0;
  std::optional<HistoryTime> last_failure;
  std::string last_failure_text;
};

// A service's day in the calendar: the worst outcome of its tasks that day
// (failed > cookie_expired > network_error > not_logged_in > already > signed).
struct DayCell {
  int day = 0;  // local days since 1970-01-01
  OutcomeClass outcome = OutcomeClass::kNone;
};
struct ServiceDays {
  std::string service;
  std::string name;
  std::vector<DayCell> days;  // ascending, only days with a result
};

struct RewardPoint {
  HistoryTime when;
  int64_t value = 0;
};
struct RewardSeries {
  std::string service;
  std::string task;
  std::vector<RewardPoint> points;  // ascending
};

class HistoryStore {
 public:
  // Opens or creates `path` (0600, WAL, busy time-out, schema migrated). A
  // corrupt file is moved aside as "<path>.corrupt-<YYYYMMDD-HHMMSS>" and a new
  // one started. Null, with one log line, when the file cannot be used at all.
  static std::unique_ptr<HistoryStore> Open(const std::filesystem::path& path);
  ~HistoryStore();

  // Each in one transaction; false (and one log line) when it could not be written.
  // Returns the run's id through `id` when given.
  bool RecordRun(const RunRecord& run, int64_t* id = nullptr);
  bool RecordPushes(int64_t run_id, const std::vector<PushRecord>& pushes);
  bool RecordWatch(const std::vector<WatchRecord>& findings);

  std::vector<RunRow> Runs(const HistoryFilter& filter) const;
  std::vector<std::string> LogOf(int64_t run_id) const;
  // Built-in services in their order, then recipe services by id. A service
  // seen only as not logged in is listed with no days counted.
  std::vector<ServiceStats> Stats(HistoryTime now) const;
  // Of the runs started in [from, to].
  std::vector<ServiceDays> Calendar(HistoryTime from, HistoryTime to) const;
  std::vector<RewardSeries> Rewards(HistoryTime from, HistoryTime to) const;
  // By the filter's times, service and limit; newest first.
  std::vector<WatchRecord> Watches(const HistoryFilter& filter) const;
  // Removes runs started before `before` (and their tasks, pushes, log lines,
  // and watch rows before it); the number of runs removed, or nothing on failure.
  std::optional<int64_t> Prune(HistoryTime before);

  class Impl;

 private:
  explicit HistoryStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// "history.db" in `data_dir`.
std::filesystem::path HistoryPath(const std::filesystem::path& data_dir);

// The local calendar day of `when`, as days since 1970-01-01 (DayCell::day).
int LocalDay(HistoryTime when);

struct RecipeCatalogue;

// The task records of a run's summary lines (built-ins in their order, then
// recipes, named from `recipes` when given). A login check that kept its
// service from running is that service's one task.
std::vector<TaskRecord> TasksOf(const SummaryLines& lines,
                                const RecipeCatalogue* recipes = nullptr);
// The reward figure a summary text names ("连续签到15天", "获得5京豆", …), if any.
std::optional<int64_t> RewardOf(std::string_view summary_text);

}  // namespace tavirel::checkin
