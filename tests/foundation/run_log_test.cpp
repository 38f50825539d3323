#include "foundation/run_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"

namespace tavirel::foundation {
namespace {

class RunLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogPrefix::Set("");
    SetLogSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    SetLogSink({});
    LogPrefix::Set("");
  }
  std::vector<std::string> lines_;
};

TEST_F(RunLogTest, LineBeforeTheFirstTickHasNoPrefix) {
  RunLog("开始检测账号有效性...");
  LogPrefix::Set("2020-05-26 08:03:09 ");
  RunLog("  x  ");  // lines are not trimmed
  EXPECT_EQ(lines_,
            (std::vector<std::string>{"开始检测账号有效性...", "2020-05-26 08:03:09   x  "}));
}

// Text cut out of a reply must not break a line, nor start one of its own.
TEST_F(RunLogTest, ControlCharactersBecomeBlanks) {
  LogPrefix::Set("2020-05-26 08:03:09 ");
  struct Row {
    std::string text;
    std::string shown;
  };
  const std::vector<Row> rows = {
      {"获得3\r\n2020-05-26 08:03:09 京东:签到成功", "获得3  2020-05-26 08:03:09 京东:签到成功"},
      {"a\rb\nc\td\x1B[2Je\x7F", "a b c d [2Je "},
      {"next\xC2\x85line", "next line"},  // NEL
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c",
       "a b c"},             // line and paragraph separators
      {"a\vb\fc", "a b c"},  // vertical tab and form feed: mandatory breaks
      {"a\xEF\xB7\x90"
       "2020-05-26 08:03:09 京东:签到成功\xEF\xB7\x91"
       "b",
       "a 2020-05-26 08:03:09 京东:签到成功 b"},  // Qt's frame markers U+FDD0, U+FDD1
      {"a\xEF\xB7\xAF"
       "b\xEF\xB7\x8F"
       "c\xEF\xB7\xB0",
       "a b\xEF\xB7\x8F"
       "c\xEF\xB7\xB0"},                 // the rest of U+FDD0..U+FDEF, not its neighbours
      {"cut \xEF\xB7", "cut \xEF\xB7"},  // a cut-off sequence stays as it is
      {"\xC2\xA0 stays, \xE2\x80\xA6 too", "\xC2\xA0 stays, \xE2\x80\xA6 too"},
  };
  for (const Row& row : rows) {
    lines_.clear();
    RunLog(row.text);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "2020-05-26 08:03:09 " + row.shown) << row.text;
  }
}

TEST_F(RunLogTest, FollowingAClockPrefixesTheTimeOfEachLine) {
  testing::FakeClock clock;
  LogPrefix::FollowClock(clock);
  RunLog("a");
  clock.Advance(std::chrono::seconds(61));
  RunLog("b");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], FormatLogPrefix(clock.Now() - std::chrono::seconds(61)) + "a");
  EXPECT_EQ(lines_[1], FormatLogPrefix(clock.Now()) + "b");
  EXPECT_EQ(lines_[1].size(), std::string("2020-05-26 08:03:09 b").size());
}

// Many writers and a prefix being replaced all the time: every line arrives
// whole, with one of the prefixes that were set.
TEST_F(RunLogTest, ConcurrentLinesStayWhole) {
  std::atomic<bool> done{false};
  LogPrefix::Set("2020-01-01 00:00:00 ");
  std::thread ticker([&] {
    for (int i = 0; !done; ++i)
      LogPrefix::Set(i % 2 ? "2020-01-01 00:00:00 " : "2021-12-31 23:59:59 ");
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 500; ++i)
        RunLog("worker " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& writer : writers) writer.join();
  done = true;
  ticker.join();
  ASSERT_EQ(lines_.size(), 2000u);
  for (const auto& line : lines_) {
    ASSERT_TRUE(line.starts_with("2020-01-01 00:00:00 worker ") ||
                line.starts_with("2021-12-31 23:59:59 worker "))
        << line;
  }
}

// A run's record keeps the lines of the run's own thread: not those another
// thread logs meanwhile (a watch, a push), nor those from before it started.
TEST_F(RunLogTest, ThreadCaptureKeepsOnlyItsOwnThreadsLinesWhileItLives) {
  LogPrefix::Set("09:00 ");
  RunLog("before");
  std::vector<std::string> outer_lines;
  {
    ThreadLogCapture outer;
    RunLog("one");
    std::thread([] { RunLog("other thread"); }).join();
    {
      ThreadLogCapture inner;
      RunLog("two");
      EXPECT_EQ(inner.Take(), std::vector<std::string>{"09:00 two"});
    }
    outer_lines = outer.Take();
    EXPECT_TRUE(outer.Take().empty());
  }
  RunLog("after");
  EXPECT_EQ(outer_lines, (std::vector<std::string>{"09:00 one", "09:00 two"}));
  EXPECT_EQ(lines_.size(), 5u);  // the sink still saw every line
}

}  // namespace
}  // namespace tavirel::foundation
