#pragma once

// What the web-engine tests share: they need a real X server, and they wait
// with a real event loop, since the engine works through the application's
// event loop (under QTest::qWait's processEvents() a page takes seconds to
// load instead of a fraction of one).

#include <QEventLoop>
#include <QTimer>
#include <QtTest>

namespace tavirel::testing {

inline bool HasDisplay() {
  return !qEnvironmentVariableIsEmpty("DISPLAY");
}

#define REQUIRE_DISPLAY()                                                   \
  do {                                                                      \
    if (!::tavirel::testing::HasDisplay())                                  \
      QSKIP("needs an X display: DISPLAY is not set (run under xvfb-run)"); \
  } while (false)

// Runs a real event loop until `done` holds; false after `timeout_ms`.
template <typename Done>
bool WaitFor(Done done, int timeout_ms) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  poll.start(5);
  loop.exec();
  return done();
}

}  // namespace tavirel::testing
