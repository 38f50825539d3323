// What the run history costs: ten years of daily runs of the fifteen services
// (their sub-tasks, about forty log lines each) are written to a temporary
// history, then one more run is recorded and the stats are read, as a run
// and `tavirel-cli history stats` do.
//
//   history_bench [SAMPLES]      (SAMPLES defaults to 20)
//
// Nothing is asserted: the figures are printed against the targets.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "checkin/history.h"
#include "foundation/clock.h"
#include "foundation/run_log.h"

namespace {

namespace fs = std::filesystem;
using namespace tavirel::checkin;
using tavirel::bench::Median;
using tavirel::bench::Ms;
using Clock = std::chrono::steady_clock;

// Days of history written before timing. Day d's run starts d days after `first`, so the last
// filled day is the day before `now`, and every timed sample lands after all of them.
constexpr int kDays = 3653;
// A median record above 5 ms, or a median stats read or open-plus-stats read above 50 ms, prints
// MISSED. The size check below uses strict less-than against 20 MiB.
constexpr double kRecordTargetMs = 5;
constexpr double kStatsTargetMs = 50;
constexpr double kSizeTargetMiB = 20;

// One service's summary line. `service` also prefixes the failure texts and the extra start line
// DayRun logs.
struct LineText {
  SummaryLine line;
  std::string_view service;    // for the log line
  std::string_view signed_in;  // "#" stands for the day's figure
};

// A good day's summary lines; the figures move from day to day.
constexpr LineText kLines[] = {
    {SummaryLine::tencentVideo, "腾讯视频", "腾讯视频:签到成功,获得#点成长值!\r\n\r\n"},
    {SummaryLine::iqiyiPc, "爱奇艺", "爱奇艺:PC版签到成功获得5,累计签到:#天!\r\n\r\n"},
    {SummaryLine::iqiyiDailyHot, "爱奇艺", "爱奇艺:天天热播签到成功,成长值+1!\r\n\r\n"},
    {SummaryLine::iqiyiFood, "爱奇艺", "爱奇艺:美食频道签到成功,成长值+1!\r\n\r\n"},
    {SummaryLine::iqiyiVipWelfare, "爱奇艺", "爱奇艺:会员福利签到成功,成长值+1!\r\n\r\n"},
    {SummaryLine::iqiyiFinance, "爱奇艺", "爱奇艺:精选理财签到成功,成长值+1!\r\n\r\n"},
    {SummaryLine::jdBean, "京东", "京东京豆签到 √\r\n\r\n"},
    {SummaryLine::jdShake, "京东", "京享值抽奖:摇奖成功,获得#个京豆!\r\n\r\n"},
    {SummaryLine::jdCoin, "京东", "京东钢镚签到:签到成功,当前您共拥有0.#个钢镚!\r\n\r\n"},
    {SummaryLine::jdFlipCard, "京东", "京东翻牌签到 √\r\n\r\n"},
    {SummaryLine::jdShaodongjia, "京东", "京东少东家签到 √\r\n\r\n"},
    {SummaryLine::neteaseMusic, "网易云音乐", "网易云音乐:签到成功,获得#点积分\r\n\r\n"},
    {SummaryLine::wuai, "吾爱论坛", "吾爱论坛:签到完成!\r\n\r\n"},
    {SummaryLine::zhidemai, "什么值得买", "什么值得买:签到完成,当前累计签到#天!\r\n\r\n"},
    {SummaryLine::yuanjing, "远景论坛", "远景论坛:签到成功!\r\n\r\n"},
    {SummaryLine::jingyi, "精易论坛", "精易论坛:签到成功!\r\n\r\n"},
    {SummaryLine::houdao, "猴岛论坛", "猴岛论坛:签到成功!\r\n\r\n"},
    {SummaryLine::haozhuan, "好赚网", "好赚网:签到成功!\r\n\r\n"},
    {SummaryLine::enshan, "恩山论坛", "恩山论坛:签到成功!\r\n\r\n"},
    {SummaryLine::piaoyunge, "飘云阁", "飘云阁:签到成功!\r\n\r\n"},
    {SummaryLine::bilibiliLive, "B站直播", "B站直播:签到成功,获得#点用户经验,2根辣条!\r\n\r\n"},
    {SummaryLine::huafen, "花粉俱乐部", "花粉俱乐部:签到成功!\r\n\r\n"},
    {SummaryLine::kafan, "卡饭论坛", "卡饭论坛:签到成功,连续签到#天 !\r\n\r\n"},
};

// Replaces only the first '#' with the decimal figure, and returns text without '#' unchanged. For
// example, "0.#" with 7 gives "0.7".
std::string WithFigure(std::string_view text, int figure) {
  std::string out(text);
  if (const std::size_t at = out.find('#'); at != std::string::npos) {
    out.replace(at, 1, std::to_string(figure));
  }
  return out;
}

// One day's run as DayRun builds it, which Record then turns into the RunRecord the store takes.
struct DayLines {
  HistoryTime started;
  SummaryLines lines;
  std::vector<std::string> log;
};

// What a run's end hands over; the history takes its records from it.
RunRecord Record(const DayLines& day) {
  // The end time is the start plus one second per log line, matching the one-second steps DayRun
  // gives the log prefixes. A 43-line day lasts 43 s.
  return {day.started,           day.started + std::chrono::seconds(day.log.size()),
          RunTrigger::kSchedule, true,
          TasksOf(day.lines),    day.log};
}

// Logs five opening lines, then one outcome line per kLines entry (23), plus a start line on about
// half of them, then four closing lines: about 43 lines a day. All draws come from the shared
// seeded generator, so the history is the same from run to run.
DayLines DayRun(int day, HistoryTime started, std::mt19937& random) {
  SummaryLines lines;
  std::vector<std::string> log;
  // Each line's timestamp is `started` plus the number of lines already logged, in seconds. The
  // first line gets `started` and the tenth gets `started` + 9 s.
  auto say = [&](std::string_view text) {
    log.push_back(tavirel::foundation::FormatLogPrefix(started + std::chrono::seconds(log.size())) +
                  std::string(text));
  };
  say("开始检测账号有效性...");
  say("当前腾讯账号状态正常!");
  say("当前爱奇艺账号状态正常!");
  say("当前京东账号状态正常!");
  say("检测完毕,开始签到!");
  for (const LineText& line : kLines) {
    // A roll of 0–2 (3 %) gives expired cookies, 3–4 (2 %) a network error, 5–14 (10 %) already
    // signed, and 15–99 (85 %) a signed-in line with a figure.
    const auto roll = random() % 100;
    std::string text;
    OutcomeClass cls = OutcomeClass::kSignedIn;
    if (roll < 3) {
      text = std::string(line.service) + ":Cookies已失效!\r\n\r\n";
      cls = OutcomeClass::kCookieExpired;
    } else if (roll < 5) {
      text = std::string(line.service) + ":未成功签到,也许是您的网络环境有问题\r\n\r\n";
      cls = OutcomeClass::kNetworkError;
    } else if (roll < 15) {
      text = std::string(line.service) + ":您今日已经签到,请明天再来!\r\n\r\n";
      cls = OutcomeClass::kAlreadySigned;
    } else {
      // The figure climbs with the day and wraps every 400 days, plus 0–19. Day 805 with a draw of
      // 7 gives 5 + 7 = 12.
      text = WithFigure(line.signed_in, day % 400 + static_cast<int>(random() % 20));
    }
    // The log keeps the text up to the first '\r', so the trailing "\r\n\r\n" stays only in the
    // summary line. This copy is taken before `text` is moved below.
    say(text.substr(0, text.find('\r')));
    if (random() % 2) say(std::string(line.service) + "签到开始...");
    lines.Set(line.line, std::move(text), cls);
  }
  say("今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~");
  say("----------------------------------");
  say("------------签到完成------------");
  say("----------------------------------");
  return {started, std::move(lines), std::move(log)};
}

// Returns 0 when the file cannot be sized, so the size line then reads 0 MiB instead of throwing.
std::uintmax_t SizeOf(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

}  // namespace

int main(int argc, char** argv) {
  int samples = 20;
  // atoi gives 0 for a non-number, which is clamped up to one sample.
  if (argc > 1) samples = std::max(1, std::atoi(argv[1]));
  // Sends the library's log lines to stderr so stdout carries only the figures.
  tavirel::foundation::SetLogSink([](std::string_view line) {
    std::fprintf(stderr, "history_bench: %.*s\n", static_cast<int>(line.size()), line.data());
  });

  // mkdtemp rewrites the trailing XXXXXX in place, so `pattern` becomes the created directory's
  // path.
  std::string pattern = (fs::temp_directory_path() / "tavirel-history-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("history_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path path = HistoryPath(dir);
  // Today's midnight by the system clock, minus kDays, plus 23 hours, so every filled run starts
  // at 23:00 on its day.
  const HistoryTime first =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()) -
      std::chrono::days(kDays) + std::chrono::hours(23);
  // A fixed seed makes the written history and the sample runs repeat exactly between invocations.
  std::mt19937 random(2026);
  bool ok = true;

  const auto fill_start = Clock::now();
  std::size_t tasks = 0;
  {
    // The store is scoped to this block so it is closed before the file is sized below.
    auto store = HistoryStore::Open(path);
    ok = store != nullptr;
    // The first failed open or write stops the fill, and `ok` carries the failure on to the
    // sampling loop.
    for (int day = 0; ok && day < kDays; ++day) {
      const RunRecord run = Record(DayRun(day, first + std::chrono::days(day), random));
      tasks += run.tasks.size();
      // Each day also records two push results against day + 1. The second fails on every ninth
      // day (days 0, 9, 18, …) with a reason, and its reason is empty otherwise.
      ok = store->RecordRun(run) &&
           store->RecordPushes(day + 1, {{"Server酱", true, ""},
                                         {"Telegram(家里)", day % 9 != 0, day % 9 ? "" : "超时"}});
    }
  }
  // Ms gives milliseconds, divided here into seconds for the fill line.
  const double fill_s = Ms(Clock::now() - fill_start) / 1000;
  // Closed: the write-ahead log is back in the file.
  const double size_mib = static_cast<double>(SizeOf(path)) / (1024 * 1024);

  std::vector<double> open_ms, record_ms, kept_open_ms, stats_ms, cli_stats_ms, calendar_ms,
      runs_ms;
  std::size_t stats_rows = 0, calendar_rows = 0, run_rows = 0;
  // The start of the day after the last filled one, at 23:00. Sample runs start `sample` minutes
  // later.
  const HistoryTime now = first + std::chrono::days(kDays);
  // Each sample opens the store, records two runs, times three reads, closes, then times an open
  // plus stats together. Every sample adds two runs, so later samples read a slightly larger
  // history.
  for (int sample = 0; ok && sample < samples; ++sample) {
    auto start = Clock::now();
    auto store = HistoryStore::Open(path);
    open_ms.push_back(Ms(Clock::now() - start));
    if (!(ok = store != nullptr)) break;

    // What the end of a run adds: its records from the summary, one
    // transaction. The first write after opening syncs the log file's start;
    // a store kept open (the desktop program, the daemon) skips that.
    for (std::vector<double>* times : {&record_ms, &kept_open_ms}) {
      // Using kDays + sample as the day index keeps the figures moving past the filled days.
      const DayLines day = DayRun(kDays + sample, now + std::chrono::minutes(sample), random);
      start = Clock::now();
      // After a failure, the `ok &&` skips further writes, but a time is still pushed.
      ok = ok && store->RecordRun(Record(day));
      times->push_back(Ms(Clock::now() - start));
    }

    start = Clock::now();
    stats_rows = store->Stats(now).size();
    stats_ms.push_back(Ms(Clock::now() - start));

    start = Clock::now();
    calendar_rows = store->Calendar(now - std::chrono::days(365), now).size();
    calendar_ms.push_back(Ms(Clock::now() - start));

    start = Clock::now();
    // Only `since` is set, and the query's other fields keep their defaults.
    run_rows = store->Runs({.since = now - std::chrono::days(365)}).size();
    runs_ms.push_back(Ms(Clock::now() - start));
    // Closes the store before the fresh-process style open below.
    store.reset();

    // `history stats` as a fresh process does it: open, then read.
    start = Clock::now();
    stats_rows = HistoryStore::Open(path)->Stats(now).size();
    cli_stats_ms.push_back(Ms(Clock::now() - start));
  }
  // The temporary history is removed before the result is checked, on success and failure alike.
  fs::remove_all(dir);
  if (!ok) {
    std::fprintf(stderr, "history_bench: the history could not be written or read\n");
    return 1;
  }

  // A value equal to its target counts as met.
  const auto verdict = [](double value, double target) {
    return value <= target ? "met" : "MISSED";
  };
  std::printf("history_bench: %d days of daily runs, %zu task records, %d sample(s)\n", kDays,
              tasks, samples);
  std::printf("  written in              %8.2f s\n", fill_s);
  std::printf("  database size           %8.2f MiB (target < %.0f MiB) %s\n", size_mib,
              kSizeTargetMiB, size_mib < kSizeTargetMiB ? "met" : "MISSED");
  const auto print_record = [&](const char* label, const std::vector<double>& times) {
    // When `ok` holds, every sample completed and pushed one entry into each vector, so the median
    // and max have data.
    const double median = *Median(times);
    std::printf("  %-22s  %8.2f ms  (median, max %.2f; target <= %.0f ms) %s\n", label, median,
                *std::max_element(times.begin(), times.end()), kRecordTargetMs,
                verdict(median, kRecordTargetMs));
  };
  print_record("record one run", record_ms);
  print_record("  store kept open", kept_open_ms);
  const double stats = *Median(stats_ms);
  std::printf("  stats (%zu services)     %8.2f ms  (median; target <= %.0f ms) %s\n", stats_rows,
              stats, kStatsTargetMs, verdict(stats, kStatsTargetMs));
  const double cli_stats = *Median(cli_stats_ms);
  std::printf("  open + stats            %8.2f ms  (median; target <= %.0f ms) %s\n", cli_stats,
              kStatsTargetMs, verdict(cli_stats, kStatsTargetMs));
  std::printf("  open                    %8.2f ms  (median)\n", *Median(open_ms));
  std::printf("  calendar, 12 months     %8.2f ms  (median, %zu services)\n", *Median(calendar_ms),
              calendar_rows);
  std::printf("  runs, 12 months         %8.2f ms  (median, %zu runs)\n", *Median(runs_ms),
              run_rows);
  return 0;
}
