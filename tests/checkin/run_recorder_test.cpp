/*
 * Tests that a RunRecorder placed in the check-in environment writes each run, the pushes that
 * follow it and each account-watch result into the history database, and that a history which
 * cannot be written costs just one log line. Each test gets its own temporary directory holding
 * the cookie file and the history. The helpers reopen the store from that path on every call, so
 * they see exactly what the recorder wrote. Runs are driven through Engine, CheckinRun or
 * AccountWatch, using the fixture's scripted transport and clock.
 */
#include "checkin/run_recorder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "checkin/account_watch.h"
#include "checkin/checkin_run.h"
#include "checkin/engine.h"
#include "fake_transport.h"
#include "foundation/worker.h"

namespace tavirel::checkin {
namespace {

class RunRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id plus the test name keeps parallel test processes, and the tests within one,
    // from sharing a directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-recorder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier aborted run with the same pid and name, so every test
    // starts with no history.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    fixture_.environment.cookie_file = dir_ / "Cookies.ini";
    recorder_ = std::make_shared<RunRecorder>(HistoryPath(dir_));
    fixture_.environment.recorder = recorder_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // When Open yields nothing, such as before any database exists, this returns an empty list
  // instead of failing.
  std::vector<RunRow> Runs() const {
    const auto store = HistoryStore::Open(HistoryPath(dir_));
    return store ? store->Runs({}) : std::vector<RunRow>{};
  }
  std::vector<std::string> LogOf(int64_t run) const {
    // Dereferences the opened store without a check, so it is called only after Runs() has shown
    // that a run was stored.
    return HistoryStore::Open(HistoryPath(dir_))->LogOf(run);
  }
  // Counts log lines starting with 签到历史, the prefix of the line the recorder logs when it cannot
  // write, as the unwritable-history test shows.
  std::size_t HistoryLines() const {
    return std::count_if(fixture_.log.begin(), fixture_.log.end(),
                         [](const std::string& line) { return line.starts_with("签到历史"); });
  }

  std::filesystem::path dir_;
  testing::CheckinFixture fixture_;
  std::shared_ptr<RunRecorder> recorder_;
};

// The record is in before the run-end steps (a push, the 赞赏 prompt) start,
// with the trigger the engine was given and the lines of the run's own worker.
TEST_F(RunRecorderTest, ACompletedRunIsRecordedBeforeItsRunEndSteps) {
  ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::Jd, "pt_key=k"));
  fixture_.transport.Script("/gw/generic/bt/h5/m/doSign", {"{\"resultCode\":0}"});
  foundation::RunLog("在签到之前");
  std::size_t runs_at_run_end = 0;
  // Samples the stored run count at the moment the run-end steps begin; a count of 1 here proves
  // the record was written before them.
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    runs_at_run_end = Runs().size();
  };
  const HistoryTime started = fixture_.clock.Now();
  // The lambda returns the fixture's environment by value, so the engine receives a copy holding
  // this test's recorder and run_end hook.
  Engine engine([this] { return fixture_.environment; });
  ASSERT_TRUE(engine.StartRun(RunTrigger::kAutostart));
  ASSERT_TRUE(engine.WaitIdle(std::chrono::seconds(30)));

  EXPECT_EQ(runs_at_run_end, 1u);
  const std::vector<RunRow> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].trigger, RunTrigger::kAutostart);
  EXPECT_TRUE(runs[0].completed);
  EXPECT_EQ(runs[0].started, started);
  EXPECT_GT(runs[0].ended, runs[0].started);  // the run's pauses, on its clock
  const auto jd = std::find_if(runs[0].tasks.begin(), runs[0].tasks.end(),
                               [](const TaskRecord& task) { return task.service == "Jd"; });
  ASSERT_NE(jd, runs[0].tasks.end());
  const std::vector<std::string> log = LogOf(runs[0].id);
  ASSERT_FALSE(log.empty());
  // The stored log equals the fixture log minus its first entry, the 在签到之前 line logged on this
  // thread before the run, so only the run's own worker lines are kept.
  EXPECT_EQ(std::vector<std::string>(fixture_.log.begin() + 1, fixture_.log.end()), log);
  EXPECT_EQ(log.back(), "----------------------------------");
}

TEST_F(RunRecorderTest, AStoppedRunIsRecordedAsStoppedAndItsPushesFollowIt) {
  std::stop_source stop;
  // Stop is requested before the run starts, so CheckinRun returns false and the row is stored
  // with completed false.
  stop.request_stop();
  fixture_.environment.trigger = RunTrigger::kDaemon;
  EXPECT_FALSE(CheckinRun(fixture_.environment, stop.get_token()));
  // Pushes reported after the run attach to that same row, in the order given, each with its
  // delivered flag and reason.
  recorder_->RecordPushes({{"Server酱", {true, {}}}, {"Bark(手机)", {false, "HTTP 500"}}});
  const std::vector<RunRow> runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_FALSE(runs[0].completed);
  EXPECT_EQ(runs[0].trigger, RunTrigger::kDaemon);
  ASSERT_EQ(runs[0].pushes.size(), 2u);
  EXPECT_EQ(runs[0].pushes[0].channel, "Server酱");
  EXPECT_TRUE(runs[0].pushes[0].delivered);
  EXPECT_EQ(runs[0].pushes[1].channel, "Bark(手机)");
  EXPECT_FALSE(runs[0].pushes[1].delivered);
  EXPECT_EQ(runs[0].pushes[1].reason, "HTTP 500");
  EXPECT_EQ(HistoryLines(), 0u);
}

// No directory can be made where the history should be: one line, and the
// run, its run-end steps and its pushes go on as if nothing happened.
TEST_F(RunRecorderTest, AnUnwritableHistoryCostsOneLineAndNothingOfTheRun) {
  // A plain file sits where a directory is needed, so the history's directory cannot be created.
  std::ofstream(dir_ / "plain-file") << "x";
  recorder_ = std::make_shared<RunRecorder>(dir_ / "plain-file" / "history.db");
  fixture_.environment.recorder = recorder_;
  bool run_end_called = false;
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    run_end_called = true;
  };
  EXPECT_TRUE(CheckinRun(fixture_.environment));
  EXPECT_TRUE(run_end_called);
  recorder_->RecordPushes({{"Server酱", {true, {}}}});
  // Exactly one failure line, even though both the run and the later pushes could not be written.
  EXPECT_EQ(HistoryLines(), 1u) << ::testing::PrintToString(fixture_.log);
  // Written at the end: the run logged all of its lines first.
  ASSERT_GE(fixture_.log.size(), 2u);
  // The second-to-last line is the run's closing separator, so the failure line comes after every
  // line of the run.
  EXPECT_EQ(fixture_.log[fixture_.log.size() - 2], "----------------------------------");
  EXPECT_TRUE(fixture_.log.back().starts_with("签到历史"));
}

// The watch stores one record per account that has a cookie, valid or not according to the
// scripted reply, and writes no run row.
TEST_F(RunRecorderTest, TheWatchRecordsEachAccountItChecked) {
  ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::TencentVideo, "qq=1"));
  ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::Jd, "pt_key=k"));
  fixture_.transport.Script("/x/autovue/grade/", {"<div>我的积分 120</div>"});
  fixture_.transport.Script("/gw/generic/bt/h5/m/doSign", {"请先登录您的京东账号"});
  const HistoryTime when = fixture_.clock.Now();
  ASSERT_TRUE(AccountWatch(fixture_.environment));
  std::vector<WatchRecord> found = HistoryStore::Open(HistoryPath(dir_))->Watches({});
  // Sorted by service name so the assertions do not depend on the order the accounts were checked.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.service < b.service; });
  ASSERT_EQ(found.size(), 2u);  // iQiyi has no cookie: nothing to find
  EXPECT_EQ(found[0].service, "Jd");
  EXPECT_FALSE(found[0].valid);
  EXPECT_EQ(found[1].service, "TencentVideo");
  EXPECT_TRUE(found[1].valid);
  EXPECT_GE(found[0].when, when);
  EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace tavirel::checkin
