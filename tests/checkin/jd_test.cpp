#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

using std::chrono::milliseconds;
using testing::CheckinFixture;

constexpr char kJdCookie[] = "pt_key=AAJ; pt_pin=user";

std::vector<std::string> LinesStartingWith(const std::vector<std::string>& log,
                                           const std::string& prefix) {
  std::vector<std::string> lines;
  for (const auto& line : log) {
    if (line.starts_with(prefix)) lines.push_back(line);
  }
  return lines;
}

TEST(FormEncodeTest, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"azAZ09-_.*", "azAZ09-_.*"},
      {"MIX 2", "MIX+2"},
      {R"({"a":1,"b":""})", "%7B%22a%22%3A1%2C%22b%22%3A%22%22%7D"},
      {R"(\"+/=&~%?#)", "%5C%22%2B%2F%3D%26%7E%25%3F%23"},
      {"京", "%E4%BA%AC"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(FormEncode(text), encoded) << text;
}

struct OutcomeCase {
  std::string name;
  std::string path_part;  // the request whose reply is scripted
  std::string reply;
  SummaryLine line;
  std::string log_prefix;  // the step's log lines start with it
  std::vector<std::string> logs;
  std::string summary;
};

TEST(JdCheckinsTest, StepOutcome) {
  const std::string kAlreadyBean = "京豆签到:您今日已经签到,请明天再来!";
  const std::string kShakeBean = R"(__jp4({"data":{"prizeBean":{"count":5}}}))";
  const std::vector<OutcomeCase> cases = {
      {"bean signed",
       "signRewardGift",
       R"({"continuedSign":1})",
       SummaryLine::jdBean,
       "京豆签到",
       {"京豆签到:签到成功!"},
       "京东京豆签到 √\r\n\r\n"},
      {"bean markers in order",
       "signRewardGift",
       "continuedSign 发放失败",
       SummaryLine::jdBean,
       "京豆签到",
       {"京豆签到:签到成功!"},
       "京东京豆签到 √\r\n\r\n"},
      {"bean grant failed",
       "signRewardGift",
       "发放失败",
       SummaryLine::jdBean,
       "京豆签到",
       {kAlreadyBean},
       "京东京豆签到 ×\r\n\r\n"},
      {"bean other",
       "signRewardGift",
       "",
       SummaryLine::jdBean,
       "京豆签到",
       {kAlreadyBean},
       "京东京豆签到 √\r\n\r\n"},
      {"shake beans",
       "vvipclub_shaking",
       kShakeBean,
       SummaryLine::jdShake,
       "京享值抽奖",
       {"京享值抽奖1:摇奖成功,获得5个京豆!", "京享值抽奖2:摇奖成功,获得5个京豆!",
        "京享值抽奖3:摇奖成功,获得5个京豆!"},
       "京享值抽奖:摇奖成功,获得5个京豆!\r\n\r\n"},
      {"shake coupons",
       "vvipclub_shaking",
       "prizeCoupon",
       SummaryLine::jdShake,
       "京享值抽奖",
       {"京享值抽奖1:摇奖成功获得商品优惠卷!", "京享值抽奖2:摇奖成功获得商品优惠卷!",
        "京享值抽奖3:摇奖成功获得商品优惠卷!"},
       ""},
      {"shake used up",
       "vvipclub_shaking",
       "活动太火爆",
       SummaryLine::jdShake,
       "京享值抽奖",
       {"京享值抽奖:您今日已经抽取,请明天再来!"},
       "京享值抽奖:您今日已经抽取,请明天再来!\r\n\r\n"},
      {"shake nothing", "vvipclub_shaking", "", SummaryLine::jdShake, "京享值抽奖", {}, ""},
      {"coin not verified",
       "signIn?_=",
       "用户未实名 钢镚 已经领取过",
       SummaryLine::jdCoin,
       "京东钢镚签到",
       {"京东钢镚签到:用户未实名,无法签到!"},
       "京东钢镚签到:用户未实名,无法签到!\r\n\r\n"},
      {"coin already",
       "signIn?_=",
       "已经领取过钢镚",
       SummaryLine::jdCoin,
       "京东钢镚签到",
       {"京东钢镚签到:您今日已经签到,请明天再来!"},
       "京东钢镚签到:您今日已经签到,请明天再来!\r\n\r\n"},
      {"coin nothing", "signIn?_=", "", SummaryLine::jdCoin, "京东钢镚签到", {}, ""},
      {"flip signed",
       "reward/choice",
       R"({"result":7})",
       SummaryLine::jdFlipCard,
       "翻牌签到",
       {"翻牌签到:签到成功!"},
       "京东翻牌签到 √\r\n\r\n"},
      {"flip expired",
       "reward/choice",
       R"({"result":2})",
       SummaryLine::jdFlipCard,
       "翻牌签到",
       {"翻牌签到:签到失败Cookies失效!"},
       "京东翻牌签到 ×\r\n\r\n"},
      {"flip other",
       "reward/choice",
       "",
       SummaryLine::jdFlipCard,
       "翻牌签到",
       {"翻牌签到:您今日已经签到,请明天再来!"},
       "京东翻牌签到 √\r\n\r\n"},
      {"shaodongjia signed",
       "doSign",
       R"({"resultMsg":"成功"})",
       SummaryLine::jdShaodongjia,
       "少东家签到",
       {"少东家签到:签到成功,需要手动去点击水滴领取;最多保留五天!"},
       "京东少东家签到 √\r\n\r\n"},
      {"shaodongjia markers in order",
       "doSign",
       "成功 请先登录您的京东账号",
       SummaryLine::jdShaodongjia,
       "少东家签到",
       {"少东家签到:签到成功,需要手动去点击水滴领取;最多保留五天!"},
       "京东少东家签到 √\r\n\r\n"},
      {"shaodongjia expired",
       "doSign",
       "请先登录您的京东账号",
       SummaryLine::jdShaodongjia,
       "少东家签到",
       {"少东家签到:签到失败Cookies失效!"},
       "京东少东家签到 ×\r\n\r\n"},
      {"shaodongjia nothing", "doSign", "", SummaryLine::jdShaodongjia, "少东家签到", {}, ""},
  };
  for (const auto& c : cases) {
    CheckinFixture fixture;
    fixture.transport.Script(c.path_part, {c.reply});
    JdCheckins(fixture.Run());
    EXPECT_EQ(LinesStartingWith(fixture.log, c.log_prefix), c.logs) << c.name;
    EXPECT_EQ(fixture.Run().summary[c.line], c.summary) << c.name;
    EXPECT_EQ(fixture.log.front(), "京东签到开始...") << c.name;
    EXPECT_EQ(fixture.log.back(), "京东签到完成!") << c.name;
  }
}

TEST(JdCheckinsTest, ShakeUsedUpSkipsLaterDrawsAndTheirPauses) {
  CheckinFixture fixture;
  fixture.transport.Script("vvipclub_shaking", {"活动太火爆", "prizeBean"});
  JdCheckins(fixture.Run());
  EXPECT_EQ(LinesStartingWith(fixture.transport.SentUrls(), "https://api.m.jd.com/").size(), 1u);
  // Page visit, bean, coin, flip home, flip choice.
  EXPECT_EQ(fixture.clock.Pauses(), std::vector<milliseconds>(5, milliseconds(200)));
}

TEST(JdCheckinsTest, LaterBeanDrawOverwritesEarlierOneAndLaterDrawsIgnoreUsedUp) {
  CheckinFixture fixture;
  fixture.transport.Script(
      "vvipclub_shaking",
      {R"({"prizeBean":{"count":3}})", "prizeCoupon 活动太火爆", R"({"prizeBean":{"count":7}})"});
  JdCheckins(fixture.Run());
  EXPECT_EQ(LinesStartingWith(fixture.log, "京享值抽奖"),
            (std::vector<std::string>{"京享值抽奖1:摇奖成功,获得3个京豆!",
                                      "京享值抽奖2:摇奖成功获得商品优惠卷!",
                                      "京享值抽奖3:摇奖成功,获得7个京豆!"}));
  EXPECT_EQ(fixture.Run().summary[SummaryLine::jdShake],
            "京享值抽奖:摇奖成功,获得7个京豆!\r\n\r\n");
  EXPECT_EQ(fixture.clock.Pauses(), std::vector<milliseconds>(8, milliseconds(200)));
}

TEST(JdCheckinsTest, CoinSignInQueriesTheBalance) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"resultData":{"data":{"accountBalance":"12.5","x":1}}})", "12.5"},
      {"", ""},
  };
  for (const auto& [balance_reply, balance] : cases) {
    CheckinFixture fixture;
    fixture.transport.Script("signIn?_=", {R"({"resultMsg":"签到成功,获得0.1钢镚"})"});
    fixture.transport.Script("querySignHistory", {balance_reply});
    JdCheckins(fixture.Run());
    const std::string text = "京东钢镚签到:签到成功,当前您共拥有" + balance + "个钢镚!";
    EXPECT_EQ(LinesStartingWith(fixture.log, "京东钢镚签到"), std::vector<std::string>{text});
    EXPECT_EQ(fixture.Run().summary[SummaryLine::jdCoin], text + "\r\n\r\n");
  }
}

TEST(JdCheckinsTest, CoinWithoutMarkerSendsNoBalanceRequest) {
  CheckinFixture fixture;
  fixture.transport.Script("signIn?_=", {"已经领取过钢镚"});
  JdCheckins(fixture.Run());
  EXPECT_TRUE(LinesStartingWith(fixture.transport.SentUrls(),
                                "https://ms.jr.jd.com/gw/generic/gry/h5/m/querySignHistory")
                  .empty());
}

// The bodies as the app sends them, from the built-in device values.
constexpr char kBeanJson[] =
    R"({"bizLine":2,"signDate":"20200521","deviceInfo":{"eid":"",)"
    R"("fp":"50f63e28db6f104f7c0e2b9527492224",)"
    R"("token":"GQM3CX6AHGOTJL59E0MQJFJD764E1OGP9FYJZIUCKALTV1DSHJK8SKYV7157CLQ8GGQZ0LYHGGRGQ",)"
    R"("jstub":"I59T73Y2BY8OORB9WMYCJ91KEC5NIBMW3MO5BBJBJHMWA2M2R1Y6Z819KIYN7OD6XA27M7E0S0MZS4BY2ON7)"
    R"(RMZD0YNYBA3MDKED8C1","fpstep":"nb1590046445935","openUUID":"",)"
    R"("optType":"https://m.jr.jd.com/m/jddnew/money/index.html?from=dlqfl&jrcontainer=h5)"
    R"(&jrlogin=true&jrcloseweb=false&jrwallet=false&jrxviewtype=false&jrgobackrefresh=false)"
    R"(&sid=c3efb4f3883adb301b6a1853b12b88bq"},"clientType":"sms","clientVersion":"11.0"})";

constexpr char kShakeJson[] =
    R"({"type":"0","riskInfo":{"platform":1,"pageClickKey":"MJDVip_Shake",)"
    R"("eid":"EV2ZQRQ7XSR0JZESWXSSBO7WWURH7TRC3C4EZMHDC2CR1ZA5HG4TE0Q2WDOKO5ZQPS3OE8Z3A32UPATSRXZS0G)"
    R"(CVXY","fp":"9eed94a48776be497409864dc4e3e322","shshshfp":"32f62a08224d20465e47b1e803245fa9",)"
    R"("shshshfpa":"7d603303-d8c5-ace5-73cc-185157cb718e-1590789098",)"
    R"("shshshfpb":"kXnoy9JK+wZzTQUuZ/CDrdk=="}})";

constexpr char kCoinJson[] =
    R"({"channelSource":"JRAPP","riskDeviceParam":"{\"deviceType\":\"MIX 2\",\"traceIp\":\"\",)"
    R"(\"macAddress\":\"9442D8DC4D8D\",\"imei\":\"86868303707968\",\"os\":\"android\",)"
    R"(\"osVersion\":\"9\",\"fp\":\"36bec545a6293661048489bf2f3bf99c\",\"ip\":\"192.168.1.37\",)"
    R"(\"eid\":\"\",\"appId\":\"com.jd.jrapp\",\"openUUID\":\"\",)"
    R"(\"uuid\":\"86868303707968-9442D8DC4D8D\",\"clientVersion\":\"5.3.60\",)"
    R"(\"resolution\":\"1080.0*2030.0\",\"channelInfo\":\"jr2605\",\"networkType\":\"wifi\",)"
    R"(\"startNo\":\"16\",\"openid\":\"\",\"token\":\"\",\"sid\":\"\",\"terminalType\":\"02\",)"
    R"(\"longtitude\":\"\",\"latitude\":\"\",\"securityData\":\"\",\"jscContent\":\"\",)"
    R"(\"fnHttpHead\":\"\",\"receiveRequestTime\":\"\",\"port\":\"\",\"appType\":3,)"
    R"(\"optType\":\"\",\"idfv\":\"\",\"wifiSSID\":\"\",\"wifiMacAddress\":\"\",)"
    R"(\"cellIpAddress\":\"\",\"wifiIpAddress\":\"\",)"
    R"(\"sdkToken\":\"4OS1N6T74HN4WAOHMBI50Q4JFODZ1EL1ZCDS9RM17RIVQL2DDYUVDGE0CN34H7QNYGFPXKRBSDK0T\"}"})";

TEST(JdCheckinsTest, RequestSequence) {
  CheckinFixture fixture;
  fixture.Run().accounts[ServiceId::Jd] = kJdCookie;
  fixture.transport.Script("signIn?_=", {"钢镚"});
  JdCheckins(fixture.Run());

  // The fake clock moves on with every pause, so each timestamp is fresh.
  const std::string shake =
      "https://api.m.jd.com/client.action?appid=vip_h5&functionId=vvipclub_shaking"
      "&body=" +
      FormEncode(kShakeJson);
  const std::string coin_body = "reqData=" + FormEncode(kCoinJson);
  struct Expected {
    int method;
    std::string url;
    std::string body;
  };
  const std::vector<Expected> expected = {
      {http::kGet,
       "https://m.jr.jd.com/m/jddnew/money/index.html?from=dlqfl&jrcontainer=h5&jrlogin=true"
       "&jrcloseweb=false&jrwallet=false&jrxviewtype=false&jrgobackrefresh=false"
       "&sid=69fb601ad3b68b8622fc335b8a472add&utm_source=Android%2aurl%2a1600000000000"
       "&utm_medium=jrappshare&utm_term=wxfriends",
       ""},
      {http::kPost, "https://ms.jr.jd.com/gw/generic/zc/h5/m/signRewardGift",
       "reqData=" + FormEncode(kBeanJson)},
      {http::kGet, shake + "&_=1600000000400&jsonp=__jp4", ""},
      {http::kGet, shake + "&_=1600000000600&jsonp=__jp4", ""},
      {http::kGet, shake + "&_=1600000000800&jsonp=__jp4", ""},
      {http::kPost, "https://ms.jr.jd.com/gw/generic/gry/h5/m/signIn?_=1600000001000", coin_body},
      {http::kPost, "https://ms.jr.jd.com/gw/generic/gry/h5/m/querySignHistory?_=1600000001000",
       coin_body},
      {http::kGet, "https://gpm.jd.com/activity/signin/reward/home?uaType=2&platCode=2", ""},
      {http::kGet,
       "https://gpm.jd.com/activity/signin/reward/choice?uaType=2&position=3&platCode=2", ""},
      {http::kGet, "https://ms.jr.jd.com/gw/generic/bt/h5/m/doSign?reqData=%7B%7D", ""},
  };
  const auto& sent = fixture.transport.Sent();
  ASSERT_EQ(sent.size(), expected.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].method, expected[i].method) << i;
    EXPECT_EQ(sent[i].url, expected[i].url) << i;
    EXPECT_EQ(sent[i].body, expected[i].body) << i;
    EXPECT_TRUE(sent[i].cookies_given) << i;
    EXPECT_EQ(sent[i].cookies, kJdCookie) << i;
    EXPECT_EQ(sent[i].headers, kMobileUserAgentLine) << i;
  }
  // The nested device text: its quotes escaped inside the outer JSON, its blank a "+".
  EXPECT_TRUE(coin_body.starts_with(
      "reqData=%7B%22channelSource%22%3A%22JRAPP%22%2C%22riskDeviceParam%22%3A%22%7B%5C%22"
      "deviceType%5C%22%3A%5C%22MIX+2%5C%22%2C%5C%22traceIp%5C%22%3A%5C%22%5C%22%2C"));
  EXPECT_EQ(fixture.clock.Pauses(), std::vector<milliseconds>(8, milliseconds(200)));
}

TEST(JdCheckinsTest, StopDuringAPauseEndsTheStep) {
  CheckinFixture fixture;
  std::stop_source stop;
  stop.request_stop();
  RunContext run(fixture.environment, stop.get_token());
  EXPECT_THROW(JdCheckins(run), RunStopped);
  EXPECT_EQ(fixture.transport.Sent().size(), 1u);
}

}  // namespace
}  // namespace tavirel::checkin
