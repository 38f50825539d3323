#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

using std::chrono::milliseconds;
using testing::CheckinFixture;

constexpr char kPcSignedIn[] =
    R"({"code":"A00000","msg":"成功","data":{"acquireGiftList":["5成长值","x"],)"
    R"("continueSignDaysSum":12,"rewardDay":1}})";

struct TaskRow {
  const char* label;
  const char* code;
  SummaryLine line;
};

const std::vector<TaskRow> kTaskRows = {
    {"天天热播", "e3a74f947decc675", SummaryLine::iqiyiDailyHot},
    {"美食频道", "foodChannel", SummaryLine::iqiyiFood},
    {"会员福利", "a8b597659f8c6851", SummaryLine::iqiyiVipWelfare},
    {"精选理财", "VipFinancialChannel", SummaryLine::iqiyiFinance},
};

std::size_t CountSent(const CheckinFixture& fixture, const std::string& part) {
  const auto urls = fixture.transport.SentUrls();
  return static_cast<std::size_t>(std::count_if(urls.begin(), urls.end(), [&](const auto& url) {
    return url.find(part) != std::string::npos;
  }));
}

struct PcCase {
  std::string name;
  std::string reply;
  std::string log;
  std::string summary;
  bool tasks_run;
};

TEST(IqiyiCheckinsTest, PcSignInOutcome) {
  const std::vector<PcCase> cases = {
      {"signed in", kPcSignedIn, "爱奇艺:PC版成功获得5成长值点,积分+20,累计签到:12天!",
       "爱奇艺:PC版成功获得5成长值,累计签到:12天!\r\n\r\n", true},
      {"gift list wins over not vip", std::string(kPcSignedIn) + "NOT_VIP",
       "爱奇艺:PC版成功获得5成长值点,积分+20,累计签到:12天!",
       "爱奇艺:PC版成功获得5成长值,累计签到:12天!\r\n\r\n", true},
      {"not vip", R"({"code":"Q00302","msg":"NOT_VIP"})", "爱奇艺:您不是会员,无法签到!",
       "爱奇艺:用户不是会员,无法签到!\r\n\r\n", false},
      {"other", R"({"code":"Q00504"})", "爱奇艺:签到失败Cookies失效!",
       "爱奇艺:签到失败Cookies失效!\r\n\r\n", false},
      {"failed request", "", "爱奇艺:签到失败Cookies失效!", "爱奇艺:签到失败Cookies失效!\r\n\r\n",
       false},
  };
  for (const auto& c : cases) {
    CheckinFixture fixture;
    fixture.transport.Script("userSign", {c.reply});
    IqiyiCheckins(fixture.Run());
    ASSERT_GE(fixture.log.size(), 3u) << c.name;
    EXPECT_EQ(fixture.log[1], c.log) << c.name;
    EXPECT_EQ(fixture.log.back(), "爱奇艺签到完成!") << c.name;
    EXPECT_EQ(fixture.Run().summary[SummaryLine::iqiyiPc], c.summary) << c.name;
    if (!c.tasks_run) {
      EXPECT_EQ(fixture.transport.Sent().size(), 1u) << c.name;
      EXPECT_EQ(fixture.log.size(), 3u) << c.name;
      EXPECT_TRUE(fixture.clock.Pauses().empty()) << c.name;
    }
  }
}

struct TaskCase {
  std::string name;
  std::string join;
  std::string reward;
  std::string result;  // after "爱奇艺:" + label; empty: nothing logged
  bool expired;
};

// Every task gets the same replies here, so each row checks all four tasks
// and the special handling of 精选理财 at once.
TEST(IqiyiCheckinsTest, TaskOutcome) {
  const std::vector<TaskCase> cases = {
      {"rewarded", "加入成功", R"({"data":[{"name":"成长值","value":1}]})", "签到成功,成长值+1!",
       false},
      {"reward already taken", "加入成功", R"({"code":"A00000","data":[]})", "今日已签到!", false},
      {"reward markers in order", "加入成功", "成长值:[]", "签到成功,成长值+1!", false},
      {"reward matches nothing", "加入成功", "", "", false},
      {"reward reply is not searched for join markers", "加入成功", "用户参与过该任务", "", false},
      {"already joined", "用户参与过该任务", "", "今日已签到!", false},
      {"join markers in order", "用户参与过该任务 用户登录信息失效", "", "今日已签到!", false},
      {"login expired", "用户登录信息失效", "", "签到失败Cookies失效!", true},
      {"join reply not searched for reward markers", "成长值:[]", "", "", false},
      {"failed join", "", "", "", false},
  };
  for (const auto& c : cases) {
    CheckinFixture fixture;
    fixture.transport.Script("userSign", {kPcSignedIn});
    fixture.transport.Script("joinTask", {c.join});
    fixture.transport.Script("getTaskRewards", {c.reward});
    IqiyiCheckins(fixture.Run());

    std::vector<std::string> expected_log = {"爱奇艺签到开始...",
                                             "爱奇艺:PC版成功获得5成长值点,积分+20,累计签到:12天!"};
    for (const auto& task : kTaskRows) {
      const std::string text = "爱奇艺:" + std::string(task.label) + c.result;
      std::string line;
      if (!c.result.empty()) {
        expected_log.push_back(text);
        if (!c.expired) line = text + "\r\n\r\n";
      }
      if (c.expired && task.line == SummaryLine::iqiyiFinance) {
        line = "爱奇艺:精选理财签到失败Cookies失效!";
      }
      EXPECT_EQ(fixture.Run().summary[task.line], line) << c.name << " " << task.label;
    }
    expected_log.push_back("爱奇艺签到完成!");
    EXPECT_EQ(fixture.log, expected_log) << c.name;

    // 精选理财 is tried a second time only when its line stayed empty.
    const bool repeated = c.result.empty();
    EXPECT_EQ(CountSent(fixture, "joinTask"), repeated ? 5u : 4u) << c.name;
    EXPECT_EQ(CountSent(fixture, "taskCode=VipFinancialChannel&"),
              (repeated ? 2u : 1u) * (c.join == "加入成功" ? 2u : 1u))
        << c.name;
    // One pause after the PC sign-in and one per task: never one between the two 精选理财 attempts.
    EXPECT_EQ(fixture.clock.Pauses(), std::vector<milliseconds>(5, milliseconds(100))) << c.name;
  }
}

TEST(IqiyiCheckinsTest, FinanceRepetitionUsesItsOwnReply) {
  CheckinFixture fixture;
  fixture.Run().accounts[ServiceId::Iqiyi] = "P00001=tok; x=1";
  fixture.transport.Script("userSign", {kPcSignedIn});
  fixture.transport.Script("joinTask?P00001=tok&taskCode=VipFinancialChannel",
                           {"", "用户参与过该任务"});
  IqiyiCheckins(fixture.Run());
  EXPECT_EQ(fixture.Run().summary[SummaryLine::iqiyiFinance], "爱奇艺:精选理财今日已签到!\r\n\r\n");
  EXPECT_EQ(CountSent(fixture, "taskCode=VipFinancialChannel"), 2u);
  EXPECT_EQ(std::count(fixture.log.begin(), fixture.log.end(), "爱奇艺:精选理财今日已签到!"), 1);
  EXPECT_EQ(fixture.clock.Pauses(), std::vector<milliseconds>(5, milliseconds(100)));
}

TEST(IqiyiCheckinsTest, RequestSequenceWithoutCookieText) {
  CheckinFixture fixture;
  fixture.environment.endpoints.SetHost(Endpoint::IqiyiStatic, "static.example");
  fixture.environment.endpoints.SetHost(Endpoint::IqiyiTask, "tasks.example:8080");
  fixture.Run().accounts[ServiceId::Iqiyi] = "QC005=a; P00001=tok; P00003=1";
  fixture.transport.Script("userSign", {kPcSignedIn});
  fixture.transport.Script("joinTask", {"加入成功"});
  IqiyiCheckins(fixture.Run());

  std::vector<std::string> expected = {
      "https://tasks.example:8080/taskCenter/task/userSign?P00001=tok"
      "&platform=https://static.example/js/qiyiV2/20200212173428/common/common.js"
      "&lang=zh_CN&app_lm=cn&deviceID=pcw-pc&version=v2"};
  for (const auto& task : kTaskRows) {
    const std::string query = "?P00001=tok&taskCode=" + std::string(task.code) +
                              "&platform=ec954ea2141698e6&lang=zh_CN&app_lm=cn";
    const std::string join = "http://tasks.example:8080/taskCenter/task/joinTask" + query;
    const std::string reward = "http://tasks.example:8080/taskCenter/task/getTaskRewards" + query +
                               "&deviceID=9B9FE30B6A310136B18240D2A37306D6"
                               "&dfp=301c9a85030f2a2c2d64d18ed7dcb8fbfb223e5e72292456a323ed20c3d7"
                               "25473d&fv=e09d3d3bd73a01a4";
    expected.insert(expected.end(), {join, reward});
  }
  // The empty reward replies leave 精选理财 empty, so it runs twice.
  expected.insert(expected.end(), {expected[expected.size() - 2], expected.back()});
  EXPECT_EQ(fixture.transport.SentUrls(), expected);
  for (const auto& sent : fixture.transport.Sent()) {
    EXPECT_EQ(sent.method, http::kGet);
    EXPECT_FALSE(sent.cookies_given) << sent.url;
    EXPECT_EQ(sent.headers, kMobileUserAgentLine);
  }
}

TEST(IqiyiCheckinsTest, TokenIsTheP00001ValueUpToASemicolon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"P00001=abc; P00003=1", "abc"},
      {"QC005=x; P00001=abc;", "abc"},
      {"QC005=x; P00001=abc", ""},  // last pair: no semicolon is added
      {"", ""},
  };
  for (const auto& [cookie, token] : cases) {
    CheckinFixture fixture;
    fixture.Run().accounts[ServiceId::Iqiyi] = cookie;
    IqiyiCheckins(fixture.Run());
    ASSERT_EQ(fixture.transport.Sent().size(), 1u) << cookie;
    EXPECT_NE(fixture.transport.Sent()[0].url.find("userSign?P00001=" + token + "&platform="),
              std::string::npos)
        << cookie;
  }
}

}  // namespace
}  // namespace tavirel::checkin
