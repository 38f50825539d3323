#include <span>
#include <string>
#include <string_view>

#include "checkin/checkins.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

struct Task {
  std::string_view label;
  std::string_view code;
  SummaryLine line;
  std::string_view expired_line;  // what an expired login leaves in the line
};

// The daily tasks of the VIP task center, in the order they run. Only the last
// one reports an expired login in its line, and without a line break.
constexpr Task kTasks[] = {
    {"天天热播", "e3a74f947decc675", SummaryLine::iqiyiDailyHot, ""},
    {"美食频道", "foodChannel", SummaryLine::iqiyiFood, ""},
    {"会员福利", "a8b597659f8c6851", SummaryLine::iqiyiVipWelfare, ""},
    {"精选理财", "VipFinancialChannel", SummaryLine::iqiyiFinance,
     "爱奇艺:精选理财签到失败Cookies失效!"},
};

struct TaskOutcome {
  std::string_view marker;
  std::string_view result;  // follows "爱奇艺:" + label
  OutcomeClass cls;
};

// Searched in the reward reply when joining succeeded, else in the join reply.
constexpr TaskOutcome kRewardOutcomes[] = {
    {"成长值", "签到成功,成长值+1!", OutcomeClass::kSignedIn},
    {":[]", "今日已签到!", OutcomeClass::kAlreadySigned},
};
constexpr TaskOutcome kJoinOutcomes[] = {
    {"用户参与过该任务", "今日已签到!", OutcomeClass::kAlreadySigned},
    {"用户登录信息失效", "签到失败Cookies失效!", OutcomeClass::kCookieExpired},
};

constexpr std::string_view kTaskQuery = "&platform=ec954ea2141698e6&lang=zh_CN&app_lm=cn";

void Get(RunContext& run, std::string_view scheme, const std::string& path) {
  // The token in the query authenticates; no cookie text goes along.
  run.Send({.method = http::kGet,
            .url = run.Url(Endpoint::IqiyiTask, scheme, path),
            .body = {},
            .cookies = std::nullopt,
            .headers = kMobileUserAgentLine,
            .decoding = Decoding::kUtf8});
}

void RunTask(RunContext& run, const std::string& token, const Task& task) {
  const std::string query = "?P00001=" + token + "&taskCode=" + std::string(task.code);
  Get(run, "http", "/taskCenter/task/joinTask" + query + std::string(kTaskQuery));
  std::span<const TaskOutcome> outcomes = kJoinOutcomes;
  if (run.ReplyHas("成功")) {
    Get(run, "http",
        "/taskCenter/task/getTaskRewards" + query + std::string(kTaskQuery) +
            "&deviceID=" + run.Value(FixedValue::IqiyiDeviceId) +
            "&dfp=" + run.Value(FixedValue::IqiyiDfp) + "&fv=" + run.Value(FixedValue::IqiyiFv));
    outcomes = kRewardOutcomes;
  }
  for (const TaskOutcome& outcome : outcomes) {
    if (!run.ReplyHas(outcome.marker)) continue;
    const std::string text = "爱奇艺:" + std::string(task.label) + std::string(outcome.result);
    run.Log(text);
    // An expired login keeps its class also where its line shows no text.
    const bool expired = outcome.cls == OutcomeClass::kCookieExpired;
    run.summary.Set(task.line, expired ? std::string(task.expired_line) : text + "\r\n\r\n",
                    outcome.cls);
    return;
  }
}

// Returns whether the tasks may follow.
bool PcSignIn(RunContext& run, const std::string& token) {
  // The platform is the address of the service's common script, sent as it is.
  const std::string platform = "https://" + run.Endpoints().Host(Endpoint::IqiyiStatic) +
                               "/js/qiyiV2/20200212173428/common/common.js";
  Get(run, "https",
      "/taskCenter/task/userSign?P00001=" + token + "&platform=" + platform +
          "&lang=zh_CN&app_lm=cn&deviceID=pcw-pc&version=v2");
  if (run.ReplyHas("acquireGiftList")) {
    const std::string msg = foundation::TextBetween(run.Reply(), "\"msg\":\"", "\",\"");
    const std::string gift = foundation::TextBetween(run.Reply(), "acquireGiftList\":[\"", "\",\"");
    const std::string days = foundation::TextBetween(run.Reply(), "continueSignDaysSum\":", ",\"");
    run.Log("爱奇艺:PC版" + msg + "获得" + gift + "点,积分+20,累计签到:" + days + "天!");
    run.summary.Set(SummaryLine::iqiyiPc,
                    "爱奇艺:PC版" + msg + "获得" + gift + ",累计签到:" + days + "天!\r\n\r\n",
                    OutcomeClass::kSignedIn);
    return true;
  }
  if (run.ReplyHas("NOT_VIP")) {
    run.Log("爱奇艺:您不是会员,无法签到!");
    run.summary.Set(SummaryLine::iqiyiPc, "爱奇艺:用户不是会员,无法签到!\r\n\r\n",
                    OutcomeClass::kFailed);
  } else {
    run.Log("爱奇艺:签到失败Cookies失效!");
    run.summary.Set(SummaryLine::iqiyiPc, "爱奇艺:签到失败Cookies失效!\r\n\r\n",
                    run.ClassFor(OutcomeClass::kCookieExpired));
  }
  return false;
}

}  // namespace

void IqiyiCheckins(RunContext& run) {
  run.Log("爱奇艺签到开始...");
  // Searched as stored: a P00001 pair at the very end gives an empty token.
  const std::string token = foundation::TextBetween(run.accounts[ServiceId::Iqiyi], "P00001=", ";");
  if (PcSignIn(run, token)) {
    run.Wait(100);
    for (const Task& task : kTasks) {
      RunTask(run, token, task);
      // 精选理财 gets one more go straight away when it left no line.
      if (task.line == SummaryLine::iqiyiFinance && run.summary[task.line].empty()) {
        RunTask(run, token, task);
      }
      run.Wait(100);
    }
  }
  run.Log("爱奇艺签到完成!");
}

}  // namespace tavirel::checkin
