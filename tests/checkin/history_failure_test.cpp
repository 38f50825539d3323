// The history on a disk that will not take it: read-only, full, corrupt, an
// older or newer schema, and two processes writing at once.

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>

#include "history_fixture.h"

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;
using testing::At;
using testing::HistoryTest;
using testing::MakeRun;
using testing::Task;

using HistoryFailureTest = HistoryTest;

// Reads the file's bytes unchanged; if the file cannot be opened the result is an empty string
// rather than an error.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content with exactly these bytes, creating it if absent; the temporary
// stream is closed at the end of the statement, so the bytes are on disk before the next line.
void WriteAll(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A one-task run with one log line, started at the given Unix second; callers pass values 86'400
// apart so that each run lands on a different day.
RunRecord SmallRun(int64_t seconds) {
  return MakeRun(At(seconds), {Task("Jd", "jd.bean", OutcomeClass::kSignedIn, "京东京豆签到 √")},
                 {"开始检测账号有效性..."});
}

// Runs `body` in a child process as a user without write access to the
// test's files (root writes everywhere), or here when this already is one.
// The child's answer is its exit code.
int WithoutWriteAccess(const fs::path& dir, const std::function<int()>& body) {
  // Without root, removing the owner's write bit from the directory is enough, and the body runs
  // in this process. Write access is restored afterwards; TearDown also restores it, so the
  // directory is still removed if the body throws.
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const int result = body();
    fs::permissions(dir, fs::perms::owner_all);
    return result;
  }
  // As root, permission bits would not stop writes, so a forked child drops to kNobody. The group
  // is set first because after setuid the process can no longer change its group.
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    // Exit code 100 matches no Found value, so a failed switch shows up as a mismatch with
    // kAsExpected instead of a pass.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal has no exit code; 200, also outside Found, reports that case.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// What the unprivileged side found, as an exit code.
enum Found { kAsExpected = 0, kOpened = 1, kNotOpened = 2, kWritten = 3, kWrongLog = 4 };

TEST_F(HistoryFailureTest, AReadOnlyDirectoryGivesOneLineAndLosesNothing) {
  // True only when the captured log holds exactly one line containing the words. In the forked
  // case this runs in the child and reads the child's own copy of the log.
  const auto one_line = [this](std::string_view words) {
    const std::vector<std::string> log = Log();
    return log.size() == 1 && log[0].find(words) != std::string::npos;
  };
  // No history yet: it cannot be made.
  EXPECT_EQ(WithoutWriteAccess(dir_,
                               [&] {
                                 // A non-null store means a history was made where nothing could
                                 // be written, and the log is not checked.
                                 if (HistoryStore::Open(path_)) return kOpened;
                                 return one_line("签到历史无法打开") ? kAsExpected : kWrongLog;
                               }),
            kAsExpected);
  EXPECT_FALSE(fs::exists(path_));

  // A history already there can be read, but takes no run.
  ASSERT_TRUE(HistoryStore::Open(path_)->RecordRun(SmallRun(1'700'000'000)));
  ::chmod(path_.c_str(), 0644);
  ClearLog();
  // Open may either fail or succeed here. If it succeeds, the one stored run must be readable and
  // recording another must fail. Either way, exactly one log line about the history is required.
  EXPECT_EQ(WithoutWriteAccess(dir_,
                               [&] {
                                 auto store = HistoryStore::Open(path_);
                                 if (store) {
                                   if (store->Runs({}).size() != 1) return kNotOpened;
                                   if (store->RecordRun(SmallRun(1'700'086'400))) return kWritten;
                                 }
                                 return one_line("签到历史") ? kAsExpected : kWrongLog;
                               }),
            kAsExpected);
  // Back with write access, the history still holds only its first run, so the refused write
  // changed nothing.
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->Runs({}).size(), 1u);
}

// Shared with LimitPages, which SQLite calls with no way to pass it a value; it must be set before
// the extension is registered.
int64_t page_limit = 0;

int LimitPages(sqlite3* db, const char**, const sqlite3_api_routines*) {
  const std::string pragma = "PRAGMA max_page_count = " + std::to_string(page_limit);
  sqlite3_exec(db, pragma.c_str(), nullptr, nullptr, nullptr);
  return SQLITE_OK;
}

TEST_F(HistoryFailureTest, AFullDiskGivesOneLineAndKeepsWhatWasThere) {
  ASSERT_TRUE(HistoryStore::Open(path_)->RecordRun(SmallRun(1'700'000'000)));
  // Every connection opened from now on may not grow the file.
  page_limit = static_cast<int64_t>(fs::file_size(path_) / 4096);
  // Only connections opened after this line are capped, which is why Open follows it;
  // sqlite3_auto_extension takes its entry point as a plain function pointer, hence the cast.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(LimitPages));
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  RunRecord big = SmallRun(1'700'086'400);
  std::mt19937 random(7);
  // Two thousand extra lines make this run need pages beyond the limit.
  for (int i = 0; i < 2000; ++i) big.log_lines.push_back(std::to_string(random()) + "行");
  EXPECT_FALSE(store->RecordRun(big));
  // Unregistered right away so that connections opened later, including by other tests, are not
  // capped.
  sqlite3_reset_auto_extension();

  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("签到历史未能写入:磁盘空间不足"), std::string::npos) << log[0];
  // The failed write left the earlier run in place, and a small run still fits afterwards.
  EXPECT_EQ(store->Runs({}).size(), 1u);
  EXPECT_TRUE(store->RecordRun(SmallRun(1'700'172'800)));
  EXPECT_EQ(store->Runs({}).size(), 2u);
}

TEST_F(HistoryFailureTest, ALockHeldTooLongGivesOneLineAndTheNextRunIsWritten) {
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  // A second connection takes the write lock and keeps it, so the store's write has to give up and
  // report the failure.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(store->RecordRun(SmallRun(1'700'000'000)));
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("签到历史未能写入:数据库正被其他程序占用"), std::string::npos) << log[0];
  EXPECT_TRUE(store->RecordRun(SmallRun(1'700'086'400)));
  // Only the second run is stored; the refused one is not written later.
  EXPECT_EQ(store->Runs({}).size(), 1u);
}

TEST_F(HistoryFailureTest, GarbageIsMovedAsideNeverOverwrittenAndANewHistoryStarts) {
  // Random bytes from a fixed seed, so every run of the test writes the same file.
  std::string garbage(8192, '\0');
  std::mt19937 random(17);
  for (char& byte : garbage) byte = static_cast<char>(random());
  std::vector<std::string> asides;
  // Twice within one second: the second file must not take the first's name.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Removes the history made in the previous round so the garbage replaces it.
    fs::remove(path_);
    // A different first byte each round tells the two asides apart by content, which the check
    // after the loop relies on.
    garbage[0] = static_cast<char>('a' + round);
    WriteAll(path_, garbage);
    ClearLog();
    auto store = HistoryStore::Open(path_);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->Runs({}).empty());
    EXPECT_TRUE(store->RecordRun(SmallRun(1'700'000'000)));
    EXPECT_EQ(store->Runs({}).size(), 1u);

    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("签到历史文件已损坏,已改名为 history.db.corrupt-"), std::string::npos)
        << log[0];
    // Collects aside names not seen in earlier rounds; names ending in -wal are skipped so only
    // the moved database file itself is counted.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("history.db.corrupt-") && !name.ends_with("-wal") &&
          std::find(asides.begin(), asides.end(), name) == asides.end()) {
        asides.push_back(name);
      }
    }
    // Exactly one new aside per round; the log line must name it, and its bytes must equal what
    // was written.
    ASSERT_EQ(asides.size(), static_cast<std::size_t>(round + 1));
    EXPECT_NE(log[0].find(asides.back()), std::string::npos);
    EXPECT_EQ(ReadAll(dir_ / asides.back()), garbage);
  }
  // The first aside still begins with round 0's byte, so round 1 did not overwrite it.
  EXPECT_EQ(ReadAll(dir_ / asides.front())[0], 'a');
}

TEST_F(HistoryFailureTest, AFileThatBreaksWhileOpenIsMovedAsideAndTheRunStillWritten) {
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  // Forty days of runs with fifty extra lines each make the file large enough for the size check
  // below.
  for (int day = 0; day < 40; ++day) {
    RunRecord run = SmallRun(1'700'000'000 + day * 86'400);
    for (int i = 0; i < 50; ++i) run.log_lines.push_back("第" + std::to_string(i * day) + "行");
    ASSERT_TRUE(store->RecordRun(run));
  }
  // Closed first so no connection holds the file while its bytes are replaced.
  store.reset();
  // Pages after the first hold the tables; the header stays readable.
  std::string bytes = ReadAll(path_);
  ASSERT_GT(bytes.size(), 4096u * 4);
  // Everything from byte 4096 on becomes one repeated byte, and the first 4096 bytes stay intact.
  // Open still succeeds, and the log is cleared after it, so the single line checked must come
  // from the write.
  std::fill(bytes.begin() + 4096, bytes.end(), '\x5a');
  WriteAll(path_, bytes);

  store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  ClearLog();
  int64_t id = 0;
  // The write succeeds and returns its new id. Afterwards the history holds that run alone,
  // because the old runs went aside with the damaged file.
  EXPECT_TRUE(store->RecordRun(SmallRun(1'800'000'000), &id));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("已损坏"), std::string::npos) << log[0];
  const std::vector<RunRow> rows = store->Runs({});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, id);
}

TEST_F(HistoryFailureTest, AnOlderSchemaIsMigratedWithItsLogLines) {
  {
    // Three runs: one from the daemon with a reward of 12, one not completed, one plain. Their ids
    // are 1, 2 and 3 in insertion order, which the log_lines rows below assume.
    auto store = HistoryStore::Open(path_);
    ASSERT_TRUE(store);
    RunRecord run =
        MakeRun(At(1'600'000'000), {Task("Zhidemai", "Zhidemai", OutcomeClass::kSignedIn,
                                         "什么值得买:签到完成,当前累计签到12天!", 12)});
    run.trigger = RunTrigger::kDaemon;
    ASSERT_TRUE(store->RecordRun(run));
    run = MakeRun(At(1'600'086'400), {});
    run.completed = false;
    ASSERT_TRUE(store->RecordRun(run));
    ASSERT_TRUE(store->RecordRun(MakeRun(At(1'600'172'800), {})));
  }
  // Back to version 1 as it was: one row per log line.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // Rows are out of seq order and include empty lines, so the migration must order by seq and keep
  // empty strings.
  const char* kVersion1 = R"(
    DROP TABLE logs;
    CREATE TABLE log_lines(run INTEGER NOT NULL, seq INTEGER NOT NULL, line TEXT NOT NULL,
                           PRIMARY KEY(run, seq)) WITHOUT ROWID;
    INSERT INTO log_lines VALUES(1, 1, '第二行'), (1, 0, '第一行'), (2, 0, ''), (3, 0, 'a'),
                                (3, 1, ''), (3, 2, 'c');
    PRAGMA user_version = 1;
  )";
  ASSERT_EQ(sqlite3_exec(db, kVersion1, nullptr, nullptr, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  // Migrating writes no log line.
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(store->LogOf(1), (std::vector<std::string>{"第一行", "第二行"}));
  EXPECT_EQ(store->LogOf(2), (std::vector<std::string>{""}));
  EXPECT_EQ(store->LogOf(3), (std::vector<std::string>{"a", "", "c"}));
  const std::vector<RunRow> rows = store->Runs({});
  ASSERT_EQ(rows.size(), 3u);
  // Runs come newest first, so rows[2] is the first run recorded and rows[1] the incomplete one.
  ASSERT_EQ(rows[2].tasks.size(), 1u);
  EXPECT_EQ(rows[2].tasks[0].reward, 12);
  EXPECT_EQ(rows[2].trigger, RunTrigger::kDaemon);
  EXPECT_FALSE(rows[1].completed);
  int64_t id = 0;
  ASSERT_TRUE(store->RecordRun(MakeRun(At(1'700'000'000), {}, {"新的一行"}), &id));
  EXPECT_EQ(store->LogOf(id), std::vector<std::string>{"新的一行"});
  store.reset();

  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* version = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr);
  ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
  // After closing, the file reports version 2.
  EXPECT_EQ(sqlite3_column_int(version, 0), 2);
  sqlite3_finalize(version);
  // The failing SELECT shows that log_lines was dropped.
  EXPECT_NE(sqlite3_exec(db, "SELECT * FROM log_lines", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(HistoryFailureTest, ANewerSchemaIsLeftAsItIs) {
  {
    auto store = HistoryStore::Open(path_);
    ASSERT_TRUE(store->RecordRun(SmallRun(1'700'000'000)));
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  // A user_version above what this code knows marks the file as written by a newer schema.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 9", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string before = ReadAll(path_);
  ClearLog();

  // Open refuses, logs one line and leaves the file's bytes exactly as they were.
  EXPECT_FALSE(HistoryStore::Open(path_));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("较新版本"), std::string::npos) << log[0];
  EXPECT_EQ(ReadAll(path_), before);
}

TEST_F(HistoryFailureTest, TwoProcessesWriteAtOnce) {
  constexpr int kRuns = 60;
  std::vector<pid_t> children;
  // Two forked writers record 60 runs each, with one watch per run. Writer 1's runs are daemon
  // runs and writer 0's are button runs. Their start times differ by the writer's number of
  // seconds, so no two runs share a timestamp.
  for (int writer = 0; writer < 2; ++writer) {
    const pid_t child = ::fork();
    if (child == 0) {
      // Each opens the file itself, the first run racing to create it.
      auto store = HistoryStore::Open(path_);
      // The exit code tells which step failed: 1 for Open, 2 for a write.
      if (!store) ::_exit(1);
      for (int i = 0; i < kRuns; ++i) {
        RunRecord run = SmallRun(1'700'000'000 + i * 86'400 + writer);
        run.trigger = writer ? RunTrigger::kDaemon : RunTrigger::kButton;
        if (!store->RecordRun(run) || !store->RecordWatch({{run.started, "Jd", true}})) ::_exit(2);
      }
      ::_exit(0);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
    // Each child must exit normally with 0; otherwise the raw status is printed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  auto store = HistoryStore::Open(path_);
  ASSERT_TRUE(store);
  const std::vector<RunRow> rows = store->Runs({});
  // No run is lost: 120 runs, 60 of them daemon runs, each with its one task and one log line,
  // plus 120 watches.
  ASSERT_EQ(rows.size(), 2u * kRuns);
  int daemon = 0;
  for (const RunRow& row : rows) {
    EXPECT_EQ(row.tasks.size(), 1u);
    daemon += row.trigger == RunTrigger::kDaemon;
    EXPECT_EQ(store->LogOf(row.id), std::vector<std::string>{"开始检测账号有效性..."});
  }
  EXPECT_EQ(daemon, kRuns);
  EXPECT_EQ(store->Watches({}).size(), 2u * kRuns);
}

}  // namespace
}  // namespace tavirel::checkin
