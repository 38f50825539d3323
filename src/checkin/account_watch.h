#pragma once

#include <stop_token>

#include "checkin/run_context.h"

namespace tavirel::checkin {

// Re-checks the Tencent Video, iQiyi and JD logins outside a run, sets the
// status cells and starts the cookie-expiry push when one has expired.
// Returns false when it was stopped at a pause.
bool AccountWatch(const RunEnvironment& environment, std::stop_token stop = {});

}  // namespace tavirel::checkin
