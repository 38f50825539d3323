#pragma once

// When the daily check-in and the periodic account watch are due. Due times
// are computed, not probed for an exact second, so a busy or suspended
// machine never misses a day, and a long sleep makes up one run, not one per
// missed day.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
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

// The daily time's three parts and the random delay, as typed into the 高级
// window and stored in config.ini.
struct ScheduleTexts {
  std::string hour;
  std::string minute;
  std::string second;
  std::string delay;  // minutes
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

inline constexpr int kMaxDelayMinutes = 120;

// The one reading of the stored random delay, like a part of the time: the
// whole number the text starts with, a text without one (empty included) is
// no delay. Nothing when out of 0-120; such a setting is ignored, and said so.
std::optional<std::chrono::minutes> DelayFromText(std::string_view text);
// Logged when the stored delay is out of range; the schedule then keeps the time exactly.
inline constexpr std::string_view kBadDelayLine = "随机延迟无效(0-120分钟),定时签到将准时开始!";

// The schedule's lines in the run log. The parts show as typed, so the user
// recognises what they entered.
// "07时30分00秒"
std::string ScheduleWhen(const ScheduleTexts& texts);
// "之后的0-30分钟内随机开始" for a delay of 30 minutes; nothing without a delay.
std::string DelayWords(const ScheduleTexts& texts);
// "已开启定时签到,将在07时30分00秒签到!", when the schedule is switched on.
// With a delay: "已开启定时签到,将在07时30分00秒之后的0-30分钟内随机开始签到!".
std::string ArmedLine(const ScheduleTexts& texts);
// "已开启定时签到,将在每天的07时30分00秒签到!", when a start with autostart arms
// it; with a delay "…将在每天的07时30分00秒之后的0-30分钟内随机开始签到!".
std::string ArmedDailyLine(const ScheduleTexts& texts);
// Logged after the armed line when the time can never come round.
inline constexpr std::string_view kNeverDueLine =
    "定时签到的时间无效(时0-23,分0-59,秒0-59),到时不会签到!";
// The three lines that open a scheduled run.
void LogScheduledRunBanner();

// A whole number from 0 to `bound`, both included. Injectable, so tests pick the draws.
using RandomSource = std::function<std::int64_t(std::int64_t bound)>;
RandomSource SystemRandom();

// "2026-12-14": the local date of `when`, as the last scheduled run is kept in config.ini.
std::string LocalDateText(foundation::Clock::TimePoint when);

class DailySchedule {
 public:
  using TimePoint = foundation::Clock::TimePoint;

  // Each day's run starts at `time` plus a delay of up to `max_delay`, drawn
  // afresh for each day from `random` (SystemRandom when empty).
  explicit DailySchedule(DailyTime time, std::chrono::minutes max_delay = {},
                         RandomSource random = {});

  // The first local `time` (plus that day's delay) after `now`, on a later
  // local date than the last run (so the repeated hour of a DST change does
  // not run the day twice). A time that does not exist on a date (skipped by
  // DST) moves forward with the clock. Once a run is known, a day whose time
  // went by without one (the machine was off) is due at once: that time,
  // already past. The delay never reaches past the day's end, so the run
  // stays on its date.
  TimePoint NextDue(TimePoint now);
  void MarkRun(TimePoint when);
  // Goes on after the last run having been on `date` ("YYYY-MM-DD", see
  // LocalDateText), as kept by an earlier process. A date that does not
  // read, or lies after `now`, is ignored.
  void ResumeAfter(std::string_view date, TimePoint now);
  // A run started at `now` outside the schedule (the one at start with
  // autostart) is the day's when the day's time has passed.
  void CountRun(TimePoint now);

 private:
  // The set time on the local date `days_later` after `date`.
  TimePoint TimeOn(const std::tm& date, int days_later) const;
  std::chrono::seconds DelayOn(int day, TimePoint base);

  DailyTime time_;
  std::chrono::minutes max_delay_;
  RandomSource random_;
  std::optional<int> last_run_day_;             // local days since the epoch
  std::map<int, std::chrono::seconds> delays_;  // drawn, by local day
};

inline constexpr std::chrono::hours kWatchInterval{60};
// The longest single sleep: wall-clock changes and suspends are noticed within it.
inline constexpr std::chrono::seconds kLongestSleep{30};

struct DaemonHooks {
  std::function<void()> start_run;
  std::function<void()> start_watch;
  // After each scheduled run, with its time (to keep the date); may be empty.
  std::function<void(foundation::Clock::TimePoint)> ran;
};

// Watches at start and every 60 hours, runs daily when `schedule` says, until `stop`.
void RunSchedule(foundation::Clock& clock, DailySchedule schedule, const DaemonHooks& hooks,
                 std::stop_token stop);

}  // namespace tavirel::checkin
