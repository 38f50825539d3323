/*
 * Builds, shows and runs the frameless prompt box. ShadowBox first offers the call to the test
 * hook, and only without an answer builds a ShadowBoxWindow owned by the window running modal, if
 * any. Open places that window and either runs it modal, deleting it afterwards, or shows it
 * modeless to delete itself once finished. Button clicks pass through CloseBy, which sets both the
 * window's own result and the file-wide g_result that ShadowBoxResult reports. Mouse events on the
 * box and, through an event filter, on its buttons pick an edge grip and move or resize the box,
 * by the platform when it can and by hand otherwise.
 */
#include "widgets/shadow_box.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <utility>

#include "widgets/box_edges.h"
#include "widgets/box_sound.h"
#include "widgets/drop_shadow.h"

namespace tavirel::widgets {
namespace {

constexpr int kBoxWidth = 326;
constexpr int kBoxHeight = 200;
// The button band starts here: its 1 px line is drawn at y 160 and the 38 px buttons sit from y
// 161, ending at 199 inside the 200 px box.
constexpr int kButtonBandTop = 160;
constexpr int kShadowSize = 6;
const QColor kShadowColor(128, 128, 128);  // the Windows colour value 8421504

// Written only by CloseBy and by a hook answer of 1 or 2, so a close by the timer, Escape or
// Alt+F4 leaves the previous button's value.
int g_result = 0;

ShadowBoxHook& Hook() {
  static ShadowBoxHook hook;
  return hook;
}

QColor AccentOf(BoxStyle style) {
  return style == BoxStyle::kAlert ? QColor(232, 62, 62) : QColor(47, 128, 237);
}

Qt::CursorShape CursorOf(EdgeGrip grip) {
  switch (grip) {
    case EdgeGrip::kRight:
      return Qt::SizeHorCursor;
    case EdgeGrip::kBottom:
      return Qt::SizeVerCursor;
    case EdgeGrip::kCorner:
      return Qt::SizeFDiagCursor;
    case EdgeGrip::kNone:
      break;
  }
  return Qt::ArrowCursor;
}

Qt::Edges EdgesOf(EdgeGrip grip) {
  switch (grip) {
    case EdgeGrip::kRight:
      return Qt::RightEdge;
    case EdgeGrip::kBottom:
      return Qt::BottomEdge;
    case EdgeGrip::kCorner:
      return Qt::RightEdge | Qt::BottomEdge;
    case EdgeGrip::kNone:
      break;
  }
  return {};
}

// The longest messages fill the label's five lines; a longer one gets a
// smaller font rather than losing its last lines.
void FitText(QLabel* label) {
  QFont font = label->font();
  // Tries 13 px down to 9 px and stops at the first size whose wrapped height fits the label; e.g.
  // a text 100 px tall at 13 px but 85 px at 12 px stays at 12 px, and one that still overflows at
  // 9 px keeps 9 px.
  for (int pixels = 13; pixels >= 9; --pixels) {
    font.setPixelSize(pixels);
    label->setFont(font);
    if (label->heightForWidth(label->width()) <= label->height()) return;
  }
}

QString ButtonSheet(BoxStyle style) {
  // The alert look keeps its red caption in every state the button can be in.
  const QString caption =
      style == BoxStyle::kAlert ? QStringLiteral("rgb(255,0,0)") : QStringLiteral("#1f2329");
  // Each state darkens the transparent background a little more, from none through focus and hover
  // to pressed.
  return QStringLiteral(
             "QPushButton { border: none; background: transparent; color: %1; }"
             "QPushButton:focus { background: rgba(0,0,0,10); color: %1; }"
             "QPushButton:hover { background: rgba(0,0,0,18); color: %1; }"
             "QPushButton:pressed { background: rgba(0,0,0,34); color: %1; }")
      .arg(caption);
}

class ShadowBoxWindow : public QDialog {
 public:
  ShadowBoxWindow(ShadowBoxCall call, QWidget* owner) : QDialog(owner), call_(std::move(call)) {
    setObjectName(QStringLiteral("ShadowBox"));
    Qt::WindowFlags flags = Qt::Dialog | Qt::FramelessWindowHint;
    if (call_.on_top) flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setWindowTitle(call_.title);
    resize(kBoxWidth, kBoxHeight);
    // Growing is allowed, shrinking would cut off the texts and the buttons.
    setMinimumSize(kBoxWidth, kBoxHeight);
    // Tracking lets moves with no button held reach mouseMoveEvent, which is how the cursor
    // changes over an edge grip.
    setMouseTracking(true);

    AttachShadow(this, kShadowColor, kShadowSize);
    // The sound plays as the box is built, before Open places or shows it.
    PlayBoxSound(call_.style == BoxStyle::kAlert ? BoxSound::kAlert : BoxSound::kNotification);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("标题1"));
    title_->setGeometry(61, 21, 188, 32);
    title_->setTextFormat(Qt::PlainText);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QFont title_font = title_->font();
    title_font.setPixelSize(17);
    title_font.setBold(true);
    title_->setFont(title_font);
    if (call_.style == BoxStyle::kAlert) {
      QPalette palette = title_->palette();
      palette.setColor(QPalette::WindowText, QColor(255, 0, 0));
      title_->setPalette(palette);
    }

    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("标签内容"));
    text_->setGeometry(48, 67, 248, 88);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text_->setText(QString(call_.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // Must come after the geometry and text are set: FitText measures against the label's width
    // and its 88 px height.
    FitText(text_);

    // Both labels let the mouse through, so dragging on a text moves the box.
    for (QLabel* label : {title_, text_}) {
      label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A text to copy takes the mouse for selecting instead.
    if (call_.selectable) {
      text_->setAttribute(Qt::WA_TransparentForMouseEvents, false);
      text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }

    // The band's two halves: OK from x 0, Cancel from x 164, leaving x 163 for the divider
    // paintEvent draws.
    ok_ = MakeButton(QStringLiteral("确定按钮"), QRect(0, 161, 163, 38), call_.ok);
    cancel_ = MakeButton(QStringLiteral("取消按钮"), QRect(164, 161, 163, 38), call_.cancel);
    ok_->setStyleSheet(ButtonSheet(call_.style));
    cancel_->setStyleSheet(ButtonSheet(BoxStyle::kInformation));
    if (call_.cancel.isEmpty()) {
      cancel_->hide();
      // With one button, OK takes the right half, x 163 to 326, and paintEvent leaves out the
      // divider because Cancel is hidden.
      ok_->move(163, 161);
    }
    ok_->setDefault(true);
    ok_->setFocus();
    setTabOrder(ok_, cancel_);
    // Only these two paths record a result; a close() from the timer or the system bypasses
    // CloseBy, so a modal Open then returns 0.
    connect(ok_, &QPushButton::clicked, this, [this] { CloseBy(1); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CloseBy(2); });

    title_->setText(call_.title);
    title_->setAccessibleName(call_.title);
    text_->setAccessibleName(text_->text());

    // Single-shot, so a timed box closes once; the interval is set only for a positive timer_ms,
    // and Open starts the timer under the same test.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("时钟1"));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, [this] { close(); });
    if (call_.timer_ms > 0) timer_->setInterval(call_.timer_ms);
  }

  // The button that closed a modal box (0: its timer or the system); 0 at
  // once for a modeless one.
  int Open() {
    PlaceCentred();
    if (call_.timer_ms > 0) timer_->start();
    // Over a window that runs modal, a modeless box would be blocked like any
    // other window; modal itself it takes the input and blocks that window.
    if (call_.modal || QApplication::activeModalWidget() != nullptr) {
      setWindowModality(Qt::ApplicationModal);
    }
    if (call_.modal) {
      // The box can be deleted while exec runs, for instance together with its owner; the guard
      // then reads null, 0 is returned and deleting null does nothing.
      QPointer<ShadowBoxWindow> guard(this);
      exec();
      const int closed_by = guard ? guard->closed_by_ : 0;
      delete guard.data();
      return closed_by;
    }
    // A modeless box deletes itself once finished, as nothing else keeps the pointer ShadowBox
    // made.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
    show();
    raise();
    activateWindow();
    return 0;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect card = rect();
    const QColor accent = AccentOf(call_.style);

    painter.fillRect(card, Qt::white);
    painter.fillRect(QRect(0, kButtonBandTop, card.width(), card.height() - kButtonBandTop),
                     QColor(244, 246, 249));
    painter.fillRect(QRect(0, kButtonBandTop, card.width(), 1), QColor(226, 230, 236));
    if (!cancel_->isHidden()) {
      painter.fillRect(QRect(163, kButtonBandTop + 1, 1, card.height() - kButtonBandTop - 1),
                       QColor(226, 230, 236));
    }
    painter.fillRect(QRect(0, 0, card.width(), 4), accent);

    // The badge left of the title: "!" for information, "×" for an alert.
    const QRectF badge(18.5, 24.5, 26, 26);
    painter.setPen(QPen(accent, 2.2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(badge);
    // The badge centre, (31.5, 37.5), is level with the title label's middle, 21 + 32 / 2 = 37.
    const QPointF centre = badge.center();
    if (call_.style == BoxStyle::kAlert) {
      painter.setPen(QPen(accent, 2.4, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(centre + QPointF(-5, -5), centre + QPointF(5, 5));
      painter.drawLine(centre + QPointF(-5, 5), centre + QPointF(5, -5));
    } else {
      painter.setPen(QPen(accent, 2.6, Qt::SolidLine, Qt::RoundCap));
      painter.drawLine(centre + QPointF(0, -7), centre + QPointF(0, 2));
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      painter.drawEllipse(centre + QPointF(0, 6.5), 1.6, 1.6);
    }

    // A hairline edge, so the card stands out where no shadow can be shown.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QColor(208, 213, 221));
    painter.setBrush(Qt::NoBrush);
    // With antialiasing off the 1 px pen lands on whole pixels; a pen-drawn rect covers one pixel
    // more than its size, so the -1 puts a 326 x 200 box's edge at x 325 and y 199.
    painter.drawRect(card.adjusted(0, 0, -1, -1));
  }

  void mouseMoveEvent(QMouseEvent* event) override {
    // A hand-made gesture in progress takes the move; otherwise the pointer only updates the grip
    // and the cursors.
    if (!ContinueGesture(event)) TrackGrip(event->position().toPoint());
  }

  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return QDialog::mousePressEvent(event);
    // A left press off any grip starts a move, one on a grip a resize.
    BeginGesture(event);
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) gesture_ = Gesture::kNone;
    QDialog::mouseReleaseEvent(event);
  }

  // The buttons reach into the bottom and right bands; there the band wins.
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* button = qobject_cast<QPushButton*>(watched);
    if (button == nullptr) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
      case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (ContinueGesture(mouse)) return true;
        TrackGrip(button->mapTo(this, mouse->position().toPoint()));
        break;
      }
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Only a left press over a grip is taken from the button; elsewhere the button gets its
        // normal click.
        if (mouse->button() == Qt::LeftButton && grip_ != EdgeGrip::kNone) {
          BeginGesture(mouse);
          return true;
        }
        break;
      }
      case QEvent::MouseButtonRelease:
        // Swallowed so the button that received the drag's press never sees a lone release and
        // clicks.
        if (gesture_ != Gesture::kNone) {
          gesture_ = Gesture::kNone;
          return true;
        }
        break;
      default:
        break;
    }
    return QDialog::eventFilter(watched, event);
  }

 private:
  // A move or resize done here, where the platform does not do it for us.
  enum class Gesture { kNone, kMove, kResize };

  QPushButton* MakeButton(const QString& name, const QRect& place, const QString& caption) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(place);
    button->setAccessibleName(caption);
    // An explicit arrow that TrackGrip can override; tracking and the filter let hovering over the
    // button still find a grip.
    button->setCursor(Qt::ArrowCursor);
    button->setMouseTracking(true);
    button->installEventFilter(this);
    QFont font = button->font();
    font.setPixelSize(15);
    button->setFont(font);
    return button;
  }

  // Records the result in both places before closing, so a modal Open reads closed_by_ once exec
  // returns.
  void CloseBy(int result) {
    g_result = result;
    closed_by_ = result;
    close();
  }

  // Over the window the user is working in, else mid-screen; never off the screen.
  void PlaceCentred() {
    QWidget* active = QApplication::activeWindow();
    // The box itself may already be active; it is then ignored and the box centres on the screen
    // instead.
    if (active == this) active = nullptr;
    QScreen* screen =
        active != nullptr ? active->screen() : QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect desk = screen->availableGeometry();
    const QRect area = active != nullptr ? active->frameGeometry() : desk;
    QRect place(QPoint(), size());
    place.moveCenter(area.center());
    // Clamps the left edge into the free desktop: on a desk from x 0 to 1919 a 326 px box may
    // start at 0 to 1594, so one centred near x 1900 is moved back to 1594; qMax keeps the range
    // valid for a box wider than the desk, pinning it left.
    place.moveLeft(
        qBound(desk.left(), place.left(), qMax(desk.left(), desk.right() - width() + 1)));
    place.moveTop(qBound(desk.top(), place.top(), qMax(desk.top(), desk.bottom() - height() + 1)));
    move(place.topLeft());
  }

  void TrackGrip(const QPoint& pos) {
    const EdgeGrip grip = NextEdgeGrip(width(), height(), pos.x(), pos.y(), grip_);
    if (grip == grip_) return;
    grip_ = grip;
    const QCursor cursor(CursorOf(grip));
    setCursor(cursor);
    ok_->setCursor(cursor);
    cancel_->setCursor(cursor);
  }

  void BeginGesture(QMouseEvent* event) {
    QWindow* window = windowHandle();
    if (grip_ == EdgeGrip::kNone) {
      // When the platform takes the move or resize nothing is recorded and gesture_ stays kNone,
      // so the mouse handlers leave the drag alone.
      if (window != nullptr && window->startSystemMove()) return;
      gesture_ = Gesture::kMove;
    } else {
      if (window != nullptr && window->startSystemResize(EdgesOf(grip_))) return;
      gesture_ = Gesture::kResize;
    }
    // Press position, geometry and grip stay fixed for the whole drag; each move applies its total
    // offset from the press.
    press_global_ = event->globalPosition().toPoint();
    press_geometry_ = geometry();
    press_grip_ = grip_;
  }

  bool ContinueGesture(QMouseEvent* event) {
    if (gesture_ == Gesture::kNone) return false;
    if (!(event->buttons() & Qt::LeftButton)) {
      gesture_ = Gesture::kNone;
      return false;
    }
    const QPoint delta = event->globalPosition().toPoint() - press_global_;
    if (gesture_ == Gesture::kMove) {
      move(press_geometry_.topLeft() + delta);
      return true;
    }
    QSize size = press_geometry_.size();
    if (press_grip_ != EdgeGrip::kBottom) size.rwidth() += delta.x();
    if (press_grip_ != EdgeGrip::kRight) size.rheight() += delta.y();
    // Never below the minimum: a corner drag of (-50, +30) from 326 x 200 asks for 276 x 230 and
    // gets 326 x 230.
    resize(size.expandedTo(minimumSize()));
    return true;
  }

  const ShadowBoxCall call_;
  QLabel* title_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QTimer* timer_ = nullptr;
  int closed_by_ = 0;
  EdgeGrip grip_ = EdgeGrip::kNone;
  Gesture gesture_ = Gesture::kNone;
  EdgeGrip press_grip_ = EdgeGrip::kNone;
  QPoint press_global_;
  QRect press_geometry_;
};

// The window running modal that a box opens over, if any. A box owned by
// another box would close with it, so it goes to that box's owner instead.
QWidget* ModalOwner() {
  QWidget* modal = QApplication::activeModalWidget();
  while (modal != nullptr && modal->objectName() == QLatin1String("ShadowBox")) {
    modal = modal->parentWidget();
  }
  return modal != nullptr ? modal->window() : nullptr;
}

}  // namespace

int ShadowBox(const ShadowBoxCall& call) {
  if (Hook()) {
    if (const std::optional<int> answer = Hook()(call)) {
      // A hook answer other than 1 or 2 counts as a timer close: 0 returned, g_result unchanged.
      if (*answer != 1 && *answer != 2) return 0;
      g_result = *answer;
      // As with a real box, a modeless call answers 0 at once even though g_result now holds the
      // answer.
      return call.modal ? *answer : 0;
    }
  }
  // The window owns its copy of the call, so a later call cannot change it.
  auto* box = new ShadowBoxWindow(call, ModalOwner());
  // Open frees the box: at once for a modal call, on finishing for a modeless one.
  return box->Open();
}

int ShadowBoxResult() {
  return g_result;
}

void SetShadowBoxHook(ShadowBoxHook hook) {
  // Replaces any earlier hook; an empty function makes ShadowBox build real boxes again.
  Hook() = std::move(hook);
}

}  // namespace tavirel::widgets
