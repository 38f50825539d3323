#include "foundation/worker.h"

#include <malloc.h>
#include <sys/mman.h>

#include <condition_variable>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/run_log.h"

namespace tavirel::foundation {

struct Worker::State {
  std::stop_source stop;
  std::mutex mutex;
  std::condition_variable finished_cv;
  bool finished = false;
};

namespace {

// The worker threads of the process, so a front end can wait for them at exit.
// A thread is counted out by the last of its own objects; it is then joined,
// which also waits for the libraries' per-thread clean-up (OpenSSL's) that
// runs after it, so nothing of a worker is still running when the process ends.
struct Census {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> counted_out;  // guarded by `mutex`
  };
  std::vector<Entry> threads;

  // Takes the threads that have been counted out, to be joined without the lock.
  std::vector<std::thread> TakeEnded(bool all) {
    std::vector<std::thread> ended;
    std::erase_if(threads, [&](Entry& entry) {
      if (!all && !*entry.counted_out) return false;
      ended.push_back(std::move(entry.thread));
      return true;
    });
    return ended;
  }
};

Census& Workers() {
  static auto* census = new Census;  // never destroyed: a worker may outlive main()
  return *census;
}

void JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) thread.join();
}

// Made first thing in the worker's thread, so it is the last of the thread's
// own objects to go, after its thread-local curl handle.
struct CensusExit {
  std::shared_ptr<bool> counted_out;
  ~CensusExit() {
    auto& census = Workers();
    {
      std::lock_guard lock(census.mutex);
      *counted_out = true;
      --census.running;
    }
    census.changed.notify_all();
  }
};

}  // namespace

Worker Worker::Start(Body body) {
  Worker worker;
  worker.state_ = std::make_shared<State>();
  auto counted_out = std::make_shared<bool>(false);
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(Workers().mutex);
    ++Workers().running;
    ended = Workers().TakeEnded(false);
  }
  JoinAll(ended);
  // The thread owns a reference to the state, so it can end on its own
  // whatever happens to the handles.
  auto run = [state = worker.state_, counted_out, body = std::move(body)] {
    thread_local CensusExit census_exit{counted_out};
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
    std::thread thread(std::move(run));
    std::lock_guard lock(Workers().mutex);
    Workers().threads.push_back({std::move(thread), std::move(counted_out)});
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
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(census.mutex);
    if (!census.changed.wait_for(lock, timeout, [&] { return census.running == 0; })) return false;
    ended = census.TakeEnded(true);
  }
  JoinAll(ended);
  return true;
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

void TrimWorkingSet() {
  malloc_trim(0);
  // Clean pages of files (code, read-only data, fonts) go back to the page
  // cache, as a working-set trim does: whatever is used again faults back in.
  // Writable mappings hold copied-on-write data and are left alone.
#ifdef MADV_PAGEOUT
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return;
  char line[4096];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    char perms[5] = {};
    unsigned long inode = 0;
    if (std::sscanf(line, "%lx-%lx %4s %*s %*s %lu", &start, &end, perms, &inode) != 4) continue;
    if (inode == 0 || perms[1] == 'w' || end <= start) continue;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
  std::fclose(maps);
#endif
}

}  // namespace tavirel::foundation
