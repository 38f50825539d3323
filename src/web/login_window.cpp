#include "web/login_window.h"

#include <QCloseEvent>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <array>
#include <vector>

#include "browser/cookie_jar.h"
#include "checkin/endpoints.h"
#include "checkin/services.h"
#include "foundation/pacing.h"
#include "foundation/worker.h"
#include "web/cookie_capture.h"
#include "widgets/gui_thread.h"

namespace tavirel::web {
namespace {

using widgets::LoginService;
using widgets::WebEvent;
using widgets::WebEventKind;

// In the order of widgets::LoginService.
constexpr std::array<LoginPage, 3> kPages = {{
    {LoginService::kTencentVideo, "腾讯视频登录", "txd", "lskey", QRect(0, 366, 334, 56)},
    {LoginService::kJd, "京东登录", "jdd", "pt_pin=", QRect(0, 365, 334, 56)},
    {LoginService::kIqiyi, "爱奇艺登录", "jdd", "P00007=", QRect(0, 369, 334, 52)},
}};

// Whether a picture of the view shows anything yet: the engine draws a loaded
// page's first frame a little after it reports the load finished.
bool ShowsSomething(const QImage& image) {
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

}  // namespace

const LoginPage& LoginPageOf(LoginService service) {
  return kPages[static_cast<std::size_t>(service)];
}

QStringList LoginSites(const checkin::EndpointConfig& endpoints, LoginService service) {
  using checkin::Endpoint;
  std::vector<Endpoint> own;
  switch (service) {
    case LoginService::kTencentVideo:
      own = {Endpoint::TencentLogin, Endpoint::TencentFilm};
      break;
    case LoginService::kJd:
      own = {Endpoint::JdLogin, Endpoint::JdHome};
      break;
    case LoginService::kIqiyi:
      own = {Endpoint::IqiyiMobile};
      break;
  }
  QStringList sites;
  for (const Endpoint endpoint : own) {
    const QString site =
        browser::SiteOf(QUrl(QString::fromStdString(endpoints.Url(endpoint, "https", "/"))).host());
    if (!site.isEmpty() && !sites.contains(site)) sites.append(site);
  }
  return sites;
}

LoginWindow::LoginWindow(LoginService service, Options options, QWidget* parent)
    : QWidget(parent, Qt::Window), page_(LoginPageOf(service)), options_(std::move(options)) {
  setWindowTitle(QString::fromUtf8(page_.caption));
  setFixedSize(kLoginClientSize);

  view_.Create(this, QString::fromUtf8(page_.view_name), QString(),
               QString::fromUtf8(checkin::kMobileUserAgentLine.data(),
                                 static_cast<qsizetype>(checkin::kMobileUserAgentLine.size())));
  // Every opening starts logged out: only the cookies of this log-in count.
  view_.ClearCookies();
  view_.LoadUrl(options_.url);

  // Made after the view, so it lies over the view's bottom strip.
  auto* close = new QPushButton(QStringLiteral("关闭"), this);
  close->setObjectName(QStringLiteral("按钮1"));
  close->setGeometry(page_.close_button);
  close->raise();
  connect(close, &QPushButton::clicked, this, &LoginWindow::Abandon);

  if (options_.paint_probe) WatchFirstPaint();

  const QPointer<LoginWindow> self(this);
  const checkin::ServiceId id = widgets::CookieService(service);
  const QStringList sites = options_.sites.isEmpty()
                                ? QStringList{browser::SiteOf(QUrl(options_.url).host())}
                                : options_.sites;
  capture_ = std::make_unique<CookieCapture>(CookieCapture::Options{
      .marker = page_.marker,
      // Another site's cookies are never the service's login, whatever their names.
      .read = [self, sites]() -> std::optional<QString> {
        if (!self || !self->view_.HasView()) return std::nullopt;
        return self->view_.GetCookiesWithin(sites);
      },
      .store = [file = options_.cookie_file,
                id](const std::string& cookie) { return checkin::StoreCookie(file, id, cookie); },
      .done =
          [this, service](bool stored) {
            if (options_.report) {
              options_.report(
                  WebEvent{stored ? WebEventKind::kCaptured : WebEventKind::kUnsaved, service});
            }
            // Queued: the worker does not wait for its window to go. Once in
            // Cookies.ini, the login is not kept in the profile as well.
            QMetaObject::invokeMethod(
                this,
                [this, stored] {
                  if (stored) view_.ClearCookies();
                  this->close();
                },
                Qt::QueuedConnection);
          },
      .clock = options_.clock,
  });
  capture_->Start();
}

LoginWindow::~LoginWindow() {
  StopCapture();
}

bool LoginWindow::Capturing() const {
  return capture_ && capture_->Running();
}

void LoginWindow::StopCapture() {
  if (capture_) capture_->Stop();
}

void LoginWindow::closeEvent(QCloseEvent* event) {
  // The title-bar close as well as 关闭: no read of a view that is going.
  StopCapture();
  event->accept();
}

void LoginWindow::Abandon() {
  StopCapture();
  foundation::TrimWorkingSet();
  const QPointer<LoginWindow> self(this);
  foundation::PumpWait(200);
  if (self) close();
}

// "painted" once the login page has loaded and its picture is in the view
// (the part above the 关闭 button).
void LoginWindow::WatchFirstPaint() {
  auto* poll = new QTimer(this);
  poll->setInterval(5);
  connect(poll, &QTimer::timeout, this, [this, poll] {
    const QString url = view_.GetUrl();
    if (!isVisible() || !view_.HasView() || !view_.IsLoadingSucceeded() || url.isEmpty() ||
        url == QLatin1String("about:blank") ||
        !ShowsSomething(grab(QRect(0, 0, width(), page_.close_button.top())).toImage())) {
      return;
    }
    poll->stop();
    if (options_.report) options_.report(WebEvent{WebEventKind::kPainted, page_.service});
  });
  poll->start();
}

}  // namespace tavirel::web
