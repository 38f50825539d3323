/*
 * Shared forum cases: each row holds the replies a fake transport hands out in order, and the log
 * lines, summary line, requests and pauses one forum routine must produce from them.
 * CheckForumCase builds a fresh fixture for a row, points every endpoint at host "h", queues the
 * row's replies for every URL and puts kCookie on the forum's account. It then runs the given
 * sign-in routine and compares the results. Describe renders recorded requests in the row's string
 * form, and LineOf picks which summary slot to read. ShippedRecipes gives the recipe-table test
 * one catalogue built from the source tree.
 */
#pragma once

// The forum cases: fake replies and what each forum must do with them, shared
// by the forum table's test and the test of the shipped forum recipes.

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/recipe_catalogue.h"
#include "checkin/run_context.h"
#include "fake_transport.h"
#include "foundation/encoding.h"
#include "foundation/url_codec.h"

namespace tavirel::checkin {

using testing::CheckinFixture;

// CheckForumCase requires every request in every row to carry exactly this text.
inline constexpr char kCookie[] = "auth=1; sid=forum";
// Expected sign-in bodies append this already-encoded text verbatim, so rows compare encoded
// strings.
inline constexpr char kTodaysay[] =
    "%E5%85%A8%E8%87%AA%E5%8A%A8%E7%AD%BE%E5%88%B0%2C%E5%B0%B1%E6%98%AF%E7%88%BD~";

// Most forum pages are GBK; 好赚网 and 花粉俱乐部 answer percent-encoded UTF-8.
inline std::string Gbk(std::string_view utf8) {
  // Turns UTF-8 test text into the GBK bytes such a page would send, so the routine's own decoding
  // is exercised.
  return foundation::Utf8ToGbk(utf8);
}
inline std::string Pct(std::string_view utf8) {
  return foundation::UrlEncode(utf8);
}

struct ForumCase {
  std::string name;
  ServiceId forum;
  // A reply keeps repeating once the queue is down to one, so a row lists only as many as the
  // routine needs to see distinct.
  std::vector<std::string> replies;  // in the order of the requests; the last repeats
  std::vector<std::string> log;
  std::string summary;
  // This must match Describe's output exactly, including the trailing " | " of a POST with an
  // empty body.
  std::vector<std::string> requests;  // "GET url" or "POST url | body"
  // Only pauses taken while the routine runs are recorded, because each case starts from a new
  // fake clock.
  std::vector<int> pauses = {};       // milliseconds
};

// Names the row in test listings instead of dumping its bytes.
inline void PrintTo(const ForumCase& row, std::ostream* out) {
  *out << row.name;
}

// Every host is "h", so the expected requests show scheme, path and body only.
inline void UseShortHosts(CheckinFixture& fixture) {
  // Every index below kEndpointCount is cast to an Endpoint, so endpoints the forum does not use
  // are rewritten too.
  for (std::size_t i = 0; i < kEndpointCount; ++i) {
    fixture.environment.endpoints.SetHost(static_cast<Endpoint>(i), "h");
  }
}

inline std::string Describe(const testing::SentRequest& request) {
  // The separator is always added, which is why the sign-in constants below end in " | " before
  // their body.
  if (request.method == http::kPost) return "POST " + request.url + " | " + request.body;
  // A GET body is appended with no separator. A method that is neither GET nor POST shows as
  // OTHER, so a wrong method fails the comparison visibly.
  return (request.method == http::kGet ? "GET " : "OTHER ") + request.url + request.body;
}

inline SummaryLine LineOf(ServiceId forum) {
  // Any ServiceId without its own case falls to kafan's slot, including ones that are not forums.
  switch (forum) {
    case ServiceId::Wuai:
      return SummaryLine::wuai;
    case ServiceId::Yuanjing:
      return SummaryLine::yuanjing;
    case ServiceId::Jingyi:
      return SummaryLine::jingyi;
    case ServiceId::Piaoyunge:
      return SummaryLine::piaoyunge;
    case ServiceId::Houdao:
      return SummaryLine::houdao;
    case ServiceId::Haozhuan:
      return SummaryLine::haozhuan;
    case ServiceId::Enshan:
      return SummaryLine::enshan;
    case ServiceId::Huafen:
      return SummaryLine::huafen;
    default:
      return SummaryLine::kafan;
  }
}

// The shipped recipes as they are in the source tree, loaded once.
inline const RecipeCatalogue& ShippedRecipes() {
  // The function-local static is built once, even across threads. The empty second argument loads
  // no user directory, so only the shipped recipes and their load errors are present.
  static const RecipeCatalogue catalogue = LoadRecipeCatalogue(TAVIREL_SERVICES_DIR, {});
  return catalogue;
}

inline const std::string kJingyiProfile =
    "GET https://h/home.php?mod=space&uid=834494&do=profile&from=space";
// The body follows the separator. For example, a profile reply containing formhash=3fa9c1d2 gives
// a body that starts formhash=3fa9c1d2&submit=1.
inline const std::string kJingyiSign =
    "POST https://h/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1 | ";
inline const std::string kPiaoyungePage = "GET https://h/plugin.php?";
inline const std::string kPiaoyungeSign =
    "POST https://h/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1&sign_as=1&inajax=1"
    " | ";
// This request is fixed and takes no value from any reply, so it is the first and only request in
// each of its rows.
inline const std::string kHoudaoPunch =
    "POST https://h/jobcenter.php?action=punch&ajax=1&punchverify=4030031b&nowtime=1590046884268"
    "&verify=db6df480 | step=2";
// The second request is this URL plus the formhash and ajax parameters. When the first reply is
// empty the formhash is empty, yet that request still goes out.
inline const std::string kHaozhuanPage =
    "GET https://h/k_misign-sign.html?operation=qiandao&format=button";
inline const std::string kHuafenPage = "GET https://h/plugin.php?id=hwsign:sign";
inline const std::string kHuafenSign =
    "POST https://h/plugin.php?id=hwsign:sign&inajax=1&ajaxdata=json | ";
inline const std::string kKafanPage = "GET https://h/misc.php?mod=faq";

// Each call builds a new vector, so a test may keep or reorder rows freely.
inline std::vector<ForumCase> Cases() {
  const std::string wuai = "GET https://h/home.php?mod=task&do=apply&id=2";
  const std::string yuanjing = "GET http://h/home.php?mod=task&do=apply&id=149";
  const std::string enshan = "GET https://h/forum/home.php?mod=spacecp&ac=usergroup";
  // An empty log or summary means the routine wrote nothing there. The two are separate:
  // HaozhuanUnknownLogsOnly logs a line but leaves the summary empty, and
  // PiaoyungeLoginTestLogsNothing does the reverse.
  return {
      // 吾爱论坛; the first reply is 恭喜您，任务已完成 as GBK bytes.
      {"WuaiDone",
       ServiceId::Wuai,
       {"\xb9\xa7\xcf\xb2\xc4\xfa\xa3\xac\xc8\xce\xce\xf1\xd2\xd1\xcd\xea\xb3\xc9"},
       {"吾爱论坛:签到完成!"},
       "吾爱论坛:签到完成!\r\n\r\n",
       {wuai}},
      {"WuaiAlready",
       ServiceId::Wuai,
       {Gbk("<p>抱歉，本期您已申请过此任务</p>")},
       {"吾爱论坛:您今日已经签到,请明天再来!"},
       "吾爱论坛:您今日已经签到,请明天再来!\r\n\r\n",
       {wuai}},
      // With an ASCII comma the success marker is not there.
      {"WuaiAsciiCommaIsNoMarker",
       ServiceId::Wuai,
       {Gbk("恭喜您,任务已完成 <a>登录</a>")},
       {"吾爱论坛:Cookies失效!"},
       "吾爱论坛:Cookies失效!\r\n\r\n",
       {wuai}},
      {"WuaiEmptyReply", ServiceId::Wuai, {""}, {}, "", {wuai}},

      // 远景论坛 over plain HTTP, once more when nothing matched.
      {"YuanjingDone",
       ServiceId::Yuanjing,
       {Gbk("任务已成功")},
       {"远景论坛:签到成功!"},
       "远景论坛:签到成功!\r\n\r\n",
       {yuanjing}},
      {"YuanjingExpired",
       ServiceId::Yuanjing,
       {Gbk("您需要先登录才能继续本操作")},
       {"远景论坛:Cookies已失效!"},
       "远景论坛:Cookies已失效!\r\n\r\n",
       {yuanjing}},
      {"YuanjingTwiceNoMarker",
       ServiceId::Yuanjing,
       {Gbk("<html>维护中</html>")},
       {},
       "",
       {yuanjing, yuanjing}},
      {"YuanjingSecondTryMatches",
       ServiceId::Yuanjing,
       {Gbk("维护中"), Gbk("本期您已申请")},
       {"远景论坛:您今日已经签到,请明天再来!"},
       "远景论坛:您今日已经签到,请明天再来!\r\n\r\n",
       {yuanjing, yuanjing}},

      // 精易论坛: profile page with login test and formhash, then an escaped reply.
      {"JingyiDone",
       ServiceId::Jingyi,
       {Gbk("<a href=\"member.php?action=logout&formhash=3fa9c1d2\">退出</a>"),
        "{\"status\":1,\"msg\":\"ok\"}"},
       {"精易论坛:签到成功!"},
       "精易论坛:签到成功!\r\n\r\n",
       {kJingyiProfile,
        kJingyiSign + "formhash=3fa9c1d2&submit=1&targerurl=&todaysay=" + kTodaysay + "&qdxq=kx"}},
      {"JingyiAlreadyEscaped",
       ServiceId::Jingyi,
       {Gbk("formhash=ab\">退出"), "{\"msg\":\"\\u4eca\\u65e5\\u5df2\\u7ecf\\u7b7e\\u5230\"}"},
       {"精易论坛:您今日已经签到,请明天再来!"},
       "精易论坛:您今日已经签到,请明天再来!\r\n\r\n",
       {kJingyiProfile,
        kJingyiSign + "formhash=ab&submit=1&targerurl=&todaysay=" + kTodaysay + "&qdxq=kx"}},
      {"JingyiLoginTestFails",
       ServiceId::Jingyi,
       {Gbk("<a>登录</a>")},
       {"精易论坛:Cookies已失效!"},
       "精易论坛:Cookies已失效!\r\n\r\n",
       {kJingyiProfile}},
      // An empty profile passes the login test and signs in with an empty formhash, twice.
      {"JingyiEmptyPageTwiceNoMarker",
       ServiceId::Jingyi,
       {"", "{\"status\":0}", "", "{\"status\":0}"},
       {},
       "",
       {kJingyiProfile,
        kJingyiSign + "formhash=&submit=1&targerurl=&todaysay=" + kTodaysay + "&qdxq=kx",
        kJingyiProfile,
        kJingyiSign + "formhash=&submit=1&targerurl=&todaysay=" + kTodaysay + "&qdxq=kx"}},

      // 飘云阁: its expired outcome logs nothing; no repetition.
      {"PiaoyungeLoginTestLogsNothing",
       ServiceId::Piaoyunge,
       {Gbk("<a>登录</a>")},
       {},
       "飘云阁::Cookies已失效!\r\n\r\n",
       {kPiaoyungePage}},
      {"PiaoyungeDoneEscaped",
       ServiceId::Piaoyunge,
       {Gbk("formhash=9z8y\">退出"),
        "<root>\\u606d\\u559c\\u4f60\\u7b7e\\u5230\\u6210\\u529f</root>"},
       {"飘云阁:签到成功!"},
       "飘云阁:签到成功!\r\n\r\n",
       {kPiaoyungePage,
        kPiaoyungeSign + "formhash=9z8y&qdxq=kx&qdmode=1&todaysay=" + kTodaysay + "&fastreply=0"}},
      {"PiaoyungeAlready",
       ServiceId::Piaoyunge,
       {Gbk("formhash=9z8y\">退出"), Gbk("您今日已经签到")},
       {"飘云阁:您今日已经签到,请明天再来!"},
       "飘云阁:您今日已经签到,请明天再来!\r\n\r\n",
       {kPiaoyungePage,
        kPiaoyungeSign + "formhash=9z8y&qdxq=kx&qdmode=1&todaysay=" + kTodaysay + "&fastreply=0"}},
      {"PiaoyungeNoMarkerNoRepeat",
       ServiceId::Piaoyunge,
       {Gbk("formhash=1\">退出"), "?"},
       {},
       "",
       {kPiaoyungePage,
        kPiaoyungeSign + "formhash=1&qdxq=kx&qdmode=1&todaysay=" + kTodaysay + "&fastreply=0"}},

      // 猴岛论坛: the first row wins; the fallback row is the expired one.
      {"HoudaoFirstRowWins",
       ServiceId::Houdao,
       {Gbk("签到 您点击的太快了")},
       {"猴岛论坛:签到成功!"},
       "猴岛论坛:签到成功!\r\n\r\n",
       {kHoudaoPunch}},
      {"HoudaoNoPermission",
       ServiceId::Houdao,
       {Gbk("用户组没有打卡")},
       {"猴岛论坛:您所在用户组没有打卡的权限!"},
       "猴岛论坛:您所在用户组没有打卡的权限!\r\n\r\n",
       {kHoudaoPunch}},
      {"HoudaoTooFast",
       ServiceId::Houdao,
       {Gbk("您点击的太快了")},
       {"猴岛论坛:您今日已经签到,请明天再来!"},
       "猴岛论坛:您今日已经签到,请明天再来!\r\n\r\n",
       {kHoudaoPunch}},
      {"HoudaoEmptyReply",
       ServiceId::Houdao,
       {""},
       {"猴岛论坛:Cookies已失效!"},
       "猴岛论坛:Cookies已失效!\r\n\r\n",
       {kHoudaoPunch}},

      // 好赚网: percent-encoded pages, 200 ms between them.
      {"HaozhuanAlready",
       ServiceId::Haozhuan,
       {Pct("<a href=\"member.php?action=logout&formhash=77aa\">退出</a>"), Pct("今日已签")},
       {"好赚网:您今日已经签到,请明天再来!"},
       "好赚网:您今日已经签到,请明天再来!\r\n\r\n",
       {kHaozhuanPage, kHaozhuanPage + "&formhash=77aa&inajax=1&ajaxtarget=midaben_sign"},
       {200}},
      {"HaozhuanDone",
       ServiceId::Haozhuan,
       {Pct("formhash=77aa\">退出"), Pct("签到成功")},
       {"好赚网:签到成功!"},
       "好赚网:签到成功!\r\n\r\n",
       {kHaozhuanPage, kHaozhuanPage + "&formhash=77aa&inajax=1&ajaxtarget=midaben_sign"},
       {200}},
      {"HaozhuanExpired",
       ServiceId::Haozhuan,
       {"", Pct("有非法字符")},
       {"好赚网:Cookies已失效!"},
       "好赚网:Cookies已失效!\r\n\r\n",
       {kHaozhuanPage, kHaozhuanPage + "&formhash=&inajax=1&ajaxtarget=midaben_sign"},
       {200}},
      {"HaozhuanUnknownLogsOnly",
       ServiceId::Haozhuan,
       {"", Pct("<root>?</root>")},
       {"好赚网:未知原因!"},
       "",
       {kHaozhuanPage, kHaozhuanPage + "&formhash=&inajax=1&ajaxtarget=midaben_sign"},
       {200}},

      // 恩山论坛: opening the user-group page is the sign-in.
      {"EnshanDone",
       ServiceId::Enshan,
       {Gbk("晋级用户组")},
       {"恩山论坛:签到成功!"},
       "恩山论坛:签到成功!\r\n\r\n",
       {enshan}},
      {"EnshanEmptyReply",
       ServiceId::Enshan,
       {""},
       {"恩山论坛:Cookies已失效!"},
       "恩山论坛:Cookies已失效!\r\n\r\n",
       {enshan}},

      // 花粉俱乐部: expired when the page lacks 退出, and then neither sign-in nor pause.
      {"HuafenNoLogoutLink",
       ServiceId::Huafen,
       {Pct("<a>登录</a>")},
       {"花粉俱乐部:Cookies已失效!"},
       "花粉俱乐部:Cookies已失效!\r\n\r\n",
       {kHuafenPage}},
      {"HuafenEmptyPage",
       ServiceId::Huafen,
       {""},
       {"花粉俱乐部:Cookies已失效!"},
       "花粉俱乐部:Cookies已失效!\r\n\r\n",
       {kHuafenPage}},
      {"HuafenDone",
       ServiceId::Huafen,
       {Pct("<a href=\"logout&formhash=c0ffee\">退出</a>"), Pct("{\"msg\":\"操作成功\"}")},
       {"花粉俱乐部:签到成功!"},
       "花粉俱乐部:签到成功!\r\n\r\n",
       {kHuafenPage, kHuafenSign + "signsubmit=true&formhash=c0ffee"},
       {200}},
      {"HuafenAlready",
       ServiceId::Huafen,
       {Pct("formhash=c0\">退出"), Pct("今日已经签到")},
       {"花粉俱乐部:您今日已经签到,请明天再来!"},
       "花粉俱乐部:您今日已经签到,请明天再来!\r\n\r\n",
       {kHuafenPage, kHuafenSign + "signsubmit=true&formhash=c0"},
       {200}},
      {"HuafenExpiredRequest",
       ServiceId::Huafen,
       {Pct("formhash=c0\">退出"), Pct("请求已过期")},
       {"花粉俱乐部:签到失败,请重试!"},
       "花粉俱乐部:签到失败,请重试!\r\n\r\n",
       {kHuafenPage, kHuafenSign + "signsubmit=true&formhash=c0"},
       {200}},

      // 卡饭论坛: the detail goes between the texts; no comma in the log line.
      {"KafanDetail",
       ServiceId::Kafan,
       {Gbk("<a href=\"member.php?action=logout&formhash=k4f5\">退出</a>"),
        Gbk("showDialog('签到成功,由于您连续签到3天。','right');明日签到继续")},
       {"卡饭论坛:签到成功连续签到3天 !"},
       "卡饭论坛:签到成功,连续签到3天 !\r\n\r\n",
       {kKafanPage,
        "GET https://h/plugin.php?id=dsu_amupper&ppersubmit=true&formhash=k4f5&infloat=yes"
        "&handlekey=dsu_amupper&inajax=1&ajaxtarget=fwin_content_dsu_amupper"},
       {200}},
      {"KafanAlready",
       ServiceId::Kafan,
       {Gbk("formhash=k4f5\""), Gbk("今日已无需再次签到")},
       {"卡饭论坛:您今日已经签到,请明天再来!"},
       "卡饭论坛:您今日已经签到,请明天再来!\r\n\r\n",
       {kKafanPage,
        "GET https://h/plugin.php?id=dsu_amupper&ppersubmit=true&formhash=k4f5&infloat=yes"
        "&handlekey=dsu_amupper&inajax=1&ajaxtarget=fwin_content_dsu_amupper"},
       {200}},
  };
}

// Runs `sign_in` with the case's replies and the cookie on the forum's
// account, and checks its log, summary line, requests and pauses.
inline void CheckForumCase(const ForumCase& row, const std::function<void(RunContext&)>& sign_in) {
  // A new fixture per case means log, requests and pauses hold this case alone. Its destructor
  // restores the previous log sink.
  CheckinFixture fixture;
  UseShortHosts(fixture);
  // The empty path part matches every URL, so all requests draw from one queue. In JingyiDone the
  // profile GET takes reply one, the sign POST takes reply two, and any further request would get
  // reply two again.
  fixture.transport.Script("", row.replies);
  // The context is created here with a default stop token, which can never report a stop, so the
  // routine always runs to its end.
  RunContext& run = fixture.Run();
  // The cookie goes straight into the context's accounts and never touches a cookie file.
  run.accounts[row.forum] = kCookie;

  sign_in(run);

  EXPECT_EQ(fixture.log, row.log);
  EXPECT_EQ(run.summary[LineOf(row.forum)], row.summary);
  std::vector<std::string> sent;
  for (const auto& request : fixture.transport.Sent()) {
    sent.push_back(Describe(request));
    // Forum requests must send the account cookie and no extra header lines.
    EXPECT_TRUE(request.cookies_given);
    EXPECT_EQ(request.cookies, kCookie);
    EXPECT_EQ(request.headers, "");
  }
  EXPECT_EQ(sent, row.requests);
  std::vector<int> pauses;
  // Durations are compared as whole millisecond counts, in the order the routine asked for them.
  for (const auto pause : fixture.clock.Pauses()) pauses.push_back(static_cast<int>(pause.count()));
  EXPECT_EQ(pauses, row.pauses);
}

}  // namespace tavirel::checkin
