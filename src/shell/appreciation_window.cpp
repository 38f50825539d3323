/*
 * Draws two decorative cards for the 赞赏与支持 dialog. Its 关闭 button stores the kAppreciation flag;
 * closing by the single-shot timer does not. AppreciationPrompt shows the dialog when
 * checkin::AppreciationDue says so: on the GUI thread as an ordinary modal exec, and from a worker
 * by creating the window on the GUI thread and blocking the worker until the window is destroyed
 * or a stop is requested. On a stop it marks the prompt abandoned and queues a close, so neither
 * thread waits on the other.
 */
#include "shell/appreciation_window.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "checkin/appreciation.h"
#include "foundation/settings.h"
#include "shell/shell_context.h"
#include "widgets/gui_thread.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {

namespace {

// A payment-code-like card: a coloured band with the name, a square pattern
// and a line of thanks. The pattern is decoration only and encodes nothing.
QPixmap CodeCard(const QString& name, const QColor& colour, std::uint32_t seed) {
  constexpr int kWidth = 157;
  constexpr int kHeight = 177;
  // A grid of 21 × 21 modules of 5 px is 105 px wide; centred in 157 px this gives left = (157 −
  // 105) / 2 = 26.
  constexpr int kModules = 21;
  constexpr int kModule = 5;
  QPixmap card(kWidth, kHeight);
  card.fill(Qt::transparent);
  QPainter p(&card);
  p.setRenderHint(QPainter::Antialiasing);

  QPainterPath outline;
  outline.addRoundedRect(QRectF(0.5, 0.5, kWidth - 1, kHeight - 1), 8, 8);
  p.fillPath(outline, Qt::white);
  p.setClipPath(outline);
  // Clipped to the rounded outline, so the colour band keeps the card's round top corners.
  p.fillRect(QRect(0, 0, kWidth, 30), colour);
  p.setClipping(false);
  p.setPen(QPen(colour.darker(115), 1));
  p.drawPath(outline);

  QFont font = p.font();
  font.setPixelSize(15);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, kWidth, 30), Qt::AlignCenter, name);

  p.setRenderHint(QPainter::Antialiasing, false);
  const int left = (kWidth - kModules * kModule) / 2;
  const int top = 38;
  auto in_finder = [](int x, int y, int fx, int fy) {
    return x >= fx && x < fx + 7 && y >= fy && y < fy + 7;
  };
  // Counts a module's ring from the square's edge: ring 0 is dark, ring 1 light, and the 3 × 3
  // centre dark. For example x 1, y 3 gives dx 1 and ring 1, so it stays light.
  auto finder_dark = [](int x, int y) {
    const int dx = std::min(x, 6 - x);
    const int dy = std::min(y, 6 - y);
    const int ring = std::min(dx, dy);
    return ring != 1;
  };
  // The pattern depends only on the seed, so each card is drawn the same every time; each module
  // outside the corner squares advances state once and takes its colour from bit 28.
  std::uint32_t state = seed;
  for (int y = 0; y < kModules; ++y) {
    for (int x = 0; x < kModules; ++x) {
      bool dark = false;
      if (in_finder(x, y, 0, 0)) {
        dark = finder_dark(x, y);
      } else if (in_finder(x, y, kModules - 7, 0)) {
        dark = finder_dark(x - (kModules - 7), y);
      } else if (in_finder(x, y, 0, kModules - 7)) {
        dark = finder_dark(x, y - (kModules - 7));
      } else if (x == 7 || y == 7 || x == kModules - 8 || y == kModules - 8) {
        dark = false;  // quiet line around the corner squares
      } else {
        state = state * 1664525u + 1013904223u;
        dark = (state >> 28) % 2 == 1;
      }
      if (dark) p.fillRect(left + x * kModule, top + y * kModule, kModule, kModule, Qt::black);
    }
  }
  // An emblem in the middle, as such cards have.
  p.setRenderHint(QPainter::Antialiasing);
  // Covers modules 8 to 12 in both directions, centred on module 10, with 1 px to spare on each
  // side.
  const QRectF emblem(left + 8 * kModule - 1, top + 8 * kModule - 1, 5 * kModule + 2,
                      5 * kModule + 2);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(colour);
  p.drawRoundedRect(emblem, 4, 4);
  p.setPen(Qt::white);
  QFont mark = font;
  mark.setPixelSize(14);
  p.setFont(mark);
  p.drawText(emblem, Qt::AlignCenter, QStringLiteral("♥"));

  QFont small = font;
  small.setPixelSize(12);
  small.setBold(false);
  p.setFont(small);
  p.setPen(QColor(0x55, 0x5b, 0x66));
  p.drawText(QRect(0, top + kModules * kModule + 4, kWidth, 24), Qt::AlignCenter,
             QStringLiteral("%1 · 感谢支持").arg(name));
  return card;
}

}  // namespace

// The context is not used; the parameter lets MakeWindow build every window the same way.
AppreciationWindow::AppreciationWindow(ShellContext&, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("赞赏与支持"));
  setFixedSize(widgets::ClientSizeFor(QSize(380, 312)));

  auto* alipay = new QLabel(this);
  alipay->setObjectName(QStringLiteral("图片框1"));
  alipay->setGeometry(14, 8, 157, 177);
  alipay->setPixmap(CodeCard(QStringLiteral("支付宝"), QColor(0x16, 0x77, 0xff), 0x2020u));
  alipay->setAccessibleName(QStringLiteral("支付宝"));

  auto* wechat = new QLabel(this);
  wechat->setObjectName(QStringLiteral("图片框2"));
  wechat->setGeometry(195, 8, 157, 177);
  wechat->setPixmap(CodeCard(QStringLiteral("微信"), QColor(0x07, 0xc1, 0x60), 0x0510u));
  wechat->setAccessibleName(QStringLiteral("微信"));

  auto* thanks = new QLabel(QStringLiteral("“感谢你的赞赏，我会继续努力的！”"), this);
  thanks->setObjectName(QStringLiteral("透明标签1"));
  thanks->setGeometry(11, 187, 352, 56);
  thanks->setAlignment(Qt::AlignCenter);
  QFont larger = thanks->font();
  larger.setPixelSize(16);
  thanks->setFont(larger);

  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("按钮1"));
  close->setGeometry(2, 242, 370, 40);
  // Stops the timer first, so a timeout cannot fire a second close after the flag is written.
  connect(close, &QPushButton::clicked, this, [this] {
    auto_close_->stop();
    foundation::WriteSetting(foundation::setting::kAppreciation, foundation::setting::kFlagSet);
    this->close();
  });

  // Closing by the timer leaves 赞赏 alone: the window comes back after the next run.
  auto_close_ = new QTimer(this);
  auto_close_->setObjectName(QStringLiteral("时钟1"));
  auto_close_->setSingleShot(true);
  auto_close_->setInterval(kAutoCloseMs);
  connect(auto_close_, &QTimer::timeout, this, &QWidget::close);
  // Starts counting at construction, not when the window is shown.
  auto_close_->start();
}

void AppreciationPrompt(ShellContext& context, std::stop_token stop) {
  // When the prompt is not due, nothing is shown and the caller does not wait.
  if (!checkin::AppreciationDue(checkin::ProcessRunCounter())) return;
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  if (QThread::currentThread() == app->thread()) {
    // Not from a worker: an ordinary modal window.
    AppreciationWindow window(context);
    window.exec();
    return;
  }

  // Shared with the GUI thread, which may still run the opening after the
  // worker has stopped waiting.
  struct Prompt {
    std::atomic<bool> abandoned{false};
    QPointer<AppreciationWindow> window;  // GUI thread only
    std::mutex mutex;
    std::condition_variable_any closed_cv;
    bool closed = false;
  };
  // Shared, because the GUI-thread lambda and the queued close can run after this function has
  // returned.
  auto prompt = std::make_shared<Prompt>();
  auto mark_closed = [prompt] {
    std::lock_guard<std::mutex> lock(prompt->mutex);
    prompt->closed = true;
    prompt->closed_cv.notify_all();
  };

  const bool ran = widgets::RunOnGuiThread(
      [&context, prompt, mark_closed] {
        // The worker has already given up, so no window is made; marking it closed releases any
        // waiter.
        if (prompt->abandoned) {
          mark_closed();
          return;
        }
        // Modal without a nested loop, so the worker is the one that waits.
        auto* window = new AppreciationWindow(context);
        // Deleting on close makes every way of closing emit destroyed, which calls mark_closed.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowModality(Qt::ApplicationModal);
        QObject::connect(window, &QObject::destroyed, mark_closed);
        prompt->window = window;
        window->show();
      },
      stop);
  if (!ran && !stop.stop_requested()) return;  // the GUI thread has gone

  std::unique_lock<std::mutex> lock(prompt->mutex);
  // With a stop_token the wait returns the predicate, so true means the window closed; false means
  // a stop came first.
  if (prompt->closed_cv.wait(lock, stop, [&prompt] { return prompt->closed; })) return;
  lock.unlock();

  // Stopped: nothing may hold the run any longer; the window goes too.
  prompt->abandoned = true;
  // The window belongs to the GUI thread, so it is closed there; the QPointer is null if it has
  // already gone.
  QMetaObject::invokeMethod(
      app,
      [prompt] {
        if (prompt->window) prompt->window->close();
      },
      Qt::QueuedConnection);
}

}  // namespace tavirel::shell
