#pragma once

// Runs a program as a child process with its stdout and stderr captured
// apart, a kill-on-hang guard, and the child's own resource use.

#include <sys/types.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace tavirel::testing {

struct ChildRun {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // "NAME=VALUE" entries that replace or extend the parent's environment;
  // "NAME" alone removes NAME.
  std::vector<std::string> environment;
  std::chrono::milliseconds kill_after{120'000};
  // When not empty: SIGTERM once stdout holds this text (a daemon asked to stop).
  std::string terminate_on_output;
};

struct ChildResult {
  bool started = false;
  int exit_code = -1;   // -1 when the child did not exit normally
  int term_signal = 0;  // the signal that ended it, 0 when it exited
  bool killed_on_hang = false;
  bool terminated = false;  // SIGTERM was sent for terminate_on_output
  std::string out;
  std::string err;
  std::chrono::nanoseconds wall{};  // from spawn to reaped
  std::chrono::microseconds user_cpu{};
  std::chrono::microseconds system_cpu{};
  long max_rss_kib = 0;
};

// Blocks until the child has ended (or was killed after kill_after) and both
// pipes are drained; stdin is /dev/null.
ChildResult RunChild(const ChildRun& run);

// Whether `pid` runs: not gone, and not a zombie (an ended orphan may stay
// one until init reaps it).
bool ProcessAlive(pid_t pid);

// The live processes below `root`, by their parent links in /proc.
std::set<pid_t> LiveDescendants(pid_t root);

}  // namespace tavirel::testing
