/*
 * Parses the tavirel-cli command line and runs its commands. RunCli peels the global options off
 * the front, sets the data-directory override and picks a real or test clock. It then hands the
 * rest to Dispatch, which routes run, watch, push-test, daemon, cookie and reminder here and
 * passes push, service and history to their groups. Commands that reach the services build a
 * Session, whose log, notifier and engine live for the call and whose destructor waits for the
 * engine and for every push. The daemon takes SIGINT and SIGTERM through SignalStop before any
 * worker starts, and loops on the daily schedule until a signal stops it. Wrong usage is thrown as
 * UsageError and becomes exit status 2.
 */
#include "cli/cli.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "checkin/schedule.h"
#include "checkin/services.h"
#include "cli/cli_output.h"
#include "cli/history_commands.h"
#include "cli/push_commands.h"
#include "cli/service_commands.h"
#include "cli/service_manager.h"
#include "foundation/profile.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/version_text.h"
#include "foundation/worker.h"
#include "notify/serverchan.h"

namespace tavirel::cli {
namespace {

// Printed whole on -h or --help and nowhere else; its exit status section matches kExitOk,
// kExitFailure and kExitUsage used below.
constexpr std::string_view kUsage =
    "Usage: tavirel-cli [--data-dir DIR] COMMAND\n"
    "\n"
    "Daily check-in on the stored accounts, without a window.\n"
    "\n"
    "Commands:\n"
    "  run                        check in once on every service with a stored cookie\n"
    "  watch                      check whether the Tencent Video, iQiyi and JD logins still work\n"
    "  push-test                  send a test message with the stored SCKEY\n"
    "  daemon [--at HH:MM:SS]     check in every day at the stored time (or HH:MM:SS) plus the\n"
    "                             stored random delay, and watch the logins every 60 hours,\n"
    "                             until SIGTERM or SIGINT\n"
    "  cookie set SERVICE [TEXT]  store the cookie of SERVICE (TEXT read from stdin when omitted)\n"
    "  cookie list                show which services have a cookie stored\n"
    "  service list               every service, built-in or recipe, with its origin and\n"
    "                             whether a cookie is stored\n"
    "  service check FILE…        validate recipe files and show their steps as understood\n"
    "  service run ID [--dry-run] check in on the recipe service ID alone, now (--dry-run:\n"
    "                             show the requests with the cookie masked, send nothing)\n"
    "  reminder on [SCKEY]        push summaries and expiry notices to ServerChan with SCKEY\n"
    "                             (read from stdin when omitted; the stored key when empty)\n"
    "  reminder off | status      stop the pushes / show whether they are on\n"
    "  push list                  the push channels, secrets masked\n"
    "  push add KIND NAME [FIELD=VALUE…]\n"
    "                             add a channel (KIND: serverchan pushplus bark telegram wecom\n"
    "                             dingtalk feishu ntfy gotify mail webhook); secret fields are\n"
    "                             read from stdin, one line each, never from the command line\n"
    "  push add url NAME          add a channel from its URL (tgram://TOKEN/CHAT, …) on stdin\n"
    "  push set NAME FIELD [VALUE]  change a field (a secret one's value read from stdin)\n"
    "  push on | off | remove NAME  switch a channel on or off, or remove it\n"
    "  push test [NAME]           send a test message to NAME, or to every channel that is on\n"
    "  push when [every|needed]   push the summary after every run, or only when a service\n"
    "                             failed or a cookie expired\n"
    "  history [--days N] [--service SERVICE] [--format table|json|csv]\n"
    "                             the recorded runs of the last N days (7), newest first, one\n"
    "                             row per service step; json adds each run's pushes\n"
    "  history stats [--format table|json|csv]\n"
    "                             per service: success over 30 and 365 days, current and\n"
    "                             longest streak of days, last failure\n"
    "  history prune --before YYYY-MM-DD\n"
    "                             remove the runs started before that day\n"
    "\n"
    "SERVICE is a code such as Jd or NeteaseMusic (any letter case), the Chinese name, or the\n"
    "id of a recipe in <data dir>/services.\n"
    "\n"
    "Options:\n"
    "  --data-dir DIR  where config.ini, Cookies.ini and endpoints.ini live\n"
    "                  (default: $TAVIREL_DATA_DIR, else the program's directory when it\n"
    "                  is yours, writable by you alone, else $XDG_CONFIG_HOME/tavirel\n"
    "                  or ~/.config/tavirel)\n"
    "  -h, --help      show this help\n"
    "  --version       show the version\n"
    "\n"
    "Exit status:\n"
    "  0  success (run, daemon: the run completed, whatever the services answered)\n"
    "  1  the command failed\n"
    "  2  wrong usage\n"
    "\n"
    "Full documentation: man tavirel-cli\n";

// Thrown by the argument checks in this file and caught only in RunCli, which prints the message
// with a pointer to --help and returns kExitUsage.
struct UsageError {
  std::string message;
};

// Long enough for any push a run started to reach its time-out.
constexpr auto kWorkerGrace = std::chrono::seconds(60);

// The real clock shifted so that it starts at a given time, then runs at the
// real pace.
class ShiftedClock final : public foundation::Clock {
 public:
  // The offset is fixed once, here, as start minus the real now. For a start one hour behind the
  // real time, shift_ is minus one hour, and every later Now() reads one hour behind.
  explicit ShiftedClock(TimePoint start) : shift_(start - foundation::SystemClock().Now()) {}
  TimePoint Now() const override { return foundation::SystemClock().Now() + shift_; }
  // Durations are not shifted, so sleeping uses the real clock and the stop token as they are.
  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    return foundation::SystemClock().SleepFor(duration, stop);
  }

 private:
  TimePoint::duration shift_;
};

// Test hook: TAVIREL_TEST_CLOCK_START="YYYY-MM-DD HH:MM:SS" (local time) starts
// this process's clock there, so a test can have the daemon's time come a
// moment after start however slowly the program started. Said on stderr, so
// it never acts unnoticed; certificate checks keep the real time.
std::unique_ptr<foundation::Clock> TestClockFromEnvironment(std::ostream& err) {
  const char* text = std::getenv("TAVIREL_TEST_CLOCK_START");
  if (!text || !*text) return nullptr;
  std::tm local{};
  const char* end = ::strptime(text, "%Y-%m-%d %H:%M:%S", &local);
  // strptime must consume the whole text; trailing characters, or text that does not match the
  // pattern, make the hook ignored with a note on stderr.
  if (end == nullptr || *end != '\0') {
    err << "tavirel-cli: ignoring TAVIREL_TEST_CLOCK_START='" << text
        << "' (want YYYY-MM-DD HH:MM:SS)\n";
    return nullptr;
  }
  // Lets mktime decide whether daylight saving applies at that local time rather than assuming
  // either.
  local.tm_isdst = -1;
  const std::time_t start = std::mktime(&local);
  // mktime returns -1 when the broken-down time cannot be represented, so the hook is dropped.
  if (start == static_cast<std::time_t>(-1)) {
    err << "tavirel-cli: ignoring TAVIREL_TEST_CLOCK_START='" << text << "' (no such time)\n";
    return nullptr;
  }
  err << "tavirel-cli: test clock started at " << text << "\n";
  return std::make_unique<ShiftedClock>(std::chrono::system_clock::from_time_t(start));
}

// Test hook: TAVIREL_TEST_DELAY_SECONDS=N makes every daily delay N seconds
// (within the day's bound), so a test sees the delay land without waiting on
// chance. Said on stderr, like the clock hook.
checkin::RandomSource TestRandomFromEnvironment(std::ostream& err) {
  const char* text = std::getenv("TAVIREL_TEST_DELAY_SECONDS");
  // Unset or empty gives an empty RandomSource, the same value returned for a bad number.
  if (!text || !*text) return {};
  const std::string_view digits(text);
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
  // from_chars must read every character and the count must not be negative, so "12s" or "-3" are
  // refused.
  if (error != std::errc() || end != digits.data() + digits.size() || seconds < 0) {
    err << "tavirel-cli: ignoring TAVIREL_TEST_DELAY_SECONDS='" << text << "'\n";
    return {};
  }
  err << "tavirel-cli: test delay of " << seconds << " seconds\n";
  // Caps the fixed delay at the day's bound: with N=90 and a bound of 60 the delay is 60; with
  // N=30 it is 30.
  return [seconds](std::int64_t bound) { return std::min(seconds, bound); };
}

// The account cells a window would show in its status bar; written by the
// watch's worker, read once it has ended.
class StatusCells {
 public:
  void Set(checkin::Account cell, std::string_view text) {
    std::lock_guard lock(mutex_);
    // The Account value minus one picks the slot, so the three slots take the values 1 to 3. The
    // lock guards writes from the watch worker against a concurrent Text().
    cells_[static_cast<std::size_t>(cell) - 1] = std::string(text);
  }
  std::string Text() const {
    std::lock_guard lock(mutex_);
    // Joins the three cells with single spaces in slot order; a cell never set stays an empty
    // string.
    return cells_[0] + " " + cells_[1] + " " + cells_[2];
  }

 private:
  mutable std::mutex mutex_;
  std::array<std::string, 3> cells_;
};

// What the commands that talk to the services share: the log on stdout, the
// engine and the pushes it starts.
class Session {
 public:
  // Members are initialised in declaration order. log_ therefore installs the stdout sink first,
  // and data_dir_ and notifier_ exist before the engine's environment lambda reads them;
  // reordering the fields would hand the lambda uninitialised members.
  Session(std::ostream& out, std::ostream& err, foundation::Clock& clock,
          StatusCells* cells = nullptr)
      : log_(out, clock),
        err_(err),
        data_dir_(foundation::DataDirectory()),
        notifier_(checkin::PushEnvironmentFor(data_dir_)),
        engine_([this, &clock, cells] {
          // The environment is built on the data directory and points at notifier_, so pushes from
          // a run go through this Session's notifier.
          checkin::RunEnvironment environment = checkin::DefaultEnvironment(data_dir_, &notifier_);
          environment.clock = &clock;
          if (cells) {
            environment.status_cell = [cells](checkin::Account cell, std::string_view text) {
              cells->Set(cell, text);
            };
          }
          return environment;
        }) {
    // Called before any command starts a run, so every request of that run sees the limits.
    ApplyTimeoutFromEnvironment(err);
  }

  // Waits for the run or watch and for every push it started.
  ~Session() {
    // Waits for the engine first, bounded by a year, then gives the pushes the run started
    // kWorkerGrace. Members are destroyed after this body in reverse order, so log_ still routes
    // lines to stdout during the wait.
    engine_.WaitIdle(std::chrono::hours(24 * 365));
    if (!foundation::WaitForAllWorkers(kWorkerGrace)) {
      err_ << "tavirel-cli: a push did not finish in time\n";
    }
  }

  checkin::Engine& engine() { return engine_; }
  notify::Notifier& notifier() { return notifier_; }

 private:
  StdoutLog log_;
  std::ostream& err_;
  std::filesystem::path data_dir_;
  notify::Notifier notifier_;
  checkin::Engine engine_;
};

int Run(std::ostream& out, std::ostream& err, foundation::Clock& clock) {
  std::error_code error;
  // A missing cookie file only earns a warning; the run still starts.
  if (!std::filesystem::exists(foundation::CookieFilePath(), error)) {
    err << "tavirel-cli: no cookies stored yet in " << foundation::DataDirectory().string()
        << " (add them with: tavirel-cli cookie set SERVICE)\n";
  }
  // StartRun only starts the run. The Session's destructor at the end of this scope waits for it
  // and its pushes, so the status is kExitOk whatever the services answered.
  Session session(out, err, clock);
  session.engine().StartRun(checkin::RunTrigger::kCli);
  return kExitOk;
}

// The run log on stdout as for `run`; the three account cells on stderr.
int Watch(std::ostream& out, std::ostream& err, foundation::Clock& clock) {
  StatusCells cells;
  {
    // The Session is scoped so that its destructor has waited for the watch before the cells are
    // read below.
    Session session(out, err, clock, &cells);
    session.engine().StartWatch();
  }
  err << "tavirel-cli: " << cells.Text() << '\n';
  return kExitOk;
}

int PushTest(std::ostream& out, std::ostream& err, foundation::Clock& clock) {
  Session session(out, err, clock);
  // Loads the stored SCKEY into the notify module before the test push is sent.
  notify::SetCurrentSckey(foundation::ReadSetting(foundation::setting::kSckey));
  const bool delivered = session.notifier().TestPush();
  std::string message(delivered ? notify::kTestDelivered : notify::kTestFailed);
  // Deletes the CR of each CRLF, leaving a plain LF: erase(at, 1) removes the '\r', and the next
  // search restarts at the same index.
  for (auto at = message.find("\r\n"); at != std::string::npos; at = message.find("\r\n", at)) {
    message.erase(at, 1);
  }
  (delivered ? out : err) << message << '\n';
  // A delivered message goes to stdout with status 0; a failure goes to stderr with status 1.
  return delivered ? kExitOk : kExitFailure;
}

// Turns SIGINT and SIGTERM into a stop request. The signals are blocked in
// every thread and taken by one waiting thread, so no handler runs in the
// middle of a log line; a second signal while the daemon winds down is taken
// too, rather than left pending to kill the process at the end.
class SignalStop {
 public:
  // The mask is set in the constructing thread because threads created afterwards inherit it; the
  // waiter thread keeps the signals blocked too, as sigwait expects.
  SignalStop() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    // Each SIGINT or SIGTERM requests a stop, repeats included; the loop ends when sigwait fails
    // or when closing_ is set as a signal arrives.
    waiter_ = std::thread([this] {
      int signal = 0;
      while (sigwait(&signals_, &signal) == 0 && !closing_) stop_.request_stop();
    });
  }
  // The signals stay blocked: the process is about to end anyway.
  ~SignalStop() {
    // closing_ is set before the wake-up signal so the waiter leaves its loop on it instead of
    // treating it as a stop request. pthread_kill aims SIGTERM at the waiter alone, and its
    // sigwait takes it.
    closing_ = true;
    pthread_kill(waiter_.native_handle(), SIGTERM);
    waiter_.join();
  }
  std::stop_token Token() const { return stop_.get_token(); }

 private:
  sigset_t signals_{};
  std::atomic<bool> closing_{false};
  std::stop_source stop_;
  std::thread waiter_;
};

int Daemon(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           foundation::Clock& clock) {
  std::optional<checkin::DailyTime> time;
  const checkin::ScheduleTexts stored = checkin::StoredScheduleTexts();
  // Only ['daemon'] or ['daemon', '--at', TIME] are accepted; any other count is a usage error.
  if (args.size() == 3 && args[1] == "--at") {
    time = checkin::ParseDailyTime(args[2]);
    // A malformed --at is wrong usage (exit 2), not a failure.
    if (!time) throw UsageError{"--at wants HH:MM:SS, got '" + args[2] + "'"};
  } else if (args.size() != 1) {
    throw UsageError{"usage: daemon [--at HH:MM:SS]"};
  } else {
    // The desktop program's reading of the same file, so both arm the same time.
    time = checkin::ScheduledTimeFromTexts(stored);
    // An out-of-range stored time also returns kExitUsage, with the stored hour, minute and second
    // shown so they can be corrected.
    if (!time) {
      err << "tavirel-cli: config.ini holds a check-in time out of range (" << stored.hour << ":"
          << stored.minute << ":" << stored.second
          << "; hour 0-23, minute and second 0-59); set it again or pass --at HH:MM:SS\n";
      return kExitUsage;
    }
  }
  std::optional<std::chrono::minutes> delay = checkin::DelayFromText(stored.delay);
  // A stored delay out of range does not stop the daemon: it is reported and replaced by zero
  // minutes.
  if (!delay) {
    err << "tavirel-cli: config.ini holds a random delay out of range (" << stored.delay << "; 0-"
        << checkin::kMaxDelayMinutes << " minutes); checking in without one\n";
    delay = std::chrono::minutes(0);
  }
  // Said on stderr, and to the service manager once the schedule is armed.
  std::string armed = "checking in every day at " + checkin::FormatDailyTime(*time);
  // The message names the delay only when it is above zero.
  if (delay->count() > 0) {
    armed += " plus a random delay of up to " + std::to_string(delay->count()) + " minutes";
  }
  err << "tavirel-cli: " << armed << "\n";

  // The test hook's RandomSource, possibly empty, goes to the schedule with the time and delay.
  // ResumeAfter then gets the date last written by the ran callback below, and the current clock
  // time.
  checkin::DailySchedule schedule(*time, *delay, TestRandomFromEnvironment(err));
  // A day whose time went by while this daemon was not running is made up once.
  schedule.ResumeAfter(foundation::ReadSetting(foundation::setting::kLastScheduledRun),
                       clock.Now());

  // Declared before the Session, so it is destroyed after it: signals are still taken while the
  // session waits for a run to end.
  SignalStop signals;  // before any worker starts, so every thread has the signals blocked
  {
    Session session(out, err, clock);
    NotifyReady(armed);
    // The callbacks capture the session by reference; RunSchedule gets SignalStop's token, and
    // this block goes on only after it returns.
    checkin::RunSchedule(clock, std::move(schedule),
                         {.start_run =
                              [&] {
                                // The banner is logged before StartRun, so it precedes the run's
                                // own lines.
                                checkin::LogScheduledRunBanner();
                                session.engine().StartRun(checkin::RunTrigger::kDaemon);
                              },
                          .start_watch =
                              [&] {
                                session.engine().StartWatch();
                                foundation::TrimWorkingSet();
                              },
                          .ran =
                              [](foundation::Clock::TimePoint when) {
                                // This is the setting ResumeAfter reads on the next start.
                                foundation::WriteSetting(foundation::setting::kLastScheduledRun,
                                                         checkin::LocalDateText(when));
                              }},
                         signals.Token());
    // An active run or watch ends at its next pause; the session then waits for it.
    NotifyStopping();
    // RequestStop comes before the closing brace, so the destructor's wait ends at the run's next
    // pause rather than at its natural end.
    session.engine().RequestStop();
  }
  return kExitOk;
}

// A built-in service, or a recipe service whose cookie has a slot of its own.
struct CookieTarget {
  // ParseCookieTarget sets exactly one of the two: service for a built-in, recipe for a recipe
  // with its own cookie slot.
  std::optional<checkin::ServiceId> service;
  const checkin::CatalogueEntry* recipe = nullptr;
};

CookieTarget ParseCookieTarget(std::string_view name, const checkin::RecipeCatalogue& catalogue,
                               std::ostream& err) {
  // Recipes are looked up first, so a name matching both a recipe and a built-in selects the
  // recipe.
  if (const checkin::CatalogueEntry* recipe = RecipeCookieService(catalogue, name)) {
    return {std::nullopt, recipe};
  }
  if (auto id = checkin::FindService(name)) return {*id, nullptr};
  // Before failing, the catalogue's load errors are printed, since a broken recipe file may
  // explain why a name is unknown.
  for (const std::string& error : catalogue.errors) err << error << '\n';
  std::string known;
  for (const auto& service : checkin::Services()) {
    // The known list is the built-in codes joined by ', ', followed by each recipe id with its own
    // ', '.
    known.append(known.empty() ? "" : ", ").append(service.code);
  }
  for (const checkin::CatalogueEntry* entry : RecipeCookieServices(catalogue)) {
    known.append(", ").append(entry->recipe.id);
  }
  throw UsageError{"unknown service '" + std::string(name) + "' (known: " + known + ")"};
}

// The text of args[index], or all of stdin when it is not given, without the
// line break a paste or `echo` leaves at its end; nothing when a line break
// remains inside, since the value is stored as one INI line.
std::optional<std::string> OneLine(const std::vector<std::string>& args, std::size_t index,
                                   std::istream& in) {
  std::string text;
  if (index < args.size()) {
    text = args[index];
  } else {
    // Without the argument, stdin is read to end of file, so a piped value arrives whole.
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return text;
}

int CookieSet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
              std::istream& in) {
  // Accepts 'cookie set SERVICE' (text from stdin) or 'cookie set SERVICE TEXT'; anything else is
  // wrong usage.
  if (args.size() < 3 || args.size() > 4) throw UsageError{"usage: cookie set SERVICE [TEXT]"};
  const checkin::RecipeCatalogue catalogue = LoadServiceCatalogue();
  const CookieTarget target = ParseCookieTarget(args[2], catalogue, err);
  const std::optional<std::string> cookie = OneLine(args, 3, in);
  if (!cookie) {
    err << "tavirel-cli: a cookie is a single line; the text holds a line break\n";
    return kExitFailure;
  }
  const auto file = foundation::CookieFilePath();
  bool written = false;
  // A recipe's cookie goes to the slot its recipe names, in the same cookie file; a built-in goes
  // through StoreCookie.
  if (target.recipe) {
    const checkin::CookieSlot slot = checkin::RecipeCookieSlot(target.recipe->recipe);
    written = foundation::ProfileFile(file).Write(slot.section, slot.key, *cookie);
  } else {
    written = checkin::StoreCookie(file, *target.service, *cookie);
  }
  if (!written) {
    err << "tavirel-cli: cannot write " << file.string() << '\n';
    return kExitFailure;
  }
  const std::string_view code =
      target.recipe ? target.recipe->recipe.id : checkin::Info(*target.service).code;
  const std::string_view name =
      target.recipe ? target.recipe->recipe.name : checkin::Info(*target.service).name;
  // An empty text is written like any other and reported as removed.
  out << code << " (" << name << "): " << (cookie->empty() ? "cookie removed" : "cookie stored")
      << '\n';
  return kExitOk;
}

int CookieList(std::ostream& out) {
  const foundation::ProfileFile file(foundation::CookieFilePath());
  for (const auto& service : checkin::Services()) {
    // A service counts as stored when its key reads back non-empty. Each line is code, name and
    // 'stored' or '-', separated by tabs.
    const bool stored = !file.Read(service.section, service.key).empty();
    out << service.code << '\t' << service.name << '\t' << (stored ? "stored" : "-") << '\n';
  }
  const checkin::RecipeCatalogue catalogue = LoadServiceCatalogue();
  // Recipe services with their own slot follow the built-ins and are read from the same file.
  for (const checkin::CatalogueEntry* entry : RecipeCookieServices(catalogue)) {
    const checkin::CookieSlot slot = checkin::RecipeCookieSlot(entry->recipe);
    const bool stored = !file.Read(slot.section, slot.key).empty();
    out << entry->recipe.id << '\t' << entry->recipe.name << '\t' << (stored ? "stored" : "-")
        << '\n';
  }
  return kExitOk;
}

int Reminder(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::istream& in) {
  using namespace foundation::setting;
  // The action is empty when only 'reminder' was given, which falls to the usage error below.
  const std::string action = args.size() >= 2 ? args[1] : "";
  // status and off take no further argument, so 'reminder status x' ends in the usage error.
  if (action == "status" && args.size() == 2) {
    const bool on = foundation::ReadSetting(kReminderEnabled) == kTrue;
    const bool key = !foundation::ReadSetting(kSckey).empty();
    out << "reminders " << (on ? "on" : "off") << ", SCKEY " << (key ? "stored" : "missing")
        << '\n';
    return kExitOk;
  }
  if (action == "off" && args.size() == 2) {
    if (!foundation::WriteSetting(kReminderEnabled, kFalse)) {
      err << "tavirel-cli: cannot write " << foundation::ConfigFilePath().string() << '\n';
      return kExitFailure;
    }
    out << "reminders off\n";
    return kExitOk;
  }
  // Anything other than 'on' with at most one key argument is wrong usage.
  if (action != "on" || args.size() > 3)
    throw UsageError{"usage: reminder on [SCKEY] | off | status"};
  const std::optional<std::string> line = OneLine(args, 2, in);
  if (!line) {
    err << "tavirel-cli: an SCKEY is a single line\n";
    return kExitFailure;
  }
  // Surrounding blanks are trimmed; an empty key, as from an empty stdin, reuses the stored SCKEY.
  std::string key = foundation::Trim(*line);
  if (key.empty()) key = foundation::ReadSetting(kSckey);
  if (key.empty()) {
    err << "tavirel-cli: no SCKEY given and none stored\n";
    return kExitFailure;
  }
  // The key is written before reminders are switched on; if it cannot be written, the switch is
  // not attempted.
  if (!foundation::WriteSetting(kSckey, key) ||
      !foundation::WriteSetting(kReminderEnabled, kTrue)) {
    err << "tavirel-cli: cannot write " << foundation::ConfigFilePath().string() << '\n';
    return kExitFailure;
  }
  out << "reminders on\n";
  return kExitOk;
}

int Dispatch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
             std::istream& in, foundation::Clock& clock) {
  // args is never empty here, because RunCli throws 'no command given' first.
  const std::string& command = args.front();
  if (command == "run") {
    if (args.size() != 1) throw UsageError{"'run' takes no arguments"};
    return Run(out, err, clock);
  }
  if (command == "watch" || command == "push-test") {
    if (args.size() != 1) throw UsageError{"'" + command + "' takes no arguments"};
    return command == "watch" ? Watch(out, err, clock) : PushTest(out, err, clock);
  }
  if (command == "daemon") return Daemon(args, out, err, clock);
  if (command == "reminder") return Reminder(args, out, err, in);
  if (command == "push") return PushCommand(args, out, err, in);
  if (command == "service") return ServiceCommand(args, out, err, clock);
  if (command == "history") return HistoryCommand(args, out, err, clock);
  if (command == "cookie") {
    if (args.size() >= 2 && args[1] == "set") return CookieSet(args, out, err, in);
    // list takes nothing after it, while set checks its own count in CookieSet.
    if (args.size() == 2 && args[1] == "list") return CookieList(out);
    throw UsageError{"usage: cookie set SERVICE [TEXT] | cookie list"};
  }
  throw UsageError{"unknown command '" + command + "'"};
}

}  // namespace

int RunCli(const std::vector<std::string>& all_args, std::ostream& out, std::ostream& err,
           std::istream& in) {
  try {
    std::vector<std::string> args;
    std::filesystem::path data_dir;
    // Options are read only before the command. From the first non-option word on, everything,
    // dashes included, belongs to the command.
    for (std::size_t i = 0; i < all_args.size(); ++i) {
      const std::string& arg = all_args[i];
      if (!args.empty()) {
        args.push_back(arg);  // options end at the command
      } else if (arg == "-h" || arg == "--help") {
        out << kUsage;
        return kExitOk;
      } else if (arg == "--version") {
        out << foundation::VersionText("tavirel-cli");
        return kExitOk;
      } else if (arg == "--data-dir" || arg.starts_with("--data-dir=")) {
        if (arg == "--data-dir") {
          // Both '--data-dir DIR' and '--data-dir=DIR' are taken. A missing or empty directory is
          // wrong usage, and a later --data-dir replaces an earlier one.
          if (++i == all_args.size()) throw UsageError{"--data-dir needs a directory"};
          data_dir = all_args[i];
        } else {
          data_dir = arg.substr(std::string_view("--data-dir=").size());
        }
        if (data_dir.empty()) throw UsageError{"--data-dir needs a directory"};
      } else if (arg.starts_with("-")) {
        throw UsageError{"unknown option '" + arg + "'"};
      } else {
        args.push_back(arg);
      }
    }
    if (args.empty()) throw UsageError{"no command given"};
    // The override is set only after every option is parsed; when no --data-dir was given, the
    // empty path is passed as is.
    foundation::SetDataDirectoryOverride(data_dir);
    // test_clock must outlive Dispatch, which only borrows the clock. The system clock is used
    // when the hook is absent or refused.
    const std::unique_ptr<foundation::Clock> test_clock = TestClockFromEnvironment(err);
    const int code =
        Dispatch(args, out, err, in, test_clock ? *test_clock : foundation::SystemClock());
    // The override is cleared on both the normal and the usage-error path, so a later RunCli in
    // the same process starts from the default.
    foundation::SetDataDirectoryOverride({});
    return code;
  } catch (const UsageError& error) {
    foundation::SetDataDirectoryOverride({});
    err << "tavirel-cli: " << error.message << "\nTry 'tavirel-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace tavirel::cli
