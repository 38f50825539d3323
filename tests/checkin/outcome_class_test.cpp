#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"
#include "foundation/encoding.h"
#include "foundation/url_codec.h"

namespace tavirel::checkin {
namespace {

using testing::CheckinFixture;
using Class = OutcomeClass;

template <ServiceId kForum>
void Forum(RunContext& run) {
  ForumCheckin(run, kForum);
}

std::string Gbk(std::string_view utf8) {
  return foundation::Utf8ToGbk(utf8);
}
std::string Pct(std::string_view utf8) {
  return foundation::UrlEncode(utf8);
}

struct ClassCase {
  std::string name;
  void (*routine)(RunContext&);
  std::vector<std::pair<std::string, std::string>> replies;  // path part, reply; others get none
  SummaryLine line;
  Class cls;
};

constexpr char kIqiyiSignedIn[] =
    R"({"msg":"成功","data":{"acquireGiftList":["5成长值","x"],"continueSignDaysSum":12,"a":1}})";

// One reply, the class of the line it leaves. Rows that catch any reply must
// not read an empty one as a sign-in; a text-less line still keeps its class.
TEST(OutcomeClassTest, LinesCarryTheClassOfTheirReply) {
  const std::vector<ClassCase> cases = {
      // Signed in.
      {"tencent score",
       TencentVideoCheckin,
       {{"comm_cgi", R"({"checkin_score": 5,"ms":1})"}},
       SummaryLine::tencentVideo,
       Class::kSignedIn},
      {"iqiyi pc",
       IqiyiCheckins,
       {{"userSign", kIqiyiSignedIn}},
       SummaryLine::iqiyiPc,
       Class::kSignedIn},
      {"jd bean",
       JdCheckins,
       {{"signRewardGift", "continuedSign"}},
       SummaryLine::jdBean,
       Class::kSignedIn},
      {"jd coin with balance",
       JdCheckins,
       {{"signIn?_=", "钢镚"}},
       SummaryLine::jdCoin,
       Class::kSignedIn},
      {"netease",
       NeteaseMusicCheckin,
       {{"dailyTask", R"({"point":3,"code":200})"}},
       SummaryLine::neteaseMusic,
       Class::kSignedIn},
      {"kafan",
       Forum<ServiceId::Kafan>,
       {{"dsu_amupper", Gbk("明日签到")}},
       SummaryLine::kafan,
       Class::kSignedIn},
      // Already signed.
      {"tencent already",
       TencentVideoCheckin,
       {{"comm_cgi", "您已经签到过啦"}},
       SummaryLine::tencentVideo,
       Class::kAlreadySigned},
      {"iqiyi task joined before",
       IqiyiCheckins,
       {{"userSign", kIqiyiSignedIn}, {"joinTask", "用户参与过该任务"}},
       SummaryLine::iqiyiFood,
       Class::kAlreadySigned},
      {"jd bean grant refused",
       JdCheckins,
       {{"signRewardGift", "发放失败"}},
       SummaryLine::jdBean,
       Class::kAlreadySigned},
      {"jd bean other reply",
       JdCheckins,
       {{"signRewardGift", "{}"}},
       SummaryLine::jdBean,
       Class::kAlreadySigned},
      {"jd shake used up",
       JdCheckins,
       {{"vvipclub_shaking", "活动太火爆"}},
       SummaryLine::jdShake,
       Class::kAlreadySigned},
      {"bilibili",
       BilibiliLiveCheckin,
       {{"doSign", "今日已签到"}},
       SummaryLine::bilibiliLive,
       Class::kAlreadySigned},
      {"haozhuan",
       Forum<ServiceId::Haozhuan>,
       {{"midaben_sign", Pct("今日已签")}},
       SummaryLine::haozhuan,
       Class::kAlreadySigned},
      // Cookie expired.
      {"tencent verify error",
       TencentVideoCheckin,
       {{"comm_cgi", "Account Verify Error"}},
       SummaryLine::tencentVideo,
       Class::kCookieExpired},
      {"iqiyi pc other reply",
       IqiyiCheckins,
       {{"userSign", R"({"code":"A00001"})"}},
       SummaryLine::iqiyiPc,
       Class::kCookieExpired},
      {"iqiyi task expired, no text",
       IqiyiCheckins,
       {{"userSign", kIqiyiSignedIn}, {"joinTask", "用户登录信息失效"}},
       SummaryLine::iqiyiDailyHot,
       Class::kCookieExpired},
      {"jd flip",
       JdCheckins,
       {{"reward/choice", R"({"result":2})"}},
       SummaryLine::jdFlipCard,
       Class::kCookieExpired},
      {"zhidemai",
       ZhidemaiCheckin,
       {{"jsonp_checkin", "请先登录"}},
       SummaryLine::zhidemai,
       Class::kCookieExpired},
      {"jingyi login link",
       Forum<ServiceId::Jingyi>,
       {{"do=profile", Gbk("请登录")}},
       SummaryLine::jingyi,
       Class::kCookieExpired},
      {"houdao other reply",
       Forum<ServiceId::Houdao>,
       {{"jobcenter.php", "<html></html>"}},
       SummaryLine::houdao,
       Class::kCookieExpired},
      {"huafen no logout link",
       Forum<ServiceId::Huafen>,
       {{"hwsign:sign", "<html></html>"}},
       SummaryLine::huafen,
       Class::kCookieExpired},
      // Failed or unknown.
      {"tencent not vip",
       TencentVideoCheckin,
       {{"comm_cgi", "Not VIP"}},
       SummaryLine::tencentVideo,
       Class::kFailed},
      {"tencent unknown",
       TencentVideoCheckin,
       {{"comm_cgi", "{}"}},
       SummaryLine::tencentVideo,
       Class::kFailed},
      {"iqiyi not vip",
       IqiyiCheckins,
       {{"userSign", "NOT_VIP"}},
       SummaryLine::iqiyiPc,
       Class::kFailed},
      {"jd coin not verified",
       JdCheckins,
       {{"signIn?_=", "用户未实名"}},
       SummaryLine::jdCoin,
       Class::kFailed},
      {"netease unknown",
       NeteaseMusicCheckin,
       {{"dailyTask", R"({"code":301})"}},
       SummaryLine::neteaseMusic,
       Class::kFailed},
      {"houdao no permission",
       Forum<ServiceId::Houdao>,
       {{"jobcenter.php", Gbk("用户组没有打卡")}},
       SummaryLine::houdao,
       Class::kFailed},
      {"haozhuan unknown, no text",
       Forum<ServiceId::Haozhuan>,
       {{"midaben_sign", "x"}},
       SummaryLine::haozhuan,
       Class::kFailed},
      {"huafen request expired",
       Forum<ServiceId::Huafen>,
       {{"hwsign:sign", Pct("退出 formhash=ab\"")}, {"ajaxdata=json", Pct("请求已过期")}},
       SummaryLine::huafen,
       Class::kFailed},
      // No reply at all.
      {"netease tells the network",
       NeteaseMusicCheckin,
       {},
       SummaryLine::neteaseMusic,
       Class::kNetworkError},
      {"tencent no reply", TencentVideoCheckin, {}, SummaryLine::tencentVideo, Class::kFailed},
      {"iqiyi pc no reply", IqiyiCheckins, {}, SummaryLine::iqiyiPc, Class::kFailed},
      {"jd bean no reply", JdCheckins, {}, SummaryLine::jdBean, Class::kFailed},
      {"jd flip no reply", JdCheckins, {}, SummaryLine::jdFlipCard, Class::kFailed},
      {"houdao no reply", Forum<ServiceId::Houdao>, {}, SummaryLine::houdao, Class::kFailed},
      {"huafen first page no reply",
       Forum<ServiceId::Huafen>,
       {},
       SummaryLine::huafen,
       Class::kFailed},
      // No line.
      {"jd shaodongjia no reply", JdCheckins, {}, SummaryLine::jdShaodongjia, Class::kNone},
      {"jd shake coupons only",
       JdCheckins,
       {{"vvipclub_shaking", "prizeCoupon"}},
       SummaryLine::jdShake,
       Class::kNone},
      {"zhidemai no marker", ZhidemaiCheckin, {}, SummaryLine::zhidemai, Class::kNone},
      {"iqiyi task no reply",
       IqiyiCheckins,
       {{"userSign", kIqiyiSignedIn}},
       SummaryLine::iqiyiFinance,
       Class::kNone},
  };
  for (const ClassCase& c : cases) {
    CheckinFixture fixture;
    for (const auto& [path_part, reply] : c.replies) fixture.transport.Script(path_part, {reply});
    c.routine(fixture.Run());
    EXPECT_EQ(fixture.Run().summary.ClassOf(c.line), c.cls) << c.name;
  }
}

struct NeedsUserCase {
  std::string name;
  std::vector<std::pair<SummaryLine, Class>> lines;
  std::vector<std::pair<ServiceId, Class>> account_checks;
  bool needs_user;
};

TEST(OutcomeClassTest, NeedsUserOnlyForWhatTheUserCanFix) {
  const std::vector<NeedsUserCase> cases = {
      {"nothing ran", {}, {}, false},
      {"clean run",
       {{SummaryLine::tencentVideo, Class::kSignedIn},
        {SummaryLine::jdBean, Class::kAlreadySigned}},
       {},
       false},
      {"one failed, the last line",
       {{SummaryLine::tencentVideo, Class::kSignedIn}, {SummaryLine::kafan, Class::kFailed}},
       {},
       true},
      {"one expired", {{SummaryLine::zhidemai, Class::kCookieExpired}}, {}, true},
      {"network error", {{SummaryLine::neteaseMusic, Class::kNetworkError}}, {}, true},
      {"only not logged in",
       {},
       {{ServiceId::TencentVideo, Class::kNotLoggedIn},
        {ServiceId::Iqiyi, Class::kNotLoggedIn},
        {ServiceId::Jd, Class::kNotLoggedIn}},
       false},
      {"account check expired",
       {{SummaryLine::tencentVideo, Class::kSignedIn}},
       {{ServiceId::Jd, Class::kCookieExpired}},
       true},
      {"account check got no reply", {}, {{ServiceId::TencentVideo, Class::kFailed}}, true},
  };
  for (const NeedsUserCase& c : cases) {
    SummaryLines lines;
    for (const auto& [line, cls] : c.lines) lines.Set(line, "x\r\n\r\n", cls);
    for (const auto& [service, cls] : c.account_checks) lines.SetAccountCheck(service, cls);
    EXPECT_EQ(NeedsUser(lines), c.needs_user) << c.name;
  }
}

}  // namespace
}  // namespace tavirel::checkin
