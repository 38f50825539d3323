// The reading side over ten years of daily runs with known gaps and failures.

#include "history_fixture.h"

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;
using testing::HistoryTest;
using testing::LocalTime;
using testing::MakeRun;
using testing::Task;

// Day 0 is 2016-01-01; the last day, "today", is 3652 (2025-12-31).
constexpr int kDays = 3653;
constexpr int kToday = kDays - 1;
// The day jd.shake fails, the only failed task anywhere in the data.
constexpr int kJdFailure = 3000;
constexpr int kOffFrom = 3600;  // ten days with the machine off
constexpr int kOffTo = 3609;
constexpr int kTencentFrom = 3640;  // ran up to yesterday, not yet today

// Day 0 plus the given number of days, at the given local hour; mktime normalizes a day of month
// past the month's end, so day 3652 still gives a valid time.
HistoryTime Day(int day, int hour = 7) {
  return LocalTime(2016, 1, 1 + day, hour);
}

// Tasks come in a fixed order: TencentVideo only from kTencentFrom up to yesterday, then jd.bean,
// jd.shake, Wuai and Kafan. Day 3645 therefore has five tasks, and day 3652 has four. The reward
// for jd.shake equals the day number, so reward values can be checked against days.
RunRecord RunOf(int day) {
  RunRecord run = MakeRun(Day(day), {}, {"第" + std::to_string(day) + "天", "签到完成"});
  auto& tasks = run.tasks;
  if (day >= kTencentFrom && day < kToday) {
    tasks.push_back(
        Task("TencentVideo", "TencentVideo", OutcomeClass::kSignedIn, "腾讯视频:签到成功"));
  }
  tasks.push_back(Task("Jd", "jd.bean", OutcomeClass::kSignedIn, "京东京豆签到 √"));
  tasks.push_back(day == kJdFailure
                      ? Task("Jd", "jd.shake", OutcomeClass::kFailed, "京享值抽奖:失败")
                      : Task("Jd", "jd.shake", OutcomeClass::kSignedIn, "获得豆", day));
  // Wuai's cookie is expired on the last two days; before that, Wuai is already signed, which
  // counts as a good day.
  tasks.push_back(day >= kToday - 1
                      ? Task("Wuai", "Wuai", OutcomeClass::kCookieExpired, "吾爱论坛:Cookies失效!")
                      : Task("Wuai", "Wuai", OutcomeClass::kAlreadySigned, "吾爱论坛:已签"));
  // Kafan is never logged in, which the statistics treat as a service with nothing to count.
  tasks.push_back(Task("Kafan", "Kafan", OutcomeClass::kNotLoggedIn, ""));
  return run;
}

class HistoryQueryTest : public HistoryTest {
 protected:
  // Writes the ten years once per suite, skipping days 3600 to 3609, which leaves 3643 runs. Then
  // come three watches: Jd valid and Wuai invalid yesterday, and Wuai invalid today.
  static void SetUpTestSuite() {
    source_ =
        fs::temp_directory_path() / ("tavirel-history-ten-years-" + std::to_string(::getpid()));
    fs::create_directories(source_);
    auto store = HistoryStore::Open(HistoryPath(source_));
    ASSERT_TRUE(store);
    for (int day = 0; day < kDays; ++day) {
      if (day >= kOffFrom && day <= kOffTo) continue;
      ASSERT_TRUE(store->RecordRun(RunOf(day)));
    }
    ASSERT_TRUE(store->RecordWatch({{Day(kToday - 1), "Jd", true},
                                    {Day(kToday - 1), "Wuai", false},
                                    {Day(kToday), "Wuai", false}}));
  }
  static void TearDownTestSuite() { fs::remove_all(source_); }

  void SetUp() override {
    HistoryTest::SetUp();
    // Each test works on its own copy of the file, so Prune in one test cannot change what another
    // reads.
    fs::copy_file(HistoryPath(source_), path_);
    store_ = HistoryStore::Open(path_);
    ASSERT_TRUE(store_);
  }

  // Linear search by service id; nullopt when the service is absent from the result.
  static std::optional<ServiceStats> StatsOf(const std::vector<ServiceStats>& stats,
                                             std::string_view service) {
    for (const ServiceStats& entry : stats) {
      if (entry.service == service) return entry;
    }
    return std::nullopt;
  }

  static inline fs::path source_;
  std::unique_ptr<HistoryStore> store_;
};

TEST_F(HistoryQueryTest, StatsCountDaysStreaksAndTheLastFailure) {
  // Measured at noon today, so today's 07:00 run is included.
  const std::vector<ServiceStats> stats = store_->Stats(Day(kToday, 12));
  std::vector<std::string> order;
  for (const ServiceStats& entry : stats) order.push_back(entry.service);
  EXPECT_EQ(order, (std::vector<std::string>{"TencentVideo", "Jd", "Wuai", "Kafan"}));

  struct Row {
    std::string service;
    int runs_30, ok_30, runs_365, ok_365, current, longest;
    std::optional<int> failure_day;
    std::string failure_text;
  };
  // Worked numbers for Jd: its current streak runs over days 3610 to 3652, 43 days. Its longest
  // streak is days 0 to 2999, 3000 days, because day 3000 failed. Its 365-day count is 365 minus
  // the ten days off. For TencentVideo, days 3640 to 3651 give 12 days.
  const std::vector<Row> rows = {
      // Ten days off break a streak; one failed task spoils its day.
      {"Jd", 30, 30, 355, 355, kToday - kOffTo, kJdFailure, kJdFailure, "京享值抽奖:失败"},
      // Failing today ends the current streak.
      {"Wuai", 30, 28, 355, 353, 0, kOffFrom, kToday, "吾爱论坛:Cookies失效!"},
      // No run yet today: the streak up to yesterday still counts.
      {"TencentVideo", 12, 12, 12, 12, 12, 12, std::nullopt, ""},
      // A service never set up has no days to count.
      {"Kafan", 0, 0, 0, 0, 0, 0, std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.service);
    const std::optional<ServiceStats> entry = StatsOf(stats, row.service);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, row.service + "名");
    EXPECT_EQ(entry->runs_30, row.runs_30);
    EXPECT_EQ(entry->ok_30, row.ok_30);
    EXPECT_EQ(entry->runs_365, row.runs_365);
    EXPECT_EQ(entry->ok_365, row.ok_365);
    EXPECT_EQ(entry->current_streak, row.current);
    EXPECT_EQ(entry->longest_streak, row.longest);
    ASSERT_EQ(entry->last_failure.has_value(), row.failure_day.has_value());
    if (row.failure_day) {
      EXPECT_EQ(*entry->last_failure, Day(*row.failure_day));
    }
    EXPECT_EQ(entry->last_failure_text, row.failure_text);
  }

  // Tomorrow without a run: yesterday's streak still stands, the day before's does not.
  std::optional<ServiceStats> jd = StatsOf(store_->Stats(Day(kToday + 1, 12)), "Jd");
  ASSERT_TRUE(jd);
  EXPECT_EQ(jd->current_streak, kToday - kOffTo);
  EXPECT_EQ(jd->runs_30, 29);
  jd = StatsOf(store_->Stats(Day(kToday + 2, 12)), "Jd");
  ASSERT_TRUE(jd);
  EXPECT_EQ(jd->current_streak, 0);
}

TEST_F(HistoryQueryTest, TheCalendarShowsEachDaysWorstOutcome) {
  const std::vector<ServiceDays> calendar =
      store_->Calendar(Day(kJdFailure - 2, 0), Day(kJdFailure + 2, 23));
  ASSERT_EQ(calendar.size(), 3u);  // Tencent Video had not started yet
  EXPECT_EQ(calendar[0].service, "Jd");
  EXPECT_EQ(calendar[0].name, "Jd名");
  std::vector<std::pair<int, OutcomeClass>> jd;
  for (const DayCell& cell : calendar[0].days)
    jd.emplace_back(cell.day - LocalDay(Day(0)), cell.outcome);
  EXPECT_EQ(jd,
            (std::vector<std::pair<int, OutcomeClass>>{{kJdFailure - 2, OutcomeClass::kSignedIn},
                                                       {kJdFailure - 1, OutcomeClass::kSignedIn},
                                                       {kJdFailure, OutcomeClass::kFailed},
                                                       {kJdFailure + 1, OutcomeClass::kSignedIn},
                                                       {kJdFailure + 2, OutcomeClass::kSignedIn}}));
  EXPECT_EQ(calendar[2].service, "Kafan");
  EXPECT_EQ(calendar[2].days.size(), 5u);
  // Kafan gets a cell on every run day, carrying its not-logged-in outcome.
  EXPECT_EQ(calendar[2].days[0].outcome, OutcomeClass::kNotLoggedIn);

  // The last twelve months: days off leave no cells.
  const std::vector<ServiceDays> year = store_->Calendar(Day(kToday - 364, 0), Day(kToday, 23));
  ASSERT_EQ(year.size(), 4u);
  EXPECT_EQ(year[1].service, "Jd");
  EXPECT_EQ(year[1].days.size(), 355u);
  EXPECT_EQ(year[1].days.front().day, LocalDay(Day(kToday - 364)));
  EXPECT_EQ(year[1].days.back().day, LocalDay(Day(kToday)));
  EXPECT_EQ(year[2].days.back().outcome, OutcomeClass::kCookieExpired);
}

TEST_F(HistoryQueryTest, RewardsComeAsOneSeriesPerTask) {
  // Only jd.shake carries rewards, so there is one series, whose values are the day numbers 3648
  // to 3652.
  const std::vector<RewardSeries> series = store_->Rewards(Day(kToday - 4, 0), Day(kToday, 23));
  ASSERT_EQ(series.size(), 1u);
  EXPECT_EQ(series[0].service, "Jd");
  EXPECT_EQ(series[0].task, "jd.shake");
  std::vector<int64_t> values;
  for (const RewardPoint& point : series[0].points) values.push_back(point.value);
  EXPECT_EQ(values, (std::vector<int64_t>{kToday - 4, kToday - 3, kToday - 2, kToday - 1, kToday}));
  EXPECT_EQ(series[0].points.back().when, Day(kToday));
}

TEST_F(HistoryQueryTest, RunsAreFilteredNewestFirst) {
  struct Row {
    std::string name;
    HistoryFilter filter;
    std::vector<int> days;
    std::size_t tasks_each;
  };
  // before is exclusive and since inclusive. Before day 3640 gives 3639 downward, with four tasks
  // since TencentVideo had not started. Days 3608 to 3610 leave only 3610, because the others are
  // off days. With a service filter, each run carries only that service's task.
  const std::vector<Row> rows = {
      {"before and limit",
       {.before = Day(kTencentFrom, 0), .limit = 3},
       {kTencentFrom - 1, kTencentFrom - 2, kTencentFrom - 3},
       4},
      {"since and before",
       {.since = Day(kOffTo - 1, 0), .before = Day(kOffTo + 2, 0)},
       {kOffTo + 1},
       4},
      {"outcome", {.outcome = OutcomeClass::kFailed}, {kJdFailure}, 4},
      {"service and outcome",
       {.service = "Wuai", .outcome = OutcomeClass::kCookieExpired},
       {kToday, kToday - 1},
       1},
      {"service in any case", {.service = "tencentvideo", .limit = 2}, {kToday - 1, kToday - 2}, 1},
      {"service by its name", {.service = "Wuai名", .limit = 1}, {kToday}, 1},
      {"unknown service", {.service = "Nobody"}, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<RunRow> runs = store_->Runs(row.filter);
    std::vector<int> days;
    for (const RunRow& run : runs) {
      days.push_back(LocalDay(run.started) - LocalDay(Day(0)));
      EXPECT_EQ(run.tasks.size(), row.tasks_each);
    }
    EXPECT_EQ(days, row.days);
  }
  EXPECT_EQ(store_->Runs({}).size(), static_cast<std::size_t>(kDays - (kOffTo - kOffFrom + 1)));
  const std::vector<RunRow> last = store_->Runs({.limit = 1});
  // Today's run is newest, and its log lines come back in the order written.
  EXPECT_EQ(store_->LogOf(last[0].id), (std::vector<std::string>{"第3652天", "签到完成"}));
}

TEST_F(HistoryQueryTest, WatchesAreFilteredNewestFirst) {
  const std::vector<WatchRecord> wuai = store_->Watches({.service = "wuai"});
  ASSERT_EQ(wuai.size(), 2u);
  EXPECT_EQ(wuai[0].when, Day(kToday));
  EXPECT_FALSE(wuai[0].valid);
  // since is inclusive. Of the three watches from yesterday 07:00 on, the limit keeps today's and
  // one of yesterday's, newest first.
  const std::vector<WatchRecord> recent = store_->Watches({.since = Day(kToday - 1), .limit = 2});
  ASSERT_EQ(recent.size(), 2u);
  EXPECT_EQ(recent[1].when, Day(kToday - 1));
}

TEST_F(HistoryQueryTest, PruneRemovesOldRunsWithEverythingOfThem) {
  // Only day 0's run is before day 1; its id is kept to check that its log goes with it.
  const int64_t oldest = store_->Runs({.before = Day(1, 0)}).at(0).id;
  // Cutting at day 3288 removes days 0 to 3287, 3288 runs, and returns that count.
  const auto removed = store_->Prune(Day(kToday - 364, 0));
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, kToday - 364);
  EXPECT_EQ(store_->Runs({}).size(), 355u);
  EXPECT_TRUE(store_->LogOf(oldest).empty());
  EXPECT_TRUE(store_->Runs({.outcome = OutcomeClass::kFailed}).empty());
  std::optional<ServiceStats> jd = StatsOf(store_->Stats(Day(kToday, 12)), "Jd");
  ASSERT_TRUE(jd);
  // With the day-3000 failure gone, the longest streak is days 3288 to 3599: 312 days.
  EXPECT_EQ(jd->longest_streak, kOffFrom - (kToday - 364));
  EXPECT_FALSE(jd->last_failure);
  // All three watches are newer than the cut and stay.
  EXPECT_EQ(store_->Watches({}).size(), 3u);
  // Pruning past today removes the remaining 355 runs and the watches. A second prune finds
  // nothing and returns 0.
  EXPECT_EQ(store_->Prune(Day(kToday + 1, 0)), kDays - (kOffTo - kOffFrom + 1) - (kToday - 364));
  EXPECT_EQ(store_->Watches({}).size(), 0u);
  EXPECT_EQ(store_->Prune(Day(kToday + 1, 0)), 0);
  // Pruning writes no log line.
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace tavirel::checkin
