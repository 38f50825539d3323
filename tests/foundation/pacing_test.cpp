/*
 * Tests the pacing helpers and the background workers. PumpWait is run against a fake clock, which
 * records each pause instead of sleeping, to check unit conversion and the cap, and against the
 * real clock to check that it wakes on a stop request. Workers are started, stopped and made to
 * throw, with the log sink swapped to catch the line a failure leaves. The working-set trim is
 * judged from the resident size that /proc/self/smaps reports for one mapping.
 */
#include "foundation/pacing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "fake_clock.h"
#include "foundation/run_log.h"
#include "foundation/worker.h"

namespace tavirel::foundation {
namespace {

using std::chrono::milliseconds;

TEST(PumpWait, ConvertsUnitsToMilliseconds) {
  struct Row {
    std::int32_t amount;
    std::int64_t unit;
    milliseconds expected;
  };
  // The unit constant picks the multiplier. The last row caps 2,147,483,647 hours at a century:
  // 100 × 365 days × 86,400,000 ms = 3,153,600,000,000 ms.
  const Row rows[] = {
      {200, kMilliseconds, milliseconds(200)},
      {1, kSeconds, milliseconds(1000)},
      {2, kMinutes, milliseconds(120'000)},
      {3, kHours, milliseconds(10'800'000)},
      {250, 99, milliseconds(250)},  // unknown unit counts as milliseconds
      // Longer than a century is a century, not an overflow into no wait at all.
      {2'147'483'647, kHours, milliseconds(3'153'600'000'000)},
  };
  for (const auto& row : rows) {
    testing::FakeClock clock;
    EXPECT_TRUE(PumpWait(row.amount, row.unit, {}, clock));
    ASSERT_EQ(clock.Pauses().size(), 1u);
    EXPECT_EQ(clock.Pauses()[0], row.expected) << row.amount << " unit " << row.unit;
  }
}

TEST(PumpWait, NonPositiveAmountDoesNotWait) {
  testing::FakeClock clock;
  EXPECT_TRUE(PumpWait(0, kMilliseconds, {}, clock));
  EXPECT_TRUE(PumpWait(-5, kSeconds, {}, clock));
  EXPECT_TRUE(clock.Pauses().empty());
}

TEST(PumpWait, RealPauseWakesWhenStopIsRequested) {
  std::stop_source stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(50));
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // The stop arrives after 50 ms, and PumpWait returns false to tell the caller it was stopped
  // rather than done.
  EXPECT_FALSE(PumpWait(1, kHours, stop.get_token()));
  stopper.join();
  // Bound only to prove the hour-long pause did not run out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(PumpWait, RealPauseLastsAtLeastItsAmount) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(PumpWait(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(30));
}

TEST(TimestampMs, IsTheUnixTimeInThirteenDigits) {
  // Starts the fake clock 1,590,451,389,007 ms after the epoch; the real clock is checked only for
  // its 13 digits.
  testing::FakeClock clock(Clock::TimePoint(milliseconds(1'590'451'389'007)));
  EXPECT_EQ(TimestampMs(clock), "1590451389007");
  EXPECT_EQ(TimestampMs().size(), 13u);
}

TEST(Worker, StopWakesItAndNothingAfterTheStopHappens) {
  std::atomic<int> steps{0};
  Worker worker = Worker::Start([&](std::stop_token stop) {
    ++steps;
    if (!PumpWait(1, kHours, stop)) return;
    ++steps;  // must never run
  });
  while (steps.load() == 0) std::this_thread::yield();
  StopWorker(worker);
  ASSERT_TRUE(worker.WaitUntilFinished(std::chrono::seconds(30)));
  EXPECT_EQ(steps.load(), 1);
  EXPECT_FALSE(worker.Running());
  CloseWorkerHandle(worker);
  EXPECT_FALSE(worker);
}

TEST(Worker, AFailingWorkerEndsAloneWithALine) {
  std::vector<std::string> lines;
  std::mutex mutex;
  // The sink is called from the worker's thread, hence the mutex; the previous sink is put back
  // before the check.
  LogSink previous = SetLogSink([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });
  Worker worker = Worker::Start([](std::stop_token) { throw std::runtime_error("disk full"); });
  ASSERT_TRUE(worker.WaitUntilFinished(std::chrono::seconds(30)));
  SetLogSink(std::move(previous));
  EXPECT_EQ(lines, std::vector<std::string>{"后台任务异常结束:disk full"});
}

TEST(WorkerSlot, RefusesASecondWorkerWhileTheFirstRuns) {
  WorkerSlot slot;
  std::stop_source release;
  // The first worker sits in a wait that ends only when `release` is stopped, so the slot stays
  // busy until then.
  ASSERT_TRUE(slot.StartIfIdle([&](std::stop_token) { PumpWait(1, kHours, release.get_token()); }));
  EXPECT_FALSE(slot.StartIfIdle([](std::stop_token) {}));
  release.request_stop();
  ASSERT_TRUE(slot.Current().WaitUntilFinished(std::chrono::seconds(30)));
  EXPECT_TRUE(slot.StartIfIdle([](std::stop_token) {}));
  EXPECT_TRUE(WaitForAllWorkers(std::chrono::seconds(30)));
}

// Resident KiB of the mapping that starts at `start`, from /proc/self/smaps.
long ResidentKib(const void* start) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%lx-", reinterpret_cast<unsigned long>(start));
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    // A header line starts with a hex digit and has its "-" before the first space, while
    // attribute lines such as "Rss:" do not; %lx prints the start in the same lowercase form.
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) &&
        line.find('-') < line.find(' ')) {
      inside = line.starts_with(prefix);
    } else if (inside && line.starts_with("Rss:")) {
      // The number after "Rss:" is in kB; stol skips the spaces and stops at " kB". The result is
      // 0 when the mapping is not found.
      return std::stol(line.substr(4));
    }
  }
  return 0;
}

// A clean file mapping leaves the resident set on a trim and comes back when read.
TEST(TrimWorkingSet, DropsCleanFilePages) {
  const std::string path = std::filesystem::canonical("/proc/self/exe").string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto size = static_cast<std::size_t>(std::filesystem::file_size(path));
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  ASSERT_NE(mapped, MAP_FAILED);
  const auto* bytes = static_cast<const volatile unsigned char*>(mapped);
  // Reads one byte per 4,096-byte page through a volatile pointer, so every read happens and the
  // pages become resident.
  for (std::size_t i = 0; i < size; i += 4096) static_cast<void>(bytes[i]);
  const long before = ResidentKib(mapped);
  TrimWorkingSet();
  const long after = ResidentKib(mapped);
  ::munmap(mapped, size);
  // Skips when less than 256 KiB was resident, too little to tell a trim from noise.
  if (before < 256) GTEST_SKIP() << "too little of the file was resident to tell";
  EXPECT_LT(after, before / 2) << before << " KiB resident before the trim";
}

}  // namespace
}  // namespace tavirel::foundation
