/*
 * Reads the lasting cookies from the engine's SQLite cookie file, opened read-only, and turns each
 * row into a QNetworkCookie in creation order. Rows whose value exists only in encrypted form are
 * skipped and counted. Open, prepare and step failures are logged, and the cookies read before a
 * failure are still returned.
 */
#include "browser/stored_cookies.h"

#include <sqlite3.h>

#include <QDateTime>
#include <QFile>
#include <memory>

namespace tavirel::browser {

namespace {

// The engine counts microseconds since 1601-01-01 UTC.
constexpr qint64 kUnixEpochInEngineMs = 11'644'473'600'000;

// Copies the column's bytes. The blob is fetched before its length is asked for, and a NULL column
// gives empty bytes.
QByteArray Column(sqlite3_stmt* row, int column) {
  const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, column));
  return QByteArray(bytes, sqlite3_column_bytes(row, column));
}

}  // namespace

std::vector<QNetworkCookie> ReadStoredCookies(const QString& path) {
  std::vector<QNetworkCookie> cookies;
  if (!QFile::exists(path)) return cookies;
  sqlite3* opened = nullptr;
  const int open =
      sqlite3_open_v2(QFile::encodeName(path).constData(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // Closes the handle even when opening failed, since SQLite can hand back a handle together with
  // an error.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(opened, &sqlite3_close);
  sqlite3_stmt* prepared = nullptr;
  if (open != SQLITE_OK ||
      sqlite3_prepare_v2(db.get(),
                         "SELECT host_key, name, value, path, expires_utc, has_expires, "
                         "is_secure, is_httponly, length(encrypted_value) FROM cookies "
                         "WHERE is_persistent != 0 ORDER BY creation_utc",
                         -1, &prepared, nullptr) != SQLITE_OK) {
    qWarning("web view: the stored cookies in %s cannot be read: %s", qPrintable(path),
             db ? sqlite3_errmsg(db.get()) : "out of memory");
    return cookies;
  }
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(prepared,
                                                                        &sqlite3_finalize);
  int unreadable = 0;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
    sqlite3_stmt* row = statement.get();
    const QByteArray value = Column(row, 2);
    // Column 8 is the length of the encrypted value: an empty plain value alongside encrypted
    // bytes cannot be used here.
    if (value.isEmpty() && sqlite3_column_int64(row, 8) > 0) {
      ++unreadable;  // only the engine can decrypt it
      continue;
    }
    QNetworkCookie cookie(Column(row, 1), value);
    cookie.setDomain(QString::fromUtf8(Column(row, 0)));
    cookie.setPath(QString::fromUtf8(Column(row, 3)));
    if (sqlite3_column_int(row, 5) != 0) {
      // Converts engine microseconds to Unix milliseconds, e.g. 13'000'000'000'000'000 µs / 1000 −
      // 11'644'473'600'000 = 1'355'526'400'000 ms.
      cookie.setExpirationDate(QDateTime::fromMSecsSinceEpoch(
          sqlite3_column_int64(row, 4) / 1000 - kUnixEpochInEngineMs, Qt::UTC));
    }
    cookie.setSecure(sqlite3_column_int(row, 6) != 0);
    cookie.setHttpOnly(sqlite3_column_int(row, 7) != 0);
    cookies.push_back(std::move(cookie));
  }
  // A step error ends the loop early; the cookies gathered so far are kept.
  if (step != SQLITE_DONE) {
    qWarning("web view: the stored cookies in %s cannot be read: %s", qPrintable(path),
             sqlite3_errmsg(db.get()));
  }
  if (unreadable > 0) {
    qWarning("web view: %d stored cookies in %s are encrypted and left out", unreadable,
             qPrintable(path));
  }
  return cookies;
}

}  // namespace tavirel::browser
