#pragma once

#include <stop_token>

#include "checkin/run_context.h"

namespace tavirel::checkin {

// One complete pass over all fifteen services. Returns false when it was
// stopped before its end (the worker was asked to stop at a pause).
bool CheckinRun(const RunEnvironment& environment, std::stop_token stop = {});

}  // namespace tavirel::checkin
