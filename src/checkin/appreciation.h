#pragma once

// The appreciation step at the end of every check-in run: the window comes
// after each run while 赞赏 is not "1", and every seventh run since program
// start clears the flag again.

#include <mutex>

namespace tavirel::checkin {

// Counts the runs that reached the appreciation step.
class RunCounter {
 public:
  static constexpr int kCycle = 7;

  // Adds one run; true when it was the seventh, and the count starts over.
  bool Count();
  int Value() const;

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
};

// The counter of this process, 0 at program start.
RunCounter& ProcessRunCounter();

// Counts the run (clearing 赞赏 on every seventh) and tells whether the
// appreciation window is due: 赞赏 is not "1", absent included.
bool AppreciationDue(RunCounter& counter);

}  // namespace tavirel::checkin
