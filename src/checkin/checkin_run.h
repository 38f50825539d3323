#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "checkin/run_context.h"

namespace tavirel::checkin {

// One complete pass over all fifteen services. Returns false when it was
// stopped before its end (the worker was asked to stop at a pause).
bool CheckinRun(const RunEnvironment& environment, std::stop_token stop = {});

// The line a run logs when a service is not logged in (no cookie), or when
// the login check of Tencent Video, iQiyi or JD finds its cookie expired;
// empty otherwise.
std::string_view AccountCheckLine(ServiceId service, OutcomeClass cls);

struct Recipe;
// The line a run logs for a recipe service without a cookie.
std::string RecipeNoCookieLine(const Recipe& service);

}  // namespace tavirel::checkin
