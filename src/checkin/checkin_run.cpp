#include "checkin/checkin_run.h"

#include "checkin/checkins.h"

namespace tavirel::checkin {

bool TencentAccountValid(RunContext& run) {
  run.Send({.url = run.Url(Endpoint::TencentGrade, "https",
                           "/x/autovue/grade/?ptag=Vgrade.share&url_from=share&second_share=0"
                           "&share_from=copy"),
            .cookies = ServiceId::TencentVideo,
            .headers = kMobileUserAgentLine});
  return run.ReplyHas("我的积分");
}

bool IqiyiAccountValid(RunContext& run) {
  run.Send({.url = run.Url(Endpoint::IqiyiRecord, "https",
                           "/apis/qiyirc/getallrc?agentType=1&pageNum=1&pageSize=20&only_long=0"
                           "&dp=3&callback=__jp" +
                               run.Timestamp()),
            .cookies = ServiceId::Iqiyi,
            .headers = kMobileUserAgentLine});
  return !run.ReplyHas("P00416");
}

bool JdAccountValid(RunContext& run) {
  run.Send(
      {.url = run.Url(Endpoint::JdFinance, "https", "/gw/generic/bt/h5/m/doSign?reqData=%7B%7D"),
       .cookies = ServiceId::Jd,
       .headers = kMobileUserAgentLine});
  return !run.ReplyHas("请先登录您的京东账号");
}

namespace {

struct AccountCheck {
  ServiceId service;
  Account cell;
  bool (*valid)(RunContext&);
  std::string_view no_cookie;
  std::string_view ok;
  std::string_view expired;
  std::string_view valid_cell;
  std::string_view invalid_cell;
};

constexpr AccountCheck kAccountChecks[] = {
    {ServiceId::TencentVideo, Account::kTencentVideo, TencentAccountValid,
     "您未登录腾讯视频账号将不会进行签到!", "当前腾讯账号状态正常!",
     "当前腾讯账号Cookies失效,请重新登录!", "腾讯有效", "腾讯无效"},
    {ServiceId::Iqiyi, Account::kIqiyi, IqiyiAccountValid, "您未登录爱奇艺账号将不会进行签到!",
     "当前爱奇艺账号状态正常!", "当前爱奇艺账号Cookies失效,请重新登录!", "爱奇艺有效",
     "爱奇艺无效"},
    {ServiceId::Jd, Account::kJd, JdAccountValid, "您未登京东艺账号将不会进行签到!",
     "当前京东账号状态正常!", "当前京东账号Cookies失效,请重新登录!", "京东有效", "京东无效"},
};

struct NoCookieLine {
  ServiceId service;
  std::string_view line;
};

constexpr NoCookieLine kNoCookieLines[] = {
    {ServiceId::NeteaseMusic, "您未登网易云音乐账号将不会进行签到!"},
    {ServiceId::Wuai, "您未登吾爱论坛账号将不会进行签到!"},
    {ServiceId::Zhidemai, "您未登什么值得买账号将不会进行签到!"},
    {ServiceId::Yuanjing, "您未登远景论坛账号将不会进行签到!"},
    {ServiceId::Jingyi, "您未登精易论坛账号将不会进行签到!"},
    {ServiceId::Houdao, "您未登猴岛论坛账号将不会进行签到!"},
    {ServiceId::Haozhuan, "您未登好赚网账号将不会进行签到!"},
    {ServiceId::Enshan, "您未登恩山论坛账号将不会进行签到!"},
    {ServiceId::Piaoyunge, "您未登飘云阁账号将不会进行签到!"},
    {ServiceId::BilibiliLive, "您未登B站直播账号将不会进行签到!"},
    {ServiceId::Huafen, "您未登花粉俱乐部账号将不会进行签到!"},
    {ServiceId::Kafan, "您未登卡饭论坛账号将不会进行签到!"},
};

template <ServiceId kForum>
void Forum(RunContext& run) {
  ForumCheckin(run, kForum);
}

struct Step {
  ServiceId service;
  void (*checkin)(RunContext&);
  int wait_after;  // milliseconds
};

// The fixed order of the check-ins and the pause after each.
constexpr Step kSteps[] = {
    {ServiceId::TencentVideo, TencentVideoCheckin, 300},
    {ServiceId::Iqiyi, IqiyiCheckins, 300},
    {ServiceId::Jd, JdCheckins, 200},
    {ServiceId::NeteaseMusic, NeteaseMusicCheckin, 200},
    {ServiceId::Wuai, Forum<ServiceId::Wuai>, 200},
    {ServiceId::Zhidemai, ZhidemaiCheckin, 200},
    {ServiceId::Yuanjing, Forum<ServiceId::Yuanjing>, 200},
    {ServiceId::Jingyi, Forum<ServiceId::Jingyi>, 200},
    {ServiceId::Piaoyunge, Forum<ServiceId::Piaoyunge>, 200},
    {ServiceId::Houdao, Forum<ServiceId::Houdao>, 200},
    {ServiceId::Haozhuan, Forum<ServiceId::Haozhuan>, 200},
    {ServiceId::Enshan, Forum<ServiceId::Enshan>, 200},
    {ServiceId::BilibiliLive, BilibiliLiveCheckin, 200},
    {ServiceId::Huafen, Forum<ServiceId::Huafen>, 200},
    {ServiceId::Kafan, Forum<ServiceId::Kafan>, 0},
};

bool IsCheckedAccount(ServiceId service) {
  return service == ServiceId::TencentVideo || service == ServiceId::Iqiyi ||
         service == ServiceId::Jd;
}

}  // namespace

bool CheckinRun(const RunEnvironment& environment, std::stop_token stop) {
  RunContext run(environment, std::move(stop));
  try {
    LoadAccounts(run.accounts, environment.cookie_file);
    run.Wait(300);
    run.summary = SummaryLines();
    run.Log("开始检测账号有效性...");

    bool logged_in[kServiceCount] = {};
    constexpr int kWaitAfterCheck[] = {300, 300, 0};
    for (std::size_t i = 0; i < std::size(kAccountChecks); ++i) {
      const AccountCheck& check = kAccountChecks[i];
      const std::size_t slot = static_cast<std::size_t>(check.service);
      if (run.accounts[check.service].empty()) {
        run.Log(check.no_cookie);
        run.SetCell(check.cell, check.invalid_cell);
        run.summary.SetAccountCheck(check.service, OutcomeClass::kNotLoggedIn);
      } else if (check.valid(run)) {
        run.Log(check.ok);
        run.SetCell(check.cell, check.valid_cell);
        logged_in[slot] = true;
      } else {
        run.Log(check.expired);
        run.SetCell(check.cell, check.invalid_cell);
        run.summary.SetAccountCheck(check.service, run.ClassFor(OutcomeClass::kCookieExpired));
      }
      if (kWaitAfterCheck[i] > 0) run.Wait(kWaitAfterCheck[i]);
    }

    for (const auto& line : kNoCookieLines) {
      if (run.accounts[line.service].empty()) run.Log(line.line);
    }
    run.Wait(300);
    run.Log("检测完毕,开始签到!");

    for (const Step& step : kSteps) {
      const bool runs = IsCheckedAccount(step.service)
                            ? logged_in[static_cast<std::size_t>(step.service)]
                            : !run.accounts[step.service].empty();
      if (runs) step.checkin(run);
      if (step.wait_after > 0) run.Wait(step.wait_after);
    }

    run.Log("今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~");
    run.Wait(200);
    run.Log("----------------------------------");
    run.Log("------------签到完成------------");
    run.Log("----------------------------------");
  } catch (const RunStopped&) {
    return false;
  }
  if (environment.run_end) environment.run_end(run.summary, run.StopToken());
  return true;
}

}  // namespace tavirel::checkin
