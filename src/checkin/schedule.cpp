#include "checkin/schedule.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

#include "checkin/leading_number.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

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
  localtime_r(&seconds, &local);
  return local;
}

// Days since 1970-01-01 of a local calendar date, for comparing dates.
int DayNumber(int year, int month, int day) {
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  return static_cast<int>(std::chrono::sys_days(date).time_since_epoch().count());
}

int DayNumber(const std::tm& local) {
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

}  // namespace

std::optional<DailyTime> ParseDailyTime(std::string_view text) {
  const auto first = text.find(':');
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
          foundation::ReadSetting(kScheduleSecond)};
}

std::optional<DailyTime> ScheduledTimeFromTexts(std::string_view hour, std::string_view minute,
                                                std::string_view second) {
  const auto whole = [](std::string_view text, int max) -> std::optional<int> {
    const double value = std::trunc(LeadingNumber(text));
    if (!(value >= 0 && value <= max)) return std::nullopt;
    return static_cast<int>(value);
  };
  const auto h = whole(hour, 23);
  const auto m = whole(minute, 59);
  const auto s = whole(second, 59);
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

std::string ScheduleWhen(const ScheduleTexts& texts) {
  return texts.hour + "时" + texts.minute + "分" + texts.second + "秒";
}

std::string ArmedLine(const ScheduleTexts& texts) {
  return "已开启定时签到,将在" + ScheduleWhen(texts) + "签到!";
}

std::string ArmedDailyLine(const ScheduleTexts& texts) {
  return "已开启定时签到,将在每天的" + ScheduleWhen(texts) + "签到!";
}

void LogScheduledRunBanner() {
  foundation::RunLog("----------------------------------");
  foundation::RunLog("----------开始定时签到----------");
  foundation::RunLog("----------------------------------");
}

DailySchedule::TimePoint DailySchedule::NextDue(TimePoint now) const {
  std::tm date = LocalTime(now);
  // Try today, then the following days; two steps always suffice, the third is slack.
  for (int step = 0; step < 4; ++step) {
    std::tm due{};
    due.tm_year = date.tm_year;
    due.tm_mon = date.tm_mon;
    due.tm_mday = date.tm_mday + step;
    due.tm_hour = time_.hour;
    due.tm_min = time_.minute;
    due.tm_sec = time_.second;
    due.tm_isdst = -1;  // let the zone decide, so DST days come out right
    const std::time_t seconds = std::mktime(&due);
    const TimePoint when = std::chrono::system_clock::from_time_t(seconds);
    const int day = DayNumber(LocalTime(when));
    if (when > now && (!last_run_day_ || day > *last_run_day_)) return when;
  }
  return now + std::chrono::hours(24);
}

void DailySchedule::MarkRun(TimePoint when) {
  last_run_day_ = DayNumber(LocalTime(when));
}

void RunSchedule(foundation::Clock& clock, DailyTime time, const DaemonHooks& hooks,
                 std::stop_token stop) {
  DailySchedule schedule(time);
  auto now = clock.Now();
  auto next_run = schedule.NextDue(now);
  auto next_watch = now + kWatchInterval;
  hooks.start_watch();
  while (!stop.stop_requested()) {
    now = clock.Now();
    if (now >= next_run) {
      hooks.start_run();
      schedule.MarkRun(now);
      next_run = schedule.NextDue(now);
    }
    if (now >= next_watch) {
      hooks.start_watch();
      next_watch = now + kWatchInterval;
    }
    const auto until = std::min(next_run, next_watch) - now;
    auto sleep = std::chrono::duration_cast<std::chrono::milliseconds>(until);
    sleep =
        std::clamp(sleep, std::chrono::milliseconds(1), std::chrono::milliseconds(kLongestSleep));
    if (!clock.SleepFor(sleep, stop)) break;
  }
}

}  // namespace tavirel::checkin
