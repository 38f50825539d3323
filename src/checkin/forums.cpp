// The nine forum sign-ins. Each forum is one row of kForums; ForumCheckin walks
// a row, so a forum that changes its pages or texts is fixed in its row alone.

#include <string>
#include <string_view>
#include <vector>

#include "checkin/checkins.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

// 全自动签到,就是爽~ as the greeting of the two sign-in forms that want one.
constexpr std::string_view kTodaysay =
    "%E5%85%A8%E8%87%AA%E5%8A%A8%E7%AD%BE%E5%88%B0%2C%E5%B0%B1%E6%98%AF%E7%88%BD~";

// Decides how the first page's reply is read. When the test finds the cookie expired, the row's
// expired outcome is applied and the sign-in request is never sent.
enum class LoginTest {
  kNone,
  kExpiredIfContains,  // the first page shows the login link
  kExpiredIfMissing,   // the first page lacks the logout link
};

// One outcome. Empty log or summary: that part is left out, the class is kept
// all the same. An empty marker matches any reply, so it only stands last.
// {detail} in the texts is the reply text between detail_left and detail_right.
struct ForumOutcome {
  // Tested against the sign-in reply with ReplyHas, as a substring. The first hit among a row's
  // outcomes wins, which is why Haozhuan and Huafen check their "already signed" texts before
  // their success texts.
  std::string_view marker;
  std::string_view log;
  std::string_view summary;
  // Passed through run.ClassFor before it is stored with the summary line.
  OutcomeClass cls = OutcomeClass::kNone;
  // When detail_left is empty, no detail is taken and {detail} expands to nothing. Kafan's sign-in
  // row takes the reply text between 由于您 and 。'.
  std::string_view detail_left = {};
  std::string_view detail_right = {};
};

// Texts of the paths and bodies may hold {formhash}, {todaysay}, {member_id},
// {punch_verify}, {nowtime} and {verify}.
struct Forum {
  // The key ForumCheckin looks rows up by; it also picks whose cookies each request carries.
  ServiceId service;
  // The summary slot this forum writes, and the one repeat_once checks after the first pass.
  SummaryLine line;
  Endpoint endpoint;
  std::string_view scheme;
  // First page (empty: none), the login test on it and where its formhash ends
  // (empty: none is taken).
  std::string_view first_page;
  Decoding first_page_decoding;
  LoginTest login_test;
  std::string_view login_marker;
  ForumOutcome expired;
  // The formhash is the reply text between "formhash=" and this marker. Huafen and Kafan end it at
  // a quote; Jingyi, Piaoyunge and Haozhuan end it at the quote before the logout link.
  std::string_view formhash_end;
  // Only waited after a first page was fetched and passed its login test; rows without a first
  // page never pause.
  int wait_after_first_page;  // milliseconds
  // The sign-in.
  int method;
  std::string_view path;
  std::string_view body;
  Decoding decoding;
  std::vector<ForumOutcome> outcomes;  // first match wins
  bool repeat_once;                    // once more when no outcome set the line
};

// Built once, on first call, as a function-local static and shared by every run afterwards. Row
// order does not matter, because ForumCheckin looks rows up by service, but outcome order within a
// row decides which marker wins.
const std::vector<Forum>& Forums() {
  static const std::vector<Forum> forums = {
      {.service = ServiceId::Wuai,
       .line = SummaryLine::wuai,
       .endpoint = Endpoint::Wuai,
       .scheme = "https",
       .first_page = {},
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = {},
       .wait_after_first_page = 0,
       .method = http::kGet,
       .path = "/home.php?mod=task&do=apply&id=2",
       .body = {},
       .decoding = Decoding::kGbk,
       .outcomes = {{"恭喜您，任务已完成", "吾爱论坛:签到完成!", "吾爱论坛:签到完成!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"抱歉，本期您已申请过此任务", "吾爱论坛:您今日已经签到,请明天再来!",
                     "吾爱论坛:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {"登录", "吾爱论坛:Cookies失效!", "吾爱论坛:Cookies失效!\r\n\r\n",
                     OutcomeClass::kCookieExpired}},
       .repeat_once = false},
      {.service = ServiceId::Yuanjing,
       .line = SummaryLine::yuanjing,
       .endpoint = Endpoint::Yuanjing,
       .scheme = "http",
       .first_page = {},
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = {},
       .wait_after_first_page = 0,
       .method = http::kGet,
       .path = "/home.php?mod=task&do=apply&id=149",
       .body = {},
       .decoding = Decoding::kGbk,
       .outcomes = {{"任务已成功", "远景论坛:签到成功!", "远景论坛:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"本期您已申请", "远景论坛:您今日已经签到,请明天再来!",
                     "远景论坛:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {"您需要先登录才能继续本操作", "远景论坛:Cookies已失效!",
                     "远景论坛:Cookies已失效!\r\n\r\n", OutcomeClass::kCookieExpired}},
       .repeat_once = true},
      {.service = ServiceId::Jingyi,
       .line = SummaryLine::jingyi,
       .endpoint = Endpoint::Jingyi,
       .scheme = "https",
       .first_page = "/home.php?mod=space&uid={member_id}&do=profile&from=space",
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kExpiredIfContains,
       .login_marker = "登录",
       .expired = {{},
                   "精易论坛:Cookies已失效!",
                   "精易论坛:Cookies已失效!\r\n\r\n",
                   OutcomeClass::kCookieExpired},
       .formhash_end = "\">退出",
       .wait_after_first_page = 0,
       .method = http::kPost,
       .path = "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1",
       .body = "formhash={formhash}&submit=1&targerurl=&todaysay={todaysay}&qdxq=kx",
       .decoding = Decoding::kUnescapeGbk,
       .outcomes = {{"status\":1", "精易论坛:签到成功!", "精易论坛:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"今日已经签到", "精易论坛:您今日已经签到,请明天再来!",
                     "精易论坛:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned}},
       .repeat_once = true},
      {.service = ServiceId::Piaoyunge,
       .line = SummaryLine::piaoyunge,
       .endpoint = Endpoint::Piaoyunge,
       .scheme = "https",
       .first_page = "/plugin.php?",
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kExpiredIfContains,
       .login_marker = "登录",
       .expired = {{}, {}, "飘云阁::Cookies已失效!\r\n\r\n", OutcomeClass::kCookieExpired},
       .formhash_end = "\">退出",
       .wait_after_first_page = 0,
       .method = http::kPost,
       .path = "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1&sign_as=1&inajax=1",
       .body = "formhash={formhash}&qdxq=kx&qdmode=1&todaysay={todaysay}&fastreply=0",
       .decoding = Decoding::kUnescapeGbk,
       .outcomes = {{"恭喜你签到成功", "飘云阁:签到成功!", "飘云阁:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"您今日已经签到", "飘云阁:您今日已经签到,请明天再来!",
                     "飘云阁:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned}},
       .repeat_once = false},
      {.service = ServiceId::Houdao,
       .line = SummaryLine::houdao,
       .endpoint = Endpoint::Houdao,
       .scheme = "https",
       .first_page = {},
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = {},
       .wait_after_first_page = 0,
       .method = http::kPost,
       .path = "/jobcenter.php?action=punch&ajax=1&punchverify={punch_verify}&nowtime={nowtime}"
               "&verify={verify}",
       .body = "step=2",
       .decoding = Decoding::kGbk,
       .outcomes = {{"签到", "猴岛论坛:签到成功!", "猴岛论坛:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"用户组没有打卡", "猴岛论坛:您所在用户组没有打卡的权限!",
                     "猴岛论坛:您所在用户组没有打卡的权限!\r\n\r\n", OutcomeClass::kFailed},
                    {"您点击的太快了", "猴岛论坛:您今日已经签到,请明天再来!",
                     "猴岛论坛:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {{},
                     "猴岛论坛:Cookies已失效!",
                     "猴岛论坛:Cookies已失效!\r\n\r\n",
                     OutcomeClass::kCookieExpired}},
       .repeat_once = false},
      {.service = ServiceId::Haozhuan,
       .line = SummaryLine::haozhuan,
       .endpoint = Endpoint::Haozhuan,
       .scheme = "https",
       .first_page = "/k_misign-sign.html?operation=qiandao&format=button",
       .first_page_decoding = Decoding::kUrlDecodeUtf8,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = "\">退出",
       .wait_after_first_page = 200,
       .method = http::kGet,
       .path = "/k_misign-sign.html?operation=qiandao&format=button&formhash={formhash}&inajax=1"
               "&ajaxtarget=midaben_sign",
       .body = {},
       .decoding = Decoding::kUrlDecodeUtf8,
       .outcomes = {{"今日已签", "好赚网:您今日已经签到,请明天再来!",
                     "好赚网:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {"签到成功", "好赚网:签到成功!", "好赚网:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"有非法字符", "好赚网:Cookies已失效!", "好赚网:Cookies已失效!\r\n\r\n",
                     OutcomeClass::kCookieExpired},
                    {{}, "好赚网:未知原因!", {}, OutcomeClass::kFailed}},
       .repeat_once = false},
      {.service = ServiceId::Enshan,
       .line = SummaryLine::enshan,
       .endpoint = Endpoint::Enshan,
       .scheme = "https",
       .first_page = {},
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = {},
       .wait_after_first_page = 0,
       .method = http::kGet,
       .path = "/forum/home.php?mod=spacecp&ac=usergroup",  // opening it is the sign-in
       .body = {},
       .decoding = Decoding::kGbk,
       .outcomes = {{"晋级用户组", "恩山论坛:签到成功!", "恩山论坛:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {{},
                     "恩山论坛:Cookies已失效!",
                     "恩山论坛:Cookies已失效!\r\n\r\n",
                     OutcomeClass::kCookieExpired}},
       .repeat_once = false},
      {.service = ServiceId::Huafen,
       .line = SummaryLine::huafen,
       .endpoint = Endpoint::Huafen,
       .scheme = "https",
       .first_page = "/plugin.php?id=hwsign:sign",
       .first_page_decoding = Decoding::kUrlDecodeUtf8,
       .login_test = LoginTest::kExpiredIfMissing,
       .login_marker = "退出",
       .expired = {{},
                   "花粉俱乐部:Cookies已失效!",
                   "花粉俱乐部:Cookies已失效!\r\n\r\n",
                   OutcomeClass::kCookieExpired},
       .formhash_end = "\"",
       .wait_after_first_page = 200,
       .method = http::kPost,
       .path = "/plugin.php?id=hwsign:sign&inajax=1&ajaxdata=json",
       .body = "signsubmit=true&formhash={formhash}",
       .decoding = Decoding::kUrlDecodeUtf8,
       .outcomes = {{"今日已经签到", "花粉俱乐部:您今日已经签到,请明天再来!",
                     "花粉俱乐部:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {"操作成功", "花粉俱乐部:签到成功!", "花粉俱乐部:签到成功!\r\n\r\n",
                     OutcomeClass::kSignedIn},
                    {"请求已过期", "花粉俱乐部:签到失败,请重试!",
                     "花粉俱乐部:签到失败,请重试!\r\n\r\n", OutcomeClass::kFailed}},
       .repeat_once = false},
      {.service = ServiceId::Kafan,
       .line = SummaryLine::kafan,
       .endpoint = Endpoint::Kafan,
       .scheme = "https",
       .first_page = "/misc.php?mod=faq",
       .first_page_decoding = Decoding::kGbk,
       .login_test = LoginTest::kNone,
       .login_marker = {},
       .expired = {},
       .formhash_end = "\"",
       .wait_after_first_page = 200,
       .method = http::kGet,
       .path = "/plugin.php?id=dsu_amupper&ppersubmit=true&formhash={formhash}&infloat=yes"
               "&handlekey=dsu_amupper&inajax=1&ajaxtarget=fwin_content_dsu_amupper",
       .body = {},
       .decoding = Decoding::kGbk,
       // The log line has no comma after 签到成功, the summary has one.
       .outcomes = {{"今日已无需再次签到", "卡饭论坛:您今日已经签到,请明天再来!",
                     "卡饭论坛:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
                    {"明日签到", "卡饭论坛:签到成功{detail} !",
                     "卡饭论坛:签到成功,{detail} !\r\n\r\n", OutcomeClass::kSignedIn, "由于您",
                     "。'"}},
       .repeat_once = false},
  };
  return forums;
}

// Both members are views, so the strings they point at must outlive the Expand call that uses
// them.
struct Placeholder {
  std::string_view name;
  std::string_view value;
};

// Replaces each {name} of `text` by its value; unknown names stay as they are.
// Inserted values are not searched again, so reply text cannot inject one.
std::string Expand(std::string_view text, const std::vector<Placeholder>& values) {
  // Copies the plain text between braces and replaces known names. Example: "a{formhash}b{x}" with
  // formhash=12. "a" is copied, formhash matches, so "12" is appended and the scan moves past its
  // '}'. "b" is copied; x matches nothing, so only '{' is copied and the scan resumes just after
  // it. The tail "x}" is appended at the end, giving "a12b{x}".
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    // A '{' with no '}' after it is copied as plain text, the same as one whose name is unknown.
    const std::size_t close = text.find('}', open);
    const Placeholder* match = nullptr;
    if (close != std::string_view::npos) {
      const std::string_view name = text.substr(open + 1, close - open - 1);
      // The loop does not stop at a hit, so when a name is listed twice the last entry wins.
      for (const Placeholder& value : values) {
        if (value.name == name) match = &value;
      }
    }
    if (match) {
      out.append(match->value);
      at = close + 1;
    } else {
      out.push_back('{');
      at = open + 1;
    }
  }
  // Appends whatever follows the last brace; text with no brace at all is copied whole here.
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

// Only formhash differs between calls. The first page is expanded with an empty formhash, so
// Jingyi's {member_id} path can be built before any formhash is known.
std::vector<Placeholder> RequestValues(const RunContext& run, std::string_view formhash) {
  return {{"formhash", formhash},
          {"todaysay", kTodaysay},
          {"member_id", run.Value(FixedValue::JingyiMemberId)},
          {"punch_verify", run.Value(FixedValue::HoudaoPunchVerify)},
          {"nowtime", run.Value(FixedValue::HoudaoNowTime)},
          {"verify", run.Value(FixedValue::HoudaoVerify)}};
}

// Writes one outcome into the run: an optional log line and the summary line, both with {detail}
// filled in. An empty summary keeps the line's current text but still sets its class. For example,
// Haozhuan's catch-all logs 未知原因 and marks the line failed without changing its text.
void Apply(RunContext& run, const Forum& forum, const ForumOutcome& outcome) {
  const std::string detail =
      outcome.detail_left.empty()
          ? std::string()
          : foundation::TextBetween(run.Reply(), outcome.detail_left, outcome.detail_right);
  const std::vector<Placeholder> values = {{"detail", detail}};
  if (!outcome.log.empty()) run.Log(Expand(outcome.log, values));
  // Only a catch-all row or a missing logout link can meet an empty reply.
  std::string text =
      outcome.summary.empty() ? run.summary[forum.line] : Expand(outcome.summary, values);
  run.summary.Set(forum.line, std::move(text), run.ClassFor(outcome.cls));
}

// Sends up to two requests in order: the optional first page, which may end the attempt as expired
// and supplies the formhash, then the sign-in built from the row. When no outcome matches the
// reply, nothing is written, which leaves the summary line as ForumCheckin's repeat expects to
// find it.
void SignInOnce(RunContext& run, const Forum& forum) {
  std::string formhash;
  if (!forum.first_page.empty()) {
    run.Send({.url = run.Url(forum.endpoint, forum.scheme,
                             Expand(forum.first_page, RequestValues(run, {}))),
              .body = {},
              .cookies = forum.service,
              .headers = {},  // forums take the default agent
              .decoding = forum.first_page_decoding});
    if (forum.login_test != LoginTest::kNone) {
      const bool has = run.ReplyHas(forum.login_marker);
      // has equals the expiry condition. kExpiredIfContains expires when the marker is present;
      // kExpiredIfMissing expires when it is absent, as with Huafen lacking 退出.
      if (has == (forum.login_test == LoginTest::kExpiredIfContains)) {
        // No sign-in follows, so no pause before it either.
        Apply(run, forum, forum.expired);
        return;
      }
    }
    if (!forum.formhash_end.empty()) {
      // Only rows with a formhash_end take one. The rest send an empty formhash, and none of their
      // paths or bodies holds {formhash}.
      formhash = foundation::TextBetween(run.Reply(), "formhash=", forum.formhash_end);
    }
    if (forum.wait_after_first_page > 0) run.Wait(forum.wait_after_first_page);
  }

  // Path and body are expanded from the same values, so a placeholder gets the same text in both.
  const std::vector<Placeholder> values = RequestValues(run, formhash);
  run.Send({.method = forum.method,
            .url = run.Url(forum.endpoint, forum.scheme, Expand(forum.path, values)),
            .body = Expand(forum.body, values),
            .cookies = forum.service,
            .headers = {},
            .decoding = forum.decoding});
  for (const ForumOutcome& outcome : forum.outcomes) {
    // An empty marker matches any reply, so a catch-all row always ends the loop.
    if (outcome.marker.empty() || run.ReplyHas(outcome.marker)) {
      Apply(run, forum, outcome);
      return;
    }
  }
}

}  // namespace

// Signs in to the forum whose row has this service; a service with no row does nothing. Rows that
// set repeat_once (Yuanjing, Jingyi) get a second full attempt, first page included, when the
// first attempt left their summary line empty. Whatever the second attempt yields is kept.
void ForumCheckin(RunContext& run, ServiceId forum) {
  for (const Forum& row : Forums()) {
    if (row.service != forum) continue;
    SignInOnce(run, row);
    if (row.repeat_once && run.summary[row.line].empty()) SignInOnce(run, row);
    return;
  }
}

}  // namespace tavirel::checkin
