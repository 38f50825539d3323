#pragma once

// The cookies a profile keeps on disk from earlier runs. The engine announces
// the cookies that are set while it runs, but not the ones it loads from its
// database, so the view reads that database itself before the engine opens it.

#include <QNetworkCookie>
#include <QString>
#include <vector>

namespace tavirel::browser {

// The lasting cookies in the engine's cookie database `path`, oldest first
// (the session cookies it keeps there for crash recovery it does not load
// again); none when the file does not exist. A file that cannot be read (another engine
// version's layout, encrypted values) is logged and gives what could be read.
std::vector<QNetworkCookie> ReadStoredCookies(const QString& path);

}  // namespace tavirel::browser
