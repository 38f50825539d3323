/*
 * Records each run in the run history through HistoryStore, opening the store afresh for every
 * write and holding one mutex across all three kinds of write. RecordRun keeps the id the store
 * returns on success. RecordPushes files its pushes under the id from the last successful
 * RecordRun, and writes nothing until one has succeeded. Watch findings need no run id.
 */
#include "checkin/run_recorder.h"

#include <utility>

namespace tavirel::checkin {

RunRecorder::RunRecorder(std::filesystem::path file) : file_(std::move(file)) {}

void RunRecorder::RecordRun(const RunRecord& run) {
  std::lock_guard lock(mutex_);
  const std::unique_ptr<HistoryStore> store = HistoryStore::Open(file_);
  int64_t id = 0;
  // The id is stored only when the store opened and its write reported success; otherwise run_id_
  // keeps whatever it held before.
  if (store && store->RecordRun(run, &id)) run_id_ = id;
}

void RunRecorder::RecordPushes(const std::vector<notify::ChannelResult>& results) {
  if (results.empty()) return;
  std::vector<PushRecord> pushes;
  pushes.reserve(results.size());
  for (const notify::ChannelResult& result : results) {
    // A delivered push keeps an empty reason; only a failed delivery carries its reason text.
    pushes.push_back({result.label, result.delivery.delivered,
                      result.delivery.delivered ? std::string() : result.delivery.reason});
  }
  // Two push workers (the key and the channels) may end at once.
  std::lock_guard lock(mutex_);
  // Without a recorded run there is no id to attach the pushes to, so the list built above is
  // discarded.
  if (!run_id_) return;
  if (const std::unique_ptr<HistoryStore> store = HistoryStore::Open(file_)) {
    store->RecordPushes(*run_id_, pushes);
  }
}

void RunRecorder::RecordWatch(const std::vector<WatchRecord>& findings) {
  if (findings.empty()) return;
  std::lock_guard lock(mutex_);
  if (const std::unique_ptr<HistoryStore> store = HistoryStore::Open(file_)) {
    store->RecordWatch(findings);
  }
}

}  // namespace tavirel::checkin
