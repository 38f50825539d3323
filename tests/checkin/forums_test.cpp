/*
 * Checks that ForumRecipeCheckin signs in to a forum only through the catalogue's recipe for it.
 * The parameterized cases from Cases() go to CheckForumCase with a callback that runs the shipped
 * recipe. The plain tests cover a service that is not a forum, a stop already requested, and a
 * null or empty catalogue, inspecting what the fixture's transport sent and what its log received.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "forum_cases.h"

namespace tavirel::checkin {
namespace {

// The forums as a run signs in to them: each from the catalogue's recipe of its id.
class ForumCheckinTest : public ::testing::TestWithParam<ForumCase> {};

TEST_P(ForumCheckinTest, LogsSummaryAndRequests) {
  const ForumCase& row = GetParam();
  CheckForumCase(row, [&](RunContext& run) {
    ForumRecipeCheckin(run, &ShippedRecipes(), row.forum);
  });
}

// Each case's name field becomes the test's suffix, so case names must be unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(Forums, ForumCheckinTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

TEST(ForumCheckin, OtherServicesDoNothing) {
  CheckinFixture fixture;
  RunContext& run = fixture.Run();
  run.accounts[ServiceId::Jd] = kCookie;
  ForumRecipeCheckin(run, &ShippedRecipes(), ServiceId::Jd);
  EXPECT_TRUE(fixture.transport.Sent().empty());
  EXPECT_TRUE(fixture.log.empty());
}

TEST(ForumCheckin, StopDuringThePauseEndsTheForum) {
  CheckinFixture fixture;
  fixture.transport.Script("", {Pct("formhash=1\">退出"), Pct("签到成功")});
  std::stop_source stop;
  // The stop is requested before the call, yet one request is still expected to go out: the stop
  // ends the forum at the pause after it, before the second scripted reply is used or any line is
  // logged.
  stop.request_stop();
  RunContext run(fixture.environment, stop.get_token());
  run.accounts[ServiceId::Haozhuan] = kCookie;

  EXPECT_THROW(ForumRecipeCheckin(run, &ShippedRecipes(), ServiceId::Haozhuan), RunStopped);
  EXPECT_EQ(fixture.transport.Sent().size(), 1u);
  EXPECT_TRUE(fixture.log.empty());
}

// A shipped directory that is missing or lost a file: the forum says so and sends nothing.
TEST(ForumCheckin, WithoutItsRecipeTheForumSaysSo) {
  const RecipeCatalogue empty;
  for (const RecipeCatalogue* recipes : {static_cast<const RecipeCatalogue*>(nullptr), &empty}) {
    CheckinFixture fixture;
    RunContext& run = fixture.Run();
    run.accounts[ServiceId::Kafan] = kCookie;
    ForumRecipeCheckin(run, recipes, ServiceId::Kafan);
    EXPECT_TRUE(fixture.transport.Sent().empty());
    EXPECT_EQ(fixture.log, std::vector<std::string>{"卡饭论坛:找不到服务配方 kafan,未签到!"});
    EXPECT_EQ(run.summary[SummaryLine::kafan], "");
  }
}

}  // namespace
}  // namespace tavirel::checkin
