/*
 * Runs AccountWatch against stored cookies for three accounts and scripted replies, then checks
 * the log, the pushes, the status cells 1 to 3, the requests sent and the pauses asked of the fake
 * clock. Each test gets its own empty directory holding the cookie file. The fixture replaces the
 * expiry push with one that joins the notices of expired findings and records them.
 */
#include "checkin/account_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

class AccountWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests from sharing a cookie
    // file. The remove_all below clears anything an earlier aborted run left behind.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-watch-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    fixture_.environment.cookie_file = dir_ / "Cookies.ini";
    // As the notifier does when nothing was pushed before: every expired account is news.
    fixture_.environment.expiry_push = [this](const std::vector<notify::AccountFinding>& found) {
      std::string notices;
      for (const auto& finding : found) {
        if (finding.expired) notices += finding.notice;
      }
      if (!notices.empty()) pushes_.push_back(notices);
      return !notices.empty();
    };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A failed ASSERT here returns from this helper only, so the calling test keeps running on a
  // partial cookie file.
  void StoreAll() {
    ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::TencentVideo, "qq=1"));
    ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::Iqiyi, "P00001=t; a=1"));
    ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, ServiceId::Jd, "pt_key=k"));
  }

  std::filesystem::path dir_;
  testing::CheckinFixture fixture_;
  std::vector<std::string> pushes_;
};

TEST_F(AccountWatchTest, AllValidLogsNothingAndPushesNothing) {
  StoreAll();
  fixture_.transport.Script("/x/autovue/grade/", {"<div>我的积分 120</div>"});
  fixture_.transport.Script("/apis/qiyirc/getallrc", {"__jp1({\"code\":\"A00000\"})"});
  fixture_.transport.Script("/gw/generic/bt/h5/m/doSign", {"{\"resultCode\":0}"});
  ASSERT_TRUE(AccountWatch(fixture_.environment));
  EXPECT_TRUE(fixture_.log.empty());
  EXPECT_TRUE(pushes_.empty());
  // The keys are the Account cells cast to int, so 1 to 3 must stay in this order.
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯有效"}, {2, "爱奇艺有效"}, {3, "京东有效"}}));
  EXPECT_EQ(fixture_.transport.Sent().size(), 3u);
  EXPECT_EQ(fixture_.clock.Pauses(),
            (std::vector<std::chrono::milliseconds>{
                std::chrono::milliseconds(300), std::chrono::milliseconds(300),
                std::chrono::milliseconds(200), std::chrono::milliseconds(200)}));
}

TEST_F(AccountWatchTest, OnlyJdExpiredPushesOnlyTheJdNotice) {
  StoreAll();
  fixture_.transport.Script("/x/autovue/grade/", {"我的积分"});
  fixture_.transport.Script("/gw/generic/bt/h5/m/doSign", {"{\"msg\":\"请先登录您的京东账号\"}"});
  ASSERT_TRUE(AccountWatch(fixture_.environment));
  EXPECT_EQ(fixture_.log, std::vector<std::string>{"检测到您有账号Cookies失效,即将为您推送通知!"});
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0],
            "您登录的'京东账号'的Cookies已经失效!为防止您漏签,请您及时更新新的Cookies!\r\n\r\n");
  EXPECT_EQ(fixture_.cells[3], "京东无效");
  EXPECT_EQ(fixture_.cells[2], "爱奇艺有效");  // an empty iQiyi reply counts as logged in
}

// Missing cookies mark the cells invalid, yet send no request, log nothing and push nothing. Not
// logged in is kept apart from expired.
TEST_F(AccountWatchTest, NoCookiesMeansThreeInvalidCellsAndNoPush) {
  ASSERT_TRUE(AccountWatch(fixture_.environment));
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯无效"}, {2, "爱奇艺无效"}, {3, "京东无效"}}));
  EXPECT_TRUE(pushes_.empty());
  EXPECT_TRUE(fixture_.log.empty());
  EXPECT_TRUE(fixture_.transport.Sent().empty());
}

TEST_F(AccountWatchTest, UnreachableTencentCountsAsExpired) {
  // Unlike the other two checks, an empty reply from this one counts as expired, so exactly one
  // push goes out.
  StoreAll();  // no scripted replies: every request comes back empty
  ASSERT_TRUE(AccountWatch(fixture_.environment));
  ASSERT_EQ(pushes_.size(), 1u);
  EXPECT_EQ(pushes_[0],
            "您登录的'腾讯账号'Cookies已经失效!为防止您漏签,请您及时更新新的Cookies!\r\n\r\n");
}

}  // namespace
}  // namespace tavirel::checkin
