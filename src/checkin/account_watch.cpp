/*
 * Re-checks the three login cookies outside a run and reports them. Each account in kWatched is
 * probed in table order with the same checks a run uses. Then its status cell is set and a pause
 * follows. The findings go to the recorder and to the expiry push when those are set, and the log
 * says what happened. A stop at any pause ends the watch early with false.
 */
#include "checkin/account_watch.h"

#include "checkin/checkins.h"
#include "checkin/run_recorder.h"

namespace tavirel::checkin {
namespace {

// One watched account: its probe, the cell texts for each outcome, the expiry message for the push
// and the pause after it in milliseconds.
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
    // Only these three services' cookies are loaded; the watch needs no other.
    LoadAccounts(watch.accounts, environment.cookie_file,
                 {ServiceId::TencentVideo, ServiceId::Iqiyi, ServiceId::Jd});
    std::vector<notify::AccountFinding> findings;
    bool any_expired = false;
    for (const Watched& account : kWatched) {
      // No finding is added here, so such an account is neither recorded nor pushed.
      if (watch.accounts[account.service].empty()) {
        // An account without a cookie is not logged in, but it has not expired either.
        watch.SetCell(account.cell, account.invalid_cell);
      } else if (account.valid(watch)) {
        watch.SetCell(account.cell, account.valid_cell);
        findings.push_back({std::string(Info(account.service).code), false, {}});
      } else {
        watch.SetCell(account.cell, account.invalid_cell);
        findings.push_back(
            {std::string(Info(account.service).code), true, std::string(account.notice)});
        any_expired = true;
      }
      // The pause follows every account, the last one included, and a stop there ends the watch.
      watch.Wait(account.wait_after);
    }
    if (environment.recorder) {
      std::vector<WatchRecord> records;
      for (const notify::AccountFinding& finding : findings) {
        // Only accounts that had a cookie have a finding, so only those are recorded, each stamped
        // with the time the records are built.
        records.push_back({watch.Now(), finding.account, !finding.expired});
      }
      environment.recorder->RecordWatch(records);
    }
    // A missing push function counts as not pushed; the push's own result decides whether anything
    // went out.
    const bool pushed = environment.expiry_push && environment.expiry_push(findings);
    // The "will push" line appears when the push reported success, or when something expired and
    // there is no push function at all. When something expired but the push returned false, the
    // already-pushed line appears instead.
    if (pushed || (any_expired && !environment.expiry_push)) {
      watch.Log("检测到您有账号Cookies失效,即将为您推送通知!");
    } else if (any_expired) {
      watch.Log("检测到您有账号Cookies失效,失效提醒此前已推送过,账号恢复前不再重复推送!");
    } else {
      watch.Wait(200);
    }
  } catch (const RunStopped&) {
    return false;
  }
  return true;
}

}  // namespace tavirel::checkin
