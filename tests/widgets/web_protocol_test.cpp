// The line protocol between tavirel and its web helper: the bounded line
// reader both sides read the pipe with, and the standby's command.

#include "widgets/web_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavirel::widgets {
namespace {

struct ReaderCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
  std::size_t dropped;
};

const std::string kLongest(LineReader::kMaxLine, 'a');
const std::string kTooLong(LineReader::kMaxLine + 1, 'x');

TEST(LineReaderTest, CutsLinesAndDropsOverlongOnesWhole) {
  const ReaderCase cases[] = {
      {"lines across chunks",
       {"capt", "ured jd\npain", "ted jd\n"},
       {"captured jd", "painted jd"},
       0},
      {"no end yet", {"captured jd"}, {}, 0},
      {"the longest line kept", {kLongest, "\n"}, {kLongest}, 0},
      // The part after the cut looks like an event; it is still the long line's.
      {"overlong, its tail in a later chunk",
       {kTooLong, "captured jd\n", "closed jd\n"},
       {"closed jd"},
       1},
      {"overlong within one chunk", {std::string(5000, 'x') + "\nclosed jd\n"}, {"closed jd"}, 1},
      {"overlong only once its end has come", {kLongest, "x", "y\nclosed jd\n"}, {"closed jd"}, 1},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineReader reader;
    std::vector<std::string> lines;
    for (const std::string& chunk : c.chunks) {
      for (std::string& line : reader.Feed(chunk)) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(reader.Dropped(), c.dropped);
  }
}

TEST(OpenCommandTest, ParsesOnlyTheExactCommand) {
  for (const LoginService service :
       {LoginService::kTencentVideo, LoginService::kJd, LoginService::kIqiyi}) {
    EXPECT_EQ(ParseOpenCommand(FormatOpenCommand(service)), service);
  }
  EXPECT_EQ(ParseOpenCommand("open iqiyi\r\n"), LoginService::kIqiyi);
  for (const char* line :
       {"open", "open ", "open  jd", "opened jd", "open JD", "captured jd", "open jd x"}) {
    EXPECT_EQ(ParseOpenCommand(line), std::nullopt) << line;
  }
}

}  // namespace
}  // namespace tavirel::widgets
