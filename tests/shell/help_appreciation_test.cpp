/*
 * Checks the help and appreciation windows, each test function getting a fresh WindowTestEnv from
 * init and losing it, with every top-level widget, in cleanup. The help button must add the
 * release page to the env's opened URLs and leave the window open. The appreciation window's close
 * button must write kFlagSet, while its timer closes it and leaves the setting as it was.
 * AppreciationPrompt, run on a std::jthread, must block until the window is closed, skip the
 * window once the flag is set, and return and close the window when stop is requested.
 */
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>

#include "foundation/settings.h"
#include "shell/appreciation_window.h"
#include "shell/help_window.h"
#include "window_test_env.h"

namespace tavirel::shell {

namespace setting = foundation::setting;
using testing::WindowTestEnv;

class HelpAppreciationTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { env_ = std::make_unique<WindowTestEnv>(); }
  void cleanup() {
    // Deleting every top-level widget means no window from one test function, such as one a prompt
    // left open, is still around for OpenWindow to find in the next.
    for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
    env_.reset();
  }
  void feedbackOpensTheReleasePage();
  void closeButtonSetsTheFlag();
  void timerClosesWithoutTheFlag();
  void promptWaitsForTheWindow();
  void promptEndsOnStop();

 private:
  // Returns the first visible AppreciationWindow among the top-level widgets, or null. Hidden ones
  // are skipped so that a window which has closed but not yet been deleted does not count as open.
  static AppreciationWindow* OpenWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* window = qobject_cast<AppreciationWindow*>(widget);
      if (window != nullptr && window->isVisible()) return window;
    }
    return nullptr;
  }

  std::unique_ptr<WindowTestEnv> env_;
};

void HelpAppreciationTest::feedbackOpensTheReleasePage() {
  HelpWindow window(env_->context);
  window.show();
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮_帮助")), Qt::LeftButton);
  QCOMPARE(env_->opened_urls, QList<QUrl>{QUrl(env_->context.release_page)});
  QVERIFY(window.isVisible());
}

void HelpAppreciationTest::closeButtonSetsTheFlag() {
  AppreciationWindow window(env_->context);
  window.show();
  auto* timer = window.findChild<QTimer*>(QStringLiteral("时钟1"));
  QVERIFY(timer->isActive());
  // The check runs before the click because the click must stop the timer, as checked below.
  QCOMPARE(timer->interval(), AppreciationWindow::kAutoCloseMs);
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
  QVERIFY(!window.isVisible());
  QVERIFY(!timer->isActive());
  QCOMPARE(foundation::ReadSetting(setting::kAppreciation), std::string(setting::kFlagSet));
}

// Closed by its timer, the window comes back after the next run.
void HelpAppreciationTest::timerClosesWithoutTheFlag() {
  // Writing kFlagClear first gives the final comparison a known starting value, so it shows that a
  // close by the timer leaves the setting alone.
  QVERIFY(foundation::WriteSetting(setting::kAppreciation, setting::kFlagClear));
  AppreciationWindow window(env_->context);
  window.show();
  // Restarting the timer at 1 ms makes it fire on an early turn of the event loop instead of after
  // kAutoCloseMs. QTRY_VERIFY keeps that loop running until the window hides.
  window.findChild<QTimer*>(QStringLiteral("时钟1"))->start(1);
  QTRY_VERIFY(!window.isVisible());
  QCOMPARE(foundation::ReadSetting(setting::kAppreciation), std::string(setting::kFlagClear));
}

// From a run's worker: the window opens modally on the GUI thread and the
// worker goes on only once it has closed.
void HelpAppreciationTest::promptWaitsForTheWindow() {
  // The flag is atomic because the worker writes it and the GUI thread reads it.
  std::atomic<bool> returned = false;
  std::jthread run([this, &returned](std::stop_token stop) {
    AppreciationPrompt(env_->context, stop);
    returned = true;
  });
  QTRY_VERIFY(OpenWindow() != nullptr);
  QCOMPARE(OpenWindow()->windowModality(), Qt::ApplicationModal);
  // The 50 ms pause gives a worker that did not block time to set `returned`. The check can only
  // show that it had not done so yet.
  QTest::qWait(50);
  QVERIFY(!returned);
  QTest::mouseClick(OpenWindow()->findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
  QTRY_VERIFY(returned);
  run.join();

  // 赞赏 is "1" now: the next run goes by without a window.
  std::jthread next([this](std::stop_token stop) { AppreciationPrompt(env_->context, stop); });
  // With the flag set, the prompt must return without any click. processEvents lets any window it
  // queued for the GUI thread show up before the check that none is open.
  next.join();
  QCoreApplication::processEvents();
  QVERIFY(OpenWindow() == nullptr);
}

// Asked to stop, the run does not stay behind the window: it goes, and so does the window.
void HelpAppreciationTest::promptEndsOnStop() {
  std::atomic<bool> returned = false;
  std::jthread run([this, &returned](std::stop_token stop) {
    AppreciationPrompt(env_->context, stop);
    returned = true;
  });
  QTRY_VERIFY(OpenWindow() != nullptr);
  // This stops only the worker's token. The prompt itself must end and close the window, and since
  // no button was pressed the setting stays empty.
  run.request_stop();
  QTRY_VERIFY(returned);
  QTRY_VERIFY(OpenWindow() == nullptr);
  QVERIFY(foundation::ReadSetting(setting::kAppreciation).empty());
}

}  // namespace tavirel::shell

QTEST_MAIN(tavirel::shell::HelpAppreciationTest)
#include "help_appreciation_test.moc"
