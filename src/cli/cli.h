#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace tavirel::cli {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Runs the command line `args` (without the program name). The run log goes
// to `out`, diagnostics to `err`; `in` feeds "cookie set" without a text.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           std::istream& in);

}  // namespace tavirel::cli
