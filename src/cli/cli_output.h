#pragma once

// What the command groups share about their output: the run log on stdout,
// the request time-out from the environment, and aligned table columns.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/run_log.h"

namespace tavirel::cli {

// Prints each log line with the time it was written; lines stay whole.
class StdoutLog {
 public:
  StdoutLog(std::ostream& out, const foundation::Clock& clock);
  ~StdoutLog();
  StdoutLog(const StdoutLog&) = delete;
  StdoutLog& operator=(const StdoutLog&) = delete;

 private:
  std::ostream& out_;
  foundation::LogSink previous_;
};

// TAVIREL_HTTP_TIMEOUT_MS bounds every request of a run (slow links, tests).
void ApplyTimeoutFromEnvironment(std::ostream& err);

// Columns on a terminal: CJK characters take two cells.
std::size_t DisplayWidth(std::string_view text);
// `text` and the blanks that fill a column `width` cells wide, and two more.
std::string PadColumn(std::string_view text, std::size_t width);

}  // namespace tavirel::cli
