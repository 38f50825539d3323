#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "forum_cases.h"

namespace tavirel::checkin {
namespace {

class ForumCheckinTest : public ::testing::TestWithParam<ForumCase> {};

TEST_P(ForumCheckinTest, LogsSummaryAndRequests) {
  const ForumCase& row = GetParam();
  CheckForumCase(row, [&](RunContext& run) { ForumCheckin(run, row.forum); });
}

INSTANTIATE_TEST_SUITE_P(Forums, ForumCheckinTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

TEST(ForumCheckin, OtherServicesDoNothing) {
  CheckinFixture fixture;
  RunContext& run = fixture.Run();
  run.accounts[ServiceId::Jd] = kCookie;
  ForumCheckin(run, ServiceId::Jd);
  EXPECT_TRUE(fixture.transport.Sent().empty());
  EXPECT_TRUE(fixture.log.empty());
}

TEST(ForumCheckin, StopDuringThePauseEndsTheForum) {
  CheckinFixture fixture;
  fixture.transport.Script("", {Pct("formhash=1\">退出"), Pct("签到成功")});
  std::stop_source stop;
  stop.request_stop();
  RunContext run(fixture.environment, stop.get_token());
  run.accounts[ServiceId::Haozhuan] = kCookie;

  EXPECT_THROW(ForumCheckin(run, ServiceId::Haozhuan), RunStopped);
  EXPECT_EQ(fixture.transport.Sent().size(), 1u);
  EXPECT_TRUE(fixture.log.empty());
}

}  // namespace
}  // namespace tavirel::checkin
