#include <string>
#include <string_view>

#include "checkin/checkins.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

// First matching marker wins. The success row is built from the score instead.
constexpr std::string_view kScoreMarker = "checkin_score";
// Account Verify Error is the service refusing the cookie; a non-VIP account
// can never sign in, so the user is told.
constexpr Outcome kOutcomes[] = {
    {"Account Verify Error", "腾讯视频账号未成功登录或其他原因,请重新登录再尝试!",
     "腾讯视频签到失败,未成功登录或其他原因,请重新登录再尝试!\r\n\r\n",
     OutcomeClass::kCookieExpired},
    {kScoreMarker, "", "", OutcomeClass::kSignedIn},
    {"您已经签到过啦", "您已经签到过啦~~~", "您已经签到过啦~~~\r\n\r\n",
     OutcomeClass::kAlreadySigned},
    {"Not VIP", "您不是VIP,无法进行签到!", "腾讯视频:您不是VIP,无法进行签到!\r\n\r\n",
     OutcomeClass::kFailed},
    {"", "您当前未登录或Cookies失效,请重新登录再尝试!", "腾讯视频:未知原因或Cookies失效!\r\n\r\n",
     OutcomeClass::kFailed},
};

}  // namespace

void TencentVideoCheckin(RunContext& run) {
  run.Log("腾讯视频签到开始...");
  // Two separate timestamps: the cache breaker and the JSONP callback name.
  std::string path = "/fcgi-bin/comm_cgi?name=hierarchical_task_system&cmd=2&_=" + run.Timestamp();
  path += "&callback=Zepto" + run.Timestamp();
  run.Send({.method = http::kGet,
            .url = run.Url(Endpoint::TencentVip, "https", path),
            .body = {},
            .cookies = ServiceId::TencentVideo,
            .headers = kMobileUserAgentLine,
            .decoding = Decoding::kUtf8});

  const Outcome* outcome = run.Match(kOutcomes);  // the last row matches any reply
  if (outcome->marker == kScoreMarker) {
    // The points the service grants, kept as text.
    const std::string score = foundation::TextBetween(run.Reply(), "ore\": ", ",\"ms");
    run.Log("腾讯签到:签到成功,获得" + score + "点成长值!");
    run.summary.Set(SummaryLine::tencentVideo,
                    "腾讯视频:签到成功,获得" + score + "点成长值!\r\n\r\n", outcome->cls);
  } else {
    run.Log(outcome->log);
    run.summary.Set(SummaryLine::tencentVideo, std::string(outcome->summary),
                    run.ClassFor(outcome->cls));
  }
  run.Log("腾讯视频签到完成!");
}

}  // namespace tavirel::checkin
