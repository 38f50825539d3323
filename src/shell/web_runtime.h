#pragma once

// The start-up check of the web engine the login windows need. It only looks
// for the engine's files; the engine is never loaded into this process.

#include <QString>
#include <QStringList>
#include <functional>

namespace tavirel::shell {

inline constexpr char kWebEngineLibrary[] = "libQt6WebEngineCore.so.6";
inline constexpr char kWebEngineHelper[] = "QtWebEngineProcess";
// What the start-up window names while it checks.
inline constexpr char kWebRuntimeName[] = "Qt WebEngine";

struct WebRuntimeLocations {
  QStringList library_dirs;  // searched for kWebEngineLibrary
  QString helper_path;       // the helper program itself
};

// Where the dynamic loader would find the library (its own search list,
// /etc/ld.so.conf and Qt's library directory) and where the engine starts its
// helper from ($QTWEBENGINEPROCESS_PATH, else Qt's libexec directory).
WebRuntimeLocations SystemWebRuntimeLocations();

// The file name of the first missing piece; empty when both are there.
QString MissingWebRuntimeFile(const WebRuntimeLocations& where);

// What the start-up window runs: the hook when one is set, else the check
// over the system's locations. Any thread.
using WebRuntimeCheck = std::function<QString()>;
QString CheckWebRuntime();
// For tests; an empty function restores the system check.
void SetWebRuntimeCheck(WebRuntimeCheck check);

}  // namespace tavirel::shell
