#pragma once

// `tavirel-cli history …`: the recorded runs and what they add up to.

#include <iosfwd>
#include <string>
#include <vector>

#include "foundation/clock.h"

namespace tavirel::cli {

// `args` starts with "history". Throws nothing; usage errors give kExitUsage.
int HistoryCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const foundation::Clock& clock);

extern const char* const kHistoryUsage;

}  // namespace tavirel::cli
