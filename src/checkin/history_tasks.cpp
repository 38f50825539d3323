// The history's codes and what it takes from a run's summary lines.

#include <algorithm>
#include <charconv>
#include <ctime>
#include <utility>

#include "checkin/checkin_run.h"
#include "checkin/history.h"
#include "checkin/recipe_catalogue.h"

namespace tavirel::checkin {
namespace {

constexpr std::pair<RunTrigger, std::string_view> kTriggers[] = {
    {RunTrigger::kButton, "button"},       {RunTrigger::kSchedule, "schedule"},
    {RunTrigger::kAutostart, "autostart"}, {RunTrigger::kCli, "cli"},
    {RunTrigger::kDaemon, "daemon"},
};

constexpr std::pair<OutcomeClass, std::string_view> kOutcomes[] = {
    {OutcomeClass::kNone, "none"},
    {OutcomeClass::kSignedIn, "signed_in"},
    {OutcomeClass::kAlreadySigned, "already_signed"},
    {OutcomeClass::kFailed, "failed"},
    {OutcomeClass::kCookieExpired, "cookie_expired"},
    {OutcomeClass::kNotLoggedIn, "not_logged_in"},
    {OutcomeClass::kNetworkError, "network_error"},
};

template <typename Enum, std::size_t N>
std::string_view CodeIn(const std::pair<Enum, std::string_view> (&table)[N], Enum value) {
  for (const auto& [entry, code] : table) {
    if (entry == value) return code;
  }
  return {};
}

template <typename Enum, std::size_t N>
std::optional<Enum> ValueIn(const std::pair<Enum, std::string_view> (&table)[N],
                            std::string_view code) {
  for (const auto& [entry, entry_code] : table) {
    if (entry_code == code) return entry;
  }
  return std::nullopt;
}

struct LineTask {
  SummaryLine line;
  ServiceId service;
  std::string_view task;  // empty: the service's only task, named by its code
};

// Grouped by service; within one, in the order the run writes the lines.
constexpr LineTask kLineTasks[] = {
    {SummaryLine::tencentVideo, ServiceId::TencentVideo, ""},
    {SummaryLine::iqiyiPc, ServiceId::Iqiyi, "iqiyi.pc"},
    {SummaryLine::iqiyiDailyHot, ServiceId::Iqiyi, "iqiyi.daily_hot"},
    {SummaryLine::iqiyiFood, ServiceId::Iqiyi, "iqiyi.food"},
    {SummaryLine::iqiyiVipWelfare, ServiceId::Iqiyi, "iqiyi.vip_welfare"},
    {SummaryLine::iqiyiFinance, ServiceId::Iqiyi, "iqiyi.finance"},
    {SummaryLine::jdBean, ServiceId::Jd, "jd.bean"},
    {SummaryLine::jdShake, ServiceId::Jd, "jd.shake"},
    {SummaryLine::jdCoin, ServiceId::Jd, "jd.coin"},
    {SummaryLine::jdFlipCard, ServiceId::Jd, "jd.flip_card"},
    {SummaryLine::jdShaodongjia, ServiceId::Jd, "jd.shaodongjia"},
    {SummaryLine::neteaseMusic, ServiceId::NeteaseMusic, ""},
    {SummaryLine::wuai, ServiceId::Wuai, ""},
    {SummaryLine::zhidemai, ServiceId::Zhidemai, ""},
    {SummaryLine::yuanjing, ServiceId::Yuanjing, ""},
    {SummaryLine::jingyi, ServiceId::Jingyi, ""},
    {SummaryLine::houdao, ServiceId::Houdao, ""},
    {SummaryLine::haozhuan, ServiceId::Haozhuan, ""},
    {SummaryLine::enshan, ServiceId::Enshan, ""},
    {SummaryLine::piaoyunge, ServiceId::Piaoyunge, ""},
    {SummaryLine::bilibiliLive, ServiceId::BilibiliLive, ""},
    {SummaryLine::huafen, ServiceId::Huafen, ""},
    {SummaryLine::kafan, ServiceId::Kafan, ""},
};

// A summary line ends in the line breaks the push joins the lines with.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  return std::string(text);
}

bool Counts(OutcomeClass cls) {
  return cls == OutcomeClass::kSignedIn || cls == OutcomeClass::kAlreadySigned;
}

TaskRecord Record(std::string service, std::string name, std::string task, OutcomeClass cls,
                  std::string_view text) {
  TaskRecord record{std::move(service), std::move(name), std::move(task), cls, Trimmed(text), {}};
  // A failed step's text may quote numbers that are no reward.
  if (Counts(cls)) record.reward = RewardOf(record.text);
  return record;
}

// The whole ASCII number at the start of `text`, after any spaces; a decimal
// fraction (a coin balance) is no figure.
std::optional<int64_t> NumberAt(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || value < 0) return std::nullopt;
  if (end != text.data() + text.size() && *end == '.') return std::nullopt;
  return value;
}

std::optional<int64_t> NumberAfter(std::string_view text, std::string_view marker,
                                   std::string_view skip = {}) {
  for (std::size_t at = text.find(marker); at != std::string_view::npos;
       at = text.find(marker, at + marker.size())) {
    std::string_view rest = text.substr(at + marker.size());
    for (bool skipped = true; skipped;) {
      skipped = false;
      for (std::string_view prefix : {skip, std::string_view(" ")}) {
        if (!prefix.empty() && rest.starts_with(prefix)) {
          rest.remove_prefix(prefix.size());
          skipped = true;
        }
      }
    }
    if (auto value = NumberAt(rest)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string_view TriggerCode(RunTrigger trigger) {
  return CodeIn(kTriggers, trigger);
}
std::optional<RunTrigger> TriggerFromCode(std::string_view code) {
  return ValueIn(kTriggers, code);
}
std::string_view OutcomeCode(OutcomeClass cls) {
  return CodeIn(kOutcomes, cls);
}
std::optional<OutcomeClass> OutcomeFromCode(std::string_view code) {
  return ValueIn(kOutcomes, code);
}

std::filesystem::path HistoryPath(const std::filesystem::path& data_dir) {
  return data_dir / "history.db";
}

int LocalDay(HistoryTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  const std::chrono::year_month_day date{
      std::chrono::year(local.tm_year + 1900),
      std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
      std::chrono::day(static_cast<unsigned>(local.tm_mday))};
  return static_cast<int>(std::chrono::sys_days(date).time_since_epoch().count());
}

std::optional<int64_t> RewardOf(std::string_view summary_text) {
  // A streak is the figure a user follows; it wins over a prize in the same text.
  for (std::string_view marker : {"连续签到", "累计签到"}) {
    for (std::string_view colon : {":", "："}) {
      if (auto days = NumberAfter(summary_text, marker, colon)) return days;
    }
  }
  return NumberAfter(summary_text, "获得");
}

std::vector<TaskRecord> TasksOf(const SummaryLines& lines, const RecipeCatalogue* recipes) {
  std::vector<TaskRecord> tasks;
  for (const ServiceInfo& service : Services()) {
    const std::size_t before = tasks.size();
    for (const LineTask& line : kLineTasks) {
      if (line.service != service.id || lines.ClassOf(line.line) == OutcomeClass::kNone) continue;
      tasks.push_back(Record(std::string(service.code), std::string(service.name),
                             std::string(line.task.empty() ? service.code : line.task),
                             lines.ClassOf(line.line), lines[line.line]));
    }
    // A failed login check writes no line: its service did not run at all.
    const OutcomeClass check = lines.AccountCheckOf(service.id);
    if (tasks.size() == before && check != OutcomeClass::kNone) {
      tasks.push_back(Record(std::string(service.code), std::string(service.name),
                             std::string(service.code), check,
                             AccountCheckLine(service.id, check)));
    }
  }
  for (const SummaryLines::ExtraLine& extra : lines.Extras()) {
    if (extra.cls == OutcomeClass::kNone) continue;
    const CatalogueEntry* entry = recipes ? recipes->Find(extra.id) : nullptr;
    // Not logged in leaves the pushed summary empty; the record keeps the logged line.
    std::string text = extra.text;
    if (text.empty() && extra.cls == OutcomeClass::kNotLoggedIn && entry) {
      text = RecipeNoCookieLine(entry->recipe);
    }
    tasks.push_back(
        Record(extra.id, entry ? entry->recipe.name : extra.id, extra.id, extra.cls, text));
  }
  return tasks;
}

}  // namespace tavirel::checkin
