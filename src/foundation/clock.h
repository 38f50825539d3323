#pragma once

// Time as the rest of the core sees it: injectable so that tests can check
// the sequence of pauses and the scheduler without sleeping.

#include <chrono>
#include <stop_token>
#include <string>

namespace tavirel::foundation {

class Clock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Pauses for `duration` unless `stop` is requested first; false when stopped.
  virtual bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The real clock; its pauses wake at once when their stop token is triggered.
Clock& SystemClock();

// "YYYY-MM-DD HH:MM:SS " in local time (the log line prefix).
std::string FormatLogPrefix(Clock::TimePoint when);

// Unix time in milliseconds as 13 decimal digits (padded with "0" on the right
// should it ever be shorter).
std::string TimestampMs(const Clock& clock = SystemClock());

}  // namespace tavirel::foundation
