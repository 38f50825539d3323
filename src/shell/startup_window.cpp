/*
 * Runs the start-up check and shows its result in a frameless window. The constructor either
 * queues Autostart, which checks only the web runtime on the GUI thread and opens the main window,
 * or starts a timer whose first tick launches Check on a std::jthread. Check walks its steps with
 * 500 ms pauses and touches no widget itself; each change goes through Post to the GUI thread. A
 * check that completes ends in ShowOutcome, whose button caption then decides what EnterClicked
 * does.
 */
#include "shell/startup_window.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <utility>

#include "foundation/pacing.h"
#include "foundation/settings.h"
#include "shell/shell_context.h"
#include "shell/web_runtime.h"
#include "widgets/gui_thread.h"

namespace tavirel::shell {

namespace setting = foundation::setting;

namespace {

constexpr int kStep = 500;  // ms between the check's steps
const QColor kRed(255, 0, 0);
const QColor kGreen(0, 255, 0);
const QColor kBackgroundTop(0x2f, 0x38, 0x52);
const QColor kBackgroundBottom(0x1d, 0x23, 0x36);
const QColor kText(0xdc, 0xe2, 0xee);

// Paints the 22 by 22 logo in code: a blue gradient rounded square with a white tick, its corners
// left transparent.
QPixmap Logo() {
  QPixmap logo(22, 22);
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(0, 0, 22, 22);
  fill.setColorAt(0, QColor(0x4f, 0xa3, 0xff));
  fill.setColorAt(1, QColor(0x1e, 0x6b, 0xd6));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(1, 1, 20, 20), 5, 5);
  QPainterPath tick;
  tick.moveTo(6, 11.5);
  tick.lineTo(9.5, 15);
  tick.lineTo(16, 7.5);
  p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
  return logo;
}

}  // namespace

// The progress strip along the bottom edge: 42 frames of a light band running
// across, played while the check runs and stopped on a failure.
class StatusStrip : public QWidget {
 public:
  static constexpr int kFrames = 42;

  explicit StatusStrip(QWidget* parent) : QWidget(parent) {
    timer_.setInterval(30);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Wraps after frame 41, so the band starts again at the left every 42 × 30 ms, about 1.26 s.
      frame_ = (frame_ + 1) % kFrames;
      update();
    });
    Play(true);
  }

  void Play(bool on) {
    if (on) {
      timer_.start();
    } else {
      timer_.stop();
    }
    setProperty("playing", on);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor(0x17, 0x1c, 0x2b));
    const double band = width() / 3.0;
    // The band, a third of the width, slides from just off the left edge to just off the right:
    // with width 360 the band is 120, frame 0 gives x = −120 and frame 41 gives x = −120 + 480 ×
    // 41 / 41 = 360.
    const double x = -band + (width() + band) * frame_ / (kFrames - 1);
    QLinearGradient glow(x, 0, x + band, 0);
    glow.setColorAt(0, QColor(0x3d, 0x8b, 0xfd, 0));
    glow.setColorAt(0.5, QColor(0x6c, 0xb4, 0xff));
    glow.setColorAt(1, QColor(0x3d, 0x8b, 0xfd, 0));
    p.fillRect(QRectF(x, 2, band, height() - 4), glow);
  }

 private:
  QTimer timer_;
  int frame_ = 0;
};

StartupWindow::StartupWindow(ShellContext& context, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), context_(context) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  setFixedSize(366, 203);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, kText);
  setPalette(palette);

  auto* welcome = new QLabel(QStringLiteral("Welcome to Tavirel!"), this);
  welcome->setObjectName(QStringLiteral("透明标签_欢迎"));
  welcome->setGeometry(70, 29, 220, 51);
  welcome->setAlignment(Qt::AlignCenter);
  QFont big = welcome->font();
  big.setPixelSize(22);
  big.setBold(true);
  welcome->setFont(big);
  palette.setColor(QPalette::WindowText, Qt::white);
  welcome->setPalette(palette);

  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("透明标签_检查完整性"));
  // Two lines high, so the long failure text fits above the button.
  status_->setGeometry(40, 86, 272, 40);
  status_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  status_->setWordWrap(true);

  enter_ = new QPushButton(QString::fromUtf8(kEnter), this);
  enter_->setObjectName(QStringLiteral("超级按钮_进入"));
  enter_->setGeometry(128, 129, 104, 40);
  enter_->setCursor(Qt::PointingHandCursor);
  enter_->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; font-size: 15px; border: 1px solid #2b6fd1; border-radius: 5px;"
      " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5aa6ff, stop:1 #2f7ae5); }"
      "QPushButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #74b5ff,"
      " stop:1 #3f8af2); }"
      "QPushButton:pressed { background: #2a6cc9; }"
      "QPushButton:focus { border: 1px solid #d6e8ff; }"));
  // Hidden until the check ends, and disabled with it: the accessibility
  // interface presses hidden buttons too.
  enter_->hide();
  enter_->setEnabled(false);
  connect(enter_, &QPushButton::clicked, this, &StartupWindow::EnterClicked);

  close_ = new QLabel(QStringLiteral("x"), this);
  close_->setObjectName(QStringLiteral("透明标签1"));
  close_->setGeometry(336, -3, 25, 25);
  close_->setAlignment(Qt::AlignCenter);
  close_->setCursor(Qt::PointingHandCursor);
  QFont cross = close_->font();
  cross.setPixelSize(16);
  close_->setFont(cross);
  close_->installEventFilter(this);

  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("图片框1"));
  logo->setGeometry(2, 2, 22, 22);
  logo->setPixmap(Logo());
  logo->setAccessibleName(QStringLiteral("Tavirel"));

  strip_ = new StatusStrip(this);
  strip_->setObjectName(QStringLiteral("图片框2"));
  strip_->setGeometry(-1, 184, 360, 10);

  check_timer_ = new QTimer(this);
  check_timer_->setObjectName(QStringLiteral("时钟_启动检查"));
  check_timer_->setInterval(700);
  connect(check_timer_, &QTimer::timeout, this, &StartupWindow::CheckTick);

  // The setting is read once, here on the GUI thread; with autostart on, neither the terms check
  // nor the creation of config.ini runs.
  if (foundation::ReadSetting(setting::kAutostart) == setting::kTrue) {
    // After the caller's show(), so the main window opens over it.
    QTimer::singleShot(0, this, &StartupWindow::Autostart);
  } else {
    check_timer_->start();
  }
}

// request_stop makes the pending pause in Check return false, so the thread leaves at its next
// pause; join then waits for the step in progress before any member is destroyed.
StartupWindow::~StartupWindow() {
  check_.request_stop();
  if (check_.joinable()) check_.join();
}

void StartupWindow::Autostart() {
  const QString missing = CheckWebRuntime();
  if (!missing.isEmpty()) {
    ShowFailure(missing);
    ShowOutcome(QString::fromUtf8(kExit));
    return;
  }
  if (context_.open_main_window) context_.open_main_window();
  // The window may close and delete itself (WA_DeleteOnClose) during the 100 ms wait, so close()
  // goes only through this guard.
  const QPointer<StartupWindow> self(this);
  foundation::PumpWait(100);
  if (self) close();
}

void StartupWindow::CheckTick() {
  // One check per window.
  check_timer_->stop();
  // joinable stays true after the thread has ended, so a later tick can never start a second
  // check.
  if (check_.joinable()) return;
  // The lambda keeps this, which holds only because the destructor joins the thread first.
  check_ = std::jthread([this](std::stop_token stop) { Check(stop); });
}

void StartupWindow::Check(std::stop_token stop) {
  // pause is false once stop is requested; each step then returns without posting anything more.
  auto pause = [&stop] { return foundation::PumpWait(kStep, foundation::kMilliseconds, stop); };
  Post([this] { SetStatus(QStringLiteral("正在检查程序完整性,请稍等!")); });
  if (!pause()) return;
  Post([this] { SetStatus(QStringLiteral("为保证程序正常运行,建议关闭杀毒软件!")); });
  if (!pause()) return;
  Post([this] { SetStatus(QStringLiteral("正在检查config.ini")); });
  // A file that cannot be created shows up as terms that cannot be accepted.
  foundation::EnsureConfigFile();
  if (!pause()) return;
  Post([this] {
    SetStatus(QStringLiteral("正在检查%1,请稍等!").arg(QLatin1String(kWebRuntimeName)));
  });

  // Read on the worker after EnsureConfigFile, so a freshly made file is seen; without consent the
  // button offers 服务条款 and the runtime check is skipped.
  if (foundation::ReadSetting(setting::kTerms) != setting::kTermsAccepted) {
    Post([this] {
      SetStatus(QStringLiteral("您还未进行服务条款授权!"), kRed);
      ShowOutcome(QString::fromUtf8(kTerms));
    });
    return;
  }
  const QString missing = CheckWebRuntime();
  if (!missing.isEmpty()) {
    Post([this, missing] {
      ShowFailure(missing);
      ShowOutcome(QString::fromUtf8(kExit));
    });
    return;
  }
  Post([this] { SetStatus(QStringLiteral("所需文件均完整存在,可正常运行!"), kGreen); });
  if (!pause()) return;
  // With every check passed the strip keeps playing and the button offers 进 入; the run takes four
  // 500 ms pauses after the 700 ms timer.
  Post([this] { ShowOutcome(QString::fromUtf8(kEnter)); });
}

void StartupWindow::Post(std::function<void()> task) {
  // Queued with this as context, so the task runs on the window's thread and is dropped if the
  // window is deleted first.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void StartupWindow::SetStatus(const QString& text, std::optional<QColor> colour) {
  // Starts from the window's palette each time, so an earlier red status does not carry over into
  // a default-coloured one.
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, colour.value_or(kText));
  status_->setPalette(palette);
  status_->setText(text);
}

void StartupWindow::ShowFailure(const QString& missing) {
  SetStatus(QStringLiteral("启动失败,文件 %1 不存在,请安装之后重新运行!").arg(missing), kRed);
  // Only a runtime failure stops the strip; the terms outcome and success leave it running.
  strip_->Play(false);
}

void StartupWindow::ShowOutcome(const QString& caption) {
  enter_->setText(caption);
  enter_->setEnabled(true);
  enter_->show();
  enter_->setFocus();
}

void StartupWindow::EnterClicked() {
  const QString caption = enter_->text();
  // The caption set by ShowOutcome is the only state here: 进 入 opens the main window, 服务条款 hands
  // over through termsRequested, and anything else quits.
  if (caption == QString::fromUtf8(kEnter)) {
    if (context_.open_main_window) context_.open_main_window();
    close();
  } else if (caption == QString::fromUtf8(kTerms)) {
    emit termsRequested();
    close();
  } else if (context_.quit) {
    context_.quit();
  }
}

void StartupWindow::keyPressEvent(QKeyEvent* event) {
  // Escape would hide the only window; the way out is 退 出 or the "x".
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

void StartupWindow::mousePressEvent(QMouseEvent* event) {
  // No title bar: the window is dragged by its surface.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
  }
  QDialog::mousePressEvent(event);
}

void StartupWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, kBackgroundTop);
  background.setColorAt(1, kBackgroundBottom);
  p.fillRect(rect(), background);
}

bool StartupWindow::eventFilter(QObject* watched, QEvent* event) {
  // The x ends the whole program through the quit action rather than closing this window;
  // returning true keeps the label from seeing the press.
  if (watched == close_ && event->type() == QEvent::MouseButtonPress &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (context_.quit) context_.quit();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace tavirel::shell
