#pragma once

// The three login windows (腾讯视频登录, 京东登录, 爱奇艺登录): the service's
// mobile login page in a web view, a capture worker that waits for the login
// cookie and stores it, and a 关闭 button across the bottom that abandons the
// log-in. Lives in the web helper; tavirel only hears of it (widgets/web_protocol.h).

#include <QRect>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "browser/browser_view.h"
#include "widgets/web_protocol.h"

namespace tavirel::foundation {
class Clock;
}
namespace tavirel::checkin {
class EndpointConfig;
}

namespace tavirel::web {

class CookieCapture;

struct LoginPage {
  widgets::LoginService service;
  const char* caption;
  const char* view_name;  // the profile; JD and iQiyi share theirs
  const char* marker;     // in the cookie text once the user is logged in
  QRect close_button;
};

const LoginPage& LoginPageOf(widgets::LoginService service);

// The sites of the service's own pages (its login page and the page it returns
// to) at the hosts of `endpoints`: the only sites whose cookies are its login.
QStringList LoginSites(const checkin::EndpointConfig& endpoints, widgets::LoginService service);

// The client area of a 340 × 450 window with a thin frame and a caption.
inline constexpr QSize kLoginClientSize(334, 422);

class LoginWindow : public QWidget {
  Q_OBJECT

 public:
  struct Options {
    QString url;  // the login page (checkin::LoginPageUrl)
    // LoginSites; none: the login page's own site.
    QStringList sites;
    std::filesystem::path cookie_file;
    // Any thread: captured or unsaved (from the capture worker), painted.
    std::function<void(const widgets::WebEvent&)> report;
    // Report kPainted once the login page has loaded and painted.
    bool paint_probe = false;
    foundation::Clock* clock = nullptr;  // the capture's pauses; tests only
  };

  // Opens at once: the view, its cookies cleared, the login page, the capture.
  LoginWindow(widgets::LoginService service, Options options, QWidget* parent = nullptr);
  ~LoginWindow() override;  // the capture ends before the view goes

  browser::BrowserView& View() { return view_; }
  bool Capturing() const;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Abandon();
  void StopCapture();
  void WatchFirstPaint();

  const LoginPage& page_;
  Options options_;
  browser::BrowserView view_;
  std::unique_ptr<CookieCapture> capture_;
};

}  // namespace tavirel::web
