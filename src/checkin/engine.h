#pragma once

// Starts check-in runs and account watches on workers of their own.

#include <chrono>
#include <filesystem>
#include <functional>

#include "checkin/run_context.h"
#include "foundation/worker.h"
#include "notify/serverchan.h"

namespace tavirel::checkin {

class Engine {
 public:
  // Builds the environment of each run afresh, so files edited between runs
  // (endpoints, cookies) are picked up.
  using EnvironmentFactory = std::function<RunEnvironment()>;

  explicit Engine(EnvironmentFactory factory);

  // Starts a run on a worker, recorded as started by `trigger`. A run started
  // while another is active is refused with a log line; two runs never share state.
  bool StartRun(RunTrigger trigger);
  bool RunActive() const;

  // Starts an account watch on a worker; refused while a watch is active.
  bool StartWatch();

  // Asks the active run and watch to end at their next pause.
  void RequestStop();
  // True when neither a run nor a watch is active any more within `timeout`.
  bool WaitIdle(std::chrono::milliseconds timeout) const;

 private:
  EnvironmentFactory factory_;
  foundation::WorkerSlot run_slot_;
  foundation::WorkerSlot watch_slot_;
};

// The environment over the files of `data_dir` (Cookies.ini, endpoints.ini,
// history.db), with the pushes going through `notifier` when one is given.
RunEnvironment DefaultEnvironment(const std::filesystem::path& data_dir,
                                  notify::Notifier* notifier = nullptr);

// The push hosts of endpoints.ini in `data_dir`.
notify::PushEnvironment PushEnvironmentFor(const std::filesystem::path& data_dir);

}  // namespace tavirel::checkin
