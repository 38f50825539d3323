#pragma once

// Worker threads that end themselves. A worker is never killed: asking it to
// stop wakes it from its pause, and it returns before doing anything more.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace tavirel::foundation {

class Worker {
 public:
  using Body = std::function<void(std::stop_token)>;

  Worker() = default;  // an empty handle
  static Worker Start(Body body);

  void RequestStop() const;
  bool Running() const;
  // True when the worker has ended within `timeout`.
  bool WaitUntilFinished(std::chrono::milliseconds timeout) const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Asks the worker to stop; it ends at its next pause.
void StopWorker(const Worker& worker);
// Lets go of the handle; the worker itself is not affected.
void CloseWorkerHandle(Worker& worker);

// Waits until every worker of the process has ended; false on time-out.
bool WaitForAllWorkers(std::chrono::milliseconds timeout);

// The one slot a kind of worker is started from (the run, the watch, the push).
class WorkerSlot {
 public:
  // Starts `body` unless the worker in the slot is still running; false when refused.
  bool StartIfIdle(Worker::Body body);
  // Always starts a new worker; an older one keeps running on its own and is never touched.
  Worker Start(Worker::Body body);
  Worker Current() const;

 private:
  mutable std::mutex mutex_;
  Worker current_;
};

// Returns freed heap memory to the system and drops the clean file-backed
// pages (code, fonts) from the resident set; they fault back in when used.
void TrimWorkingSet();

}  // namespace tavirel::foundation
