/*
 * Sends log lines to a stream with times from the given clock, applies a request time-out taken
 * from the environment, and measures and pads text for table columns.
 */
#include "cli/cli_output.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ostream>

#include "http/page_request.h"

namespace tavirel::cli {

StdoutLog::StdoutLog(std::ostream& out, const foundation::Clock& clock) : out_(out) {
  foundation::LogPrefix::FollowClock(clock);
  previous_ = foundation::SetLogSink([this](std::string_view line) {
    out_ << line << '\n';
    out_.flush();
  });
}

StdoutLog::~StdoutLog() {
  foundation::SetLogSink(std::move(previous_));
  foundation::LogPrefix::Set("");
}

void ApplyTimeoutFromEnvironment(std::ostream& err) {
  const char* text = std::getenv("TAVIREL_HTTP_TIMEOUT_MS");
  if (!text || !*text) return;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0) {
    err << "tavirel-cli: ignoring TAVIREL_HTTP_TIMEOUT_MS='" << text
        << "' (want a positive number of milliseconds)\n";
    return;
  }
  const std::chrono::milliseconds total(value);
  // The total bounds the whole request and also caps the connect limit: 500 gives a connect limit
  // of at most 500 ms.
  http::SetPageRequestLimits({std::min(total, http::RequestLimits{}.connect), total});
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) == 0x80) continue;
    // Continuation bytes are skipped; lead bytes from 0xE0 up count two cells and all others one,
    // so "a中" is 3.
    width += byte >= 0xE0 ? 2 : 1;
  }
  return width;
}

std::string PadColumn(std::string_view text, std::size_t width) {
  const std::size_t used = DisplayWidth(text);
  return std::string(text) + std::string((width > used ? width - used : 0) + 2, ' ');
}

}  // namespace tavirel::cli
