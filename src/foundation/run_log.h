#pragma once

// The run log: one process-wide stream of whole lines, each "LogPrefix + text".
// The program installs where the lines go (the CLI prints them, the GUI
// appends them to its log box).

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"

namespace tavirel::foundation {

// Receives one complete line (prefix + text, without a line break). Calls are
// serialised, so a sink never sees two lines interleaved.
using LogSink = std::function<void(std::string_view line)>;

// Installs the sink (an empty function discards lines) and returns the previous one.
LogSink SetLogSink(LogSink sink);

// The text in front of every line. Replaced by one thread (a clock tick),
// read by every logging thread.
class LogPrefix {
 public:
  static void Set(std::string prefix);
  // From now on the prefix is the current local time of `clock` at each line,
  // for front ends without a ticking clock of their own. Set() ends it.
  static void FollowClock(const Clock& clock);
  static std::string Current();
};

void RunLog(std::string_view text);

// Keeps every line the constructing thread logs while it lives (a run's own
// lines for its record), beside whatever the sink does with them. Lives and
// dies on one thread; captures nest.
class ThreadLogCapture {
 public:
  ThreadLogCapture();
  ~ThreadLogCapture();
  ThreadLogCapture(const ThreadLogCapture&) = delete;
  ThreadLogCapture& operator=(const ThreadLogCapture&) = delete;

  // The lines so far, prefix included; the capture goes on empty.
  std::vector<std::string> Take();

 private:
  friend void RunLog(std::string_view text);
  ThreadLogCapture* outer_;
  std::vector<std::string> lines_;
};

}  // namespace tavirel::foundation
