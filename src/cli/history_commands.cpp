/*
 * Handles the history command group. HistoryCommand picks listing, stats or pruning from the word
 * after 'history', and ParseOptions turns the rest into an Options value. OpenStore opens the
 * history file without creating it, and PrintRuns or PrintStats render the store's rows as an
 * aligned table, JSON or CSV. An ErrLog sends the store's own log lines to stderr for the whole
 * call. Option mistakes are thrown as HistoryUsageError and become exit status 2 in
 * HistoryCommand; a file that exists but cannot be opened gives status 1.
 */
#include "cli/history_commands.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string_view>

#include "checkin/history.h"
#include "checkin/services.h"
#include "cli/cli.h"
#include "cli/cli_output.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace tavirel::cli {

// Thrown for usage errors that have no more precise message, and printed after 'tavirel-cli: '.
const char* const kHistoryUsage =
    "usage: history [--days N] [--service SERVICE] [--format table|json|csv]\n"
    "       history stats [--format table|json|csv]\n"
    "       history prune --before YYYY-MM-DD";

namespace {

using checkin::HistoryTime;

struct HistoryUsageError {
  std::string message;
};

enum class Format { kTable, kJson, kCsv };

constexpr int kDefaultDays = 7;
// Upper bound accepted by --days, checked in ParseDays.
constexpr int kMostDays = 36600;

// ---- time ----

std::tm LocalTm(HistoryTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return local;
}

// "2026-12-14 07:00:01", local time.
std::string PlainTime(HistoryTime when) {
  const std::tm local = LocalTm(when);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// "2026-12-14T07:00:01+08:00": local time that names its offset, for scripts.
std::string IsoTime(HistoryTime when) {
  const std::tm local = LocalTm(when);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  std::string iso = text;
  // %z yields the offset without a colon; inserting one before its last two digits turns +0800
  // into +08:00.
  iso.insert(iso.size() - 2, ":");
  return iso;
}

// Local midnight of the day `days_back` days before the day of `now`.
HistoryTime LocalMidnight(HistoryTime now, int days_back) {
  std::tm local = LocalTm(now);
  // mktime normalises a zero or negative tm_mday into earlier months, so subtracting days across a
  // month boundary needs no arithmetic here. With --days 7 the caller passes 6, giving today plus
  // the six days before.
  local.tm_mday -= days_back;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Local midnight at the start of "YYYY-MM-DD"; nothing when it is no such day.
std::optional<HistoryTime> DayStart(const std::string& text) {
  std::tm local{};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d", &local);
  // The length check demands zero-padded fields, since strptime also accepts shorter numbers;
  // anything left after the day is refused.
  if (end == nullptr || *end != '\0' || text.size() != 10) return std::nullopt;
  const int day = local.tm_mday;
  local.tm_isdst = -1;
  const std::time_t start = std::mktime(&local);
  // mktime moves 2026-02-30 on to March: not a day of the calendar.
  if (start == static_cast<std::time_t>(-1) || local.tm_mday != day) return std::nullopt;
  return std::chrono::system_clock::from_time_t(start);
}

// ---- arguments ----

Format ParseFormat(const std::string& text) {
  if (text == "table") return Format::kTable;
  if (text == "json") return Format::kJson;
  if (text == "csv") return Format::kCsv;
  throw HistoryUsageError{"--format wants table, json or csv, got '" + text + "'"};
}

int ParseDays(const std::string& text) {
  int days = 0;
  // from_chars must read the whole text and give a value from 1 to kMostDays, so "0", "7d" or an
  // out-of-range number all fail.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (error != std::errc() || end != text.data() + text.size() || days < 1 ||
      days > kMostDays) {
    throw HistoryUsageError{"--days wants a whole number of days from 1 to " +
                            std::to_string(kMostDays) + ", got '" + text + "'"};
  }
  return days;
}

// A built-in service by code or name stands for its code; anything else is a recipe id.
std::string ServiceCode(const std::string& name) {
  // A built-in found by code or name becomes its canonical code; any other text is lowered,
  // matching how TasksShown compares.
  if (const auto id = checkin::FindService(name)) return std::string(checkin::Info(*id).code);
  return foundation::ToLowerAscii(name);
}

struct Options {
  int days = kDefaultDays;
  std::string service;
  Format format = Format::kTable;
  std::string before;
};

// The options from args[first] on; `allowed` names those the command takes.
Options ParseOptions(const std::vector<std::string>& args, std::size_t first,
                     std::initializer_list<std::string_view> allowed) {
  Options options;
  for (std::size_t i = first; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    // '--name=value' is split at the first '='; otherwise the next argument is taken as the value,
    // even when it looks like another option.
    if (const std::size_t equals = name.find('='); name.starts_with("--") &&
                                                   equals != std::string::npos) {
      value = name.substr(equals + 1);
      name.resize(equals);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      // A trailing option without a value is reported by name only when the command takes it;
      // otherwise the general usage text is thrown.
      throw HistoryUsageError{std::find(allowed.begin(), allowed.end(), name) != allowed.end()
                                  ? name + " needs a value"
                                  : std::string(kHistoryUsage)};
    }
    // The name is checked after its value is consumed, so in '--foo --days' the '--days' is only
    // the value of the unknown '--foo'.
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      throw HistoryUsageError{kHistoryUsage};
    }
    // A repeated option overwrites the earlier one; --before is kept as raw text and checked by
    // Prune.
    if (name == "--days") options.days = ParseDays(value);
    if (name == "--service") options.service = ServiceCode(value);
    if (name == "--format") options.format = ParseFormat(value);
    if (name == "--before") options.before = value;
  }
  return options;
}

// ---- output ----

std::string CsvField(std::string_view text) {
  // Only fields holding a comma, quote, CR or LF are quoted, and inner quotes are doubled, so a"b
  // becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  return "\"" + foundation::ReplaceAll(text, "\"", "\"\"") + "\"";
}

void CsvRow(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out << (i ? "," : "") << CsvField(fields[i]);
  }
  // Rows end in CRLF whatever the platform.
  out << "\r\n";
}

// Columns padded to their widest cell; the last column is left as it is.
void PrintTable(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    // widths grows to the longest row, so rows of different lengths share column positions; the
    // header row counts toward the widths too.
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i + 1 < row.size(); ++i) line += PadColumn(row[i], widths[i]);
    if (!row.empty()) line += row.back();
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out << line << '\n';
  }
}

std::string Shown(std::string_view text) {
  // Table cells use this form; JSON and CSV keep the stored text untouched.
  return foundation::Trim(foundation::OneLine(text));
}

std::string RewardText(const std::optional<int64_t>& reward) {
  return reward ? std::to_string(*reward) : "";
}

// The tasks of `run` a --service filter leaves.
std::vector<const checkin::TaskRecord*> TasksShown(const checkin::RunRow& run,
                                                   const std::string& service) {
  std::vector<const checkin::TaskRecord*> tasks;
  for (const checkin::TaskRecord& task : run.tasks) {
    // The filter holds either a built-in's code or a lowered recipe id, so it is compared with the
    // lowered task service and also exactly.
    if (service.empty() || foundation::ToLowerAscii(task.service) == service ||
        task.service == service) {
      tasks.push_back(&task);
    }
  }
  return tasks;
}

std::string_view RunState(bool completed) {
  return completed ? "completed" : "stopped";
}

void PrintRuns(std::ostream& out, const std::vector<checkin::RunRow>& runs,
               const Options& options) {
  if (options.format == Format::kJson) {
    // ordered_json keeps keys in insertion order, so each object prints as listed.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const checkin::RunRow& run : runs) {
      nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
      for (const checkin::TaskRecord* task : TasksShown(run, options.service)) {
        tasks.push_back({{"service", task->service},
                         {"name", task->name},
                         {"task", task->task},
                         {"outcome", checkin::OutcomeCode(task->outcome)},
                         {"text", task->text},
                         {"reward", task->reward ? nlohmann::ordered_json(*task->reward)
                                                 : nlohmann::ordered_json()}});
      }
      nlohmann::ordered_json pushes = nlohmann::ordered_json::array();
      for (const checkin::PushRecord& push : run.pushes) {
        pushes.push_back(
            {{"channel", push.channel}, {"delivered", push.delivered}, {"reason", push.reason}});
      }
      list.push_back({{"id", run.id},
                      {"started", IsoTime(run.started)},
                      {"ended", IsoTime(run.ended)},
                      {"trigger", checkin::TriggerCode(run.trigger)},
                      {"completed", run.completed},
                      {"tasks", std::move(tasks)},
                      {"pushes", std::move(pushes)}});
    }
    // error_handler_t::replace makes dump substitute invalid UTF-8 in stored text instead of
    // throwing.
    out << nlohmann::ordered_json{{"runs", std::move(list)}}.dump(
               2, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
    return;
  }
  if (options.format == Format::kCsv) {
    CsvRow(out, {"run", "started", "ended", "trigger", "completed", "service", "name", "task",
                 "outcome", "reward", "text"});
    for (const checkin::RunRow& run : runs) {
      const std::vector<std::string> head = {std::to_string(run.id), IsoTime(run.started),
                                             IsoTime(run.ended),
                                             std::string(checkin::TriggerCode(run.trigger)),
                                             run.completed ? "true" : "false"};
      const auto tasks = TasksShown(run, options.service);
      // A run with no task left after the filter still gets one row, its six task columns empty,
      // so the run itself shows up.
      if (tasks.empty()) {
        std::vector<std::string> row = head;
        row.resize(head.size() + 6);
        CsvRow(out, row);
      }
      for (const checkin::TaskRecord* task : tasks) {
        std::vector<std::string> row = head;
        row.insert(row.end(), {task->service, task->name, task->task,
                               std::string(checkin::OutcomeCode(task->outcome)),
                               RewardText(task->reward), task->text});
        CsvRow(out, row);
      }
    }
    return;
  }
  // Only the table format reports an empty result in words; JSON prints an empty list, and CSV
  // only its header.
  if (runs.empty()) {
    out << "no runs recorded in the last " << options.days
        << (options.days == 1 ? " day" : " days") << '\n';
    return;
  }
  // The run's own columns stand on its first row only.
  std::vector<std::vector<std::string>> rows = {
      {"STARTED", "TRIGGER", "RUN", "SERVICE", "TASK", "OUTCOME", "REWARD", "TEXT"}};
  for (const checkin::RunRow& run : runs) {
    std::vector<std::string> head = {PlainTime(run.started),
                                     std::string(checkin::TriggerCode(run.trigger)),
                                     std::string(RunState(run.completed))};
    const auto tasks = TasksShown(run, options.service);
    // A run without shown tasks fills its row to eight columns with empty cells.
    if (tasks.empty()) {
      head.resize(8);
      rows.push_back(head);
    }
    for (const checkin::TaskRecord* task : tasks) {
      std::vector<std::string> row = head;
      row.insert(row.end(), {task->service, task->task,
                             std::string(checkin::OutcomeCode(task->outcome)),
                             RewardText(task->reward), Shown(task->text)});
      rows.push_back(std::move(row));
      head = {"", "", ""};
    }
  }
  PrintTable(out, rows);
}

std::string Rate(int ok, int runs) {
  // Integer division truncates, so 2 of 3 gives '66% (2/3)'; no runs gives '-' and avoids dividing
  // by zero.
  if (runs == 0) return "-";
  return std::to_string(ok * 100 / runs) + "% (" + std::to_string(ok) + "/" +
         std::to_string(runs) + ")";
}

void PrintStats(std::ostream& out, const std::vector<checkin::ServiceStats>& stats,
                Format format) {
  if (format == Format::kJson) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const checkin::ServiceStats& row : stats) {
      list.push_back({{"service", row.service},
                      {"name", row.name},
                      {"runs_30", row.runs_30},
                      {"ok_30", row.ok_30},
                      {"runs_365", row.runs_365},
                      {"ok_365", row.ok_365},
                      {"current_streak", row.current_streak},
                      {"longest_streak", row.longest_streak},
                      {"last_failure", row.last_failure ? nlohmann::ordered_json(
                                                              IsoTime(*row.last_failure))
                                                        : nlohmann::ordered_json()},
                      {"last_failure_text", row.last_failure_text}});
    }
    out << nlohmann::ordered_json{{"services", std::move(list)}}.dump(
               2, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
    return;
  }
  if (format == Format::kCsv) {
    CsvRow(out, {"service", "name", "runs_30", "ok_30", "runs_365", "ok_365", "current_streak",
                 "longest_streak", "last_failure", "last_failure_text"});
    for (const checkin::ServiceStats& row : stats) {
      CsvRow(out, {row.service, row.name, std::to_string(row.runs_30), std::to_string(row.ok_30),
                   std::to_string(row.runs_365), std::to_string(row.ok_365),
                   std::to_string(row.current_streak), std::to_string(row.longest_streak),
                   row.last_failure ? IsoTime(*row.last_failure) : "", row.last_failure_text});
    }
    return;
  }
  // As for runs, only the table says so in words; JSON and CSV print their empty forms.
  if (stats.empty()) {
    out << "no runs recorded yet\n";
    return;
  }
  std::vector<std::vector<std::string>> rows = {
      {"SERVICE", "NAME", "30 DAYS", "365 DAYS", "STREAK", "LONGEST", "LAST FAILURE"}};
  for (const checkin::ServiceStats& row : stats) {
    rows.push_back({row.service, Shown(row.name), Rate(row.ok_30, row.runs_30),
                    Rate(row.ok_365, row.runs_365), std::to_string(row.current_streak),
                    std::to_string(row.longest_streak),
                    row.last_failure
                        ? PlainTime(*row.last_failure) + " " + Shown(row.last_failure_text)
                        : "-"});
  }
  PrintTable(out, rows);
}

// ---- the store ----

// The store's own lines (a file it could not open, moved aside) on stderr.
class ErrLog {
 public:
  // The constructor swaps in a sink that prefixes each line with 'tavirel-cli: ' and keeps the old
  // sink. The destructor puts it back, so the redirect lasts exactly as long as the object.
  explicit ErrLog(std::ostream& err)
      : previous_(foundation::SetLogSink([&err](std::string_view line) {
          err << "tavirel-cli: " << line << '\n';
        })) {}
  ~ErrLog() { foundation::SetLogSink(std::move(previous_)); }
  ErrLog(const ErrLog&) = delete;
  ErrLog& operator=(const ErrLog&) = delete;

 private:
  foundation::LogSink previous_;
};

struct StoreLookup {
  bool exists = false;                           // no file yet: nothing recorded
  std::unique_ptr<checkin::HistoryStore> store;  // null when it exists but cannot be used
};

// Reading never creates the file.
StoreLookup OpenStore() {
  const std::filesystem::path file = checkin::HistoryPath(foundation::DataDirectory());
  std::error_code error;
  StoreLookup lookup;
  // An error from exists counts as no file.
  lookup.exists = std::filesystem::exists(file, error);
  // Open may return null; callers tell an unusable existing file from an absent one by the pair.
  if (lookup.exists) lookup.store = checkin::HistoryStore::Open(file);
  return lookup;
}

int CannotOpen(std::ostream& err) {
  err << "tavirel-cli: cannot open "
      << checkin::HistoryPath(foundation::DataDirectory()).string() << '\n';
  return kExitFailure;
}

int ListRuns(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             const foundation::Clock& clock) {
  const Options options = ParseOptions(args, 1, {"--days", "--service", "--format"});
  const StoreLookup lookup = OpenStore();
  // An existing file that cannot be opened fails with status 1; an absent one lists nothing.
  if (lookup.exists && !lookup.store) return CannotOpen(err);
  std::vector<checkin::RunRow> runs;
  if (lookup.store) {
    checkin::HistoryFilter filter;
    // The window starts at local midnight days-1 days back, so --days 1 means from today's
    // midnight.
    filter.since = LocalMidnight(clock.Now(), options.days - 1);
    filter.service = options.service;
    runs = lookup.store->Runs(filter);
  }
  PrintRuns(out, runs, options);
  return kExitOk;
}

int Stats(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
          const foundation::Clock& clock) {
  // Option parsing starts at index 2, past 'history stats'; ListRuns starts at 1 because it has no
  // action word.
  const Options options = ParseOptions(args, 2, {"--format"});
  const StoreLookup lookup = OpenStore();
  if (lookup.exists && !lookup.store) return CannotOpen(err);
  PrintStats(out, lookup.store ? lookup.store->Stats(clock.Now())
                               : std::vector<checkin::ServiceStats>{},
             options.format);
  return kExitOk;
}

int Prune(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const Options options = ParseOptions(args, 2, {"--before"});
  if (options.before.empty()) throw HistoryUsageError{"usage: history prune --before YYYY-MM-DD"};
  const std::optional<HistoryTime> before = DayStart(options.before);
  if (!before) {
    throw HistoryUsageError{"--before wants a day as YYYY-MM-DD, got '" + options.before + "'"};
  }
  const StoreLookup lookup = OpenStore();
  if (lookup.exists && !lookup.store) return CannotOpen(err);
  // Starts at zero, so an absent history file reports 'removed 0 runs'; a nullopt from Prune means
  // the store could not be written.
  std::optional<int64_t> removed = 0;
  if (lookup.store) removed = lookup.store->Prune(*before);
  if (!removed) {
    err << "tavirel-cli: nothing removed; the history could not be written\n";
    return kExitFailure;
  }
  out << "removed " << *removed << (*removed == 1 ? " run" : " runs") << " started before "
      << options.before << '\n';
  return kExitOk;
}

}  // namespace

int HistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const foundation::Clock& clock) {
  try {
    // Lives for the whole command, so the store's lines go to stderr on every path.
    const ErrLog log(err);
    const std::string action = args.size() >= 2 ? args[1] : "";
    if (action == "stats") return Stats(args, out, err, clock);
    if (action == "prune") return Prune(args, out, err);
    // No action word, or one that is an option, means the listing form.
    if (action.empty() || action.starts_with("--")) return ListRuns(args, out, err, clock);
    throw HistoryUsageError{kHistoryUsage};
  } catch (const HistoryUsageError& error) {
    err << "tavirel-cli: " << error.message << "\nTry 'tavirel-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace tavirel::cli
