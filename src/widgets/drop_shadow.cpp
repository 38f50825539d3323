#include "widgets/drop_shadow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#if defined(TAVIREL_HAVE_XCB) && QT_CONFIG(xcb)
#define TAVIREL_SHADOW_ASKS_X11 1
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#endif

namespace tavirel::widgets {
namespace {

constexpr double kRingRadius = 4;
const QString kShadowName = QStringLiteral("DropShadow");

#ifdef TAVIREL_SHADOW_ASKS_X11
// An X server without a compositing manager shows a see-through window's
// clear pixels as black: there the shadow would be a black frame, so it stays off.
bool X11HasCompositor() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return true;
  xcb_connection_t* connection = x11->connection();
  if (connection == nullptr) return false;
  static constexpr char kSelection[] = "_NET_WM_CM_S0";
  const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
      xcb_intern_atom_reply(
          connection, xcb_intern_atom(connection, 1, sizeof kSelection - 1, kSelection), nullptr),
      &std::free);
  if (!atom || atom->atom == XCB_ATOM_NONE) return false;
  const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom),
                                    nullptr),
      &std::free);
  return owner && owner->owner != XCB_NONE;
}
#endif

bool DesktopCanBlend() {
#ifdef TAVIREL_SHADOW_ASKS_X11
  return X11HasCompositor();
#else
  return true;
#endif
}

// Lives as a child of its owner, so it goes away with it; being a tool window
// it still is a window of its own that sits around the owner.
class DropShadow : public QWidget {
 public:
  explicit DropShadow(QWidget* owner)
      : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
        owner_(owner) {
    setObjectName(kShadowName);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Hidden on purpose, so showing the owner does not show it before it is placed.
    hide();
    owner->installEventFilter(this);
  }

  void SetLook(const QColor& color, int size) {
    color_ = color;
    size_ = size < 0 ? 0 : size;
    Place();
    update();
  }

  void Place() {
    const bool shown = owner_->isVisible() && !owner_->isMinimized() && !owner_->isMaximized() &&
                       !owner_->isFullScreen();
    if (!shown || size_ == 0) {
      hide();
      return;
    }
    const QRect frame = owner_->frameGeometry();
    if (frame.isEmpty()) return;
    setGeometry(frame.adjusted(-size_, -size_, size_, size_));
    if (isHidden() && DesktopCanBlend()) show();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == owner_) {
      switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
          Place();
          break;
        default:
          break;
      }
    }
    return QWidget::eventFilter(watched, event);
  }

  void paintEvent(QPaintEvent*) override {
    const int s = size_;
    const int w = width();
    const int h = height();
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Only the ring outside the owner is drawn; what the owner covers stays clear.
    painter.setClipRegion(QRegion(rect()).subtracted(QRegion(s, s, w - 2 * s, h - 2 * s)));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const int step = ShadowAlphaStep(s);
    for (int i = 1; i <= s; ++i) {
      QColor ring = color_;
      ring.setAlpha(qMin(255, step * i));
      painter.setPen(QPen(ring, 1));
      // Half a pixel in, so the 1-pixel ring lies on whole pixels.
      const double offset = i - 1 + 0.5;
      painter.drawRoundedRect(QRectF(offset, offset, w - 2 * i + 1, h - 2 * i + 1), kRingRadius,
                              kRingRadius);
    }
  }

 private:
  QWidget* owner_;
  QColor color_ = QColor(128, 128, 128);
  int size_ = 0;
};

DropShadow* FindShadow(const QWidget* owner) {
  if (owner == nullptr) return nullptr;
  // No meta-object of its own, so look it up by name and check the type.
  for (QWidget* child : owner->findChildren<QWidget*>(kShadowName, Qt::FindDirectChildrenOnly)) {
    if (auto* shadow = dynamic_cast<DropShadow*>(child)) return shadow;
  }
  return nullptr;
}

}  // namespace

void AttachShadow(QWidget* owner, const QColor& color, int size) {
  if (owner == nullptr) return;
  DropShadow* shadow = FindShadow(owner);
  if (shadow == nullptr) shadow = new DropShadow(owner);
  shadow->SetLook(color, size);
}

QWidget* ShadowOf(const QWidget* owner) {
  return FindShadow(owner);
}

}  // namespace tavirel::widgets
