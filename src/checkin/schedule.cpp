/*
 * Reads the daily time and random delay, strictly from a command line or leniently from stored
 * texts, builds the schedule's log lines, and computes when runs are due. DailySchedule keeps the
 * local day of the last run and one drawn delay per day. NextDue walks forward from today's set
 * time, skipping days already run and days whose latest possible start has passed; MarkRun,
 * ResumeAfter and CountRun move the last-run day. RunSchedule drives it. It starts a watch at
 * once, then loops: it starts a run whenever NextDue's time arrives, marks it before asking for
 * the next, and sleeps in bounded steps between checks.
 */
#include "checkin/schedule.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <string>

#include "checkin/leading_number.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

// This is the strict reading used by ParseDailyTime: the trimmed text must be one or two digits
// with nothing after them, within 0-max. So "7" and "07" give 7, while "", "007", "-1" and "7a"
// give nothing.
std::optional<int> Number(std::string_view text, int max) {
  const std::string trimmed = foundation::Trim(text);
  int value = 0;
  const auto* end = trimmed.data() + trimmed.size();
  const auto [ptr, error] = std::from_chars(trimmed.data(), end, value);
  if (trimmed.empty() || trimmed.size() > 2 || error != std::errc() || ptr != end || value < 0 ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

std::tm LocalTime(DailySchedule::TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills a tm owned by the caller, so concurrent callers do not share the static
  // buffer that localtime uses.
  localtime_r(&seconds, &local);
  return local;
}

// Days since 1970-01-01 of a local calendar date, for comparing dates.
int DayNumber(int year, int month, int day) {
  // sys_days counts days from 1970-01-01, so consecutive local dates differ by exactly one:
  // 1970-01-02 gives 1.
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  return static_cast<int>(std::chrono::sys_days(date).time_since_epoch().count());
}

int DayNumber(const std::tm& local) {
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// The whole number a stored text starts with, when within 0-max.
std::optional<int> WholeNumber(std::string_view text, int max) {
  // Truncation toward zero turns 7.9 into 7 and -0.5 into -0, which passes as 0; because the test
  // is negated, a NaN fails both comparisons and is refused.
  const double value = std::trunc(LeadingNumber(text));
  if (!(value >= 0 && value <= max)) return std::nullopt;
  return static_cast<int>(value);
}

// Local midnight starting the day after the one of `when`.
DailySchedule::TimePoint NextMidnight(DailySchedule::TimePoint when) {
  std::tm next = LocalTime(when);
  // mktime normalises a day past the month's end, so 31 January plus one becomes 1 February;
  // tm_isdst -1 lets it pick the zone's offset for that midnight.
  next.tm_mday += 1;
  next.tm_hour = next.tm_min = next.tm_sec = 0;
  next.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&next));
}

}  // namespace

std::optional<DailyTime> ParseDailyTime(std::string_view text) {
  const auto first = text.find(':');
  // With no first colon, second stays npos and the text is refused. A third colon lands in the
  // seconds part, which Number refuses: "1:2:3:4" leaves "3:4", three characters.
  const auto second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto h = Number(text.substr(0, first), 23);
  const auto m = Number(text.substr(first + 1, second - first - 1), 59);
  const auto s = Number(text.substr(second + 1), 59);
  if (!h || !m || !s) return std::nullopt;
  return DailyTime{*h, *m, *s};
}

ScheduleTexts StoredScheduleTexts() {
  using namespace foundation::setting;
  return {foundation::ReadSetting(kScheduleHour), foundation::ReadSetting(kScheduleMinute),
          foundation::ReadSetting(kScheduleSecond), foundation::ReadSetting(kScheduleDelay)};
}

std::optional<DailyTime> ScheduledTimeFromTexts(std::string_view hour, std::string_view minute,
                                                std::string_view second) {
  // Each part is range-checked on its own, so an hour of "24" makes the whole time nothing even
  // when the minute and second are valid.
  const auto h = WholeNumber(hour, 23);
  const auto m = WholeNumber(minute, 59);
  const auto s = WholeNumber(second, 59);
  if (!h || !m || !s) return std::nullopt;
  return DailyTime{*h, *m, *s};
}

std::optional<DailyTime> ScheduledTimeFromTexts(const ScheduleTexts& texts) {
  return ScheduledTimeFromTexts(texts.hour, texts.minute, texts.second);
}

std::string FormatDailyTime(DailyTime time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return text;
}

std::optional<std::chrono::minutes> DelayFromText(std::string_view text) {
  const auto minutes = WholeNumber(text, kMaxDelayMinutes);
  if (!minutes) return std::nullopt;
  return std::chrono::minutes(*minutes);
}

std::string ScheduleWhen(const ScheduleTexts& texts) {
  return texts.hour + "时" + texts.minute + "分" + texts.second + "秒";
}

std::string DelayWords(const ScheduleTexts& texts) {
  const auto delay = DelayFromText(texts.delay);
  // A delay of zero also gives no words, so "0" reads the same as no delay in the log line.
  if (!delay || delay->count() == 0) return {};
  return "之后的0-" + std::to_string(delay->count()) + "分钟内随机开始";
}

std::string ArmedLine(const ScheduleTexts& texts) {
  return "已开启定时签到,将在" + ScheduleWhen(texts) + DelayWords(texts) + "签到!";
}

std::string ArmedDailyLine(const ScheduleTexts& texts) {
  return "已开启定时签到,将在每天的" + ScheduleWhen(texts) + DelayWords(texts) + "签到!";
}

RandomSource SystemRandom() {
  return [](std::int64_t bound) {
    // Each thread seeds its own engine once from random_device, so threads never share engine
    // state; the distribution includes bound itself.
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return std::uniform_int_distribution<std::int64_t>(0, bound)(engine);
  };
}

std::string LocalDateText(foundation::Clock::TimePoint when) {
  const std::tm local = LocalTime(when);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

void LogScheduledRunBanner() {
  foundation::RunLog("----------------------------------");
  foundation::RunLog("----------开始定时签到----------");
  foundation::RunLog("----------------------------------");
}

DailySchedule::DailySchedule(DailyTime time, std::chrono::minutes max_delay, RandomSource random)
    : time_(time), max_delay_(max_delay), random_(std::move(random)) {
  // A schedule without a delay never draws, so random_ may stay empty; with a delay, an empty
  // source falls back to SystemRandom.
  if (!random_ && max_delay_.count() > 0) random_ = SystemRandom();
}

// Drawn once per day and kept, so asking again the same day gives the same time.
std::chrono::seconds DailySchedule::DelayOn(int day, TimePoint base) {
  if (max_delay_.count() <= 0) return {};
  // Only draws for the previous day and later are kept: asking for day 100 removes the entries
  // below 99.
  std::erase_if(delays_, [day](const auto& drawn) { return drawn.first < day - 1; });
  if (const auto found = delays_.find(day); found != delays_.end()) return found->second;
  // The delay stops one second before the next midnight after base. With base at 23:30 and a
  // 120-minute maximum, left is 1800 s and bound is 1799 s, so the run stays on its date.
  const auto left = std::chrono::duration_cast<std::chrono::seconds>(NextMidnight(base) - base);
  const std::int64_t bound =
      std::min<std::int64_t>(std::chrono::seconds(max_delay_).count(), left.count() - 1);
  // The clamp keeps an injected source that returns something outside 0-bound from moving the run
  // off its day; a bound of 0 or less means no delay and no draw.
  const std::int64_t drawn = bound > 0 ? std::clamp<std::int64_t>(random_(bound), 0, bound) : 0;
  // Stored under its day, so later calls for the same day return this same draw.
  return delays_[day] = std::chrono::seconds(drawn);
}

DailySchedule::TimePoint DailySchedule::TimeOn(const std::tm& date, int days_later) const {
  std::tm due{};
  due.tm_year = date.tm_year;
  due.tm_mon = date.tm_mon;
  // tm_mday may run past the month's end; mktime rolls it into the next month.
  due.tm_mday = date.tm_mday + days_later;
  due.tm_hour = time_.hour;
  due.tm_min = time_.minute;
  due.tm_sec = time_.second;
  due.tm_isdst = -1;  // let the zone decide, so DST days come out right
  return std::chrono::system_clock::from_time_t(std::mktime(&due));
}

DailySchedule::TimePoint DailySchedule::NextDue(TimePoint now) {
  const std::tm date = LocalTime(now);
  const int today = DayNumber(date);
  // Try today, then the following days; two steps always suffice, the third is slack.
  for (int step = 0; step < 4; ++step) {
    const TimePoint base = TimeOn(date, step);
    // The day is read back from the normalised time rather than counted from step, since a time
    // skipped by DST may have moved.
    const int day = DayNumber(LocalTime(base));
    // Days on or before the last run's day are skipped, so the repeated hour of a DST change
    // yields the same day and cannot run it twice.
    if (last_run_day_ && day <= *last_run_day_) continue;
    const bool missed = last_run_day_ && day == today;  // while off: due at once, once
    // A day gone by whatever its draw gets none.
    if (!missed && base + max_delay_ <= now) continue;
    const TimePoint due = base + DelayOn(day, base);
    // A drawn due time can still be past while now lies inside the delay window. For example: base
    // 07:00, a 10-minute draw, a 60-minute maximum and now at 07:30. Unless the day was missed,
    // the loop then moves on to the next day.
    if (due > now || missed) return due;
  }
  // Reached only when every step was skipped; the schedule asks again a day later.
  return now + std::chrono::hours(24);
}

void DailySchedule::MarkRun(TimePoint when) {
  last_run_day_ = DayNumber(LocalTime(when));
}

void DailySchedule::ResumeAfter(std::string_view date, TimePoint now) {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
  const std::string text(date);
  char rest = 0;
  // The count must be exactly 3: any character after the date fills rest and makes it 4, so such a
  // text is refused.
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &year, &month, &day, &rest) != 3) return;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(month),
                                        std::chrono::day(day)};
  // ok() refuses impossible dates such as month 13 or day 31 of a 30-day month.
  if (!ymd.ok()) return;
  const int number = DayNumber(year, static_cast<int>(month), static_cast<int>(day));
  // A date after today is ignored; otherwise every day up to it would be skipped as already run.
  if (number > DayNumber(LocalTime(now))) return;
  last_run_day_ = number;
}

void DailySchedule::CountRun(TimePoint now) {
  // The run counts as the day's only when the set time, without delay, has passed; an earlier run
  // leaves the day due.
  if (now >= TimeOn(LocalTime(now), 0)) MarkRun(now);
}

void RunSchedule(foundation::Clock& clock, DailySchedule schedule, const DaemonHooks& hooks,
                 std::stop_token stop) {
  auto now = clock.Now();
  auto next_run = schedule.NextDue(now);
  auto next_watch = now + kWatchInterval;
  hooks.start_watch();
  while (!stop.stop_requested()) {
    now = clock.Now();
    if (now >= next_run) {
      hooks.start_run();
      // Marked before NextDue, so the day just run is skipped and the next due time falls on a
      // later date.
      schedule.MarkRun(now);
      if (hooks.ran) hooks.ran(now);
      next_run = schedule.NextDue(now);
    }
    if (now >= next_watch) {
      hooks.start_watch();
      next_watch = now + kWatchInterval;
    }
    // Sleeps until the earlier of the two due times, but at least 1 ms so a past due time does not
    // give a zero sleep, and at most kLongestSleep.
    const auto until = std::min(next_run, next_watch) - now;
    auto sleep = std::chrono::duration_cast<std::chrono::milliseconds>(until);
    sleep =
        std::clamp(sleep, std::chrono::milliseconds(1), std::chrono::milliseconds(kLongestSleep));
    // A false from SleepFor ends the schedule without a further check.
    if (!clock.SleepFor(sleep, stop)) break;
  }
}

}  // namespace tavirel::checkin
