// Every window as a screen reader and a keyboard user meet it: each control
// a user can reach has a name, and Tab walks the controls in reading order
// (top to bottom, left to right).

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QtTest>
#include <functional>
#include <memory>

#include "main_window_harness.h"
#include "shell/account_login_window.h"
#include "shell/advanced_window.h"
#include "shell/appreciation_window.h"
#include "shell/channel_editor.h"
#include "shell/cookie_paste_window.h"
#include "shell/help_window.h"
#include "shell/history_window.h"
#include "shell/other_services_window.h"
#include "shell/push_channels_window.h"
#include "shell/reminder_window.h"
#include "shell/startup_window.h"
#include "shell/terms_window.h"
#include "shell/web_runtime.h"

namespace tavirel::shell {
namespace {

using testing::MainWindowHarness;

using WindowUnderTest = std::function<QWidget*(MainWindowHarness&)>;

// What a screen reader announces for the widget.
QString AccessibleName(QWidget* widget) {
  // Asks Qt's accessibility layer for the widget's interface and reads its Name text, trimmed so
  // that a name made only of spaces counts as empty. A widget without an interface yields an empty
  // QString, which the test below treats as unnamed.
  QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
  return face != nullptr ? face->text(QAccessible::Name).trimmed() : QString();
}

// A widget joins the Tab walk only when three things hold: it would be visible once its top-level
// window shows, it is enabled, and its focus policy has the Tab bit. Qt::StrongFocus and
// Qt::WheelFocus carry that bit; Qt::ClickFocus alone does not.
bool TakesTab(const QWidget* widget) {
  return widget->isVisibleTo(widget->window()) && widget->isEnabled() &&
         (widget->focusPolicy() & Qt::TabFocus) != 0;
}

// Reading order: rows first (a few pixels of slack for controls on one
// line), then left to right.
bool ReadsBefore(const QWidget* a, const QWidget* b) {
  // Both corners are mapped into their own window's coordinates, so widgets nested in different
  // group boxes or layouts compare on one grid.
  const QPoint pa = a->mapTo(a->window(), QPoint(0, 0));
  const QPoint pb = b->mapTo(b->window(), QPoint(0, 0));
  // Tops within 8 pixels count as one row. Tops at y=20 and y=26 differ by 6, so x decides. Tops
  // at 20 and 40 differ by 20, so the one at 20 reads first.
  if (std::abs(pa.y() - pb.y()) > 8) return pa.y() < pb.y();
  return pa.x() < pb.x();
}

}  // namespace

}  // namespace tavirel::shell

// Registers the std::function alias with Qt's meta-type system so that QTest::addColumn and QFETCH
// can carry it through the data table. The macro has to stand outside any namespace, hence the
// closing and reopening around it.
Q_DECLARE_METATYPE(tavirel::shell::WindowUnderTest)

namespace tavirel::shell {

// One data-driven check runs over every window: each row supplies a factory, and the test builds
// that window over a fresh harness, then checks names and Tab order.
class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Every test function starts with the web runtime check replaced by a fixed lambda, so the
    // windows built here do not run the real one. cleanup resets it to an empty function so the
    // replacement does not outlive the test.
    SetWebRuntimeCheck([] { return QString(); });
  }
  void cleanup() { SetWebRuntimeCheck({}); }

  // Each row holds a factory taking the harness. The main window is the harness's own object,
  // while every other window is created with new, so the two need different ownership in the test
  // body.
  void controlsHaveNamesAndTabReads_data() {
    QTest::addColumn<WindowUnderTest>("make");
    QTest::newRow("main window") << WindowUnderTest(
        [](MainWindowHarness& h) { return static_cast<QWidget*>(h.window.get()); });
    QTest::newRow("高级") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new AdvancedWindow(*h.window); });
    QTest::newRow("start-up") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new StartupWindow(h.env.context); });
    QTest::newRow("服务条款") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new TermsWindow(h.env.context); });
    QTest::newRow("账号登录") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new AccountLoginWindow(h.env.context); });
    QTest::newRow("Cookies登录聚合") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new CookiePasteWindow(h.env.context); });
    QTest::newRow("其他服务") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new OtherServicesWindow(h.env.context); });
    QTest::newRow("提醒推送") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new ReminderWindow(h.env.context); });
    QTest::newRow("推送渠道") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new PushChannelsWindow(h.env.context); });
    // The channel editor is built over a store on the harness's data directory with std::nullopt,
    // rather than from the shared context.
    QTest::newRow("添加推送渠道") << WindowUnderTest([](MainWindowHarness& h) -> QWidget* {
      return new ChannelEditor(notify::ChannelStore(notify::ChannelFilePath(h.env.Dir())),
                               std::nullopt);
    });
    QTest::newRow("疑难杂症") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new HelpWindow(h.env.context); });
    QTest::newRow("赞赏与支持") << WindowUnderTest(
        [](MainWindowHarness& h) -> QWidget* { return new AppreciationWindow(h.env.context); });
    // The history window takes a history file path under the harness directory and the harness
    // clock, not the context.
    QTest::newRow("签到历史") << WindowUnderTest([](MainWindowHarness& h) -> QWidget* {
      return new HistoryWindow(checkin::HistoryPath(h.env.Dir()), h.window_clock);
    });
  }

  void controlsHaveNamesAndTabReads() {
    QFETCH(WindowUnderTest, make);
    MainWindowHarness h;
    QWidget* window = make(h);
    // The harness owns the main window, so the unique_ptr stays empty for it. Any other window is
    // deleted here, and because owned is declared after h, it is destroyed before the harness.
    std::unique_ptr<QWidget> owned(window == h.window.get() ? nullptr : window);
    window->show();
    // Waiting for exposure lets visibility and geometry settle before positions are compared.
    QVERIFY(QTest::qWaitForWindowExposed(window));

    int controls = 0;
    // findChildren searches recursively, so controls inside group boxes count too. Hidden widgets
    // are skipped because no user can reach them.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(window)) continue;
      const bool control = qobject_cast<QAbstractButton*>(widget) != nullptr ||
                           qobject_cast<QLineEdit*>(widget) != nullptr ||
                           qobject_cast<QPlainTextEdit*>(widget) != nullptr ||
                           qobject_cast<QTextEdit*>(widget) != nullptr;
      if (!control) continue;
      // The failure message carries the objectName, so the unnamed control can be found.
      QVERIFY2(!AccessibleName(widget).isEmpty(), qPrintable(widget->objectName()));
      ++controls;
    }
    // The start-up window shows its one button only once its check has ended.
    if (QString(QTest::currentDataTag()) != QStringLiteral("start-up")) QVERIFY(controls > 0);

    // The focus chain from the first control that takes Tab, once round.
    QList<QWidget*> chain;
    QWidget* start = nullptr;
    // Walks the focus chain once, from the window back round to it, to find the first widget of
    // this window that takes Tab. Widgets of other windows that share the chain are passed over.
    for (QWidget* widget = window->nextInFocusChain(); widget != window;
         widget = widget->nextInFocusChain()) {
      if (widget->window() == window && TakesTab(widget)) {
        start = widget;
        break;
      }
    }
    // A window with no Tab-taking control passes without any order check.
    if (start == nullptr) return;  // nothing to tab to
    QWidget* widget = start;
    // Collects every Tab-taking widget of this window going once round from start. The cap of 200
    // ends the loop even if the chain never returns to start.
    do {
      if (widget->window() == window && TakesTab(widget)) chain.append(widget);
      widget = widget->nextInFocusChain();
    } while (widget != start && chain.size() < 200);
    // Tab wraps round, so the chain may start anywhere: rotate to the first in reading order.
    const auto first = std::min_element(chain.begin(), chain.end(), ReadsBefore);
    // Rotation keeps the cyclic order. For example, a chain B C A whose reading-first widget is A
    // becomes A B C before the pairwise check.
    std::rotate(chain.begin(), first, chain.end());
    QVERIFY(chain.size() >= 1);
    // No neighbour may read before the one ahead of it. Two widgets at the same spot pass, since
    // ReadsBefore is false both ways.
    for (int i = 1; i < chain.size(); ++i) {
      QVERIFY2(!ReadsBefore(chain[i], chain[i - 1]),
               qPrintable(chain[i - 1]->objectName() + " before " + chain[i]->objectName()));
    }
  }
};

}  // namespace tavirel::shell

// QTEST_MAIN supplies main with a QApplication, which widget tests need.
QTEST_MAIN(tavirel::shell::AccessibilityTest)
#include "accessibility_test.moc"
