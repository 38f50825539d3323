// The prompt box: results, layout, looks, modality, the edge bands and the shadow.

#include "widgets/shadow_box.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <optional>
#include <utility>

#include "real_box.h"
#include "widgets/box_edges.h"
#include "widgets/box_sound.h"
#include "widgets/drop_shadow.h"

using tavirel::widgets::AttachShadow;
using tavirel::widgets::BoxStyle;
using tavirel::widgets::EdgeGrip;
using tavirel::widgets::NextEdgeGrip;
using tavirel::widgets::SetShadowBoxHook;
using tavirel::widgets::ShadowBox;
using tavirel::widgets::ShadowBoxCall;
using tavirel::widgets::ShadowBoxResult;
using tavirel::widgets::ShadowOf;
using tavirel::widgets::testing::AnswerBox;
using tavirel::widgets::testing::BoxText;
using tavirel::widgets::testing::ClickBoxButton;
using tavirel::widgets::testing::ClickOnScreen;
using tavirel::widgets::testing::OpenBoxes;
using tavirel::widgets::testing::WaitForBox;
using tavirel::widgets::testing::WhileModal;

namespace {

QWidget* OnlyBox() {
  const QList<QWidget*> boxes = OpenBoxes();
  return boxes.size() == 1 ? boxes.first() : nullptr;
}

// Builds the call most tests start from. The text uses a \r\n break, which the layout test expects
// to show as a single \n. An empty `cancel` (the default) gives the one-button layout from the
// layout rows.
ShadowBoxCall Tip(QString cancel = QString()) {
  ShadowBoxCall call;
  call.title = QStringLiteral("Tips:");
  call.text = QStringLiteral("第一行\r\n第二行");
  call.ok = QStringLiteral("了解");
  call.cancel = std::move(cancel);
  return call;
}

// Sets the process-wide result through the hook, so a test knows what
// "unchanged" means.
void PresetResult(int value) {
  // Per hookAnswersWithoutABox, a hook that answers stores its nonzero answer as the process-wide
  // result without opening a box. Clearing the hook right after lets the test's later ShadowBox
  // calls open real boxes. Each data row picks a preset unlike the value the action under test
  // would set, e.g. preset 2 when OK should give 1.
  SetShadowBoxHook([value](const ShadowBoxCall&) { return std::optional<int>(value); });
  ShadowBox(Tip());
  SetShadowBoxHook({});
}

// Scans every pixel of the widget's grab and stops at the first strongly red one. The thresholds
// are strict, so (255,0,0) counts but (200,0,0) does not. A zero-sized grab has no pixels and
// gives false.
bool HasRedText(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 90 && c.blue() < 90) return true;
    }
  }
  return false;
}

}  // namespace

class ShadowBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Switched off once for the whole run, before any box opens.
  void initTestCase() { tavirel::widgets::SetBoxSoundEnabled(false); }

  // Runs after every test function and data row. It clears the hook so a failed test's hook cannot
  // answer the next test's boxes, and deletes boxes left open. It then flushes pending deleteLater
  // deletions so OpenBoxes starts the next row empty.
  void cleanup() {
    SetShadowBoxHook({});
    for (QWidget* box : OpenBoxes()) delete box;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // The "closed by its timer" row answers 0 and expects the preset 2 to survive, so an answer of 0
  // leaves the result unchanged.
  void hookAnswersWithoutABox_data() {
    QTest::addColumn<int>("preset");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("expected");
    QTest::newRow("OK") << 2 << 1 << 1;
    QTest::newRow("Cancel") << 1 << 2 << 2;
    QTest::newRow("closed by its timer") << 2 << 0 << 2;
  }
  // The call is modal, yet the hook's answer makes ShadowBox return with no box ever shown, which
  // the last check confirms.
  void hookAnswersWithoutABox() {
    QFETCH(int, preset);
    QFETCH(int, answer);
    QFETCH(int, expected);
    PresetResult(preset);
    QString seen;
    SetShadowBoxHook([&](const ShadowBoxCall& call) {
      seen = call.text;
      return std::optional<int>(answer);
    });
    ShadowBoxCall call = Tip();
    call.modal = true;
    ShadowBox(call);
    QCOMPARE(seen, call.text);
    QCOMPARE(ShadowBoxResult(), expected);
    QVERIFY(OpenBoxes().isEmpty());
  }

  // An empty optional means the hook gives no answer: it is consulted exactly once and the box
  // still opens.
  void hookWithoutAnswerOpensTheBox() {
    int calls = 0;
    SetShadowBoxHook([&](const ShadowBoxCall&) {
      ++calls;
      return std::optional<int>();
    });
    ShadowBox(Tip());
    QCOMPARE(calls, 1);
    QVERIFY(OnlyBox() != nullptr);
  }

  // The timer and close rows expect the preset to come back unchanged; only the two button clicks
  // write a new result.
  void closingSetsTheResult_data() {
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("OK") << 2 << "确定按钮" << 1;
    QTest::newRow("Cancel") << 1 << "取消按钮" << 2;
    QTest::newRow("timer leaves it") << 2 << "timer" << 2;
    QTest::newRow("system close leaves it") << 1 << "close" << 1;
  }
  void closingSetsTheResult() {
    QFETCH(int, preset);
    QFETCH(QString, how);
    QFETCH(int, expected);
    PresetResult(preset);
    ShadowBoxCall call = Tip(QStringLiteral("取消"));
    // A 10 ms timer is set only for the timer row, so the box closes itself shortly after opening.
    if (how == QLatin1String("timer")) call.timer_ms = 10;
    ShadowBox(call);
    QPointer<QWidget> box = OnlyBox();
    QVERIFY(box);
    if (how == QLatin1String("close")) {
      box->close();
    } else if (how != QLatin1String("timer")) {
      // Clicks the named button directly. Nothing modal blocks it here, so going through the
      // window as ClickOnScreen does is not needed.
      QTest::mouseClick(box->findChild<QPushButton*>(how), Qt::LeftButton);
    }
    // Waits for the box to be deleted, not just hidden, so each way of closing must destroy it.
    QTRY_VERIFY(box.isNull());
    QCOMPARE(ShadowBoxResult(), expected);
  }

  void layout_data() {
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QPoint>("ok_at");
    QTest::addColumn<bool>("cancel_shown");
    // The OK button's position in the box's coordinates: alone it sits at x 163; with Cancel it
    // moves to x 0 and Cancel starts at x 164.
    QTest::newRow("one button") << QString() << QPoint(163, 161) << false;
    QTest::newRow("two buttons") << QStringLiteral("取消") << QPoint(0, 161) << true;
  }
  void layout() {
    QFETCH(QString, cancel);
    QFETCH(QPoint, ok_at);
    QFETCH(bool, cancel_shown);
    ShadowBoxCall call = Tip(cancel);
    // Setting on_top is what must produce the WindowStaysOnTopHint checked below.
    call.on_top = true;
    ShadowBox(call);
    QWidget* box = OnlyBox();
    QVERIFY(box);
    // The same 326 × 200 size that the edge band rows assume.
    QCOMPARE(box->size(), QSize(326, 200));
    QVERIFY(box->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(box->windowFlags() & Qt::WindowStaysOnTopHint);

    auto* ok = box->findChild<QPushButton*>(QStringLiteral("确定按钮"));
    auto* cancel_button = box->findChild<QPushButton*>(QStringLiteral("取消按钮"));
    QVERIFY(ok && cancel_button);
    QCOMPARE(ok->geometry(), QRect(ok_at, QSize(163, 38)));
    QCOMPARE(ok->text(), QStringLiteral("了解"));
    QCOMPARE(cancel_button->isVisible(), cancel_shown);
    if (cancel_shown) QCOMPARE(cancel_button->geometry(), QRect(164, 161, 163, 38));

    auto* title = box->findChild<QLabel*>(QStringLiteral("标题1"));
    auto* text = box->findChild<QLabel*>(QStringLiteral("标签内容"));
    QVERIFY(title && text);
    QCOMPARE(title->geometry(), QRect(61, 21, 188, 32));
    QCOMPARE(text->geometry(), QRect(48, 67, 248, 88));
    QCOMPARE(title->text(), QStringLiteral("Tips:"));
    // The \r\n from Tip is shown as a single \n.
    QCOMPARE(text->text(), QStringLiteral("第一行\n第二行"));
    // Tip sets no timer_ms, so the timer child must exist even for a box that never times out.
    QVERIFY(box->findChild<QTimer*>(QStringLiteral("时钟1")));
  }

  // The program's longest messages are read in full, at a readable size.
  void longMessagesFit_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("reminder tip") << QStringLiteral(
        "您是第一次使用提醒功能?\r\n此功能使用的是Server酱提醒服务,设置好您的SCKEY之后我们将会再"
        "您签到完成或者Cookies过期时向您发送提醒!");
    QTest::newRow("Tencent login tip") << QStringLiteral(
        "腾讯登录由于未知原因在输入密码后无法点击登录,请手动按'回车键'即可登录,还有就是云端服务器"
        "也会出现无法登录的问题,请本地登录获取Cookies替换!");
    QTest::newRow("schedule on") << QStringLiteral(
        "已开启定时签到!\r\n下次签到时间为:08时30分00秒!"
        "\r\n挂机中不可关闭软件断开网络否则无法正常签到！");
  }
  void longMessagesFit() {
    QFETCH(QString, text);
    ShadowBoxCall call = Tip();
    call.text = text;
    ShadowBox(call);
    QWidget* box = OnlyBox();
    QVERIFY(box);
    auto* label = box->findChild<QLabel*>(QStringLiteral("标签内容"));
    // A label width-for-height no taller than the label's own height means the wrapped text fits
    // with no lines cut off.
    QVERIFY(label->heightForWidth(label->width()) <= label->height());
    // QFont::pixelSize gives -1 for a font sized in points, so this also requires a pixel-sized
    // font of at least 12.
    QVERIFY(label->font().pixelSize() >= 12);
  }

  void alertLookIsRed_data() {
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("red");
    QTest::newRow("information") << int(BoxStyle::kInformation) << false;
    QTest::newRow("alert") << int(BoxStyle::kAlert) << true;
  }
  void alertLookIsRed() {
    QFETCH(int, style);
    QFETCH(bool, red);
    ShadowBoxCall call = Tip(QStringLiteral("取消"));
    // The style travels through the data table as an int and is cast back here.
    call.style = static_cast<BoxStyle>(style);
    ShadowBox(call);
    QWidget* box = OnlyBox();
    QVERIFY(box);
    auto* title = box->findChild<QLabel*>(QStringLiteral("标题1"));
    auto* ok = box->findChild<QPushButton*>(QStringLiteral("确定按钮"));
    auto* cancel = box->findChild<QPushButton*>(QStringLiteral("取消按钮"));
    // Only the alert style turns the title exactly (255,0,0).
    QCOMPARE(title->palette().color(QPalette::WindowText) == QColor(255, 0, 0), red);
    QCOMPARE(HasRedText(ok), red);
    ok->setFocus();  // the focused look keeps the colour too
    QCOMPARE(HasRedText(ok), red);
    // Cancel never takes the red look, whatever the style.
    QVERIFY(!HasRedText(cancel));
  }

  void modalCallReturnsOnceClosed_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    // Cancel writes 2 over the preset 1; the timer closes the box and leaves the 1 in place.
    QTest::newRow("Cancel") << "取消按钮" << 2;
    QTest::newRow("timer") << "timer" << 1;
  }
  void modalCallReturnsOnceClosed() {
    QFETCH(QString, how);
    QFETCH(int, expected);
    PresetResult(1);
    ShadowBoxCall call = Tip(QStringLiteral("取消"));
    call.modal = true;
    if (how == QLatin1String("timer")) call.timer_ms = 20;
    bool was_modal = false;
    bool was_open = false;
    // ShadowBox blocks in its own modal loop, so this zero timer fires from inside that loop. It
    // records whether the box was open and the active modal widget, then closes it by button
    // unless the timer will.
    QTimer::singleShot(0, [&] {
      QWidget* box = OnlyBox();
      was_open = box != nullptr;
      was_modal = box != nullptr && QApplication::activeModalWidget() == box;
      if (box && how != QLatin1String("timer")) {
        box->findChild<QPushButton*>(how)->click();
      }
    });
    // Returns only after the box has closed, so the flags set above show the call was blocked
    // while a modal box was up.
    ShadowBox(call);
    QVERIFY(was_open);
    QVERIFY(was_modal);
    QVERIFY(OpenBoxes().isEmpty());
    QCOMPARE(ShadowBoxResult(), expected);
  }

  // A box opened from a window that runs modal takes the clicks and keys;
  // the window beneath gets none of them until the box has closed.
  void boxOverAModalWindow_data() {
    QTest::addColumn<bool>("modal_call");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("returned");
    QTest::addColumn<int>("result");  // was 2 before
    // `returned` is ShadowBox's own return value: 0 for a modeless call that returns at once, and
    // 1 or 0 for a modal one answered by 确定 or Escape. `result` is the stored result: Enter
    // behaves like 确定 and gives 1, Escape gives 2.
    QTest::newRow("确定 clicked") << false << "确定按钮" << 0 << 1;
    QTest::newRow("Enter") << false << "Enter" << 0 << 1;
    QTest::newRow("Escape") << false << "Escape" << 0 << 2;
    QTest::newRow("modal call, 确定 clicked") << true << "确定按钮" << 1 << 1;
    QTest::newRow("modal call, Escape") << true << "Escape" << 0 << 2;
  }
  void boxOverAModalWindow() {
    QFETCH(bool, modal_call);
    QFETCH(QString, how);
    QFETCH(int, returned);
    QFETCH(int, result);
    // A preset of 2 makes the 确定 and Enter rows show a change to 1.
    PresetResult(2);
    // Like Cookies登录聚合: an edit with the focus and a default button.
    QDialog beneath;
    // An edit holding the focus plus a default button means a leaked Enter would press 保存 and bump
    // `saves`. A leaked Escape would reject the dialog and make exec() return 0 instead of
    // WhileModal's -1.
    auto* edit = new QLineEdit(&beneath);
    auto* save = new QPushButton(QStringLiteral("保存"), &beneath);
    save->setDefault(true);
    auto* layout = new QVBoxLayout(&beneath);
    layout->addWidget(edit);
    layout->addWidget(save);
    int saves = 0;
    connect(save, &QPushButton::clicked, [&] { ++saves; });

    // Clicks 保存 on screen while the box is up and takes that count with std::exchange, resetting
    // it. The comparison waits until after AnswerBox so a failure cannot return with a modal box
    // still open.
    const auto answer = [&] {
      QPointer<QWidget> box = WaitForBox();
      QVERIFY(box);
      // The desktop keeps it above the window it belongs to.
      QCOMPARE(box->windowHandle()->transientParent(), beneath.windowHandle());
      ClickOnScreen(save);
      const int clicked_through = std::exchange(saves, 0);
      QVERIFY(box && box->isVisible());
      AnswerBox(box, how);
      QCOMPARE(saves, 0);
      QCOMPARE(clicked_through, 0);
    };
    // Stays -1 unless ShadowBox actually returns inside the modal window.
    int box_returned = -1;
    const int code = WhileModal(beneath, [&] {
      edit->setFocus();
      ShadowBoxCall call = Tip(QStringLiteral("取消"));
      call.modal = modal_call;
      // A modal call blocks until answered, so the answer is queued to run inside its loop. A
      // modeless call returns at once and is answered right after.
      if (modal_call) {
        QTimer::singleShot(0, answer);
        box_returned = ShadowBox(call);
      } else {
        box_returned = ShadowBox(call);
        answer();
      }
      QCOMPARE(saves, 0);
      // The window beneath is itself again.
      QCOMPARE(QApplication::activeModalWidget(), &beneath);
      // Once the box is gone, the same on-screen click reaches 保存, so the zero counts above came
      // from blocking and not from a click that misses.
      ClickOnScreen(save);
      QCOMPARE(saves, 1);
    });
    QCOMPARE(code, -1);  // not closed by the Escape meant for the box
    QCOMPARE(saves, 1);
    // Matches the row's `returned` column.
    QCOMPARE(box_returned, returned);
    QCOMPARE(ShadowBoxResult(), result);
    QVERIFY(OpenBoxes().isEmpty());
  }

  // A box that comes up while a modal box waits for its answer is answered
  // first, and leaves the waiting box open and answerable.
  void boxOverAModalBox() {
    // The question's modal loop runs the zero timer, which opens a second box while the first
    // still waits.
    ShadowBoxCall question = Tip(QStringLiteral("取消"));
    question.modal = true;
    QTimer::singleShot(0, [] {
      QPointer<QWidget> waiting = WaitForBox();
      QVERIFY(waiting);
      ShadowBoxCall notice = Tip();
      notice.text = QStringLiteral("另一个");
      // The notice is a modeless call, so it returns 0 at once. Yet per the next checks its box
      // becomes the active modal widget above the waiting one.
      QCOMPARE(ShadowBox(notice), 0);
      QTRY_COMPARE(OpenBoxes().size(), 2);
      QPointer<QWidget> top = QApplication::activeModalWidget();
      QVERIFY(top && top != waiting);
      QCOMPARE(BoxText(top), QStringLiteral("另一个"));
      ClickBoxButton(waiting, "取消按钮");  // blocked
      QVERIFY(waiting && waiting->isVisible());
      AnswerBox(top, QStringLiteral("Enter"));
      QVERIFY(waiting && waiting->isVisible());
      // Waits because the waiting box gets its modality back through events, not at once.
      QTRY_COMPARE(QApplication::activeModalWidget(), waiting.data());
      ClickBoxButton(waiting, "取消按钮");
    });
    // The Cancel click on the waiting box gives 2 and ends its loop.
    QCOMPARE(ShadowBox(question), 2);
    QVERIFY(OpenBoxes().isEmpty());
  }

  // Each box keeps what it was opened with, and modeless boxes stack up.
  void laterCallsLeaveOpenBoxesAlone() {
    // Both calls are modeless and reuse one ShadowBoxCall; changing its text after the first call
    // must not alter the first box.
    ShadowBoxCall call = Tip();
    ShadowBox(call);
    call.text = QStringLiteral("另一个");
    ShadowBox(call);
    const QList<QWidget*> boxes = OpenBoxes();
    QCOMPARE(boxes.size(), 2);
    QStringList texts;
    for (QWidget* box : boxes) texts << box->findChild<QLabel*>(QStringLiteral("标签内容"))->text();
    // The order of top-level widgets is not fixed, so the texts are sorted before comparing.
    texts.sort();
    QCOMPARE(texts, (QStringList{QStringLiteral("另一个"), QStringLiteral("第一行\n第二行")}));
  }

  void edgeGrip_data() {
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("expected");
    // The grips pass through the data table as ints.
    const int none = int(EdgeGrip::kNone);
    const int right = int(EdgeGrip::kRight);
    const int bottom = int(EdgeGrip::kBottom);
    const int corner = int(EdgeGrip::kCorner);
    // A box of 326 × 200.
    QTest::newRow("interior") << QPoint(100, 100) << none << none;
    // In these rows the right band covers x 320 to 325 and the bottom band y 194 to 199. The
    // corner includes (320,194), while (323,192) and (318,196) are in neither band.
    QTest::newRow("right band") << QPoint(320, 50) << none << right;
    QTest::newRow("right band, last row") << QPoint(325, 190) << none << right;
    QTest::newRow("left of the right band") << QPoint(319, 50) << none << none;
    QTest::newRow("bottom band") << QPoint(100, 194) << none << bottom;
    QTest::newRow("bottom band, last column") << QPoint(316, 199) << none << bottom;
    QTest::newRow("above the bottom band") << QPoint(100, 193) << none << none;
    QTest::newRow("corner") << QPoint(320, 194) << none << corner;
    QTest::newRow("gap under the right band") << QPoint(323, 192) << none << none;
    QTest::newRow("gap beside the bottom band") << QPoint(318, 196) << none << none;
    // A grip already held is kept while the point is in another band; only a point inside the box,
    // as in the last row, gives kNone.
    QTest::newRow("right to bottom keeps right") << QPoint(100, 196) << right << right;
    QTest::newRow("bottom to corner keeps bottom") << QPoint(322, 197) << bottom << bottom;
    QTest::newRow("corner to right keeps corner") << QPoint(322, 50) << corner << corner;
    QTest::newRow("back inside frees it") << QPoint(100, 100) << corner << none;
  }
  void edgeGrip() {
    QFETCH(QPoint, at);
    QFETCH(int, current);
    QFETCH(int, expected);
    // Pure function of box size, point and current grip, so no box is opened.
    QCOMPARE(int(NextEdgeGrip(326, 200, at.x(), at.y(), static_cast<EdgeGrip>(current))), expected);
  }

  // Offscreen there is no window manager, so the box moves and resizes itself.
  void mouseMovesAndResizes_data() {
    QTest::addColumn<QPoint>("press");
    QTest::addColumn<int>("cursor");
    // The QRect holds deltas: topLeft is the move, width and height are the size change. So an
    // interior drag moves the box by 30,20, the right band adds 30 to the width, and the corner
    // adds both.
    QTest::addColumn<QRect>("change");  // added to the geometry by a 30,20 drag
    QTest::newRow("interior moves")
        << QPoint(150, 100) << int(Qt::ArrowCursor) << QRect(30, 20, 0, 0);
    QTest::newRow("right band") << QPoint(323, 60) << int(Qt::SizeHorCursor) << QRect(0, 0, 30, 0);
    QTest::newRow("right band over Cancel")
        << QPoint(323, 170) << int(Qt::SizeHorCursor) << QRect(0, 0, 30, 0);
    QTest::newRow("bottom band over OK")
        << QPoint(60, 197) << int(Qt::SizeVerCursor) << QRect(0, 0, 0, 20);
    QTest::newRow("corner") << QPoint(323, 197) << int(Qt::SizeFDiagCursor) << QRect(0, 0, 30, 20);
  }
  void mouseMovesAndResizes() {
    QFETCH(QPoint, press);
    QFETCH(int, cursor);
    QFETCH(QRect, change);
    ShadowBox(Tip(QStringLiteral("取消")));
    QWidget* box = OnlyBox();
    QVERIFY(box);
    QVERIFY(QTest::qWaitForWindowExposed(box));
    // Bands can lie over the buttons, so events go to whatever visible child is under the point,
    // as a real pointer would, with the box itself as fallback.
    QWidget* target = box->childAt(press);
    if (target == nullptr || !target->isVisible()) target = box;
    const QPoint local = target->mapFrom(box, press);
    const QRect before = box->geometry();

    QTest::mouseMove(target, local);
    // The resize cursor must show even on a button lying under a band.
    QCOMPARE(int(target->cursor().shape()), cursor);
    QTest::mousePress(target, Qt::LeftButton, {}, local);
    QTest::mouseMove(target, local + QPoint(30, 20));
    QTest::mouseRelease(target, Qt::LeftButton, {}, local + QPoint(30, 20));

    const QRect after = box->geometry();
    QCOMPARE(after.topLeft() - before.topLeft(), change.topLeft());
    QCOMPARE(after.width() - before.width(), change.width());
    QCOMPARE(after.height() - before.height(), change.height());
    QVERIFY(!OpenBoxes().isEmpty());  // a press on a band never clicks the button under it
  }

  void boxHasItsShadow() {
    ShadowBox(Tip());
    QWidget* box = OnlyBox();
    QVERIFY(box);
    // The shadow is reached through ShadowOf, not among the open boxes.
    QWidget* shadow = ShadowOf(box);
    QVERIFY(shadow);
    QVERIFY(shadow->isVisible());
    // The shadow reaches 6 pixels past the box's frame on every side.
    QCOMPARE(shadow->geometry(), box->frameGeometry().adjusted(-6, -6, 6, 6));
    // It takes no input or focus, so clicks and keys on that margin are never its own.
    QVERIFY(shadow->windowFlags() & Qt::WindowTransparentForInput);
    QVERIFY(shadow->windowFlags() & Qt::WindowDoesNotAcceptFocus);
  }

  void shadowFollowsItsOwner() {
    QPointer<QWidget> owner = new QWidget(nullptr, Qt::FramelessWindowHint);
    owner->setGeometry(200, 150, 120, 80);
    AttachShadow(owner, QColor(128, 128, 128), 6);
    QPointer<QWidget> shadow = ShadowOf(owner);
    QVERIFY(shadow);
    // Attaching before the owner is shown leaves the shadow hidden.
    QVERIFY(!shadow->isVisible());  // not before its owner is shown

    owner->show();
    QVERIFY(shadow->isVisible());
    // The 6-pixel margin: 200 − 6 = 194, 150 − 6 = 144, 120 + 12 = 132, 80 + 12 = 92.
    QCOMPARE(shadow->geometry(), QRect(194, 144, 132, 92));
    owner->move(300, 260);
    QCOMPARE(shadow->geometry(), QRect(294, 254, 132, 92));
    owner->resize(200, 100);
    // A resize to 200 × 100 keeps the position and grows the shadow to 212 × 112.
    QCOMPARE(shadow->geometry(), QRect(294, 254, 212, 112));

    owner->hide();
    QVERIFY(!shadow->isVisible());
    owner->show();
    QVERIFY(shadow->isVisible());
    owner->showMinimized();
    // Minimizing changes the window state through events, so the check waits.
    QTRY_VERIFY(!shadow->isVisible());
    owner->showNormal();
    QTRY_VERIFY(shadow->isVisible());

    // A second attach changes the shadow it has rather than adding one.
    AttachShadow(owner, QColor(0, 0, 0), 3);
    // The same shadow object as before, now with the new 3-pixel margin below.
    QCOMPARE(ShadowOf(owner), shadow.data());
    QCOMPARE(shadow->geometry(), owner->frameGeometry().adjusted(-3, -3, 3, 3));

    delete owner;
    // Checked right after the delete with no event processing, so the shadow goes at once with its
    // owner.
    QVERIFY(shadow.isNull());
  }

  // Rings grow darker from the outside in; the owner's area stays clear.
  void shadowRings() {
    QWidget owner(nullptr, Qt::FramelessWindowHint);
    owner.setGeometry(100, 100, 80, 60);
    AttachShadow(&owner, QColor(128, 128, 128), 6);
    owner.show();
    QWidget* shadow = ShadowOf(&owner);
    QVERIFY(shadow);
    // Rendering into a transparent ARGB image keeps the shadow's per-pixel alpha for the checks
    // below.
    QImage image(shadow->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    shadow->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    const int middle = image.height() / 2;
    // Ring 1 is the outermost column, ring 6 the innermost: ring 1 should have alpha about 16 and
    // ring 6 about 96, within 2. The matching column from the right edge must have the same alpha.
    for (int ring = 1; ring <= 6; ++ring) {
      const QColor c = image.pixelColor(ring - 1, middle);
      QVERIFY2(qAbs(c.alpha() - 16 * ring) <= 2, qPrintable(QString::number(c.alpha())));
      QCOMPARE(image.pixelColor(image.width() - ring, middle).alpha(), c.alpha());
    }
    // Column 6 is the first one past the 6 rings, where the owner's area begins; it and the centre
    // are fully clear.
    QCOMPARE(image.pixelColor(6, middle).alpha(), 0);
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2).alpha(), 0);
  }
};

// Creates the QApplication the widgets need and runs every private slot above.
QTEST_MAIN(ShadowBoxTest)
#include "shadow_box_test.moc"
