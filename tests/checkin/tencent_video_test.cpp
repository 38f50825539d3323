/*
 * Tests TencentVideoCheckin against scripted replies and checks the one request it sends. Each
 * case runs in a fresh fixture. The reply is searched for markers in a fixed order; the first one
 * found picks both the log line and the summary line. An empty or unmatched reply falls through to
 * the not-logged-in log line and the unknown-reason summary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

using testing::CheckinFixture;

struct OutcomeCase {
  std::string name;
  std::string reply;
  std::string log;
  std::string summary;
};

TEST(TencentVideoCheckinTest, ClassifiesByFirstMatchingMarker) {
  // The order of the rows shows precedence: Verify Error beats a score, and 已经签到 beats Not VIP.
  // Without its surrounding markers, the score number comes out empty.
  const std::vector<OutcomeCase> cases = {
      {"verify error", R"({"ret":-10006,"msg":"Account Verify Error"})",
       "腾讯视频账号未成功登录或其他原因,请重新登录再尝试!",
       "腾讯视频签到失败,未成功登录或其他原因,请重新登录再尝试!\r\n\r\n"},
      {"verify error wins over score",
       R"({"msg":"Account Verify Error","checkin_score": 5,"ms":1})",
       "腾讯视频账号未成功登录或其他原因,请重新登录再尝试!",
       "腾讯视频签到失败,未成功登录或其他原因,请重新登录再尝试!\r\n\r\n"},
      {"score", R"(Zepto1({"ret":0,"checkin_score": 5,"msg":"OK"}))",
       "腾讯签到:签到成功,获得5点成长值!", "腾讯视频:签到成功,获得5点成长值!\r\n\r\n"},
      {"score without its markers", R"({"checkin_score":5})", "腾讯签到:签到成功,获得点成长值!",
       "腾讯视频:签到成功,获得点成长值!\r\n\r\n"},
      {"already signed", "您已经签到过啦", "您已经签到过啦~~~", "您已经签到过啦~~~\r\n\r\n"},
      {"already signed wins over not vip", "Not VIP 您已经签到过啦", "您已经签到过啦~~~",
       "您已经签到过啦~~~\r\n\r\n"},
      {"not vip", R"({"ret":-11,"msg":"Not VIP"})", "您不是VIP,无法进行签到!",
       "腾讯视频:您不是VIP,无法进行签到!\r\n\r\n"},
      {"failed request", "", "您当前未登录或Cookies失效,请重新登录再尝试!",
       "腾讯视频:未知原因或Cookies失效!\r\n\r\n"},
      {"markers are case-sensitive", "not vip", "您当前未登录或Cookies失效,请重新登录再尝试!",
       "腾讯视频:未知原因或Cookies失效!\r\n\r\n"},
  };
  // A new fixture for each case, so no reply, log or summary carries over from one case to the
  // next.
  for (const auto& c : cases) {
    CheckinFixture fixture;
    fixture.transport.Script("comm_cgi", {c.reply});
    TencentVideoCheckin(fixture.Run());
    EXPECT_EQ(fixture.log,
              (std::vector<std::string>{"腾讯视频签到开始...", c.log, "腾讯视频签到完成!"}))
        << c.name;
    // The summary is read back from the fixture's run context after the check-in has filled its
    // line.
    EXPECT_EQ(fixture.Run().summary[SummaryLine::tencentVideo], c.summary) << c.name;
  }
}

TEST(TencentVideoCheckinTest, SendsOneGetWithTheAccountCookieAndMobileAgent) {
  CheckinFixture fixture;
  fixture.Run().accounts[ServiceId::TencentVideo] = "uin=o123; skey=abc";
  TencentVideoCheckin(fixture.Run());

  ASSERT_EQ(fixture.transport.Sent().size(), 1u);
  const auto& sent = fixture.transport.Sent()[0];
  EXPECT_EQ(sent.method, http::kGet);
  // The same millisecond value appears as the _ parameter and as the suffix of the Zepto callback
  // name.
  EXPECT_EQ(sent.url,
            "https://vip.video.qq.com/fcgi-bin/comm_cgi?name=hierarchical_task_system&cmd=2"
            "&_=1600000000000&callback=Zepto1600000000000");
  EXPECT_TRUE(sent.cookies_given);
  EXPECT_EQ(sent.cookies, "uin=o123; skey=abc");
  EXPECT_EQ(sent.headers, kMobileUserAgentLine);
  EXPECT_EQ(sent.body, "");
  // The run pauses after the step, not the step itself.
  EXPECT_TRUE(fixture.clock.Pauses().empty());
}

}  // namespace
}  // namespace tavirel::checkin
