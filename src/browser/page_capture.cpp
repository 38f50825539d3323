#include "browser/page_capture.h"

#include <QColor>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPixmap>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QtEndian>
#include <cmath>
#include <utility>

#include "browser/view_core.h"

namespace tavirel::browser {

namespace {

constexpr int kHeaderBytes = 54;
constexpr int kPixelsPerMetre = 3780;  // 96 dpi
// The engine and the scene graph draw into one texture of at most this side.
constexpr int kMaxSide = 16384;
constexpr qint64 kMaxPixelBytes = 256LL * 1024 * 1024;
constexpr int kPollMs = 20;
// How long the view may take to show a frame at the page's size.
constexpr int kFrameTimeoutMs = 10'000;
constexpr char kJobName[] = "tavirel-page-capture";

// Run in a world of our own, so the page's scripts can neither see nor fake it.
// Returns the body's overflow style as it was and the content size in CSS px.
constexpr char kMeasure[] = R"JS((function () {
  var root = document.documentElement;
  if (!root) return null;
  var body = document.body;
  var before = body ? body.style.overflow : "";
  if (body) body.style.overflow = "hidden";
  return [before, Math.max(root.scrollWidth, body ? body.scrollWidth : 0),
          Math.max(root.scrollHeight, body ? body.scrollHeight : 0)];
})())JS";

// One pixel of a colour of ours in the bottom-right corner of the viewport:
// once the view shows it at the corner of the resized view, the engine has
// drawn the page at that size and the view has the frame.
constexpr char kShowMarker[] = R"JS((function () {
  var marker = document.createElement("div");
  marker.style.cssText = "position:fixed!important;right:0!important;bottom:0!important;" +
      "width:1px!important;height:1px!important;margin:0!important;padding:0!important;" +
      "border:0!important;display:block!important;pointer-events:none!important;" +
      "z-index:2147483647!important;background:%1!important";
  document.documentElement.appendChild(marker);
  window.__tavirelCaptureMarker = marker;
})())JS";
constexpr char kHideMarker[] = R"JS((function () {
  var marker = window.__tavirelCaptureMarker;
  if (marker && marker.parentNode) marker.parentNode.removeChild(marker);
  window.__tavirelCaptureMarker = null;
})())JS";

QString ScriptString(const QString& text) {
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

class CaptureJob : public QObject {
 public:
  CaptureJob(ViewCore* core, std::function<void(const QByteArray&)> done)
      : QObject(core), core_(core), page_(core->Page()), done_(std::move(done)) {
    setObjectName(QLatin1String(kJobName));
    // Not white, black or a pure colour, which pages use most.
    marker_ = QColor::fromRgb(0x10 + QRandomGenerator::global()->bounded(0xe0),
                              0x10 + QRandomGenerator::global()->bounded(0xe0),
                              0x10 + QRandomGenerator::global()->bounded(0xe0));
  }

  void Start() {
    Run(QLatin1String(kMeasure), [this](const QVariant& value) { Measure(value); });
  }

 private:
  // Runs `script` in our world; `next` only while this job and the page live.
  void Run(const QString& script, std::function<void(const QVariant&)> next) {
    if (!page_) return Finish({});
    QPointer<CaptureJob> self(this);
    page_->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                         [self, next = std::move(next)](const QVariant& value) {
                           if (!self) return;
                           if (!self->page_) return self->Finish({});
                           next(value);
                         });
  }

  void Measure(const QVariant& value) {
    const QVariantList list = value.toList();
    if (list.size() != 3) return Finish({});
    overflow_ = list.at(0).toString();
    measured_ = true;
    const double zoom = page_->zoomFactor();
    size_ = QSize(static_cast<int>(std::ceil(list.at(1).toDouble() * zoom)),
                  static_cast<int>(std::ceil(list.at(2).toDouble() * zoom)));
    if (size_.isEmpty() || size_.width() > kMaxSide || size_.height() > kMaxSide ||
        qint64{size_.width()} * size_.height() * 4 > kMaxPixelBytes) {
      qWarning("page capture: a page of %dx%d pixels cannot be drawn at once", size_.width(),
               size_.height());
      return Finish({});
    }
    core_->OverrideViewSize(size_);
    Run(QString::fromLatin1(kShowMarker).arg(marker_.name()), [this](const QVariant&) {
      waited_.start();
      WaitForCorner(true);
    });
  }

  QColor Corner() const {
    const QImage pixel =
        core_->View()->grab(QRect(size_.width() - 1, size_.height() - 1, 1, 1)).toImage();
    return pixel.isNull() ? QColor() : pixel.pixelColor(pixel.width() - 1, pixel.height() - 1);
  }

  // First until the marker shows at the corner, then until it has gone again.
  void WaitForCorner(bool marker_wanted) {
    if (!page_ || core_->View() == nullptr) return Finish({});
    const bool marker_seen = Corner().rgb() == marker_.rgb();
    if (marker_seen == marker_wanted) {
      if (!marker_wanted) return Grab();
      Run(QLatin1String(kHideMarker), [this](const QVariant&) {
        waited_.start();
        WaitForCorner(false);
      });
      return;
    }
    if (waited_.hasExpired(kFrameTimeoutMs)) {
      // Never shown: the window is hidden or the engine is stuck. Gone never:
      // the page itself has that colour there, so the frame is the final one.
      if (!marker_wanted) return Grab();
      qWarning("page capture: the view never showed the page at %dx%d pixels", size_.width(),
               size_.height());
      return Finish({});
    }
    QTimer::singleShot(kPollMs, this, [this, marker_wanted] { WaitForCorner(marker_wanted); });
  }

  void Grab() {
    QImage image = core_->View()->grab().toImage();
    if (image.size() != size_) {
      image = image.scaled(size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    Finish(BmpFileImage(image));
  }

  void Finish(const QByteArray& bytes) {
    if (measured_ && core_->View() != nullptr) core_->OverrideViewSize({});
    if (measured_ && page_) {
      page_->runJavaScript(
          QString::fromLatin1(kHideMarker) + QStringLiteral("; if (document.body) "
                                                            "document.body.style.overflow = %1;")
                                                 .arg(ScriptString(overflow_)),
          QWebEngineScript::ApplicationWorld);
    }
    measured_ = false;
    setObjectName({});
    deleteLater();
    if (done_) std::exchange(done_, {})(bytes);
  }

  ViewCore* core_;
  QPointer<QWebEnginePage> page_;
  std::function<void(const QByteArray&)> done_;
  QColor marker_;
  QString overflow_;
  bool measured_ = false;
  QSize size_;
  QElapsedTimer waited_;
};

}  // namespace

QByteArray BmpFileImage(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const auto width = static_cast<quint32>(image.width());
  const auto height = static_cast<quint32>(image.height());
  const quint32 pixel_bytes = width * height * 4;
  QByteArray out;
  out.reserve(static_cast<qsizetype>(kHeaderBytes + pixel_bytes));
  const auto put16 = [&out](quint16 value) {
    const quint16 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 2);
  };
  const auto put32 = [&out](quint32 value) {
    const quint32 le = qToLittleEndian(value);
    out.append(reinterpret_cast<const char*>(&le), 4);
  };
  out.append("BM", 2);
  put32(kHeaderBytes + pixel_bytes);
  put16(0);
  put16(0);
  put32(kHeaderBytes);
  put32(40);
  put32(width);
  put32(static_cast<quint32>(-static_cast<qint32>(height)));  // rows top to bottom
  put16(1);
  put16(32);
  put32(0);
  put32(pixel_bytes);
  put32(kPixelsPerMetre);
  put32(kPixelsPerMetre);
  put32(0);
  put32(0);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
    if constexpr (Q_BYTE_ORDER == Q_LITTLE_ENDIAN) {
      // 0xAARRGGBB in memory is already B, G, R, A.
      out.append(reinterpret_cast<const char*>(line), static_cast<qsizetype>(width) * 4);
    } else {
      for (quint32 x = 0; x < width; ++x) put32(line[x]);
    }
  }
  return out;
}

void CaptureWholePage(ViewCore* core, std::function<void(const QByteArray&)> done) {
  const bool busy =
      core != nullptr &&
      core->findChild<QObject*>(QLatin1String(kJobName), Qt::FindDirectChildrenOnly) != nullptr;
  if (core == nullptr || core->Page() == nullptr || busy) {
    // Later, like every other answer.
    QTimer::singleShot(0, [done = std::move(done)] {
      if (done) done({});
    });
    return;
  }
  (new CaptureJob(core, std::move(done)))->Start();
}

}  // namespace tavirel::browser
