#include "checkin/account_watch.h"

#include "checkin/checkins.h"

namespace tavirel::checkin {
namespace {

struct Watched {
  ServiceId service;
  Account cell;
  bool (*valid)(RunContext&);
  std::string_view valid_cell;
  std::string_view invalid_cell;
  std::string_view notice;
  int wait_after;
};

constexpr Watched kWatched[] = {
    {ServiceId::TencentVideo, Account::kTencentVideo, TencentAccountValid, "腾讯有效", "腾讯无效",
     "您登录的'腾讯账号'Cookies已经失效!为防止您漏签,请您及时更新新的Cookies!\r\n\r\n", 300},
    {ServiceId::Iqiyi, Account::kIqiyi, IqiyiAccountValid, "爱奇艺有效", "爱奇艺无效",
     "您登录的'爱奇艺账号'的Cookies已经失效!为防止您漏签,请您及时更新新的Cookies!\r\n\r\n", 300},
    {ServiceId::Jd, Account::kJd, JdAccountValid, "京东有效", "京东无效",
     "您登录的'京东账号'的Cookies已经失效!为防止您漏签,请您及时更新新的Cookies!\r\n\r\n", 200},
};

}  // namespace

bool AccountWatch(const RunEnvironment& environment, std::stop_token stop) {
  RunContext watch(environment, std::move(stop));
  try {
    LoadAccounts(watch.accounts, environment.cookie_file,
                 {ServiceId::TencentVideo, ServiceId::Iqiyi, ServiceId::Jd});
    std::string notices;
    for (const Watched& account : kWatched) {
      if (watch.accounts[account.service].empty()) {
        // An account without a cookie is not logged in, but it has not expired either.
        watch.SetCell(account.cell, account.invalid_cell);
      } else if (account.valid(watch)) {
        watch.SetCell(account.cell, account.valid_cell);
      } else {
        watch.SetCell(account.cell, account.invalid_cell);
        notices.append(account.notice);
      }
      watch.Wait(account.wait_after);
    }
    if (!notices.empty()) {
      if (environment.expiry_push) environment.expiry_push(std::move(notices));
      watch.Log("检测到您有账号Cookies失效,即将为您推送通知!");
    } else {
      watch.Wait(200);
    }
  } catch (const RunStopped&) {
    return false;
  }
  return true;
}

}  // namespace tavirel::checkin
