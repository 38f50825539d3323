#pragma once

// When the daily check-in and the periodic account watch are due. Due times
// are computed, not probed for an exact second, so a busy or suspended
// machine never misses a day, and a long sleep makes up one run, not one per
// missed day.

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include "foundation/clock.h"

namespace tavirel::checkin {

struct DailyTime {
  int hour = 0;
  int minute = 5;
  int second = 20;
};

// "HH:MM:SS" (one or two digits each, in range) or nothing.
std::optional<DailyTime> ParseDailyTime(std::string_view text);
// The hour, minute and second as stored in the settings; nothing when one is not a number in range.
std::optional<DailyTime> DailyTimeFromTexts(std::string_view hour, std::string_view minute,
                                            std::string_view second);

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
