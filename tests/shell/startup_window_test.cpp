/*
 * Tests for the startup window, the terms window and the web-runtime file check, driven through a
 * fresh WindowTestEnv per test, whose context every window is built from. The runtime check is
 * replaced by a counting lambda, so each test sets what is "missing" and can see how often the
 * check ran. The assertions cover the status label's text and colour, the button caption, the
 * animation's `playing` property and config.ini's bytes. They also cover what the button leads to,
 * as counted by the env: a main window, a terms window, or a quit. `runtimeFiles` calls
 * MissingWebRuntimeFile directly on a directory it lays out itself.
 */
#include "shell/startup_window.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <memory>

#include "foundation/encoding.h"
#include "foundation/settings.h"
#include "real_box.h"
#include "shell/application.h"
#include "shell/terms_window.h"
#include "shell/web_runtime.h"
#include "window_test_env.h"

namespace tavirel::shell {

namespace setting = foundation::setting;
using testing::WindowTestEnv;

class StartupWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void check_data();
  void check();
  void firstStartThroughTheTerms();
  void enterOnlyAfterTheCheck();
  void autostart_data();
  void autostart();
  void closeLabelQuits();
  void termsQuit();
  void termsUnwritable();
  void termsUnwritableRealBox();
  void runtimeFiles();

 private:
  // The runtime check answers `missing` and counts its calls.
  void SetRuntime(QString missing);
  // Only visible top-level widgets of type T are counted, so a window that has hidden itself but
  // is not yet deleted does not show up.
  template <typename T>
  static QList<T*> Visible() {
    QList<T*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* window = qobject_cast<T*>(widget); window != nullptr && window->isVisible()) {
        found.append(window);
      }
    }
    return found;
  }
  // The button and label are found by object name; callers dereference the result at once, so
  // every StartupWindow must carry these children.
  static QPushButton* Button(QWidget* window) {
    return window->findChild<QPushButton*>(QStringLiteral("超级按钮_进入"));
  }
  static QLabel* Status(QWidget* window) {
    return window->findChild<QLabel*>(QStringLiteral("透明标签_检查完整性"));
  }

  // Recreated in init(), so the settings, `main_windows`, `quits` and `boxes` all start empty in
  // every test.
  std::unique_ptr<WindowTestEnv> env_;
  // Shared with the lambda installed by SetRuntime. A new counter per call means it counts only
  // the checks since the last SetRuntime.
  std::shared_ptr<std::atomic<int>> runtime_checks_;
};

void StartupWindowTest::init() {
  env_ = std::make_unique<WindowTestEnv>();
  // The default is "nothing missing", for tests that never call SetRuntime.
  SetRuntime(QString());
}

void StartupWindowTest::cleanup() {
  // Deletes windows a test left open, so Visible<> in the next test finds none. This runs before
  // env_.reset() because the windows were built from env_->context.
  for (QWidget* widget : QApplication::topLevelWidgets()) delete widget;
  SetWebRuntimeCheck({});
  env_.reset();
}

void StartupWindowTest::SetRuntime(QString missing) {
  runtime_checks_ = std::make_shared<std::atomic<int>>(0);
  // The lambda holds its own copy of the shared_ptr, so the counter stays alive for as long as the
  // check is installed.
  SetWebRuntimeCheck([missing, counter = runtime_checks_] {
    ++*counter;
    return missing;
  });
}

void StartupWindowTest::check_data() {
  QTest::addColumn<QString>("terms");
  QTest::addColumn<QString>("missing");
  QTest::addColumn<QString>("status");
  QTest::addColumn<QColor>("colour");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("playing");
  QTest::addColumn<int>("runtime_checks");

  // With terms not accepted, or set to anything but "同意", the runtime is never checked (0 calls)
  // and the button leads to 服务条款. A missing file turns the status red, names the file, stops the
  // animation and makes the button 退 出.
  QTest::newRow("terms not accepted")
      << QString() << QString() << QStringLiteral("您还未进行服务条款授权!") << QColor(255, 0, 0)
      << QStringLiteral("服务条款") << true << 0;
  QTest::newRow("terms refused by hand")
      << QStringLiteral("不同意") << QString() << QStringLiteral("您还未进行服务条款授权!")
      << QColor(255, 0, 0) << QStringLiteral("服务条款") << true << 0;
  QTest::newRow("all present") << QStringLiteral("同意") << QString()
                               << QStringLiteral("所需文件均完整存在,可正常运行!")
                               << QColor(0, 255, 0) << QStringLiteral("进 入") << true << 1;
  QTest::newRow("runtime missing")
      << QStringLiteral("同意") << QStringLiteral("QtWebEngineProcess")
      << QStringLiteral("启动失败,文件 QtWebEngineProcess 不存在,请安装之后重新运行!")
      << QColor(255, 0, 0) << QStringLiteral("退 出") << false << 1;
}

// The whole check of one window, then its button.
void StartupWindowTest::check() {
  QFETCH(QString, terms);
  QFETCH(QString, missing);
  QFETCH(QString, status);
  QFETCH(QColor, colour);
  QFETCH(QString, caption);
  QFETCH(bool, playing);
  QFETCH(int, runtime_checks);
  const auto config = env_->Dir() / "config.ini";
  if (!terms.isEmpty()) {
    QVERIFY(foundation::WriteSetting(setting::kTerms, terms.toStdString()));
  }
  // Snapshot taken before the window exists; the later comparison proves the window does not
  // rewrite config.ini once terms are set.
  const std::string config_before = WindowTestEnv::ReadFile(config);
  // Installed after WriteSetting, so the counter covers only the window's own check.
  SetRuntime(missing);

  QPointer<StartupWindow> window = ShowStartupWindow(env_->context);
  // The button starts hidden; the wait gives the check up to 20 s to reveal it.
  QVERIFY(!Button(window)->isVisible());
  QTRY_VERIFY_WITH_TIMEOUT(Button(window)->isVisible(), 20000);

  QCOMPARE(Status(window)->text(), status);
  QCOMPARE(Status(window)->palette().color(QPalette::WindowText), colour);
  QCOMPARE(Button(window)->text(), caption);
  QCOMPARE(window->findChild<QWidget*>(QStringLiteral("图片框2"))->property("playing").toBool(),
           playing);
  QCOMPARE(runtime_checks_->load(), runtime_checks);
  // With no terms row, the window creates config.ini holding just the comment line. The file is
  // converted from GBK before comparing.
  if (terms.isEmpty()) {
    // Created with its comment line only.
    QCOMPARE(foundation::GbkToUtf8(WindowTestEnv::ReadFile(config)),
             std::string(setting::kComment) + "\r\n");
  } else {
    QCOMPARE(WindowTestEnv::ReadFile(config), config_before);
  }

  // The caption decides the outcome. 进 入 opens one main window and the startup window deletes
  // itself (the QPointer goes null). 服务条款 opens one terms window. 退 出 quits without a main window.
  QTest::mouseClick(Button(window), Qt::LeftButton);
  if (caption == QStringLiteral("进 入")) {
    QCOMPARE(env_->main_windows, 1);
    QTRY_VERIFY(window.isNull());
  } else if (caption == QStringLiteral("服务条款")) {
    QCOMPARE(Visible<TermsWindow>().size(), 1);
    QTRY_VERIFY(window.isNull());
  } else {
    QCOMPARE(env_->quits, 1);
    QCOMPARE(env_->main_windows, 0);
  }
}

// An empty directory: terms asked, accepted, and the fresh window lets the user in.
void StartupWindowTest::firstStartThroughTheTerms() {
  // A fresh env has no terms setting, so the first window's button is 服务条款.
  QPointer<StartupWindow> first = ShowStartupWindow(env_->context);
  QTRY_VERIFY_WITH_TIMEOUT(Button(first)->isVisible(), 20000);
  QTest::mouseClick(Button(first), Qt::LeftButton);
  QTRY_VERIFY(first.isNull());

  const auto terms = Visible<TermsWindow>();
  QCOMPARE(terms.size(), 1);
  QCOMPARE(terms.front()->findChild<QLabel*>(QStringLiteral("透明标签2"))->text(),
           TermsWindow::TermsText());
  QPointer<TermsWindow> terms_window = terms.front();
  QTest::mouseClick(terms_window->findChild<QPushButton*>(QStringLiteral("按钮_知晓")),
                    Qt::LeftButton);
  // The accepted value is written by the click itself, before the terms window goes away.
  QCOMPARE(foundation::ReadSetting(setting::kTerms), std::string(setting::kTermsAccepted));
  QTRY_VERIFY(terms_window.isNull());

  // Accepting brings up a new StartupWindow, which runs the full check. An empty `boxes` shows
  // that no message box came up along the way.
  const auto second = Visible<StartupWindow>();
  QCOMPARE(second.size(), 1);
  QTRY_VERIFY_WITH_TIMEOUT(Button(second.front())->isVisible(), 20000);
  QCOMPARE(Status(second.front())->text(), QStringLiteral("所需文件均完整存在,可正常运行!"));
  QCOMPARE(Button(second.front())->text(), QStringLiteral("进 入"));
  QVERIFY(env_->boxes.empty());
}

// Hidden during the check, 进 入 cannot be pressed through the accessibility
// interface either; once shown, it can.
void StartupWindowTest::enterOnlyAfterTheCheck() {
  // Terms are accepted up front, so the window goes straight to the runtime check.
  QVERIFY(foundation::WriteSetting(setting::kTerms, setting::kTermsAccepted));
  QPointer<StartupWindow> window = new StartupWindow(env_->context);
  window->show();
  // Pressing through the accessibility action bypasses visibility, which a mouse click on a hidden
  // widget could not.
  const auto press = [&window] {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(Button(window));
    QVERIFY(face != nullptr && face->actionInterface() != nullptr);
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  };
  QVERIFY(!Button(window)->isVisible());
  QVERIFY(!Button(window)->isEnabled());
  press();
  QTest::qWait(300);  // a press clicks after 100 ms
  QCOMPARE(env_->main_windows, 0);
  QVERIFY(!window.isNull());

  QTRY_VERIFY_WITH_TIMEOUT(Button(window)->isVisible(), 20000);
  QVERIFY(Button(window)->isEnabled());
  press();
  QTRY_COMPARE(env_->main_windows, 1);
  QTRY_VERIFY(window.isNull());
}

void StartupWindowTest::autostart_data() {
  QTest::addColumn<QString>("missing");
  QTest::newRow("runtime present") << QString();
  QTest::newRow("runtime missing") << QStringLiteral("libQt6WebEngineCore.so.6");
}

// Only the runtime is checked: no terms, no config step, no click.
void StartupWindowTest::autostart() {
  QFETCH(QString, missing);
  // With autostart on and the runtime present, the window closes itself and opens the main window
  // with one check and no click. With the runtime missing, it stops on the same failure screen as
  // the `check` rows.
  QVERIFY(foundation::WriteSetting(setting::kAutostart, setting::kTrue));
  SetRuntime(missing);

  QPointer<StartupWindow> window = new StartupWindow(env_->context);
  window->show();
  if (missing.isEmpty()) {
    QTRY_VERIFY(window.isNull());
    QCOMPARE(env_->main_windows, 1);
    QCOMPARE(runtime_checks_->load(), 1);
    QVERIFY(Visible<TermsWindow>().isEmpty());
    return;
  }
  QTRY_VERIFY(Button(window)->isVisible());
  QCOMPARE(Status(window)->text(),
           QStringLiteral("启动失败,文件 libQt6WebEngineCore.so.6 不存在,请安装之后重新运行!"));
  QCOMPARE(Button(window)->text(), QStringLiteral("退 出"));
  QVERIFY(!window->findChild<QWidget*>(QStringLiteral("图片框2"))->property("playing").toBool());
  QCOMPARE(env_->main_windows, 0);
}

void StartupWindowTest::closeLabelQuits() {
  auto* window = new StartupWindow(env_->context);
  window->show();
  // A right click does nothing; a left press alone, without a release, quits.
  QTest::mouseClick(window->findChild<QLabel*>(QStringLiteral("透明标签1")), Qt::RightButton);
  QCOMPARE(env_->quits, 0);
  QTest::mousePress(window->findChild<QLabel*>(QStringLiteral("透明标签1")), Qt::LeftButton);
  QCOMPARE(env_->quits, 1);
}

void StartupWindowTest::termsQuit() {
  auto* terms = new TermsWindow(env_->context);
  terms->show();
  QTest::mouseClick(terms->findChild<QPushButton*>(QStringLiteral("按钮_退出")), Qt::LeftButton);
  QCOMPARE(env_->quits, 1);
  // Quitting from the terms window leaves the terms setting unwritten.
  QVERIFY(foundation::ReadSetting(setting::kTerms).empty());
}

// A data directory that cannot be written: an alert, not the same question again.
void StartupWindowTest::termsUnwritable() {
  // `blocker` is a regular file, so `blocker/data` can never be created as a directory and writing
  // the setting fails.
  const auto blocker = env_->Dir() / "file";
  std::ofstream(blocker) << "x";
  foundation::SetDataDirectoryOverride(blocker / "data");

  QPointer<TermsWindow> terms = new TermsWindow(env_->context);
  terms->show();
  QTest::mouseClick(terms->findChild<QPushButton*>(QStringLiteral("按钮_知晓")), Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes.front().style, widgets::BoxStyle::kAlert);
  QVERIFY(env_->boxes.front().text.startsWith(QStringLiteral("无法保存服务条款授权")));
  // Lets posted events, including deferred deletes, run before checking that the terms window
  // still exists.
  QCoreApplication::processEvents();
  QVERIFY(!terms.isNull());
  QVERIFY(Visible<StartupWindow>().isEmpty());
}

// The same alert as the real box: a click and the keys answer it, and none
// reaches 服务条款 beneath, where Enter would accept once more.
void StartupWindowTest::termsUnwritableRealBox() {
  using namespace widgets::testing;
  const auto blocker = env_->Dir() / "file";
  std::ofstream(blocker) << "x";
  foundation::SetDataDirectoryOverride(blocker / "data");
  env_->UseRealBoxes();

  QPointer<TermsWindow> terms = new TermsWindow(env_->context);
  terms->show();
  terms->activateWindow();  // no window manager does it on a bare X server
  QVERIFY(QTest::qWaitForWindowActive(terms));
  auto* accept = terms->findChild<QPushButton*>(QStringLiteral("按钮_知晓"));
  // Each answer closes one alert; three alerts in total show that no answer reached the accept
  // button underneath.
  for (const QString& how :
       {QStringLiteral("Enter"), QStringLiteral("确定按钮"), QStringLiteral("Escape")}) {
    OpenAndAnswer([&] { ClickOnScreen(accept); }, [&](QWidget* box) { AnswerBox(box, how); });
    QCoreApplication::processEvents();
    QVERIFY(terms && terms->isVisible());
  }
  QCOMPARE(env_->boxes.size(), std::size_t{3});
  QVERIFY(env_->boxes.back().text.startsWith(QStringLiteral("无法保存服务条款授权")));
  QVERIFY(Visible<StartupWindow>().isEmpty());
}

// The file check itself, over a directory laid out by the test.
void StartupWindowTest::runtimeFiles() {
  QTemporaryDir root;
  const QString lib = root.filePath(QStringLiteral("lib"));
  const QString libexec = root.filePath(QStringLiteral("libexec"));
  QVERIFY(QDir().mkpath(lib) && QDir().mkpath(libexec));
  // Library folders are searched in order, and the first one does not exist; the second member is
  // the helper's full path.
  const WebRuntimeLocations where{{root.filePath(QStringLiteral("none")), lib},
                                  libexec + QStringLiteral("/QtWebEngineProcess")};

  // Libraries are reported before the helper, so the helper's absence shows only once the library
  // exists.
  QCOMPARE(MissingWebRuntimeFile(where), QStringLiteral("libQt6WebEngineCore.so.6"));
  // A dangling link is no library.
  QVERIFY(QFile::link(root.filePath(QStringLiteral("gone.so")),
                      lib + QStringLiteral("/libQt6WebEngineCore.so.6")));
  QCOMPARE(MissingWebRuntimeFile(where), QStringLiteral("libQt6WebEngineCore.so.6"));
  QFile::remove(lib + QStringLiteral("/libQt6WebEngineCore.so.6"));
  // An empty regular file passes as the library, so its contents are not examined.
  QFile library(lib + QStringLiteral("/libQt6WebEngineCore.so.6"));
  QVERIFY(library.open(QIODevice::WriteOnly));
  library.close();
  QCOMPARE(MissingWebRuntimeFile(where), QStringLiteral("QtWebEngineProcess"));

  QFile helper(where.helper_path);
  QVERIFY(helper.open(QIODevice::WriteOnly));
  helper.close();
  // Once the helper exists with owner read, write and execute bits, an empty result means nothing
  // is missing.
  QVERIFY(helper.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  QCOMPARE(MissingWebRuntimeFile(where), QString());
}

}  // namespace tavirel::shell

// QTEST_MAIN builds a QApplication here, unlike the GUI-less first file, because these tests
// create widgets.
QTEST_MAIN(tavirel::shell::StartupWindowTest)
#include "startup_window_test.moc"
