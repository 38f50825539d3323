#pragma once

#include <stop_token>
#include <string_view>

#include "checkin/run_context.h"

namespace tavirel::checkin {

// One complete pass over all fifteen services. Returns false when it was
// stopped before its end (the worker was asked to stop at a pause).
bool CheckinRun(const RunEnvironment& environment, std::stop_token stop = {});

// The line a run logs when the login check of Tencent Video, iQiyi or JD ends
// in `cls` (not logged in or cookie expired); empty otherwise.
std::string_view AccountCheckLine(ServiceId service, OutcomeClass cls);

}  // namespace tavirel::checkin
