#pragma once

// The program's real prompt box as a user meets it. Clicks and keys go in
// through the window system (QWindow events, keys to the focus window), so a
// window that a modal one blocks gets nothing, as on a desktop.

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>

namespace tavirel::widgets::testing {

inline QList<QWidget*> OpenBoxes() {
  QList<QWidget*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->objectName() == QLatin1String("ShadowBox") && widget->isVisible()) {
      boxes.append(widget);
    }
  }
  return boxes;
}

// The one open box once it is on screen; null after `timeout_ms` without one.
inline QWidget* WaitForBox(int timeout_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < timeout_ms) {
    const QList<QWidget*> boxes = OpenBoxes();
    if (boxes.size() == 1 && boxes.first()->windowHandle() != nullptr &&
        boxes.first()->windowHandle()->isExposed()) {
      QCoreApplication::processEvents();  // its activation comes in as an event
      return boxes.first();
    }
    QTest::qWait(10);
  }
  return nullptr;
}

inline QString BoxText(QWidget* box) {
  auto* text = box->findChild<QWidget*>(QStringLiteral("标签内容"));
  return text != nullptr ? text->property("text").toString() : QString();
}

// A left click in the middle of `widget`, delivered to the window it is in.
inline void ClickOnScreen(QWidget* widget) {
  QWidget* top = widget->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                    widget->mapTo(top, widget->rect().center()));
}

// `name`: 确定按钮 or 取消按钮.
inline void ClickBoxButton(QWidget* box, const char* name) {
  auto* button = box->findChild<QPushButton*>(QString::fromUtf8(name));
  QVERIFY2(button != nullptr && button->isVisible(), name);
  ClickOnScreen(button);
}

// A key typed by the user: it goes to whichever window has the focus.
inline void TypeKey(Qt::Key key) {
  QWindow* focus = QGuiApplication::focusWindow();
  QVERIFY2(focus != nullptr, "no window has the focus");
  QTest::keyClick(focus, key);
}

// Answers `box` as a user would, `how` being 确定按钮 or 取消按钮 (a click
// on it) or Enter or Escape (a key), and waits for the box to go.
inline void AnswerBox(QWidget* box, const QString& how) {
  QPointer<QWidget> guard(box);
  if (how == QLatin1String("Enter") || how == QLatin1String("Escape")) {
    TypeKey(how == QLatin1String("Enter") ? Qt::Key_Return : Qt::Key_Escape);
  } else {
    ClickBoxButton(box, how.toUtf8().constData());
  }
  QTRY_VERIFY2(guard.isNull() || !guard->isVisible(), qPrintable(how + " left the box open"));
}

// Does `open` (a click, a close) and answers the box it brings up with
// `answer`, whether `open` returns at once (a modeless box) or only once the
// box has closed (a modal one). A box still open afterwards is closed, so a
// failed check never leaves a modal loop running.
inline void OpenAndAnswer(const std::function<void()>& open,
                          const std::function<void(QWidget* box)>& answer) {
  bool answered = false;
  QTimer::singleShot(0, [&answered, answer] {
    QPointer<QWidget> box = WaitForBox();
    [&] {
      QVERIFY2(box, "no box came up");
      answer(box);
    }();
    if (box && box->isVisible()) box->close();
    answered = true;
  });
  open();
  QTRY_VERIFY(answered);
}

// Runs `inside` from the event loop of the modal window the caller is about
// to start (its exec() one loop deeper than the caller), once `ready` holds.
// Never from a loop nested in the window's start-up: that loop could not end
// while `inside` waits on the window. The wait ends with `owner` at the latest.
inline void InNextModalLoop(QObject* owner, const std::function<bool()>& ready,
                            const std::function<void()>& inside) {
  const int level = QThread::currentThread()->loopLevel() + 1;
  auto* poll = new QTimer(owner);
  poll->setInterval(10);
  QObject::connect(poll, &QTimer::timeout, [poll, level, ready, inside] {
    if (QThread::currentThread()->loopLevel() != level || !ready()) return;
    poll->stop();
    poll->deleteLater();
    inside();
  });
  poll->start();
}

// Runs `inside` while `window` runs modal in exec(), then ends the window if
// it is still open. Returns what exec() returned.
inline int WhileModal(QDialog& window, const std::function<void()>& inside) {
  QPointer<QDialog> guard(&window);
  InNextModalLoop(
      &window, [guard] { return guard && QApplication::activeModalWidget() == guard; },
      [&window, guard, inside] {
        // A failed check returns from here only, never leaving the window open.
        [&] {
          QVERIFY(QTest::qWaitForWindowActive(&window));
          inside();
        }();
        if (guard && guard->isVisible()) guard->done(-1);
      });
  return window.exec();
}

}  // namespace tavirel::widgets::testing
