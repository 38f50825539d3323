#include "checkin/checkin_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "checkin/engine.h"
#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

using std::chrono::milliseconds;

class CheckinRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    fixture_.environment.cookie_file = dir_ / "Cookies.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Store(ServiceId id, std::string_view cookie) {
    ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, id, cookie));
  }

  std::filesystem::path dir_;
  testing::CheckinFixture fixture_;
};

// Whatever the encoding, a reply's text ends at its first NUL, also one that
// only the decoding brings out.
TEST(DecodeReplyTest, EveryDecodingEndsAtTheFirstNul) {
  struct Row {
    Decoding decoding;
    std::string bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {Decoding::kUtf8, std::string("ok\0point", 9), "ok"},
      {Decoding::kGbk, std::string("ok\0point", 9), "ok"},
      {Decoding::kUnescapeUtf8, "ok\\u0000point", "ok"},
      {Decoding::kUnescapeGbk, "ok\\u0000point", "ok"},
      {Decoding::kUrlDecodeUtf8, "ok%00point", "ok"},
      {Decoding::kUrlDecodeUtf8, std::string("o%6B\0%00", 9), "ok"},
      {Decoding::kUrlDecodeUtf8, "%E7%AD%BE%E5%88%B0", "签到"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(DecodeReply(row.bytes, row.decoding), row.text);
  }
}

const std::vector<std::string> kClosingLines = {
    "今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~",
    "----------------------------------",
    "------------签到完成------------",
    "----------------------------------",
};

TEST_F(CheckinRunTest, WithoutCookiesEveryServiceIsSkippedInOrder) {
  bool run_end_called = false;
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    run_end_called = true;
  };
  ASSERT_TRUE(CheckinRun(fixture_.environment));

  std::vector<std::string> expected = {
      "开始检测账号有效性...",
      "您未登录腾讯视频账号将不会进行签到!",
      "您未登录爱奇艺账号将不会进行签到!",
      "您未登京东艺账号将不会进行签到!",
      "您未登网易云音乐账号将不会进行签到!",
      "您未登吾爱论坛账号将不会进行签到!",
      "您未登什么值得买账号将不会进行签到!",
      "您未登远景论坛账号将不会进行签到!",
      "您未登精易论坛账号将不会进行签到!",
      "您未登猴岛论坛账号将不会进行签到!",
      "您未登好赚网账号将不会进行签到!",
      "您未登恩山论坛账号将不会进行签到!",
      "您未登飘云阁账号将不会进行签到!",
      "您未登B站直播账号将不会进行签到!",
      "您未登花粉俱乐部账号将不会进行签到!",
      "您未登卡饭论坛账号将不会进行签到!",
      "检测完毕,开始签到!",
  };
  expected.insert(expected.end(), kClosingLines.begin(), kClosingLines.end());
  EXPECT_EQ(fixture_.log, expected);
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯无效"}, {2, "爱奇艺无效"}, {3, "京东无效"}}));
  EXPECT_TRUE(fixture_.transport.Sent().empty());
  EXPECT_TRUE(run_end_called);

  // Load 300, Tencent 300, iQiyi 300, 300 before the check-ins, the fixed
  // pause after each check-in step (none after the last) and 200 at the close.
  const std::vector<milliseconds> pauses = {
      milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(300),
      milliseconds(300), milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200),
      milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200),
      milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200)};
  EXPECT_EQ(fixture_.clock.Pauses(), pauses);
}

TEST_F(CheckinRunTest, AccountChecksDecideWhichCheckinsRun) {
  Store(ServiceId::TencentVideo, "qq=1");
  Store(ServiceId::Iqiyi, "P00001=tok; x=1");
  Store(ServiceId::Jd, "pt_key=k");
  Store(ServiceId::Enshan, "   ");  // only blanks: not logged in
  fixture_.transport.Script("/x/autovue/grade/", {"<html>no points here</html>"});
  // The iQiyi and JD checks get no answer at all: an empty reply counts as logged in.
  ASSERT_TRUE(CheckinRun(fixture_.environment));

  const auto& log = fixture_.log;
  auto has = [&](std::string_view line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("当前腾讯账号Cookies失效,请重新登录!"));
  EXPECT_TRUE(has("当前爱奇艺账号状态正常!"));
  EXPECT_TRUE(has("当前京东账号状态正常!"));
  EXPECT_TRUE(has("您未登恩山论坛账号将不会进行签到!"));
  EXPECT_FALSE(has("腾讯视频签到开始..."));
  EXPECT_TRUE(has("爱奇艺签到开始..."));
  EXPECT_TRUE(has("京东签到开始..."));
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯无效"}, {2, "爱奇艺有效"}, {3, "京东有效"}}));

  // The account checks carry the account's cookie and the mobile agent.
  const auto& first = fixture_.transport.Sent().at(0);
  EXPECT_TRUE(first.cookies_given);
  EXPECT_EQ(first.cookies, "qq=1");
  EXPECT_EQ(first.headers, kMobileUserAgentLine);
  EXPECT_NE(fixture_.transport.Sent().at(1).url.find("callback=__jp"), std::string::npos);
}

// A failed account check leaves no line, as its service does not run, so the
// run records the check itself.
TEST_F(CheckinRunTest, AccountChecksLeaveTheirClassForTheRunEnd) {
  struct Row {
    std::string name;
    std::string cookie;  // of Tencent Video; iQiyi and JD have none
    std::string check_reply;
    OutcomeClass check;
    bool needs_user;
  };
  const std::vector<Row> rows = {
      {"no cookie", "", "", OutcomeClass::kNotLoggedIn, false},
      {"expired", "qq=1", "<html>no points here</html>", OutcomeClass::kCookieExpired, true},
      {"no reply", "qq=1", "", OutcomeClass::kFailed, true},
      {"valid", "qq=1", "我的积分", OutcomeClass::kNone, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    testing::CheckinFixture fixture;
    fixture.environment.cookie_file = dir_ / ("Cookies" + std::to_string(i) + ".ini");
    if (!row.cookie.empty()) {
      ASSERT_TRUE(
          StoreCookie(fixture.environment.cookie_file, ServiceId::TencentVideo, row.cookie));
    }
    fixture.transport.Script("/x/autovue/grade/", {row.check_reply});
    fixture.transport.Script("comm_cgi", {"您已经签到过啦"});
    std::optional<SummaryLines> lines;
    fixture.environment.run_end = [&](const SummaryLines& summary, std::stop_token) {
      lines = summary;
    };
    ASSERT_TRUE(CheckinRun(fixture.environment)) << row.name;
    ASSERT_TRUE(lines) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::TencentVideo), row.check) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::Iqiyi), OutcomeClass::kNotLoggedIn) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::Jd), OutcomeClass::kNotLoggedIn) << row.name;
    EXPECT_EQ(NeedsUser(*lines), row.needs_user) << row.name;
  }
}

TEST_F(CheckinRunTest, StopAtAPauseEndsTheRunWithNothingAfterIt) {
  std::stop_source stop;
  stop.request_stop();
  bool run_end_called = false;
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    run_end_called = true;
  };
  EXPECT_FALSE(CheckinRun(fixture_.environment, stop.get_token()));
  EXPECT_TRUE(fixture_.log.empty());
  EXPECT_FALSE(run_end_called);
}

TEST_F(CheckinRunTest, EngineRefusesASecondRunWhileOneIsActive) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  Engine engine([&] {
    RunEnvironment environment = fixture_.environment;
    ++runs;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return environment;
  });
  ASSERT_TRUE(engine.StartRun());
  EXPECT_FALSE(engine.StartRun());
  release = true;
  ASSERT_TRUE(engine.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(fixture_.log.front(), "上一次签到还未结束,请等待签到完成后再试!");
  EXPECT_TRUE(engine.StartRun());
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(30)));
  EXPECT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tavirel::checkin
