#pragma once

// Writes what a run did into the run history: its record at its end, the
// pushes of its summary as they come back, and the account watch's findings.
// Each write opens the database afresh (a file moved aside or a directory made
// writable again counts from the next write); a failed write has logged its
// line and the caller goes on.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "checkin/history.h"
#include "notify/push_router.h"

namespace tavirel::checkin {

class RunRecorder {
 public:
  explicit RunRecorder(std::filesystem::path file);

  // Once per run, at its end (completed or stopped).
  void RecordRun(const RunRecord& run);
  // Pushes of the run's summary, from any thread; dropped when the run has no
  // record (its write failed and said so).
  void RecordPushes(const std::vector<notify::ChannelResult>& results);
  void RecordWatch(const std::vector<WatchRecord>& findings);

 private:
  std::filesystem::path file_;
  std::mutex mutex_;
  std::optional<int64_t> run_id_;
};

}  // namespace tavirel::checkin
