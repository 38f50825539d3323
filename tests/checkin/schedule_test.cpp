#include "checkin/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tavirel::checkin {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = foundation::Clock::TimePoint;

// Runs each test in a zone with DST, so the DST rows mean something.
class ScheduleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_tz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_tz_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", saved_tz_.c_str(), 1);
    }
    tzset();
  }

  static TimePoint Utc(int year, int month, int day, int hour, int minute, int second = 0) {
    const std::chrono::sys_days date{std::chrono::year(year) / month / day};
    return TimePoint(date) + hours(hour) + std::chrono::minutes(minute) + seconds(second);
  }

 private:
  std::string saved_tz_;
};

TEST(DailyTimeTest, ParsesOnlyTimesInRange) {
  struct Row {
    std::string_view text;
    std::optional<DailyTime> expected;
  };
  const Row rows[] = {
      {"00:05:20", DailyTime{0, 5, 20}},
      {"8:3:9", DailyTime{8, 3, 9}},
      {"23:59:59", DailyTime{23, 59, 59}},
      {"24:00:00", std::nullopt},
      {"12:60:00", std::nullopt},
      {"12:00", std::nullopt},
      {"a:b:c", std::nullopt},
      {"-1:00:00", std::nullopt},
      {"", std::nullopt},
      {"001:00:00", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto parsed = ParseDailyTime(row.text);
    ASSERT_EQ(parsed.has_value(), row.expected.has_value()) << row.text;
    if (parsed) {
      EXPECT_EQ(parsed->hour, row.expected->hour);
      EXPECT_EQ(parsed->minute, row.expected->minute);
      EXPECT_EQ(parsed->second, row.expected->second);
    }
  }
}

// The reading every program applies to the time stored in config.ini.
TEST(DailyTimeTest, StoredTimeReadsEachPartsLeadingWholeNumber) {
  struct Row {
    std::string_view hour, minute, second;
    std::optional<DailyTime> expected;
  };
  const Row rows[] = {
      {"07", "30", "00", DailyTime{7, 30, 0}},
      {"23", "59", "59", DailyTime{23, 59, 59}},
      // Empty and wordy parts are 0: nothing stored at all is midnight.
      {"", "", "", DailyTime{0, 0, 0}},
      {"abc", "", "20", DailyTime{0, 0, 20}},
      // Partial numbers: the leading number, truncated; blanks before it and a sign are fine.
      {"7.5", "", "30", DailyTime{7, 0, 30}},
      {"7点", "5", "0.9", DailyTime{7, 5, 0}},
      {" 07", "+5 ", "1e3", DailyTime{7, 5, 1}},
      {"-0.5", "0", "0", DailyTime{0, 0, 0}},
      // Out of range: no time at all, not a clamped one.
      {"24", "00", "00", std::nullopt},
      {"12", "60", "00", std::nullopt},
      {"12", "00", "60", std::nullopt},
      {"-1", "00", "00", std::nullopt},
      {"99999999999999999999", "0", "0", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto read = ScheduledTimeFromTexts(row.hour, row.minute, row.second);
    const std::string shown =
        std::string(row.hour) + "|" + std::string(row.minute) + "|" + std::string(row.second);
    ASSERT_EQ(read.has_value(), row.expected.has_value()) << shown;
    if (read) {
      EXPECT_EQ(FormatDailyTime(*read), FormatDailyTime(*row.expected)) << shown;
    }
  }
}

TEST_F(ScheduleTest, NextDueIsTodayOrTomorrow) {
  DailySchedule schedule(DailyTime{8, 0, 0});  // 08:00 CET is 07:00 UTC in winter
  EXPECT_EQ(schedule.NextDue(Utc(2026, 12, 13, 6, 0)), Utc(2026, 12, 13, 7, 0));
  EXPECT_EQ(schedule.NextDue(Utc(2026, 12, 13, 7, 0)), Utc(2026, 12, 14, 7, 0));
  EXPECT_EQ(schedule.NextDue(Utc(2026, 12, 13, 9, 0)), Utc(2026, 12, 14, 7, 0));
  // Once run today, a later question the same day still points to tomorrow.
  schedule.MarkRun(Utc(2026, 12, 13, 7, 0, 1));
  EXPECT_EQ(schedule.NextDue(Utc(2026, 12, 13, 6, 30)), Utc(2026, 12, 14, 7, 0));
}

TEST_F(ScheduleTest, DaylightSavingDaysRunExactlyOnce) {
  DailySchedule schedule(DailyTime{2, 30, 0});
  // 2026-03-29: 02:00 CET jumps to 03:00 CEST; 02:30 does not exist and moves to 03:30 CEST.
  const TimePoint spring = schedule.NextDue(Utc(2026, 3, 28, 23, 0));
  EXPECT_EQ(spring, Utc(2026, 3, 29, 1, 30));
  schedule.MarkRun(spring);
  EXPECT_EQ(schedule.NextDue(spring), Utc(2026, 3, 30, 0, 30));  // 02:30 CEST

  // 2026-10-25: 03:00 CEST falls back to 02:00 CET; 02:30 happens twice, the run once.
  DailySchedule autumn(DailyTime{2, 30, 0});
  const TimePoint first = autumn.NextDue(Utc(2026, 10, 24, 22, 0));
  EXPECT_TRUE(first == Utc(2026, 10, 25, 0, 30) || first == Utc(2026, 10, 25, 1, 30));
  autumn.MarkRun(first);
  EXPECT_EQ(autumn.NextDue(first), Utc(2026, 10, 26, 1, 30));
}

// A clock whose pauses pass instantly; one pause can be made to jump, like a
// machine that was suspended.
class JumpingClock final : public foundation::Clock {
 public:
  explicit JumpingClock(TimePoint start) : now_(start) {}
  TimePoint Now() const override { return now_; }
  bool SleepFor(milliseconds duration, std::stop_token stop) override {
    ++sleeps;
    now_ += duration;
    if (sleeps == jump_at) now_ += jump;
    if (now_ >= end) stop_source.request_stop();
    return !stop.stop_requested();
  }
  TimePoint now_;
  int sleeps = 0;
  int jump_at = -1;
  std::chrono::system_clock::duration jump{};
  TimePoint end;
  std::stop_source stop_source;
};

TEST_F(ScheduleTest, RunsDailyAndWatchesEverySixtyHours) {
  JumpingClock clock(Utc(2026, 12, 13, 12, 0));  // 13:00 local
  clock.end = Utc(2026, 12, 18, 13, 0);          // five days later
  std::vector<TimePoint> runs, watches;
  RunSchedule(clock, DailySchedule(DailyTime{8, 0, 0}),
              {.start_run = [&] { runs.push_back(clock.Now()); },
               .start_watch = [&] { watches.push_back(clock.Now()); }},
              clock.stop_source.get_token());
  ASSERT_EQ(runs.size(), 5u);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TimePoint due = Utc(2026, 12, 14 + static_cast<int>(i), 7, 0);
    EXPECT_GE(runs[i], due);
    EXPECT_LT(runs[i], due + seconds(1));  // computed, not probed: on time to the second
  }
  ASSERT_EQ(watches.size(), 3u);  // at start, +60 h, +120 h
  EXPECT_EQ(watches[1] - watches[0], hours(60));
  EXPECT_EQ(watches[2] - watches[1], hours(60));
}

// Asleep through three due times, with and without a delay: one make-up run on waking.
TEST_F(ScheduleTest, WakingAfterMissedDaysRunsOnceThenKeepsTheTime) {
  for (const int delay : {0, 30}) {
    JumpingClock clock(Utc(2026, 12, 13, 6, 0));  // 07:00 local, due at 08:00
    clock.jump_at = 1;
    clock.jump = hours(24 * 3);  // asleep through three due times
    clock.end = Utc(2026, 12, 17, 12, 0);
    std::vector<TimePoint> runs;
    RunSchedule(clock,
                DailySchedule(DailyTime{8, 0, 0}, std::chrono::minutes(delay),
                              [](std::int64_t bound) { return bound; }),
                {.start_run = [&] { runs.push_back(clock.Now()); }, .start_watch = [] {}},
                clock.stop_source.get_token());
    ASSERT_EQ(runs.size(), 2u) << delay;
    EXPECT_GT(runs[0], Utc(2026, 12, 16, 6, 0));  // the one make-up run on waking
    EXPECT_LT(runs[0], Utc(2026, 12, 16, 6, 1));
    // then the daily time again, with that day's delay
    EXPECT_GE(runs[1], Utc(2026, 12, 17, 7, 0) + std::chrono::minutes(delay)) << delay;
  }
}

// The reading every program applies to the stored delay.
TEST(DelayTest, StoredDelayReadsLikeATimePartWithinZeroToTwoHours) {
  struct Row {
    std::string_view text;
    std::optional<int> minutes;
  };
  const Row rows[] = {
      {"", 0},
      {"0", 0},
      {"30", 30},
      {"120", 120},
      {" 45分钟", 45},
      {"7.9", 7},
      {"abc", 0},
      {"121", std::nullopt},
      {"-1", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto read = DelayFromText(row.text);
    ASSERT_EQ(read.has_value(), row.minutes.has_value()) << row.text;
    if (read) {
      EXPECT_EQ(read->count(), *row.minutes) << row.text;
    }
  }
}

TEST(DelayTest, ArmedLinesNameTheDelayAndStayAsTheyWereWithout) {
  struct Row {
    std::string delay;
    std::string armed;
    std::string daily;
  };
  const Row rows[] = {
      {"30", "已开启定时签到,将在7时0分0秒之后的0-30分钟内随机开始签到!",
       "已开启定时签到,将在每天的7时0分0秒之后的0-30分钟内随机开始签到!"},
      {"120", "已开启定时签到,将在7时0分0秒之后的0-120分钟内随机开始签到!",
       "已开启定时签到,将在每天的7时0分0秒之后的0-120分钟内随机开始签到!"},
      {"", "已开启定时签到,将在7时0分0秒签到!", "已开启定时签到,将在每天的7时0分0秒签到!"},
      {"0", "已开启定时签到,将在7时0分0秒签到!", "已开启定时签到,将在每天的7时0分0秒签到!"},
      // Out of range is ignored (and said so by its own line): the time as it is.
      {"500", "已开启定时签到,将在7时0分0秒签到!", "已开启定时签到,将在每天的7时0分0秒签到!"},
  };
  for (const auto& row : rows) {
    const ScheduleTexts texts{"7", "0", "0", row.delay};
    EXPECT_EQ(ArmedLine(texts), row.armed) << row.delay;
    EXPECT_EQ(ArmedDailyLine(texts), row.daily) << row.delay;
  }
}

// Draws handed out in turn, with the bound of each request recorded.
struct ScriptedRandom {
  std::vector<std::int64_t> draws;
  std::vector<std::int64_t> bounds;
  RandomSource Source() {
    return [this](std::int64_t bound) {
      bounds.push_back(bound);
      return draws.at(bounds.size() - 1);
    };
  }
};

TEST_F(ScheduleTest, EachDayDrawsItsOwnDelayWithinTheSetting) {
  ScriptedRandom random{.draws = {0, 1800, 61, 1799, 5000, 0}};
  JumpingClock clock(Utc(2026, 12, 13, 12, 0));  // 13:00 local
  clock.end = Utc(2026, 12, 18, 13, 0);
  std::vector<TimePoint> runs;
  RunSchedule(clock, DailySchedule(DailyTime{8, 0, 0}, std::chrono::minutes(30), random.Source()),
              {.start_run = [&] { runs.push_back(clock.Now()); }, .start_watch = [] {}},
              clock.stop_source.get_token());
  ASSERT_EQ(runs.size(), 5u);
  // A draw past the bound (a faulty source) is held to it.
  const int delays[] = {0, 1800, 61, 1799, 1800};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const TimePoint due = Utc(2026, 12, 14 + static_cast<int>(i), 7, 0) + seconds(delays[i]);
    EXPECT_GE(runs[i], due) << i;
    EXPECT_LT(runs[i], due + seconds(1)) << i;
  }
  // One draw a day (the sixth for the day after), over 0-30 minutes in
  // seconds; none for the day already gone by at the start.
  EXPECT_EQ(random.bounds, std::vector<std::int64_t>(6, 1800));
}

TEST_F(ScheduleTest, DelayNeverCarriesTheRunPastMidnight) {
  ScriptedRandom random{.draws = {7200}};
  DailySchedule schedule(DailyTime{23, 50, 0}, std::chrono::minutes(120), random.Source());
  const TimePoint due = schedule.NextDue(Utc(2026, 12, 13, 12, 0));
  EXPECT_EQ(random.bounds, std::vector<std::int64_t>{599});
  EXPECT_EQ(due, Utc(2026, 12, 13, 22, 59, 59));               // 23:59:59 local
  EXPECT_EQ(schedule.NextDue(Utc(2026, 12, 13, 12, 5)), due);  // the same day: the same draw
}

// A process starting after the day's time knows from the date kept by the
// last one whether that day still owes its run.
TEST_F(ScheduleTest, StartingAfterAMissedTimeRunsOnceOnlyWhenTheDayOwesIt) {
  struct Row {
    const char* name;
    std::string_view last_run;  // as kept in config.ini
    TimePoint start;
    TimePoint first_run;
  };
  const TimePoint today_due = Utc(2026, 12, 14, 7, 0) + std::chrono::minutes(20);
  const TimePoint tomorrow_due = Utc(2026, 12, 15, 7, 0) + std::chrono::minutes(20);
  const TimePoint at_noon = Utc(2026, 12, 14, 11, 0);
  const Row rows[] = {
      {"off through the time, ran yesterday", "2026-12-13", at_noon, at_noon},
      {"off for a week", "2026-12-07", at_noon, at_noon},
      {"already ran today", "2026-12-14", at_noon, tomorrow_due},
      {"never ran: from tomorrow", "", at_noon, tomorrow_due},
      {"unreadable date", "14.12.2026", at_noon, tomorrow_due},
      {"no such date", "2026-02-30", at_noon, tomorrow_due},
      {"a date to come (clock set back)", "2026-12-20", at_noon, tomorrow_due},
      {"after the time, before the delay is over", "2026-12-13", Utc(2026, 12, 14, 7, 10),
       today_due},
      {"before the time", "2026-12-13", Utc(2026, 12, 14, 6, 0), today_due},
  };
  for (const auto& row : rows) {
    JumpingClock clock(row.start);
    clock.end = Utc(2026, 12, 16, 12, 0);
    DailySchedule schedule(DailyTime{8, 0, 0}, std::chrono::minutes(30),
                           [](std::int64_t) { return 20 * 60; });
    schedule.ResumeAfter(row.last_run, row.start);
    std::vector<TimePoint> runs, kept;
    RunSchedule(clock, std::move(schedule),
                {.start_run = [&] { runs.push_back(clock.Now()); },
                 .start_watch = [] {},
                 .ran = [&](TimePoint when) { kept.push_back(when); }},
                clock.stop_source.get_token());
    ASSERT_FALSE(runs.empty()) << row.name;
    EXPECT_GE(runs[0], row.first_run) << row.name;
    EXPECT_LT(runs[0], row.first_run + seconds(1)) << row.name;
    // One run a day from then on, each one kept.
    for (std::size_t i = 1; i < runs.size(); ++i) {
      EXPECT_NE(LocalDateText(runs[i]), LocalDateText(runs[i - 1])) << row.name;
    }
    EXPECT_EQ(kept, runs) << row.name;
    EXPECT_EQ(LocalDateText(runs.back()), "2026-12-16") << row.name;
  }
}

}  // namespace
}  // namespace tavirel::checkin
