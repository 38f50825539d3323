#include <sys/stat.h>

#include "history_fixture.h"

namespace tavirel::checkin {
namespace {

using testing::At;
using testing::HistoryTest;
using testing::MakeRun;
using testing::Task;

using HistoryStoreTest = HistoryTest;

TEST_F(HistoryStoreTest, ARunComesBackWithItsTasksPushesAndLogLines) {
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  RunRecord run = MakeRun(
      At(1'700'000'000),
      {Task("Jd", "jd.bean", OutcomeClass::kSignedIn, "京东京豆签到 √"),
       Task("Jd", "jd.shake", OutcomeClass::kSignedIn, "京享值抽奖:摇奖成功,获得5个京豆!", 5),
       Task("Wuai", "Wuai", OutcomeClass::kCookieExpired, "吾爱论坛:Cookies失效!")},
      {"2023-11-14 22:13:20 开始检测账号有效性...", "", "行\t末 "});
  run.trigger = RunTrigger::kCli;
  run.completed = false;
  int64_t id = 0;
  ASSERT_TRUE(store->RecordRun(run, &id));
  ASSERT_TRUE(store->RecordPushes(id, {{"Server酱", true, ""}, {"Telegram(家里)", false, "超时"}}));

  const std::vector<RunRow> rows = store->Runs({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
  EXPECT_EQ(rows[0].started, run.started);
  EXPECT_EQ(rows[0].ended, run.ended);
  EXPECT_EQ(rows[0].trigger, RunTrigger::kCli);
  EXPECT_FALSE(rows[0].completed);
  ASSERT_EQ(rows[0].tasks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[0].tasks[i].service, run.tasks[i].service);
    EXPECT_EQ(rows[0].tasks[i].name, run.tasks[i].name);
    EXPECT_EQ(rows[0].tasks[i].task, run.tasks[i].task);
    EXPECT_EQ(rows[0].tasks[i].outcome, run.tasks[i].outcome);
    EXPECT_EQ(rows[0].tasks[i].text, run.tasks[i].text);
    EXPECT_EQ(rows[0].tasks[i].reward, run.tasks[i].reward);
  }
  ASSERT_EQ(rows[0].pushes.size(), 2u);
  EXPECT_EQ(rows[0].pushes[1].channel, "Telegram(家里)");
  EXPECT_FALSE(rows[0].pushes[1].delivered);
  EXPECT_EQ(rows[0].pushes[1].reason, "超时");
  EXPECT_EQ(store->LogOf(id), run.log_lines);
  EXPECT_TRUE(store->LogOf(id + 1).empty());
  EXPECT_TRUE(Log().empty());
}

TEST_F(HistoryStoreTest, TheFileIsPrivateAndSurvivesReopening) {
  {
    auto store = HistoryStore::Open(path_);
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->RecordRun(MakeRun(At(1'700'000'000), {})));
  }
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Runs({}).size(), 1u);
}

}  // namespace
}  // namespace tavirel::checkin
