#include "foundation/worker.h"

#include <malloc.h>

#include <condition_variable>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "foundation/run_log.h"

namespace tavirel::foundation {

struct Worker::State {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

namespace {

// Counts the live workers of the process so a front end can wait for them at exit.
struct Census {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
};

Census& Workers() {
  static auto* census = new Census;  // never destroyed: detached workers may outlive main()
  return *census;
}

}  // namespace

namespace {

// Counts the thread out when it ends. Made first thing in the thread, so it is
// the last of the thread's own objects to go: whoever waits for all workers
// at exit does not run ahead of their thread-local clean-up (curl handles).
struct CensusExit {
  ~CensusExit() {
    auto& census = Workers();
    {
      std::lock_guard lock(census.mutex);
      --census.running;
    }
    census.changed.notify_all();
  }
};

}  // namespace

Worker Worker::Start(Body body) {
  Worker worker;
  worker.state_ = std::make_shared<State>();
  {
    std::lock_guard lock(Workers().mutex);
    ++Workers().running;
  }
  // The thread owns a reference to the state, so it can end on its own
  // whatever happens to the handles.
  auto run = [state = worker.state_, body = std::move(body)] {
    thread_local CensusExit census_exit;
    // A worker that fails ends alone, with a line, instead of taking the process down.
    try {
      body(state->stop.get_token());
    } catch (const std::exception& error) {
      RunLog(std::string("后台任务异常结束:") + error.what());
    } catch (...) {
      RunLog("后台任务异常结束!");
    }
    {
      std::lock_guard lock(state->mutex);
      state->finished = true;
    }
    state->finished_cv.notify_all();
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error& error) {
    // No thread could be had: the worker counts as having ended at once.
    RunLog(std::string("后台任务无法启动:") + error.what());
    {
      std::lock_guard lock(worker.state_->mutex);
      worker.state_->finished = true;
    }
    std::lock_guard lock(Workers().mutex);
    --Workers().running;
  }
  return worker;
}

void Worker::RequestStop() const {
  if (state_) state_->stop.request_stop();
}

bool Worker::Running() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->finished;
}

bool Worker::WaitUntilFinished(std::chrono::milliseconds timeout) const {
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->finished_cv.wait_for(lock, timeout, [&] { return state_->finished; });
}

void StopWorker(const Worker& worker) {
  worker.RequestStop();
}

void CloseWorkerHandle(Worker& worker) {
  worker = Worker();
}

bool WaitForAllWorkers(std::chrono::milliseconds timeout) {
  auto& census = Workers();
  std::unique_lock lock(census.mutex);
  return census.changed.wait_for(lock, timeout, [&] { return census.running == 0; });
}

bool WorkerSlot::StartIfIdle(Worker::Body body) {
  std::lock_guard lock(mutex_);
  if (current_.Running()) return false;
  current_ = Worker::Start(std::move(body));
  return true;
}

Worker WorkerSlot::Start(Worker::Body body) {
  std::lock_guard lock(mutex_);
  current_ = Worker::Start(std::move(body));
  return current_;
}

Worker WorkerSlot::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void WorkerSlot::Release(const Worker& worker) {
  std::lock_guard lock(mutex_);
  if (current_.SameAs(worker)) current_ = Worker();
}

void TrimWorkingSet() {
  malloc_trim(0);
}

}  // namespace tavirel::foundation
