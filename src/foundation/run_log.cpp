/*
 * Formats each log event as one line made of the current prefix plus the flattened text. The line
 * goes to every capture stacked on the calling thread, then to the installed sink. The prefix and
 * the sink live in function-local statics, each guarded by its own mutex. Captures form a
 * per-thread stack linked through outer_: construction pushes and destruction pops, so captures
 * must end in the reverse order of their creation.
 */
#include "foundation/run_log.h"

#include <mutex>
#include <utility>

#include "foundation/text.h"

namespace tavirel::foundation {
namespace {

struct PrefixState {
  std::mutex mutex;
  std::string text;
  const Clock* clock = nullptr;
};

PrefixState& Prefix() {
  static PrefixState state;
  return state;
}

struct SinkState {
  std::mutex mutex;
  LogSink sink;
};

SinkState& Sink() {
  static SinkState state;
  return state;
}

// The innermost live capture of this thread; while it is null, RunLog records nothing locally.
thread_local ThreadLogCapture* t_capture = nullptr;

}  // namespace

LogSink SetLogSink(LogSink sink) {
  auto& state = Sink();
  std::lock_guard lock(state.mutex);
  return std::exchange(state.sink, std::move(sink));
}

void LogPrefix::Set(std::string prefix) {
  auto& state = Prefix();
  std::lock_guard lock(state.mutex);
  state.text = std::move(prefix);
  state.clock = nullptr;
}

void LogPrefix::FollowClock(const Clock& clock) {
  auto& state = Prefix();
  std::lock_guard lock(state.mutex);
  state.clock = &clock;
}

std::string LogPrefix::Current() {
  auto& state = Prefix();
  std::lock_guard lock(state.mutex);
  return state.clock ? FormatLogPrefix(state.clock->Now()) : state.text;
}

void RunLog(std::string_view text) {
  // One event is one line in every sink, whatever a reply put into the text.
  std::string line = OneLine(LogPrefix::Current());
  line.append(OneLine(text));
  // The walk goes from the innermost capture outward, so every nested capture gets its own copy of
  // the line.
  for (ThreadLogCapture* capture = t_capture; capture; capture = capture->outer_) {
    capture->lines_.push_back(line);
  }
  auto& state = Sink();
  std::lock_guard lock(state.mutex);
  // The sink is called while the lock is held, which is what keeps lines from two threads from
  // interleaving.
  if (state.sink) state.sink(line);
}

ThreadLogCapture::ThreadLogCapture() : outer_(t_capture) {
  t_capture = this;
}

ThreadLogCapture::~ThreadLogCapture() {
  t_capture = outer_;
}

std::vector<std::string> ThreadLogCapture::Take() {
  return std::exchange(lines_, {});
}

}  // namespace tavirel::foundation
