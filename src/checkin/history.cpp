// The run history in SQLite. One connection per store, guarded by a mutex;
// other processes write to the same file through WAL and a busy time-out.

#include "checkin/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "foundation/run_log.h"

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;

constexpr int kSchemaVersion = 2;
// Long enough for the other program's run record, short enough not to hold up a run.
constexpr int kBusyTimeoutMs = 3000;

// Version 1 kept one row per log line; version 2 keeps a run's lines as one
// compressed blob, which makes ten years of daily runs a few MiB.
constexpr std::string_view kSchemaTables = R"(
CREATE TABLE runs(id INTEGER PRIMARY KEY, started INTEGER NOT NULL, ended INTEGER NOT NULL,
                  trigger TEXT NOT NULL, completed INTEGER NOT NULL);
CREATE INDEX runs_started ON runs(started);
CREATE TABLE kinds(id INTEGER PRIMARY KEY, service TEXT NOT NULL, name TEXT NOT NULL,
                   task TEXT NOT NULL, UNIQUE(service, task, name));
CREATE TABLE texts(id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);
CREATE TABLE tasks(run INTEGER NOT NULL, seq INTEGER NOT NULL, kind INTEGER NOT NULL,
                   outcome TEXT NOT NULL, text INTEGER NOT NULL, reward INTEGER,
                   PRIMARY KEY(run, seq)) WITHOUT ROWID;
CREATE TABLE pushes(run INTEGER NOT NULL, seq INTEGER NOT NULL, channel TEXT NOT NULL,
                    delivered INTEGER NOT NULL, reason TEXT NOT NULL,
                    PRIMARY KEY(run, seq)) WITHOUT ROWID;
CREATE TABLE watches(id INTEGER PRIMARY KEY, time INTEGER NOT NULL, service TEXT NOT NULL,
                     valid INTEGER NOT NULL);
CREATE INDEX watches_time ON watches(time);
)";
// Kept apart from kSchemaTables because converting a version 1 file needs this table alone.
constexpr std::string_view kLogsTable =
    "CREATE TABLE logs(run INTEGER PRIMARY KEY, size INTEGER NOT NULL, data BLOB NOT NULL);";

// Thrown by every failing SQLite call in this file and caught by Write, the readers and TryOpen.
// code keeps SQLite's extended code; message holds its text or the thrower's.
struct SqlError {
  int code = SQLITE_ERROR;
  std::string message;
};

// The reason a person can act on, with SQLite's own words after it.
std::string Reason(const SqlError& error) {
  std::string_view what;
  // Masking to the low byte turns an extended code into its primary one, e.g. SQLITE_IOERR_WRITE
  // into SQLITE_IOERR. This is why extended codes can be turned on at open without losing these
  // cases.
  switch (error.code & 0xff) {
    case SQLITE_FULL:
      what = "磁盘空间不足";
      break;
    case SQLITE_READONLY:
      what = "文件或目录只读";
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      what = "数据库正被其他程序占用";
      break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      what = "文件已损坏";
      break;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      what = "无法打开文件";
      break;
    case SQLITE_IOERR:
      what = "读写出错";
      break;
    default:
      break;
  }
  // Codes with no plain reason, such as the SQLITE_NOTFOUND that RecordPushes throws, show only
  // the message.
  if (what.empty()) return error.message;
  return std::string(what) + "(" + error.message + ")";
}

// Only these two codes lead to moving the file aside, at Open and inside Write; every other error
// is just reported.
bool IsCorrupt(const SqlError& error) {
  return (error.code & 0xff) == SQLITE_CORRUPT || (error.code & 0xff) == SQLITE_NOTADB;
}

// Uses the connection's own message when there is a connection; otherwise it falls back to the
// generic text for the code.
[[noreturn]] void Fail(sqlite3* db, int code) {
  throw SqlError{code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code)};
}

// Owns one prepared statement; a failing prepare, bind or step throws SqlError. Bind calls return
// the statement so they chain.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql) : db_(db) {
    if (!db) throw SqlError{SQLITE_CANTOPEN, "no database"};
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(db, rc);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, int64_t value) {
    Check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
  }
  Statement& Bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as Compress's result may
    // die right after the bind.
    Check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int index, std::optional<int64_t> value) {
    // An empty optional binds SQL NULL, which is how a task without a reward or an unset range
    // bound is stored.
    if (value) return Bind(index, *value);
    Check(sqlite3_bind_null(stmt_, index));
    return *this;
  }
  Statement& BindBlob(int index, std::string_view data) {
    Check(sqlite3_bind_blob(stmt_, index, data.data(), static_cast<int>(data.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  // Binds a named parameter when the text has it.
  template <typename Value>
  Statement& BindName(const char* name, const Value& value) {
    // sqlite3_bind_parameter_index returns 0 when the SQL lacks the name, so a value for a clause
    // that was left out is silently skipped.
    if (const int index = sqlite3_bind_parameter_index(stmt_, name)) Bind(index, value);
    return *this;
  }

  // True while there is a row.
  bool Step() {
    // Any other code throws, including SQLITE_BUSY once the busy time-out has run out.
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, rc);
  }
  void Run() {
    while (Step()) {
    }
  }
  // Lets one prepared statement serve every iteration of a loop; all parameters are NULL again
  // until bound.
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  // Copies by byte count, so embedded NULs survive; a NULL column gives an empty string.
  std::string Text(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  // Valid until the next step.
  std::string_view View(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return text ? std::string_view(text,
                                   static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string_view();
  }
  // SQLite returns a null pointer for a zero-length blob too, so that also gives an empty string.
  std::string Blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt_, column));
    return data ? std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }

 private:
  void Check(int rc) const {
    if (rc != SQLITE_OK) Fail(db_, rc);
  }

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// sqlite3_exec runs every statement in the text, which Migrate relies on to create the whole
// schema in one call.
void Exec(sqlite3* db, const std::string& sql) {
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) Fail(db, rc);
}

// Gives 0 when there is no row, the same value user_version and page_count have on a fresh file.
int64_t QueryInt(sqlite3* db, std::string_view sql) {
  Statement query(db, sql);
  return query.Step() ? query.Int(0) : 0;
}

// Rolls back on the way out unless committed.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at BEGIN. A busy file therefore waits out the busy time-out
  // here, rather than failing later when a read would have to become a write.
  explicit Transaction(sqlite3* db) : db_(db) { Exec(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    // Autocommit is off only while the transaction is still open, i.e. the body threw or Commit
    // was never reached. The rollback's own error is ignored.
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void Commit() { Exec(db_, "COMMIT"); }

 private:
  sqlite3* db_;
};

// Times are stored as milliseconds since the clock's epoch; FromMs is the exact inverse.
int64_t Ms(HistoryTime when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}
HistoryTime FromMs(int64_t ms) {
  return HistoryTime(std::chrono::milliseconds(ms));
}

// Joins the lines with '\n' and deflates them in a single call; InsertLog stores the joined length
// so Decompress can size its buffer.
std::string Compress(const std::vector<std::string>& lines) {
  std::string joined;
  for (const std::string& line : lines) {
    if (!joined.empty()) joined += '\n';
    joined += line;
  }
  // A run's lines are a few KiB: a small window packs them as well as the
  // default one, whose quarter MiB of state every run would allocate and clear.
  constexpr int kWindowBits = 13;
  constexpr int kMemLevel = 5;
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kWindowBits, kMemLevel,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    throw SqlError{SQLITE_NOMEM, "deflateInit2"};
  }
  // deflateBound sizes the buffer for the worst case, so one Z_FINISH call has to finish the
  // stream; any other result is treated as a failure.
  std::string data(deflateBound(&stream, static_cast<uLong>(joined.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(joined.data());
  stream.avail_in = static_cast<uInt>(joined.size());
  stream.next_out = reinterpret_cast<Bytef*>(data.data());
  stream.avail_out = static_cast<uInt>(data.size());
  const int rc = deflate(&stream, Z_FINISH);
  // total_out is read before deflateEnd releases the stream.
  data.resize(stream.total_out);
  deflateEnd(&stream);
  if (rc != Z_STREAM_END) throw SqlError{SQLITE_NOMEM, "deflate"};
  return data;
}

// size is the joined length stored by InsertLog; uncompress needs that much room and reports the
// real length back. Example: {"ab", "c"} is stored with size 4, unpacks to "ab\nc" and splits back
// into the same two lines. A blob that will not unpack counts as corruption.
std::vector<std::string> Decompress(const std::string& data, int64_t size) {
  // A row is only written for a run with lines: size 0 is one empty line.
  if (size <= 0) return {""};
  std::vector<std::string> lines;
  std::string joined(static_cast<std::size_t>(size), '\0');
  uLongf length = static_cast<uLongf>(size);
  if (uncompress(reinterpret_cast<Bytef*>(joined.data()), &length,
                 reinterpret_cast<const Bytef*>(data.data()),
                 static_cast<uLong>(data.size())) != Z_OK) {
    throw SqlError{SQLITE_CORRUPT, "log lines do not unpack"};
  }
  joined.resize(length);
  std::size_t start = 0;
  // Splits at every '\n'. The piece after the last one is added below, so a trailing newline
  // yields a trailing empty line.
  for (std::size_t end; (end = joined.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(joined.substr(start, end - start));
  }
  lines.push_back(joined.substr(start));
  return lines;
}

// Writes no row for a run without lines. size is the line bytes plus one separator between each
// pair, e.g. {"ab", "c"} gives 1 + 2 + 1 = 4, the length Compress joins them to.
void InsertLog(sqlite3* db, int64_t run, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::size_t size = lines.size() - 1;
  for (const std::string& line : lines) size += line.size();
  Statement insert(db, "INSERT INTO logs(run, size, data) VALUES(?, ?, ?)");
  insert.Bind(1, run).Bind(2, static_cast<int64_t>(size)).BindBlob(3, Compress(lines)).Run();
}

// Version 1's log rows become one blob per run.
void MigrateFrom1(sqlite3* db) {
  Exec(db, std::string(kLogsTable));
  Statement lines(db, "SELECT run, line FROM log_lines ORDER BY run, seq");
  std::vector<std::string> run_lines;
  // run starts at 0 but is compared only once run_lines holds something, so the first row never
  // flushes an empty batch.
  int64_t run = 0;
  while (lines.Step()) {
    if (lines.Int(0) != run && !run_lines.empty()) {
      InsertLog(db, run, run_lines);
      run_lines.clear();
    }
    run = lines.Int(0);
    run_lines.push_back(lines.Text(1));
  }
  // Flushes the last run; with no version 1 rows at all, run_lines is empty and nothing is
  // written.
  InsertLog(db, run, run_lines);
  // Runs inside Migrate's transaction, so a failure at any step leaves the version 1 file as it
  // was.
  Exec(db, "DROP TABLE log_lines");
}

struct NewerSchema {
  int64_t version;
};

// A current history is not written to here, so that one on a read-only disk
// can still be read.
void Migrate(sqlite3* db) {
  if (QueryInt(db, "PRAGMA user_version") == kSchemaVersion) return;
  // The write lock is taken only when an upgrade is needed. Transaction rolls back if anything
  // below throws, NewerSchema included.
  Transaction transaction(db);
  // Another process may have done it while this one waited for the lock.
  const int64_t version = QueryInt(db, "PRAGMA user_version");
  if (version == kSchemaVersion) return;
  // A file with a newer schema is left untouched; TryOpen turns this into a request to update the
  // program.
  if (version > kSchemaVersion) throw NewerSchema{version};
  if (version == 0) {
    Exec(db, std::string(kSchemaTables) + std::string(kLogsTable));
  } else if (version == 1) {
    MigrateFrom1(db);
  }
  // Set in the same transaction as the tables, so a file is never marked current without them.
  Exec(db, "PRAGMA user_version = " + std::to_string(kSchemaVersion));
  transaction.Commit();
}

// Local time as YYYYMMDD-HHMMSS for the name of a file set aside; localtime_r can be called from
// any thread.
std::string LocalStamp(HistoryTime when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

// "<path>.corrupt-<time>", with a number after it should that name be taken.
fs::path AsideName(const fs::path& path) {
  const std::string base =
      path.string() + ".corrupt-" + LocalStamp(std::chrono::system_clock::now());
  fs::path aside = base;
  std::error_code error;
  // Starting at 2, the suffix grows until neither the name nor its -wal companion exists; an error
  // from exists counts as "not taken".
  for (int n = 2; fs::exists(aside, error) || fs::exists(aside.string() + "-wal", error); ++n) {
    aside = base + "-" + std::to_string(n);
  }
  return aside;
}

// Moves the database and its write-ahead log aside; the old log must never
// meet a new database.
std::optional<fs::path> MoveAside(const fs::path& path) {
  const fs::path aside = AsideName(path);
  std::error_code error;
  // If the database itself cannot be renamed, nothing else is moved and the caller gives up.
  fs::rename(path, aside, error);
  if (error) return std::nullopt;
  const fs::path wal = path.string() + "-wal";
  // The log follows the database under the matching name. The shared-memory index is rebuilt by
  // SQLite from the log, so it is only removed. Errors in these two steps are ignored.
  if (fs::exists(wal, error)) fs::rename(wal, aside.string() + "-wal", error);
  fs::remove(path.string() + "-shm", error);
  return aside;
}

// By OutcomeClass: failed > cookie_expired > network_error > not_logged_in >
// already_signed > signed_in > none.
constexpr int kSeverity[] = {0, 1, 2, 6, 5, 3, 4};

// The class with the higher kSeverity wins; on a tie, a is kept.
OutcomeClass Worse(OutcomeClass a, OutcomeClass b) {
  return kSeverity[static_cast<int>(b)] > kSeverity[static_cast<int>(a)] ? b : a;
}

// In Stats, only these count as a successful day; any other class stored for a day breaks a
// streak.
bool IsOk(OutcomeClass cls) {
  return cls == OutcomeClass::kSignedIn || cls == OutcomeClass::kAlreadySigned;
}
// Only these classes update a service's last failure in Days.
bool IsFailure(OutcomeClass cls) {
  return cls == OutcomeClass::kFailed || cls == OutcomeClass::kCookieExpired ||
         cls == OutcomeClass::kNetworkError;
}

// An unknown or empty code reads as kNone.
OutcomeClass OutcomeOf(const std::string& code) {
  return OutcomeFromCode(code).value_or(OutcomeClass::kNone);
}

// Built-in services in their order, then the others by code.
struct ServiceOrder {
  // rank is the index in Services(). A code not found there gets Services().size(), so unknown
  // services sort after every built-in one and among themselves by code.
  bool operator()(const std::string& a, const std::string& b) const {
    const auto rank = [](const std::string& code) {
      const auto& services = Services();
      const auto found = std::find_if(services.begin(), services.end(),
                                      [&](const ServiceInfo& info) { return info.code == code; });
      return static_cast<std::size_t>(found - services.begin());
    };
    const std::size_t ra = rank(a);
    const std::size_t rb = rank(b);
    return ra != rb ? ra < rb : a < b;
  }
};

// A service's days, ascending, each with its worst outcome.
struct DaysOf {
  // days hold one cell per local day. last_failure_text is an id in texts, which Stats looks up.
  std::string name;
  const std::string* latest_name = nullptr;  // of the last row read; none: not in the range
  std::vector<DayCell> days;
  std::optional<int64_t> last_failure_ms;
  int64_t last_failure_text = 0;
};

// The service filter accepts either the code, in any case, or the exact display name.
constexpr std::string_view kServiceMatch =
    "(k.service = :service COLLATE NOCASE OR k.name = :service)";

void LogWriteFailure(const SqlError& error) {
  foundation::RunLog("签到历史未能写入:" + Reason(error));
}

void LogReadFailure(const SqlError& error) {
  foundation::RunLog("签到历史读取失败:" + Reason(error));
}

// Creates the file 0600 so that SQLite's own files after it get that mode too.
bool CreatePrivate(const fs::path& path, std::string& reason) {
  // O_EXCL makes an existing file fail with EEXIST. That counts as success and leaves the file's
  // mode as it was.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return true;
  reason = "无法创建文件(" + std::string(std::strerror(errno)) + ")";
  return false;
}

enum class OpenResult { kOpen, kCorrupt, kFailed };

// Creates the file if needed, sets up the connection and migrates. kCorrupt tells Open and Recover
// to move the file aside and try again; kFailed is only reported. On any failure db ends null and
// reason holds the text.
OpenResult TryOpen(const fs::path& path, sqlite3*& db, std::string& reason) {
  db = nullptr;
  if (!CreatePrivate(path, reason)) return OpenResult::kFailed;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  try {
    if (rc != SQLITE_OK) Fail(db, rc);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // The log file is kept between opens (making it anew costs the first
    // write syncs of the file and its directory) and emptied on close, so
    // that no stale pages wait in it for another file.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    Exec(db, "PRAGMA journal_size_limit = 0");
    // Extended codes give more detailed messages, while Reason's mask keeps its categories.
    sqlite3_extended_result_codes(db, 1);
    // Only a new file takes this; it lets Prune give the space back.
    if (QueryInt(db, "PRAGMA page_count") == 0) Exec(db, "PRAGMA auto_vacuum = INCREMENTAL");
    // WAL lets another process read while this one writes. With NORMAL, WAL mode syncs at
    // checkpoints rather than at every commit.
    Exec(db, "PRAGMA journal_mode = WAL");
    Exec(db, "PRAGMA synchronous = NORMAL");
    // Reading ten years for the stats: mapped pages spare a copy each.
    Exec(db, "PRAGMA mmap_size = 67108864");
    // Migrates last, so migration already has the busy time-out and WAL in place.
    Migrate(db);
    return OpenResult::kOpen;
  } catch (const SqlError& error) {
    reason = Reason(error);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here;
    // closing a null handle does nothing.
    sqlite3_close_v2(db);
    db = nullptr;
    return IsCorrupt(error) ? OpenResult::kCorrupt : OpenResult::kFailed;
  } catch (const NewerSchema& newer) {
    reason = "由较新版本的程序写入(版本" + std::to_string(newer.version) + "),请更新程序";
    sqlite3_close_v2(db);
    db = nullptr;
    return OpenResult::kFailed;
  }
}

void LogMovedAside(const fs::path& aside) {
  foundation::RunLog("签到历史文件已损坏,已改名为 " + aside.filename().string() +
                     " 并新建签到历史");
}

// Service names and summary texts repeat from day to day: each is stored once.
class Interner {
 public:
  // Prepared once per RecordRun and reused for every task of that run.
  explicit Interner(sqlite3* db)
      : db_(db),
        find_kind_(db, "SELECT id FROM kinds WHERE service = ? AND task = ? AND name = ?"),
        add_kind_(db, "INSERT INTO kinds(service, task, name) VALUES(?, ?, ?)"),
        find_text_(db, "SELECT id FROM texts WHERE text = ?"),
        add_text_(db, "INSERT INTO texts(text) VALUES(?)") {}

  int64_t Kind(const TaskRecord& task) {
    return Id(find_kind_, add_kind_, [&](Statement& statement) {
      statement.Bind(1, task.service).Bind(2, task.task).Bind(3, task.name);
    });
  }
  int64_t Text(std::string_view text) {
    return Id(find_text_, add_text_, [&](Statement& statement) { statement.Bind(1, text); });
  }

 private:
  template <typename BindKey>
  int64_t Id(Statement& find, Statement& add, BindKey bind) {
    find.Reset();
    bind(find);
    if (find.Step()) return find.Int(0);
    add.Reset();
    bind(add);
    add.Run();
    return sqlite3_last_insert_rowid(db_);
  }

  sqlite3* db_;
  Statement find_kind_, add_kind_, find_text_, add_text_;
};

}  // namespace

// Holds the connection and the mutex that every public method takes before using it. db can be
// null after a failed Recover; every Statement then throws SQLITE_CANTOPEN, so both writes and
// reads end in a logged failure.
class HistoryStore::Impl {
 public:
  Impl(sqlite3* handle, fs::path file) : db(handle), path(std::move(file)) {}
  ~Impl() { sqlite3_close_v2(db); }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The services' days in [from, to] (all when unset).
  std::map<std::string, DaysOf, ServiceOrder> Days(std::optional<int64_t> from,
                                                   std::optional<int64_t> to,
                                                   bool only_results) const {
    // Kinds are few: each row's kind is looked up here, not joined as text.
    std::map<std::string, DaysOf, ServiceOrder> services;
    struct Kind {
      DaysOf* service;
      std::string name;
    };
    // Pointers into services stay valid because std::map never moves its nodes. A service none of
    // whose rows fall in the range keeps a null latest_name and is dropped at the end.
    std::unordered_map<int64_t, Kind> kinds;
    Statement kind_rows(db, "SELECT id, service, name FROM kinds");
    while (kind_rows.Step()) {
      kinds[kind_rows.Int(0)] = {&services[kind_rows.Text(1)], kind_rows.Text(2)};
    }

    // Runs in time order from their index, each run's tasks from their key.
    std::string sql =
        "SELECT r.id, r.started, t.kind, t.outcome, t.text FROM runs r "
        "CROSS JOIN tasks t ON t.run = r.id WHERE 1";
    if (from) sql += " AND r.started >= :from";
    if (to) sql += " AND r.started <= :to";
    sql += " ORDER BY r.started, r.id, t.seq";
    Statement rows(db, sql);
    // BindName skips :from or :to when its clause was not added to the text.
    rows.BindName(":from", from).BindName(":to", to);
    // -1 never equals a rowid, so the first row always computes its day. The day is computed once
    // per run, from the run's start.
    int64_t run = -1;
    int day = 0;
    while (rows.Step()) {
      if (rows.Int(0) != run) {
        run = rows.Int(0);
        day = LocalDay(FromMs(rows.Int(1)));
      }
      const OutcomeClass cls = OutcomeFromCode(rows.View(3)).value_or(OutcomeClass::kNone);
      const auto kind = kinds.find(rows.Int(2));
      // A row with an unknown outcome code, or a kind missing from kinds, is skipped without
      // marking its service as seen.
      if (cls == OutcomeClass::kNone || kind == kinds.end()) continue;
      DaysOf& service = *kind->second.service;
      service.latest_name = &kind->second.name;
      // A service never set up is listed, but has no days to count.
      if (only_results && cls == OutcomeClass::kNotLoggedIn) continue;
      // Rows arrive in start order, so days are appended in ascending order. A second row on the
      // same day keeps the worse class, e.g. signed_in followed by failed on one day leaves
      // failed.
      if (service.days.empty() || service.days.back().day != day) {
        service.days.push_back({day, cls});
      } else {
        service.days.back().outcome = Worse(service.days.back().outcome, cls);
      }
      // Later rows overwrite earlier ones, so the range's last failure is kept, timed at its run's
      // start.
      if (IsFailure(cls)) {
        service.last_failure_ms = rows.Int(1);
        service.last_failure_text = rows.Int(4);
      }
    }
    std::erase_if(services, [](const auto& entry) { return !entry.second.latest_name; });
    // A renamed service shows the name from its newest row in the range.
    for (auto& [code, service] : services) service.name = *service.latest_name;
    return services;
  }

  // One transaction's worth of writing. A file found corrupt on the way is
  // moved aside like one found at Open, and the write made once more.
  template <typename Body>
  bool Write(Body&& body) {
    // Retries at most once. Only a corruption error on the first pass moves the file aside and
    // runs body again on a fresh database, so body must give the same result when run twice. The
    // Transaction rolls back whatever the failed pass wrote.
    for (bool retried = false;; retried = true) {
      try {
        if (!db) throw SqlError{SQLITE_CANTOPEN, "no database"};
        Transaction transaction(db);
        body(db);
        transaction.Commit();
        return true;
      } catch (const SqlError& error) {
        if (!retried && IsCorrupt(error) && Recover()) continue;
        LogWriteFailure(error);
        return false;
      }
    }
  }

  // If this fails, db stays null and later calls report SQLITE_CANTOPEN.
  bool Recover() {
    sqlite3_close_v2(db);
    db = nullptr;
    const std::optional<fs::path> aside = MoveAside(path);
    if (!aside) return false;
    LogMovedAside(*aside);
    std::string reason;
    return TryOpen(path, db, reason) == OpenResult::kOpen;
  }

  sqlite3* db;
  fs::path path;
  mutable std::mutex mutex;
};

HistoryStore::HistoryStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HistoryStore::~HistoryStore() = default;

// A corrupt file gets one move aside and one more open attempt; a second failure of any kind is
// logged and yields null.
std::unique_ptr<HistoryStore> HistoryStore::Open(const fs::path& path) {
  sqlite3* db = nullptr;
  std::string reason;
  OpenResult result = TryOpen(path, db, reason);
  if (result == OpenResult::kCorrupt) {
    const std::optional<fs::path> aside = MoveAside(path);
    if (!aside) {
      foundation::RunLog("签到历史无法打开:" + path.string() + " " + reason + ",也无法改名移开");
      return nullptr;
    }
    LogMovedAside(*aside);
    result = TryOpen(path, db, reason);
  }
  if (result != OpenResult::kOpen) {
    foundation::RunLog("签到历史无法打开:" + path.string() + " " + reason);
    return nullptr;
  }
  return std::unique_ptr<HistoryStore>(new HistoryStore(std::make_unique<Impl>(db, path)));
}

bool HistoryStore::RecordRun(const RunRecord& run, int64_t* id) {
  std::lock_guard lock(impl_->mutex);
  int64_t run_id = 0;
  // run_id is reassigned on a retry and reaches *id only after a commit.
  const bool written = impl_->Write([&](sqlite3* db) {
    Statement insert_run(db,
                         "INSERT INTO runs(started, ended, trigger, completed) VALUES(?, ?, ?, ?)");
    insert_run.Bind(1, Ms(run.started))
        .Bind(2, Ms(run.ended))
        .Bind(3, TriggerCode(run.trigger))
        .Bind(4, int64_t{run.completed})
        .Run();
    run_id = sqlite3_last_insert_rowid(db);
    Statement insert_task(db,
                          "INSERT INTO tasks(run, seq, kind, outcome, text, reward) "
                          "VALUES(?, ?, ?, ?, ?, ?)");
    Interner interner(db);
    // Tasks are numbered from 0 in the order given, which is the order Runs lists them in.
    int64_t seq = 0;
    for (const TaskRecord& task : run.tasks) {
      insert_task.Reset();
      insert_task.Bind(1, run_id)
          .Bind(2, seq++)
          .Bind(3, interner.Kind(task))
          .Bind(4, OutcomeCode(task.outcome))
          .Bind(5, interner.Text(task.text))
          .Bind(6, task.reward)
          .Run();
    }
    InsertLog(db, run_id, run.log_lines);
  });
  if (written && id) *id = run_id;
  return written;
}

bool HistoryStore::RecordPushes(int64_t run_id, const std::vector<PushRecord>& pushes) {
  std::lock_guard lock(impl_->mutex);
  // A run id not in runs throws SQLITE_NOTFOUND. That error is not corruption, so Write rolls back
  // and logs it without retrying.
  return impl_->Write([&](sqlite3* db) {
    Statement exists(db, "SELECT 1 FROM runs WHERE id = ?");
    if (!exists.Bind(1, run_id).Step()) {
      throw SqlError{SQLITE_NOTFOUND, "没有编号为" + std::to_string(run_id) + "的签到记录"};
    }
    // Continues after the run's existing pushes: with seq 0 and 1 stored, the next is 2; with
    // none, COALESCE gives 0.
    Statement next(db, "SELECT COALESCE(MAX(seq) + 1, 0) FROM pushes WHERE run = ?");
    next.Bind(1, run_id).Step();
    int64_t seq = next.Int(0);
    Statement insert(db,
                     "INSERT INTO pushes(run, seq, channel, delivered, reason) "
                     "VALUES(?, ?, ?, ?, ?)");
    for (const PushRecord& push : pushes) {
      insert.Reset();
      insert.Bind(1, run_id)
          .Bind(2, seq++)
          .Bind(3, push.channel)
          .Bind(4, int64_t{push.delivered})
          .Bind(5, push.reason)
          .Run();
    }
  });
}

bool HistoryStore::RecordWatch(const std::vector<WatchRecord>& findings) {
  std::lock_guard lock(impl_->mutex);
  return impl_->Write([&](sqlite3* db) {
    Statement insert(db, "INSERT INTO watches(time, service, valid) VALUES(?, ?, ?)");
    for (const WatchRecord& finding : findings) {
      insert.Reset();
      insert.Bind(1, Ms(finding.when))
          .Bind(2, finding.service)
          .Bind(3, int64_t{finding.valid})
          .Run();
    }
  });
}

// Reads under the mutex without a transaction. On an error, the rows gathered so far are returned
// and the failure is logged.
std::vector<RunRow> HistoryStore::Runs(const HistoryFilter& filter) const {
  std::lock_guard lock(impl_->mutex);
  sqlite3* db = impl_->db;
  std::vector<RunRow> rows;
  try {
    std::string sql = "SELECT id, started, ended, trigger, completed FROM runs r WHERE 1";
    if (filter.since) sql += " AND started >= :since";
    if (filter.before) sql += " AND started < :before";
    // Selects runs that have at least one matching task. The service filter is applied again to
    // the tasks listed for each run, while a run's pushes are always listed in full.
    if (!filter.service.empty() || filter.outcome) {
      sql += " AND EXISTS(SELECT 1 FROM tasks t JOIN kinds k ON k.id = t.kind WHERE t.run = r.id";
      if (!filter.service.empty()) sql += " AND " + std::string(kServiceMatch);
      if (filter.outcome) sql += " AND t.outcome = :outcome";
      sql += ")";
    }
    sql += " ORDER BY started DESC, id DESC";
    // A limit of 0 means no limit.
    if (filter.limit) sql += " LIMIT :limit";
    Statement runs(db, sql);
    if (filter.since) runs.BindName(":since", Ms(*filter.since));
    if (filter.before) runs.BindName(":before", Ms(*filter.before));
    if (!filter.service.empty()) runs.BindName(":service", std::string_view(filter.service));
    if (filter.outcome) runs.BindName(":outcome", OutcomeCode(*filter.outcome));
    if (filter.limit) runs.BindName(":limit", static_cast<int64_t>(filter.limit));

    std::string task_sql =
        "SELECT k.service, k.name, k.task, t.outcome, x.text, t.reward FROM tasks t "
        "JOIN kinds k ON k.id = t.kind JOIN texts x ON x.id = t.text WHERE t.run = :run";
    if (!filter.service.empty()) task_sql += " AND " + std::string(kServiceMatch);
    task_sql += " ORDER BY t.seq";
    Statement tasks(db, task_sql);
    Statement pushes(db,
                     "SELECT channel, delivered, reason FROM pushes WHERE run = ? ORDER BY seq");
    while (runs.Step()) {
      RunRow& row = rows.emplace_back();
      row.id = runs.Int(0);
      row.started = FromMs(runs.Int(1));
      row.ended = FromMs(runs.Int(2));
      // An unrecognised trigger code is shown as kButton.
      row.trigger = TriggerFromCode(runs.Text(3)).value_or(RunTrigger::kButton);
      row.completed = runs.Int(4) != 0;
      tasks.Reset();
      tasks.BindName(":run", row.id);
      if (!filter.service.empty()) tasks.BindName(":service", std::string_view(filter.service));
      while (tasks.Step()) {
        row.tasks.push_back({tasks.Text(0), tasks.Text(1), tasks.Text(2), OutcomeOf(tasks.Text(3)),
                             tasks.Text(4),
                             tasks.IsNull(5) ? std::nullopt : std::optional(tasks.Int(5))});
      }
      pushes.Reset();
      pushes.Bind(1, row.id);
      while (pushes.Step()) {
        row.pushes.push_back({pushes.Text(0), pushes.Int(1) != 0, pushes.Text(2)});
      }
    }
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  return rows;
}

std::vector<std::string> HistoryStore::LogOf(int64_t run_id) const {
  std::lock_guard lock(impl_->mutex);
  try {
    Statement log(impl_->db, "SELECT size, data FROM logs WHERE run = ?");
    // A run without a logs row, including one that had no lines, gives an empty list.
    if (log.Bind(1, run_id).Step()) return Decompress(log.Blob(1), log.Int(0));
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  return {};
}

std::vector<ServiceStats> HistoryStore::Stats(HistoryTime now) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ServiceStats> stats;
  try {
    // today and each cell's day are local day numbers from LocalDay. The windows include today:
    // day > today - 30 covers today and the 29 days before it.
    const int today = LocalDay(now);
    Statement text(impl_->db, "SELECT text FROM texts WHERE id = ?");
    for (const auto& [code, service] : impl_->Days(std::nullopt, std::nullopt, true)) {
      ServiceStats& entry = stats.emplace_back();
      entry.service = code;
      entry.name = service.name;
      int streak = 0;
      int previous = 0;
      for (const DayCell& cell : service.days) {
        // Days after today, which a changed clock can produce, are left out of every count.
        if (cell.day > today) continue;
        const bool ok = IsOk(cell.outcome);
        if (cell.day > today - 30) {
          ++entry.runs_30;
          entry.ok_30 += ok;
        }
        if (cell.day > today - 365) {
          ++entry.runs_365;
          entry.ok_365 += ok;
        }
        // Example: ok on days 10, 11 and 12, failed on 13, ok on 14 gives streaks 1, 2, 3, 0, 1,
        // so the longest is 3. A gap between ok days restarts the count at 1.
        streak = !ok ? 0 : (streak > 0 && cell.day == previous + 1 ? streak + 1 : 1);
        previous = cell.day;
        entry.longest_streak = std::max(entry.longest_streak, streak);
      }
      // A streak lasts through today while today's run has not happened yet.
      entry.current_streak = previous >= today - 1 ? streak : 0;
      // The failure text is fetched by id only for services that had one; a missing text row
      // leaves it empty.
      if (service.last_failure_ms) {
        entry.last_failure = FromMs(*service.last_failure_ms);
        text.Reset();
        if (text.Bind(1, service.last_failure_text).Step()) entry.last_failure_text = text.Text(0);
      }
    }
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  return stats;
}

std::vector<ServiceDays> HistoryStore::Calendar(HistoryTime from, HistoryTime to) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ServiceDays> calendar;
  try {
    // Unlike Stats, the calendar keeps not-logged-in days. The map returned by Days lives through
    // the loop, so its days can be moved out.
    for (auto& [code, service] : impl_->Days(Ms(from), Ms(to), false)) {
      calendar.push_back({code, service.name, std::move(service.days)});
    }
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  return calendar;
}

std::vector<RewardSeries> HistoryStore::Rewards(HistoryTime from, HistoryTime to) const {
  std::lock_guard lock(impl_->mutex);
  // Grouped by service in ServiceOrder, then by task name; each task's points are in time order.
  // On an error, whatever was read so far is still returned.
  std::map<std::string, std::map<std::string, std::vector<RewardPoint>>, ServiceOrder> found;
  try {
    Statement rows(impl_->db,
                   "SELECT r.started, k.service, k.task, t.reward FROM runs r "
                   "JOIN tasks t ON t.run = r.id JOIN kinds k ON k.id = t.kind "
                   "WHERE r.started >= ? AND r.started <= ? AND t.reward IS NOT NULL "
                   "ORDER BY r.started, r.id, t.seq");
    rows.Bind(1, Ms(from)).Bind(2, Ms(to));
    while (rows.Step()) {
      found[rows.Text(1)][rows.Text(2)].push_back({FromMs(rows.Int(0)), rows.Int(3)});
    }
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  std::vector<RewardSeries> series;
  for (auto& [service, tasks] : found) {
    for (auto& [task, points] : tasks) series.push_back({service, task, std::move(points)});
  }
  return series;
}

std::vector<WatchRecord> HistoryStore::Watches(const HistoryFilter& filter) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<WatchRecord> watches;
  try {
    std::string sql = "SELECT time, service, valid FROM watches WHERE 1";
    if (filter.since) sql += " AND time >= :since";
    if (filter.before) sql += " AND time < :before";
    // Watches store only the service code, matched here in any case.
    if (!filter.service.empty()) sql += " AND service = :service COLLATE NOCASE";
    sql += " ORDER BY time DESC, id DESC";
    if (filter.limit) sql += " LIMIT :limit";
    Statement rows(impl_->db, sql);
    if (filter.since) rows.BindName(":since", Ms(*filter.since));
    if (filter.before) rows.BindName(":before", Ms(*filter.before));
    if (!filter.service.empty()) rows.BindName(":service", std::string_view(filter.service));
    if (filter.limit) rows.BindName(":limit", static_cast<int64_t>(filter.limit));
    while (rows.Step()) watches.push_back({FromMs(rows.Int(0)), rows.Text(1), rows.Int(2) != 0});
  } catch (const SqlError& error) {
    LogReadFailure(error);
  }
  return watches;
}

std::optional<int64_t> HistoryStore::Prune(HistoryTime before) {
  std::lock_guard lock(impl_->mutex);
  int64_t removed = 0;
  const bool written = impl_->Write([&](sqlite3* db) {
    const int64_t cutoff = Ms(before);
    // Dependent rows are deleted first, while runs still holds the ids they point to.
    for (std::string_view table : {"tasks", "pushes", "logs"}) {
      Statement remove(db, "DELETE FROM " + std::string(table) +
                               " WHERE run IN (SELECT id FROM runs WHERE started < ?)");
      remove.Bind(1, cutoff).Run();
    }
    Statement runs(db, "DELETE FROM runs WHERE started < ?");
    runs.Bind(1, cutoff).Run();
    // Counts only the runs deleted, read right after that DELETE.
    removed = sqlite3_changes64(db);
    Statement watches(db, "DELETE FROM watches WHERE time < ?");
    watches.Bind(1, cutoff).Run();
    // Texts and kinds that no remaining task refers to are dropped, which keeps the interning
    // tables from growing forever.
    Exec(db, "DELETE FROM texts WHERE id NOT IN (SELECT text FROM tasks)");
    Exec(db, "DELETE FROM kinds WHERE id NOT IN (SELECT kind FROM tasks)");
  });
  if (!written) return std::nullopt;
  // Gives the freed pages back to the disk; the rows are gone either way.
  sqlite3_exec(impl_->db, "PRAGMA incremental_vacuum", nullptr, nullptr, nullptr);
  return removed;
}

}  // namespace tavirel::checkin
