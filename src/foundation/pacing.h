#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "foundation/clock.h"

namespace tavirel::foundation {

// Unit codes of PumpWait.
enum WaitUnit : std::int64_t { kMilliseconds = 0, kSeconds = 1, kMinutes = 2, kHours = 3 };

// The fixed pause between requests. It returns early, with false, when the
// worker is asked to stop, so that a stopped worker does nothing more; an
// unknown unit counts as milliseconds and a non-positive amount does not wait.
bool PumpWait(std::int32_t amount, std::int64_t unit = kMilliseconds, std::stop_token stop = {},
              Clock& clock = SystemClock());

// How the real clock's pauses (PumpWait's included) run on a thread that
// must keep serving events meanwhile, such as a GUI thread that keeps its
// windows painting. The hook returns true once it has paused the calling
// thread for `duration` (or until `stop`), false for a thread it does not
// serve, which then simply sleeps. One per process; nullptr removes it.
using PauseHook = bool (*)(std::chrono::milliseconds duration, std::stop_token stop);
void SetPauseHook(PauseHook hook);

}  // namespace tavirel::foundation
