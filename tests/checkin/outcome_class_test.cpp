/*
 * Checks that each check-in routine leaves on its summary line the outcome class that a scripted
 * reply calls for, and that NeedsUser asks for the user only for classes the user must act on. The
 * first test runs one routine per row against a fresh fixture. In that fixture the fake transport
 * answers only the scripted path parts, plus an optional earlier request that has to pass first.
 * The test then reads the class of the row's line from the same run's summary. The second test
 * needs no transport: it fills SummaryLines directly through Set and SetAccountCheck and passes
 * them to NeedsUser.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"
#include "forum_cases.h"
#include "foundation/encoding.h"
#include "foundation/url_codec.h"

namespace tavirel::checkin {
namespace {

using testing::CheckinFixture;
using Class = OutcomeClass;
// Most forum pages are GBK; 好赚网 and 花粉俱乐部 answer percent-encoded UTF-8.
using foundation::UrlEncode;
using foundation::Utf8ToGbk;

// Binds one forum id into a plain function, so forum rows fit the same function-pointer column as
// the built-in routines; each kForum is a distinct instantiation whose address can be taken.
template <ServiceId kForum>
void Forum(RunContext& run) {
  // The forum's result lands on the summary line its row names, which the loop reads after the
  // call.
  ForumRecipeCheckin(run, &ShippedRecipes(), kForum);
}

// Replies are scripted by a part of the request path; requests nothing is
// scripted for get no reply at all.
struct ClassCase {
  // Printed with a failing expectation, so every row needs a name of its own.
  std::string name;
  // Called once per row on a fresh run; a routine such as JdCheckins may fill several lines, of
  // which only line is checked.
  void (*routine)(RunContext&);
  SummaryLine line;
  // The class expected on line after the routine returns; kNone where the routine leaves that line
  // unset.
  Class cls;
  // Empty means nothing is scripted, so every request the routine sends gets no reply.
  std::string path = {};
  std::string reply = {};
  std::string earlier_path = {};  // a request that has to pass first
  // Together with earlier_path, lets the routine get past the request it needs first, as the iqiyi
  // task rows do with userSign before joinTask is answered.
  std::string earlier_reply = {};
};

// A reply that counts as an iQiyi sign-in: the pc row uses it as its own reply, and the task rows
// use it as the earlier reply that must pass first.
constexpr char kIqiyiSignedIn[] =
    R"({"msg":"成功","data":{"acquireGiftList":["5成长值","x"],"continueSignDaysSum":12,"a":1}})";

// One reply, the class of the line it leaves. Rows that catch any reply must
// not read an empty one as a sign-in; a text-less line still keeps its class.
TEST(OutcomeClassTest, LinesCarryTheClassOfTheirReply) {
  // Grouped by expected class. Rows with only four fields get no reply at all: most routines then
  // mark kFailed, NeteaseMusicCheckin marks kNetworkError, and lines such as jdShaodongjia,
  // zhidemai and iqiyiFinance stay kNone.
  const std::vector<ClassCase> cases = {
      // Signed in.
      {"tencent score", TencentVideoCheckin, SummaryLine::tencentVideo, Class::kSignedIn,
       "comm_cgi", R"({"checkin_score": 5,"ms":1})"},
      {"iqiyi pc", IqiyiCheckins, SummaryLine::iqiyiPc, Class::kSignedIn, "userSign",
       kIqiyiSignedIn},
      {"jd bean", JdCheckins, SummaryLine::jdBean, Class::kSignedIn, "signRewardGift",
       "continuedSign"},
      {"jd coin with balance", JdCheckins, SummaryLine::jdCoin, Class::kSignedIn,
       "signIn?_=", "钢镚"},
      {"netease", NeteaseMusicCheckin, SummaryLine::neteaseMusic, Class::kSignedIn, "dailyTask",
       R"({"point":3,"code":200})"},
      {"kafan", Forum<ServiceId::Kafan>, SummaryLine::kafan, Class::kSignedIn, "dsu_amupper",
       Utf8ToGbk("明日签到")},
      // Already signed.
      {"tencent already", TencentVideoCheckin, SummaryLine::tencentVideo, Class::kAlreadySigned,
       "comm_cgi", "您已经签到过啦"},
      {"iqiyi task joined before", IqiyiCheckins, SummaryLine::iqiyiFood, Class::kAlreadySigned,
       "joinTask", "用户参与过该任务", "userSign", kIqiyiSignedIn},
      {"jd bean grant refused", JdCheckins, SummaryLine::jdBean, Class::kAlreadySigned,
       "signRewardGift", "发放失败"},
      {"jd bean other reply", JdCheckins, SummaryLine::jdBean, Class::kAlreadySigned,
       "signRewardGift", "{}"},
      {"jd shake used up", JdCheckins, SummaryLine::jdShake, Class::kAlreadySigned,
       "vvipclub_shaking", "活动太火爆"},
      {"bilibili", BilibiliLiveCheckin, SummaryLine::bilibiliLive, Class::kAlreadySigned, "doSign",
       "今日已签到"},
      {"haozhuan", Forum<ServiceId::Haozhuan>, SummaryLine::haozhuan, Class::kAlreadySigned,
       "midaben_sign", UrlEncode("今日已签")},
      // Cookie expired.
      {"tencent verify error", TencentVideoCheckin, SummaryLine::tencentVideo,
       Class::kCookieExpired, "comm_cgi", "Account Verify Error"},
      {"iqiyi pc other reply", IqiyiCheckins, SummaryLine::iqiyiPc, Class::kCookieExpired,
       "userSign", R"({"code":"A00001"})"},
      {"iqiyi task expired, no text", IqiyiCheckins, SummaryLine::iqiyiDailyHot,
       Class::kCookieExpired, "joinTask", "用户登录信息失效", "userSign", kIqiyiSignedIn},
      {"jd flip", JdCheckins, SummaryLine::jdFlipCard, Class::kCookieExpired, "reward/choice",
       R"({"result":2})"},
      {"zhidemai", ZhidemaiCheckin, SummaryLine::zhidemai, Class::kCookieExpired, "jsonp_checkin",
       "请先登录"},
      {"jingyi login link", Forum<ServiceId::Jingyi>, SummaryLine::jingyi, Class::kCookieExpired,
       "do=profile", Utf8ToGbk("请登录")},
      {"houdao other reply", Forum<ServiceId::Houdao>, SummaryLine::houdao, Class::kCookieExpired,
       "jobcenter.php", "<html></html>"},
      {"huafen no logout link", Forum<ServiceId::Huafen>, SummaryLine::huafen,
       Class::kCookieExpired, "hwsign:sign", "<html></html>"},
      // Failed or unknown.
      {"tencent not vip", TencentVideoCheckin, SummaryLine::tencentVideo, Class::kFailed,
       "comm_cgi", "Not VIP"},
      {"tencent unknown", TencentVideoCheckin, SummaryLine::tencentVideo, Class::kFailed,
       "comm_cgi", "{}"},
      {"iqiyi not vip", IqiyiCheckins, SummaryLine::iqiyiPc, Class::kFailed, "userSign", "NOT_VIP"},
      {"jd coin not verified", JdCheckins, SummaryLine::jdCoin, Class::kFailed,
       "signIn?_=", "用户未实名"},
      {"netease unknown", NeteaseMusicCheckin, SummaryLine::neteaseMusic, Class::kFailed,
       "dailyTask", R"({"code":301})"},
      {"houdao no permission", Forum<ServiceId::Houdao>, SummaryLine::houdao, Class::kFailed,
       "jobcenter.php", Utf8ToGbk("用户组没有打卡")},
      {"haozhuan unknown, no text", Forum<ServiceId::Haozhuan>, SummaryLine::haozhuan,
       Class::kFailed, "midaben_sign", "x"},
      {"huafen request expired", Forum<ServiceId::Huafen>, SummaryLine::huafen, Class::kFailed,
       "ajaxdata=json", UrlEncode("请求已过期"), "hwsign:sign", UrlEncode("退出 formhash=ab\"")},
      // No reply at all.
      {"netease tells the network", NeteaseMusicCheckin, SummaryLine::neteaseMusic,
       Class::kNetworkError},
      {"tencent no reply", TencentVideoCheckin, SummaryLine::tencentVideo, Class::kFailed},
      {"iqiyi pc no reply", IqiyiCheckins, SummaryLine::iqiyiPc, Class::kFailed},
      {"jd bean no reply", JdCheckins, SummaryLine::jdBean, Class::kFailed},
      {"jd flip no reply", JdCheckins, SummaryLine::jdFlipCard, Class::kFailed},
      {"houdao no reply", Forum<ServiceId::Houdao>, SummaryLine::houdao, Class::kFailed},
      {"huafen first page no reply", Forum<ServiceId::Huafen>, SummaryLine::huafen, Class::kFailed},
      // No line.
      {"jd shaodongjia no reply", JdCheckins, SummaryLine::jdShaodongjia, Class::kNone},
      {"jd shake coupons only", JdCheckins, SummaryLine::jdShake, Class::kNone, "vvipclub_shaking",
       "prizeCoupon"},
      {"zhidemai no marker", ZhidemaiCheckin, SummaryLine::zhidemai, Class::kNone},
      {"iqiyi task no reply", IqiyiCheckins, SummaryLine::iqiyiFinance, Class::kNone, "userSign",
       kIqiyiSignedIn},
  };
  // A fresh fixture per row keeps one row's scripts and summary out of the next.
  for (const ClassCase& c : cases) {
    CheckinFixture fixture;
    // An empty path is not scripted, because an empty part is part of every path and would answer
    // every request with an empty reply instead of none.
    if (!c.path.empty()) fixture.transport.Script(c.path, {c.reply});
    if (!c.earlier_path.empty()) fixture.transport.Script(c.earlier_path, {c.earlier_reply});
    // The routine writes into the fixture's run; the next line reads that same run's summary.
    c.routine(fixture.Run());
    EXPECT_EQ(fixture.Run().summary.ClassOf(c.line), c.cls) << c.name;
  }
}

// One run's summary lines and account-check results, with whether NeedsUser should ask for the
// user.
struct NeedsUserCase {
  std::string name;
  std::vector<std::pair<SummaryLine, Class>> lines;
  std::vector<std::pair<ServiceId, Class>> account_checks;
  bool needs_user;
};

// Signed-in and already-signed lines need nothing. A failed, expired or network-error line does,
// even beside good lines, and so does a failed or expired account check; not-logged-in checks
// alone do not.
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
    // Every line gets the same filler text, so rows differ only in their classes.
    for (const auto& [line, cls] : c.lines) lines.Set(line, "x\r\n\r\n", cls);
    // Account-check results are set per service, apart from the summary lines.
    for (const auto& [service, cls] : c.account_checks) lines.SetAccountCheck(service, cls);
    EXPECT_EQ(NeedsUser(lines), c.needs_user) << c.name;
  }
}

}  // namespace
}  // namespace tavirel::checkin
