#pragma once

// A clock whose pauses return at once and are recorded, so tests can check
// the order and length of the pauses of a run without sleeping.

#include <chrono>
#include <mutex>
#include <vector>

#include "foundation/clock.h"

namespace tavirel::testing {

class FakeClock final : public foundation::Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::seconds(1'600'000'000)))
      : now_(start) {}

  TimePoint Now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool SleepFor(std::chrono::milliseconds duration, std::stop_token stop) override {
    std::lock_guard lock(mutex_);
    pauses_.push_back(duration);
    now_ += duration;
    return !stop.stop_requested();
  }

  void Advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  void Set(TimePoint to) {
    std::lock_guard lock(mutex_);
    now_ = to;
  }
  std::vector<std::chrono::milliseconds> Pauses() const {
    std::lock_guard lock(mutex_);
    return pauses_;
  }

 private:
  mutable std::mutex mutex_;
  TimePoint now_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace tavirel::testing
