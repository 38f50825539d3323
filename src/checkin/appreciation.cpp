/*
 * Counts the runs that reach the appreciation step and decides whether the appreciation window
 * shows. The shared counter clears the persistent 赞赏 setting every seventh call, and the window is
 * due whenever that setting is not the set flag.
 */
#include "checkin/appreciation.h"

#include "foundation/settings.h"

namespace tavirel::checkin {

bool RunCounter::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Calls one to six return false. The seventh raises the count to 7, resets it to 0 and returns
  // true.
  if (++count_ < kCycle) return false;
  count_ = 0;
  return true;
}

int RunCounter::Value() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

RunCounter& ProcessRunCounter() {
  // A function-local static: made once, on first use, and shared by every caller in the process.
  static RunCounter counter;
  return counter;
}

bool AppreciationDue(RunCounter& counter) {
  namespace setting = foundation::setting;
  // The clear is written before the read, so on the seventh run the window is due even when the
  // flag had been set.
  if (counter.Count()) foundation::WriteSetting(setting::kAppreciation, setting::kFlagClear);
  return foundation::ReadSetting(setting::kAppreciation) != setting::kFlagSet;
}

}  // namespace tavirel::checkin
