/*
 * Drives RunCli in the same process, with string streams standing in for stdin, stdout and stderr,
 * and checks exit codes, printed text and the files written under a fresh data directory for each
 * test. The fixture puts "--data-dir DIR" in front of every argument list and empties both output
 * streams before each call, so each expectation sees only the latest command's output. The cases
 * cover usage errors, the history table and its CSV, help and version, storing cookies and the
 * reminder key in INI profiles, and a run with no cookies. The last case covers how the daemon
 * reads a stored check-in time when SIGTERM is already pending, so that it stops at once.
 */
#include "cli/cli.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "checkin/history.h"
#include "foundation/profile.h"
#include "foundation/text.h"

namespace tavirel::cli {
namespace {

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep concurrent test processes, and the tests of one
    // process, out of each other's directory; the remove_all below clears anything an earlier
    // crashed process with the same id may have left there.
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-cli-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // args is taken by value, so the prefix is added to a copy. stdin_text becomes the input of
  // commands that read a value there, such as "cookie set" without a value or "reminder on".
  int Cli(std::vector<std::string> args, std::string stdin_text = "") {
    args.insert(args.begin(), {"--data-dir", dir_.string()});
    out_.str("");
    err_.str("");
    std::istringstream in(stdin_text);
    return RunCli(args, out_, err_, in);
  }

  std::filesystem::path dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  // Each row is one malformed command line: no command, an unknown command or flag, a stray extra
  // argument, an unknown service, a missing or invalid --days value ("0", "7x"), an unknown
  // format, --before outside prune, and prune dates that are no real day or lack a four-digit
  // year.
  const std::vector<std::vector<std::string>> rows = {
      {},
      {"frobnicate"},
      {"--frob", "run"},
      {"run", "extra"},
      {"cookie"},
      {"cookie", "set"},
      {"cookie", "set", "NoSuchService", "a=1"},
      {"cookie", "list", "extra"},
      {"service"},
      {"service", "frob"},
      {"service", "list", "extra"},
      {"service", "check"},
      {"service", "run"},
      {"service", "run", "wuai", "--wet"},
      {"service", "run", "wuai", "--dry-run", "extra"},
      {"history", "frob"},
      {"history", "--days"},
      {"history", "--days", "0"},
      {"history", "--days", "7x"},
      {"history", "--format", "xml"},
      {"history", "--before", "2026-01-01"},
      {"history", "stats", "--days", "3"},
      {"history", "prune"},
      {"history", "prune", "--before", "2026-02-30"},
      {"history", "prune", "--before", "26-01-01"},
  };
  // Every row must exit with kExitUsage, give its reason on stderr behind the "tavirel-cli: "
  // prefix, and write nothing to stdout.
  for (const auto& row : rows) {
    EXPECT_EQ(Cli(row), kExitUsage) << ::testing::PrintToString(row);
    EXPECT_NE(err_.str().find("tavirel-cli: "), std::string::npos);
    EXPECT_TRUE(out_.str().empty());
  }
  std::ostringstream out, err;
  std::istringstream in;
  // Called directly because the Cli helper always supplies a directory after --data-dir; here the
  // flag is the last argument and has no value.
  EXPECT_EQ(RunCli({"--data-dir"}, out, err, in), kExitUsage);
}

// Columns start where their heading does, counted in terminal cells (CJK
// text takes two), and a script gets its fields back out of CSV.
TEST_F(CliTest, HistoryAlignsItsTablesAndQuotesItsCsv) {
  // An empty data directory is no error: the history reports that there are no runs and exits with
  // kExitOk.
  EXPECT_EQ(Cli({"history"}), kExitOk);
  EXPECT_EQ(out_.str(), "no runs recorded in the last 7 days\n");
  EXPECT_FALSE(std::filesystem::exists(checkin::HistoryPath(dir_)));  // reading creates nothing

  const auto now = std::chrono::system_clock::now();
  {
    const auto store = checkin::HistoryStore::Open(checkin::HistoryPath(dir_));
    ASSERT_NE(store, nullptr);
    using checkin::OutcomeClass;
    // Ten days old, so outside the default seven-day window but inside "--days 11".
    ASSERT_TRUE(store->RecordRun({now - std::chrono::days(10), now - std::chrono::days(10),
                                  checkin::RunTrigger::kDaemon, true,
                                  {{"Jd", "京东", "jd.bean", OutcomeClass::kSignedIn, "旧", 1}},
                                  {}}));
    // Recorded as not completed, which the table must show as "stopped". The Kafan text holds a
    // comma and double quotes to exercise CSV quoting, and its reward is left empty.
    ASSERT_TRUE(store->RecordRun(
        {now - std::chrono::hours(1), now - std::chrono::minutes(59),
         checkin::RunTrigger::kButton, false,
         {{"Jd", "京东", "jd.bean", OutcomeClass::kSignedIn, "京东:获得5京豆", 5},
          {"Kafan", "卡饭论坛", "Kafan", OutcomeClass::kFailed, "卡饭论坛:失败, \"原因\"", {}}},
         {}}));
  }

  // Finds where each heading starts (the first character, or a non-blank after two blanks) and
  // checks that every later row reaches exactly that terminal cell on a character boundary, with a
  // blank just before it.
  const auto columns_line_up = [](const std::string& table) {
    const std::vector<std::string> rows = foundation::Split(table, "\n");
    std::vector<std::size_t> starts;  // the headings are ASCII: bytes are cells
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
      // Requiring two blanks lets a heading hold a single blank without being split into two
      // columns.
      if (rows[0][i] != ' ' && (i == 0 || (i >= 2 && rows[0].substr(i - 2, 2) == "  "))) {
        starts.push_back(i);
      }
    }
    for (std::size_t r = 1; r < rows.size(); ++r) {
      for (const std::size_t start : starts) {
        // Each column starts after a blank (or at the line's start) and with no blank.
        std::size_t seen = 0;
        std::size_t at = 0;
        // Walks whole UTF-8 characters until the cells seen reach the heading's start. A lead byte
        // of 0xE0 or more counts two cells, so "京东" advances six bytes and four cells, while ASCII
        // advances one of each.
        while (at < rows[r].size() && seen < start) {
          const auto byte = static_cast<unsigned char>(rows[r][at]);
          seen += byte >= 0xE0 ? 2 : 1;
          at += byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        }
        // A row that ends before the column's start has an empty last field, which needs no check.
        if (at >= rows[r].size()) continue;  // an empty last column
        // A two-cell character straddling the start makes seen overshoot it by one, which fails
        // here.
        EXPECT_EQ(seen, start) << rows[r];
        if (start > 0) {
          // The blank before the value keeps it from running into the previous column.
          EXPECT_EQ(rows[r][at - 1], ' ') << rows[r];
        }
      }
    }
  };

  ASSERT_EQ(Cli({"history"}), kExitOk) << err_.str();
  std::string table = out_.str();
  // The heading and the recent run's two task rows; the ten-day-old run is left out.
  EXPECT_EQ(foundation::Split(table, "\n").size(), 3u) << table;  // the old run is out of range
  EXPECT_NE(table.find("stopped"), std::string::npos) << table;
  columns_line_up(table);
  // With eleven days the old run comes back. The lower-case code "jd" selects both runs' Jd rows,
  // and Kafan's row disappears.
  ASSERT_EQ(Cli({"history", "--days", "11", "--service", "jd"}), kExitOk) << err_.str();
  EXPECT_EQ(foundation::Split(out_.str(), "\n").size(), 3u) << out_.str();
  EXPECT_EQ(out_.str().find("Kafan"), std::string::npos) << out_.str();
  ASSERT_EQ(Cli({"history", "stats"}), kExitOk) << err_.str();
  columns_line_up(out_.str());

  // The filter also accepts a service's display name, and "=" may join a flag to its value.
  ASSERT_EQ(Cli({"history", "--format=csv", "--service", "卡饭论坛"}), kExitOk) << err_.str();
  // CSV rows end in CRLF, so splitting on "\r\n" gives the heading and the one Kafan row.
  const std::vector<std::string> csv = foundation::Split(out_.str(), "\r\n");
  ASSERT_EQ(csv.size(), 2u) << out_.str();
  EXPECT_EQ(csv[0], "run,started,ended,trigger,completed,service,name,task,outcome,reward,text");
  // The text field is quoted because it holds a comma and quotes, and each inner quote is doubled.
  // The empty reward is an empty field between two commas.
  EXPECT_TRUE(csv[1].ends_with(",button,false,Kafan,卡饭论坛,Kafan,failed,,"
                               "\"卡饭论坛:失败, \"\"原因\"\"\"")) << csv[1];
}

TEST_F(CliTest, HelpAndVersion) {
  // The help text goes to stdout and must show the "cookie set" synopsis.
  EXPECT_EQ(Cli({"--help"}), kExitOk);
  EXPECT_NE(out_.str().find("cookie set SERVICE"), std::string::npos);
  EXPECT_EQ(Cli({"--version"}), kExitOk);
  EXPECT_TRUE(out_.str().starts_with("tavirel-cli "));
}

TEST_F(CliTest, CookieSetStoresWhatTheEntryWindowWouldAndListHidesValues) {
  // The cookie is given as an argument here; the next call gives it on stdin, whose trailing CRLF
  // must not be stored.
  EXPECT_EQ(Cli({"cookie", "set", "jd", "pt_key=SECRET1; pt_pin=me"}), kExitOk);
  EXPECT_EQ(Cli({"cookie", "set", "网易云音乐"}, "MUSIC_U=SECRET2; __csrf=x\r\n"), kExitOk);

  // Each service keeps its value under its own section and key, and these names differ between
  // services.
  const foundation::ProfileFile cookies(dir_ / "Cookies.ini");
  EXPECT_EQ(cookies.Read("京东Cookies值", "手机版Cookies"), "pt_key=SECRET1; pt_pin=me");
  EXPECT_EQ(cookies.Read("网易云Cookies值", "Cookies"), "MUSIC_U=SECRET2; __csrf=x");

  EXPECT_EQ(Cli({"cookie", "list"}), kExitOk);
  const std::string listing = out_.str();
  // The listing is tab-separated code, display name and "stored" or "-"; the values themselves
  // never appear in it.
  EXPECT_NE(listing.find("Jd\t京东\tstored"), std::string::npos);
  EXPECT_NE(listing.find("NeteaseMusic\t网易云音乐\tstored"), std::string::npos);
  EXPECT_NE(listing.find("Kafan\t卡饭论坛\t-"), std::string::npos);
  EXPECT_EQ(listing.find("SECRET"), std::string::npos);
}

TEST_F(CliTest, ReminderStoresTheKeyAndNeverShowsIt) {
  EXPECT_EQ(Cli({"reminder", "status"}), kExitOk);
  EXPECT_EQ(out_.str(), "reminders off, SCKEY missing\n");
  // Empty stdin and no stored key leave nothing to enable, so the command fails.
  EXPECT_EQ(Cli({"reminder", "on"}, ""), kExitFailure);  // no key anywhere
  EXPECT_EQ(Cli({"reminder", "on"}, "SCU-SECRET-KEY\n"), kExitOk);
  const foundation::ProfileFile config(dir_ / "config.ini");
  EXPECT_EQ(config.Read("程序配置", "SCKEY"), "SCU-SECRET-KEY");
  EXPECT_EQ(config.Read("程序配置", "提醒启用"), "真");
  EXPECT_EQ(Cli({"reminder", "off"}), kExitOk);
  EXPECT_EQ(config.Read("程序配置", "提醒启用"), "假");
  // This time empty stdin leaves the key stored by the earlier call in place.
  EXPECT_EQ(Cli({"reminder", "on"}, ""), kExitOk);  // keeps the stored key
  EXPECT_EQ(Cli({"reminder", "status"}), kExitOk);
  EXPECT_EQ(out_.str(), "reminders on, SCKEY stored\n");
  EXPECT_EQ(Cli({"reminder", "sideways"}), kExitUsage);
}

TEST_F(CliTest, CookieWithALineBreakIsRefused) {
  // A value with an inner line break is refused before anything is written, so Cookies.ini is
  // never created.
  EXPECT_EQ(Cli({"cookie", "set", "Kafan"}, "a=1\nb=2\n"), kExitFailure);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "Cookies.ini"));
}

TEST_F(CliTest, RunWithoutCookiesPrintsOnlyTimestampedLogLines) {
  // Having no cookies is only a warning: the run still exits with kExitOk and logs its whole
  // sequence to stdout.
  ASSERT_EQ(Cli({"run"}), kExitOk);
  EXPECT_EQ(err_.str(), "tavirel-cli: no cookies stored yet in " + dir_.string() +
                            " (add them with: tavirel-cli cookie set SERVICE)\n");
  std::istringstream lines(out_.str());
  std::vector<std::string> texts;
  // Each stdout line is a local timestamp, one blank and the text; group 2 keeps the text.
  const std::regex line_pattern(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) (.*))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line;
    texts.push_back(match[2]);
  }
  // The cookie-less run logs exactly 21 lines. The end of the account check is at index 16, and a
  // dashed banner comes last.
  ASSERT_EQ(texts.size(), 21u);
  EXPECT_EQ(texts.front(), "开始检测账号有效性...");
  EXPECT_EQ(texts[16], "检测完毕,开始签到!");
  EXPECT_EQ(texts.back(), "----------------------------------");
}

// The daemon started with SIGTERM already pending: it says what it armed, then stops at once.
TEST_F(CliTest, DaemonArmsTheStoredTimeAsTheDesktopProgramReadsIt) {
  struct Row {
    std::vector<std::string> stored;  // 时, 分, 秒 and maybe 随机延迟; none written when empty
    int code;
    std::string err;
  };
  const std::string armed = "tavirel-cli: checking in every day at ";
  // Stored texts are read leniently: "7.5" and "7点" give hour 7, an empty minute and "0.9" give 0,
  // blanks around digits are ignored, and no file at all means midnight. Hour 25 is refused as a
  // usage error. A delay of 30 is announced, 0 means no delay, and 121 is warned about and
  // dropped.
  const Row rows[] = {
      {{"7.5", "", "30"}, kExitOk, armed + "07:00:30\n"},
      {{"7点", "5", "0.9"}, kExitOk, armed + "07:05:00\n"},
      {{" 07", "05 ", "20"}, kExitOk, armed + "07:05:20\n"},
      {{}, kExitOk, armed + "00:00:00\n"},
      {{"25", "00", "00"},
       kExitUsage,
       "tavirel-cli: config.ini holds a check-in time out of range (25:00:00; hour 0-23, minute "
       "and second 0-59); set it again or pass --at HH:MM:SS\n"},
      {{"7", "0", "0", "30"},
       kExitOk,
       armed + "07:00:00 plus a random delay of up to 30 minutes\n"},
      {{"7", "0", "0", "0"}, kExitOk, armed + "07:00:00\n"},
      {{"7", "0", "0", "121"},
       kExitOk,
       "tavirel-cli: config.ini holds a random delay out of range (121; 0-120 minutes); checking "
       "in without one\n" +
           armed + "07:00:00\n"},
  };
  sigset_t term;
  sigset_t previous;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  // With SIGTERM blocked, the kill below only leaves it pending, so the daemon sees it as soon as
  // it starts to wait. previous keeps the old mask so it can be restored.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &previous), 0);
  for (const auto& row : rows) {
    // Each row starts without the previous row's config.ini.
    std::filesystem::remove(dir_ / "config.ini");
    if (!row.stored.empty()) {
      foundation::ProfileFile config(dir_ / "config.ini");
      config.Write("程序配置", "自签时间-时", row.stored[0]);
      config.Write("程序配置", "自签时间-分", row.stored[1]);
      config.Write("程序配置", "自签时间-秒", row.stored[2]);
      if (row.stored.size() > 3) config.Write("程序配置", "随机延迟", row.stored[3]);
    }
    // Raised before the daemon starts, so it is already pending when the daemon first looks.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    EXPECT_EQ(Cli({"daemon"}), row.code) << ::testing::PrintToString(row.stored);
    EXPECT_EQ(err_.str(), row.err);
    // A refused start never took the signal.
    const timespec now{};
    // A zero timeout polls without waiting. The loop takes every pending SIGTERM, so the next row
    // starts with none queued.
    while (sigtimedwait(&term, nullptr, &now) == SIGTERM) {
    }
  }
  // Restores the thread's signal mask so later tests receive SIGTERM normally.
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace
}  // namespace tavirel::cli
