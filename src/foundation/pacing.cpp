#include "foundation/pacing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace tavirel::foundation {
namespace {

std::atomic<PauseHook> g_pause_hook{nullptr};

class RealClock final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }

  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    if (duration.count() <= 0) return !stop.stop_requested();
    const PauseHook hook = g_pause_hook.load();
    if (hook != nullptr && hook(duration, stop)) return !stop.stop_requested();
    // Each pause has its own mutex and condition so that concurrent pauses on
    // different threads never wake each other.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing notifies `wake`: only the stop request or the time-out ends the wait.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

void SetPauseHook(PauseHook hook) {
  g_pause_hook.store(hook);
}

Clock& SystemClock() {
  static RealClock clock;
  return clock;
}

std::string FormatLogPrefix(Clock::TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string TimestampMs(const Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now().time_since_epoch()).count();
  std::string text = std::to_string(ms < 0 ? 0 : ms);
  if (text.size() < 13) text.append(13 - text.size(), '0');
  return text;
}

bool PumpWait(std::int32_t amount, std::int64_t unit, std::stop_token stop, Clock& clock) {
  double per_unit = 1;
  switch (unit) {
    case kSeconds:
      per_unit = 1000;
      break;
    case kMinutes:
      per_unit = 60'000;
      break;
    case kHours:
      per_unit = 3'600'000;
      break;
    default:
      break;
  }
  // Formed in double precision as the callers' amounts may be large hours;
  // capped at a century so the clock arithmetic below cannot overflow.
  constexpr double kLongest = 100.0 * 365 * 24 * 3'600'000;
  const auto milliseconds =
      static_cast<std::int64_t>(std::min(static_cast<double>(amount) * per_unit, kLongest));
  if (milliseconds <= 0) return !stop.stop_requested();
  return clock.SleepFor(std::chrono::milliseconds(milliseconds), stop);
}

}  // namespace tavirel::foundation
