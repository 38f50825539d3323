/*
 * Prepares the process environment for the web engine before the application is made. It may
 * switch off the sandbox and appends only the missing Chromium flags to any already set, then
 * requests the shared OpenGL context.
 */
#include "browser/web_environment.h"

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

namespace tavirel::browser {

void PrepareWebEngineEnvironment() {
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    // The variable is set only when it is absent, so a value the user gave, "0" included, is kept.
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  // The flags are split on single blanks, so a flag counts as present only when a whole word
  // equals it exactly.
  const QList<QByteArray> words = flags.split(' ');
  for (const char* flag : {"--disable-gpu", "--disable-background-networking",
                           "--disable-component-update", "--disable-sync", "--no-first-run"}) {
    if (words.contains(flag)) continue;
    if (!flags.isEmpty()) flags += ' ';
    flags += flag;
  }
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

}  // namespace tavirel::browser
