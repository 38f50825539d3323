// The three single-request check-ins against JSON(P) web APIs: NetEase Cloud
// Music, 什么值得买 and B站直播.

#include <string>
#include <string_view>

#include "checkin/checkins.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

// The NetEase web API wants a desktop browser.
constexpr std::string_view kNeteaseUserAgentLine =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/82.0.4059.0 Safari/537.36";

// Logs the text without the ending and stores it with it, so rows can differ between a blank line
// and a single line break.
void Report(RunContext& run, SummaryLine line, const std::string& text, std::string_view ending,
            OutcomeClass cls) {
  run.Log(text);
  run.summary.Set(line, text + std::string(ending), cls);
}

}  // namespace

void NeteaseMusicCheckin(RunContext& run) {
  // The ";" lets a _csrf pair at the very end of the cookie text be found too.
  const std::string csrf =
      foundation::TextBetween(run.accounts[ServiceId::NeteaseMusic] + ";", "_csrf=", ";");
  // params is kept as plain Base64; only its "/" and "+" need escaping in the form.
  const std::string params = foundation::ReplaceAll(
      foundation::ReplaceAll(run.Value(FixedValue::NeteaseParams), "/", "%2F"), "+", "%2B");
  // The csrf taken from the cookie goes into the query string, while params and encSecKey come
  // from fixed values and form the body.
  run.Send(
      {.method = http::kPost,
       .url = run.Url(Endpoint::NeteaseApi, "https", "/weapi/point/dailyTask?csrf_token=" + csrf),
       .body = "params=" + params + "&encSecKey=" + run.Value(FixedValue::NeteaseEncSecKey),
       .cookies = ServiceId::NeteaseMusic,
       .headers = kNeteaseUserAgentLine,
       .decoding = Decoding::kUtf8});

  // Only the first row ends with a blank line.
  constexpr SummaryLine kLine = SummaryLine::neteaseMusic;
  // The markers are tested in order, so a reply holding "point" counts as signed in even if it
  // also holds "重复签到".
  if (run.ReplyHas("point")) {
    // The points are the text between the reply's first ":" and the next ",\"", so they depend on
    // the order of the reply's fields.
    const std::string points = foundation::TextBetween(run.Reply(), ":", ",\"");
    Report(run, kLine, "网易云音乐:签到成功,获得" + points + "点积分", "\r\n\r\n",
           OutcomeClass::kSignedIn);
  } else if (run.ReplyHas("重复签到")) {
    Report(run, kLine, "网易云音乐:您今日已经签到,请明天再来!", "\r\n",
           OutcomeClass::kAlreadySigned);
  } else if (!run.Reply().empty()) {
    Report(run, kLine, "网易云音乐:未知原因,或许是Cookies失效。", "\r\n", OutcomeClass::kFailed);
  } else {
    Report(run, kLine, "网易云音乐:未成功签到,也许是您的网络环境有问题", "\r\n",
           OutcomeClass::kNetworkError);
  }
}

void ZhidemaiCheckin(RunContext& run) {
  // No method is given, so Send uses its default; the callback name and timestamp are fixed text
  // in the path.
  run.Send({.url = run.Url(Endpoint::ZhidemaiUser, "https",
                           "/user/checkin/jsonp_checkin?callback=jQuery112405819534189067781_"
                           "1474859317229&_=1474859317231"),
            .body = {},
            .cookies = ServiceId::Zhidemai,
            .headers = {},
            .decoding = Decoding::kUnescapeUtf8});

  constexpr SummaryLine kLine = SummaryLine::zhidemai;
  if (run.ReplyHas("今日已领")) {
    // The day count is the text after checkin_num": up to the next comma.
    const std::string days = foundation::TextBetween(run.Reply(), "checkin_num\":", ",");
    Report(run, kLine, "什么值得买:签到完成,当前累计签到" + days + "天!", "\r\n\r\n",
           OutcomeClass::kSignedIn);
  } else if (run.ReplyHas("请先登录")) {
    Report(run, kLine, "什么值得买:Cookies已失效!", "\r\n\r\n", OutcomeClass::kCookieExpired);
  }
}

void BilibiliLiveCheckin(RunContext& run) {
  run.Send({.url = run.Url(Endpoint::BilibiliLive, "https", "/sign/doSign"),
            .body = {},
            .cookies = ServiceId::BilibiliLive,
            .headers = {},
            .decoding = Decoding::kUtf8});

  constexpr SummaryLine kLine = SummaryLine::bilibiliLive;
  // Any reply containing "text" counts as success, since it is tested before the other markers.
  if (run.ReplyHas("text")) {
    // The reward is the quoted value of the first "text" field in the reply.
    const std::string reward = foundation::TextBetween(run.Reply(), "{\"text\":\"", "\",\"");
    Report(run, kLine, "B站直播:签到成功,获得" + reward + "!", "\r\n\r\n", OutcomeClass::kSignedIn);
  } else if (run.ReplyHas("已签到")) {
    Report(run, kLine, "B站直播:您今日已经签到,请明天再来!", "\r\n\r\n",
           OutcomeClass::kAlreadySigned);
  } else if (run.ReplyHas("账号未登录")) {
    Report(run, kLine, "B站直播:Cookies已失效!", "\r\n\r\n", OutcomeClass::kCookieExpired);
  }
}

}  // namespace tavirel::checkin
