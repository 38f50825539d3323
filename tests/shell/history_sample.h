#pragma once

// A run history as a year (or ten) of daily runs would leave it: every
// service, JD's and iQiyi's sub-tasks, rewards, pushes and log lines, with a
// few days whose outcome the tests know:
//   吾爱论坛 failed 10 days ago and had a network error 100 days ago;
//   腾讯视频's cookie expired 3 days ago (and stays expired);
//   200 days ago the machine was off (no run);
//   京东's 京豆签到 names beans every day; 10 days ago a push failed.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "checkin/history.h"
#include "foundation/clock.h"

namespace tavirel::testing {

inline constexpr int kSampleFailedDay = 10;
inline constexpr int kSampleNetworkDay = 100;
inline constexpr int kSampleOffDay = 200;
inline constexpr int kSampleExpiredDays = 3;
inline constexpr char kSampleFailure[] = "吾爱论坛:签到失败,请稍后重试!";

// 07:00 (plus a few seconds) of the local day `days_ago` days before `now`.
inline checkin::HistoryTime SampleStart(checkin::HistoryTime now, int days_ago) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  local.tm_mday -= days_ago;
  local.tm_hour = 7;
  local.tm_min = 0;
  local.tm_sec = days_ago % 50;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

inline int64_t SampleBeans(int days_ago) {
  return 3 + (days_ago * 7) % 5;
}

inline std::vector<checkin::TaskRecord> SampleTasks(int k) {
  using checkin::OutcomeClass;
  std::vector<checkin::TaskRecord> tasks;
  const auto add = [&tasks](const checkin::ServiceInfo& info, std::string task,
                            OutcomeClass outcome, std::string text,
                            std::optional<int64_t> reward = std::nullopt) {
    tasks.push_back({std::string(info.code), std::string(info.name),
                     task.empty() ? std::string(info.code) : std::move(task), outcome,
                     std::move(text), reward});
  };
  int index = 0;
  for (const checkin::ServiceInfo& info : checkin::Services()) {
    ++index;
    const std::string name(info.name);
    switch (info.id) {
      case checkin::ServiceId::Wuai:
        if (k == kSampleFailedDay) {
          add(info, "", OutcomeClass::kFailed, kSampleFailure);
        } else if (k == kSampleNetworkDay) {
          add(info, "", OutcomeClass::kNetworkError, "吾爱论坛:网络错误,请检查网络!");
        } else {
          add(info, "", OutcomeClass::kSignedIn, "吾爱论坛:签到成功!");
        }
        break;
      case checkin::ServiceId::TencentVideo:
        if (k < kSampleExpiredDays) {
          add(info, "", OutcomeClass::kCookieExpired, "腾讯视频:签到失败Cookies失效!");
        } else {
          add(info, "", OutcomeClass::kSignedIn, "腾讯视频:签到成功!");
        }
        break;
      case checkin::ServiceId::Jd: {
        const int64_t beans = SampleBeans(k);
        add(info, "jd.bean", OutcomeClass::kSignedIn,
            "京豆签到:签到成功,获得" + std::to_string(beans) + "京豆!", beans);
        add(info, "jd.shake", k % 3 == 0 ? OutcomeClass::kSignedIn : OutcomeClass::kAlreadySigned,
            k % 3 == 0 ? "京享值抽奖:摇奖成功,获得2个京豆!"
                       : "京享值抽奖:您今日已经抽取,请明天再来!",
            k % 3 == 0 ? std::optional<int64_t>(2) : std::nullopt);
        add(info, "jd.coin", OutcomeClass::kSignedIn, "京东钢镚签到:签到成功!");
        add(info, "jd.flip_card", OutcomeClass::kAlreadySigned,
            "翻牌签到:您今日已经签到,请明天再来!");
        add(info, "jd.shaodongjia", OutcomeClass::kSignedIn, "少东家签到:签到成功!");
        break;
      }
      case checkin::ServiceId::Iqiyi: {
        const int64_t streak = 400 - k % 400;
        add(info, "iqiyi.pc", OutcomeClass::kSignedIn,
            "爱奇艺:PC版签到成功获得成长值,累计签到:" + std::to_string(streak) + "天!", streak);
        for (const char* task :
             {"iqiyi.daily_hot", "iqiyi.food", "iqiyi.vip_welfare", "iqiyi.finance"}) {
          add(info, task, OutcomeClass::kAlreadySigned, "爱奇艺:今日已签到!");
        }
        break;
      }
      case checkin::ServiceId::Haozhuan:
        add(info, "", OutcomeClass::kNotLoggedIn, name + ":未登录,请先保存Cookies!");
        break;
      case checkin::ServiceId::Zhidemai:
        // A cookie that lapsed for three weeks before it was renewed.
        if (k >= 40 && k < 61) {
          add(info, "", OutcomeClass::kCookieExpired, name + ":签到失败Cookies失效!");
        } else {
          add(info, "", OutcomeClass::kSignedIn, name + ":签到成功!");
        }
        break;
      default: {
        const int mix = (k * 31 + index * 17) % 113;
        if (mix == 0) {
          add(info, "", OutcomeClass::kFailed, name + ":签到失败!");
        } else if (mix == 1) {
          add(info, "", OutcomeClass::kNetworkError, name + ":网络错误,请检查网络!");
        } else if (mix < 12) {
          add(info, "", OutcomeClass::kAlreadySigned, name + ":今日已签到!");
        } else {
          add(info, "", OutcomeClass::kSignedIn, name + ":签到成功!");
        }
      }
    }
  }
  return tasks;
}

// Writes `days` days of daily runs ending today into `path`; false when a
// write failed.
inline bool WriteSampleHistory(const std::filesystem::path& path, checkin::HistoryTime now,
                               int days) {
  const std::unique_ptr<checkin::HistoryStore> store = checkin::HistoryStore::Open(path);
  if (!store) return false;
  for (int k = days - 1; k >= 0; --k) {
    if (k == kSampleOffDay) continue;
    checkin::RunRecord run;
    run.started = SampleStart(now, k);
    run.ended = run.started + std::chrono::seconds(25 + k % 20);
    run.trigger = k % 30 == 0 ? checkin::RunTrigger::kButton : checkin::RunTrigger::kSchedule;
    run.tasks = SampleTasks(k);
    const std::string prefix = foundation::FormatLogPrefix(run.started);
    run.log_lines.push_back(prefix + "------------开始签到------------");
    for (const checkin::TaskRecord& task : run.tasks) run.log_lines.push_back(prefix + task.text);
    run.log_lines.push_back(prefix + "签到完成!");
    int64_t id = 0;
    if (!store->RecordRun(run, &id)) return false;
    std::vector<checkin::PushRecord> pushes = {{"Server酱", true, ""}};
    if (k == kSampleFailedDay) pushes.push_back({"Telegram(家里)", false, "连接超时"});
    if (!store->RecordPushes(id, pushes)) return false;
  }
  return true;
}

}  // namespace tavirel::testing
