#pragma once

// When the daily check-in and the periodic account watch are due. Due times
// are computed, not probed for an exact second, so a busy or suspended
// machine never misses a day, and a long sleep makes up one run, not one per
// missed day.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace tavirel::checkin {

struct DailyTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "HH:MM:SS" (one or two digits each, in range) or nothing: a time given on
// a command line, where a typo should be refused rather than guessed at.
std::optional<DailyTime> ParseDailyTime(std::string_view text);

// The daily time's three parts as typed into the 高级 window and stored in config.ini.
struct ScheduleTexts {
  std::string hour;
  std::string minute;
  std::string second;
};
ScheduleTexts StoredScheduleTexts();

// The one reading of the stored daily time, by every program: each part is
// the number its text starts with (see LeadingNumber), truncated to a whole
// number, so "7.5" and "7点" are 7; a part without a number, empty included,
// is 0, so nothing stored at all is 00:00:00. Nothing when a part is out of
// range (hour 0-23, minute and second 0-59; "25", "-1"): such a time never
// comes round. Stored files written over the years rely on this reading.
std::optional<DailyTime> ScheduledTimeFromTexts(std::string_view hour, std::string_view minute,
                                                std::string_view second);
std::optional<DailyTime> ScheduledTimeFromTexts(const ScheduleTexts& texts);

// "HH:MM:SS".
std::string FormatDailyTime(DailyTime time);

// The schedule's lines in the run log. The parts show as typed, so the user
// recognises what they entered.
// "07时30分00秒"
std::string ScheduleWhen(const ScheduleTexts& texts);
// "已开启定时签到,将在07时30分00秒签到!", when the schedule is switched on.
std::string ArmedLine(const ScheduleTexts& texts);
// "已开启定时签到,将在每天的07时30分00秒签到!", when a start with autostart arms it.
std::string ArmedDailyLine(const ScheduleTexts& texts);
// Logged after the armed line when the time can never come round.
inline constexpr std::string_view kNeverDueLine =
    "定时签到的时间无效(时0-23,分0-59,秒0-59),到时不会签到!";
// The three lines that open a scheduled run.
void LogScheduledRunBanner();

class DailySchedule {
 public:
  using TimePoint = foundation::Clock::TimePoint;

  explicit DailySchedule(DailyTime time) : time_(time) {}

  // The first local `time` after `now`, on a later local date than the last
  // run (so the repeated hour of a DST change does not run the day twice).
  // A time that does not exist on a date (skipped by DST) moves forward with the clock.
  TimePoint NextDue(TimePoint now) const;
  void MarkRun(TimePoint when);

 private:
  DailyTime time_;
  std::optional<int> last_run_day_;  // local days since the epoch
};

inline constexpr std::chrono::hours kWatchInterval{60};
// The longest single sleep: wall-clock changes and suspends are noticed within it.
inline constexpr std::chrono::seconds kLongestSleep{30};

struct DaemonHooks {
  std::function<void()> start_run;
  std::function<void()> start_watch;
};

// Watches at start and every 60 hours, runs daily at `time`, until `stop`.
void RunSchedule(foundation::Clock& clock, DailyTime time, const DaemonHooks& hooks,
                 std::stop_token stop);

}  // namespace tavirel::checkin
