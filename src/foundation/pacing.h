#pragma once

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

}  // namespace tavirel::foundation
