/*
 * Tests three helpers for output run under a service manager. LinePriority sorts one output line
 * into an info, warning or error priority. JournalPriorities, for the lifetime of the object,
 * takes over a stream's buffer so that each line written gets a "<n>" priority prefix, and
 * afterwards puts the original buffer back. IsJournalStream checks whether the JOURNAL_STREAM
 * variable names exactly the device and inode of a given descriptor. The last test changes the
 * process environment and restores the variable's earlier value, or its absence, before it
 * returns.
 */
#include "cli/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace tavirel::cli {
namespace {

// The run log's own lines and tavirel-cli's diagnostics, by what they report.
TEST(LinePriorityTest, FailuresAreErrorsAndTheRestIsInfo) {
  // One case: a line as written to the output and the priority LinePriority must give it.
  struct Row {
    std::string line;
    int priority;
  };
  const std::vector<Row> rows = {
      {"2026-12-14 07:00:01 京东:签到成功,获得京豆5个!", kPriorityInfo},
      {"2026-12-14 07:00:01 ----------开始定时签到----------", kPriorityInfo},
      {"2026-12-14 07:00:02 什么值得买:Cookies已失效!", kPriorityError},
      {"2026-12-14 07:00:02 推送到Telegram(tg)失败:HTTP 401 Unauthorized", kPriorityError},
      {"2026-12-14 07:00:02 京东钢镚签到:用户未实名,无法签到!", kPriorityError},
      {"2026-12-14 07:00:03 后台任务异常结束!", kPriorityError},
      // A push about an expired cookie that went through is no failure.
      {"2026-12-14 07:00:04 Cookies失效信息已成功推送到Server酱!", kPriorityInfo},
      {"tavirel-cli: checking in every day at 07:00:00", kPriorityInfo},
      {"tavirel-cli: a push did not finish in time", kPriorityError},
      {"tavirel-cli: cannot write /var/lib/tavirel/Cookies.ini", kPriorityError},
      {"tavirel-cli: config.ini holds a check-in time out of range (25:0:0; ...)", kPriorityError},
      {"tavirel-cli: ignoring TAVIREL_HTTP_TIMEOUT_MS='x' (want ...)", kPriorityWarning},
      {"", kPriorityInfo},
  };
  // Streaming the line into the failure message shows which row failed.
  for (const Row& row : rows) EXPECT_EQ(LinePriority(row.line), row.priority) << row.line;
}

TEST(JournalPrioritiesTest, EveryLineGetsItsPrefixAndTheStreamIsGivenBack) {
  std::ostringstream stream;
  // Saved so the test can check that the original buffer is back once the wrapper is gone.
  std::streambuf* own = stream.rdbuf();
  {
    JournalPriorities priorities(stream);
    stream << "京东:签到成功!\n";
    // A line written in pieces, flushed in the middle, is still one line.
    stream << "什么值得买:" << std::flush << "Cookies已失效!" << '\n';
    // The blank line after this one still gets a prefix and counts as info, as the expected
    // "<6>\n" shows.
    stream << "tavirel-cli: a push did not finish in time\n\n";
    // No newline follows, yet the text still gets its prefix, and no newline is added when the
    // wrapper ends.
    stream << "cut short";
  }
  EXPECT_EQ(stream.rdbuf(), own);
  // Written after the wrapper is gone, so it gets no prefix and runs straight on from "cut short".
  stream << "after\n";
  EXPECT_EQ(stream.str(),
            "<6>京东:签到成功!\n"
            "<3>什么值得买:Cookies已失效!\n"
            "<3>tavirel-cli: a push did not finish in time\n"
            "<6>\n"
            "<6>cut short"
            "after\n");
}

// Only the very stream systemd named counts: a variable inherited by a
// program whose output was redirected (a pipe, a file) must not.
TEST(JournalStreamTest, OnlyTheNamedDeviceAndInodeCount) {
  // Using the process id in the name keeps parallel runs of this test from sharing one file.
  const std::string path = ::testing::TempDir() + "journal-stream-" + std::to_string(::getpid());
  const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  struct stat info {};
  ASSERT_EQ(::fstat(fd, &info), 0);
  const std::string device = std::to_string(info.st_dev);
  const std::string inode = std::to_string(info.st_ino);
  // Same device but a different inode, so this value names a stream other than fd.
  const std::string other_inode = std::to_string(info.st_ino + 1);

  const char* saved = std::getenv("JOURNAL_STREAM");
  // Copied now, because a later setenv may overwrite the string getenv returned.
  const std::string restore = saved ? saved : "";
  const std::string same = device + ":" + inode;
  const std::string other = device + ":" + other_inode;
  const std::string trailing = same + "x";
  // Only the exact "device:inode" of fd counts: a wrong inode, a trailing character, an empty or
  // unparsable value, or a missing device all give false.
  const std::vector<std::pair<std::string, bool>> rows = {
      {same, true}, {other, false},     {trailing, false},
      {"", false},  {"garbage", false}, {":" + inode, false},
  };
  for (const auto& [value, journal] : rows) {
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    EXPECT_EQ(IsJournalStream(fd), journal) << value;
  }
  ::unsetenv("JOURNAL_STREAM");
  // With the variable unset, even a matching descriptor is not a journal stream.
  EXPECT_FALSE(IsJournalStream(fd));
  ::setenv("JOURNAL_STREAM", same.c_str(), 1);
  // An invalid descriptor gives false even when the variable matches fd.
  EXPECT_FALSE(IsJournalStream(-1));

  // Puts back the value saved before the test, or removes the variable again.
  if (saved) {
    ::setenv("JOURNAL_STREAM", restore.c_str(), 1);
  } else {
    ::unsetenv("JOURNAL_STREAM");
  }
  ::close(fd);
  ::unlink(path.c_str());
}

}  // namespace
}  // namespace tavirel::cli
