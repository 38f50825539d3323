// The login windows with the real web engine on a real X server (xvfb-run in
// CI), against the service simulator's login pages. Without $DISPLAY the
// program reports itself skipped.

#include "web/login_window.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/browser_view.h"
#include "browser/cookie_jar.h"
#include "browser/web_environment.h"
#include "checkin/endpoints.h"
#include "checkin/services.h"
#include "fake_clock.h"
#include "foundation/profile.h"
#include "simulator.h"
#include "test_server.h"
#include "web/cookie_capture.h"
#include "web_test_wait.h"
#include "widgets/web_protocol.h"

namespace tavirel::web {
namespace {

namespace fs = std::filesystem;
using checkin::Endpoint;
using checkin::ServiceId;
using widgets::LoginService;
using widgets::WebEvent;
using widgets::WebEventKind;

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for this test
// Bounds of the waits; none is a measurement.
constexpr int kLoadTimeoutMs = 30'000;

constexpr char kFillAndSubmit[] =
    "document.getElementById('u').value='13800000000';"
    "document.getElementById('p').value='secret';"
    "document.getElementById('login').submit();";

// The engine waits, with this file's bound unless a call names its own.
template <typename Done>
bool WaitFor(Done done, int timeout_ms = kLoadTimeoutMs) {
  return tavirel::testing::WaitFor(done, timeout_ms);
}

// The "name=value" pairs of a cookie text, sorted.
std::vector<std::string> Pairs(const std::string& cookie) {
  std::vector<std::string> pairs;
  std::size_t start = 0;
  while (start < cookie.size()) {
    std::size_t end = cookie.find("; ", start);
    if (end == std::string::npos) end = cookie.size();
    pairs.push_back(cookie.substr(start, end - start));
    start = end + 2;
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

}  // namespace

class LoginWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void loginPageUrl_data();
  void loginPageUrl();
  void login_data();
  void login();
  void abandon_data();
  void abandon();
  void markerAtFirstRead_data();
  void markerAtFirstRead();
  void sites_data();
  void sites();
  void foreignSiteNotCaptured_data();
  void foreignSiteNotCaptured();

 private:
  LoginWindow::Options Options() {
    LoginWindow::Options options;
    options.cookie_file = CookieFile();
    options.report = [this](const WebEvent& event) {
      std::lock_guard lock(mutex_);
      events_.push_back(event);
    };
    return options;
  }
  fs::path CookieFile() const { return fs::path(dir_->path().toStdString()) / "Cookies.ini"; }
  std::string Stored(ServiceId id) const {
    const auto& info = checkin::Info(id);
    return foundation::ProfileFile(CookieFile()).Read(info.section, info.key);
  }
  std::vector<WebEvent> Events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  QString Url(Endpoint endpoint, const char* path) const {
    return QString::fromStdString(endpoints_.Url(endpoint, "http", path));
  }

  std::unique_ptr<testing::Simulator> simulator_;
  std::unique_ptr<QTemporaryDir> ca_dir_;
  checkin::EndpointConfig endpoints_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::mutex mutex_;
  std::vector<WebEvent> events_;
};

void LoginWindowTest::initTestCase() {
  simulator_ = std::make_unique<testing::Simulator>();
  QTemporaryDir hosts;
  QVERIFY(hosts.isValid());
  const fs::path ini = fs::path(hosts.path().toStdString()) / "endpoints.ini";
  simulator_->WriteEndpointsIni(ini);
  endpoints_ = checkin::EndpointConfig::Load(ini);
  // The login pages are HTTPS; the views trust the simulator's CA as tavirel's
  // other programs do. The file must outlive the run.
  ca_dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(ca_dir_->isValid());
  const fs::path ca = simulator_->WriteCaPem(fs::path(ca_dir_->path().toStdString()) / "ca.pem");
  qputenv("TAVIREL_CA_BUNDLE", QFile::encodeName(QString::fromStdString(ca.string())));
}

void LoginWindowTest::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  std::lock_guard lock(mutex_);
  events_.clear();
}

// The real services' pages by default; an override with scheme and port is
// encoded inside the query like the rest of the address.
void LoginWindowTest::loginPageUrl_data() {
  QTest::addColumn<int>("service");
  QTest::addColumn<bool>("override");
  QTest::addColumn<QString>("url");
  QTest::newRow("tencent") << int(ServiceId::TencentVideo) << false
                           << "https://ui.ptlogin2.qq.com/cgi-bin/login?style=9&appid=532001604"
                              "&low_login=1&pt_no_onekey=0&s_url=https%3A%2F%2Ffilm.qq.com%2Fx%2F"
                              "autovue%2Fgrade%2F%3Fjump_level%3D8&hln_css=https%3A%2F%2F"
                              "i.gtimg.cn%2Fqqlive%2Fimages%2F20160606%2Fi1465201597_1.jpg";
  QTest::newRow("jd") << int(ServiceId::Jd) << false
                      << "https://plogin.m.jd.com/user/login.action?appid=100&kpkey=&returnurl="
                         "http%3A%2F%2Fhome.m.jd.com%2FmyJd%2Fhome.action%3Fsid%3D"
                         "3fd07b6e2c9a18e4d5b0f7c2e9a4631b";
  QTest::newRow("iqiyi") << int(ServiceId::Iqiyi) << false
                         << "https://m.iqiyi.com/user.html#baseLogin";
  QTest::newRow("jd moved") << int(ServiceId::Jd) << true
                            << "http://login.localhost:8080/user/login.action?appid=100&kpkey="
                               "&returnurl=http%3A%2F%2Fhome.localhost%3A8081%2FmyJd%2F"
                               "home.action%3Fsid%3D3fd07b6e2c9a18e4d5b0f7c2e9a4631b";
  QTest::newRow("no login window") << int(ServiceId::Kafan) << false << QString();
}

void LoginWindowTest::loginPageUrl() {
  QFETCH(int, service);
  QFETCH(bool, override);
  QFETCH(QString, url);
  checkin::EndpointConfig endpoints;
  if (override) {
    endpoints.SetHost(Endpoint::JdLogin, "http://login.localhost:8080");
    endpoints.SetHost(Endpoint::JdHome, "home.localhost:8081");
  }
  QCOMPARE(QString::fromStdString(checkin::LoginPageUrl(endpoints, ServiceId(service))), url);
}

// Logged in through the view, over HTTPS: the whole cookie text of the page
// after the login goes to Cookies.ini (the HttpOnly cookie and those of the
// parent domain included), "captured" is reported and the window closes
// itself. The profile keeps no copy of a login that Cookies.ini holds.
void LoginWindowTest::login_data() {
  QTest::addColumn<int>("service");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QRect>("button");
  QTest::addColumn<QString>("page_path");
  QTest::addColumn<QStringList>("expected");  // pairs the stored text must hold
  QTest::addColumn<bool>("writable");
  QTest::newRow("tencent") << int(LoginService::kTencentVideo) << "腾讯视频登录"
                           << QRect(0, 366, 334, 56) << "/cgi-bin/login"
                           << QStringList{"lskey=simLskey0001", "skey=@SimSkey01",
                                          "uin=o0123456789"}
                           << true;
  QTest::newRow("jd") << int(LoginService::kJd) << "京东登录" << QRect(0, 365, 334, 56)
                      << "/user/login.action"
                      << QStringList{"pt_key=AAJsimKey0001", "pt_pin=sim_user"} << true;
  QTest::newRow("iqiyi") << int(LoginService::kIqiyi) << "爱奇艺登录" << QRect(0, 369, 334, 52)
                         << "/user.html"
                         << QStringList{"P00001=simToken0001", "P00003=1200300",
                                        "P00007=simP7Token"}
                         << true;
  // Cookies.ini cannot be written: said so, not "captured".
  QTest::newRow("jd, Cookies.ini unwritable")
      << int(LoginService::kJd) << "京东登录" << QRect(0, 365, 334, 56) << "/user/login.action"
      << QStringList{} << false;
}

void LoginWindowTest::login() {
  QFETCH(int, service);
  QFETCH(QString, caption);
  QFETCH(QRect, button);
  QFETCH(QString, page_path);
  QFETCH(QStringList, expected);
  QFETCH(bool, writable);
  const auto login = LoginService(service);
  const ServiceId id = widgets::CookieService(login);
  if (writable) {
    QVERIFY(checkin::StoreCookie(CookieFile(), id, "old=1"));
    QVERIFY(checkin::StoreCookie(CookieFile(), ServiceId::Kafan, "kafan=1"));
  } else {
    QVERIFY(fs::create_directory(CookieFile()));  // where the file should be
  }

  LoginWindow::Options options = Options();
  options.url = QString::fromStdString(checkin::LoginPageUrl(endpoints_, id));
  QVERIFY(options.url.startsWith(QLatin1String("https://")));
  options.sites = LoginSites(endpoints_, login);
  LoginWindow window(login, std::move(options));
  window.show();
  QCOMPARE(window.windowTitle(), caption);
  QCOMPARE(window.size(), kLoginClientSize);
  auto* close = window.findChild<QPushButton*>(QStringLiteral("按钮1"));
  QVERIFY(close != nullptr);
  QCOMPARE(close->text(), QStringLiteral("关闭"));
  QCOMPARE(close->geometry(), button);
  QVERIFY(window.Capturing());

  browser::BrowserView& view = window.View();
  QVERIFY(WaitFor(
      [&] { return view.IsLoadingSucceeded() && QUrl(view.GetUrl()).path() == page_path; }));
  view.RunScript(QString::fromLatin1(kFillAndSubmit));
  QVERIFY2(WaitFor([&] { return !window.isVisible(); }), "the window did not close itself");

  QVERIFY(!window.Capturing());
  if (!writable) {
    QCOMPARE(Events(), (std::vector<WebEvent>{{WebEventKind::kUnsaved, login}}));
    // Not stored anywhere else: the profile keeps it.
    QVERIFY(view.GetCookies().contains(QLatin1String(LoginPageOf(login).marker)));
    return;
  }
  QVERIFY(view.GetCookies().isEmpty());
  QCOMPARE(Events(), (std::vector<WebEvent>{{WebEventKind::kCaptured, login}}));
  const std::string stored = Stored(id);
  const std::vector<std::string> pairs = Pairs(stored);
  for (const QString& pair : expected) {
    QVERIFY2(std::find(pairs.begin(), pairs.end(), pair.toStdString()) != pairs.end(),
             stored.c_str());
  }
  QVERIFY(stored.find(LoginPageOf(login).marker) != std::string::npos);
  QCOMPARE(Stored(ServiceId::Kafan), std::string("kafan=1"));
}

// 关闭 or the title-bar close before the marker: the capture ends with the
// window, so a login cookie that turns up afterwards is not stored.
void LoginWindowTest::abandon_data() {
  QTest::addColumn<bool>("button");
  QTest::newRow("关闭") << true;
  QTest::newRow("title-bar close") << false;
}

void LoginWindowTest::abandon() {
  QFETCH(bool, button);
  QVERIFY(checkin::StoreCookie(CookieFile(), ServiceId::Jd, "pt_key=old; pt_pin=old"));
  LoginWindow::Options options = Options();
  options.url = QString::fromStdString(checkin::LoginPageUrl(endpoints_, ServiceId::Jd));
  LoginWindow window(LoginService::kJd, std::move(options));
  window.show();
  browser::BrowserView& view = window.View();
  QVERIFY(WaitFor([&] { return view.IsLoadingSucceeded(); }));

  if (button) {
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮1")), Qt::LeftButton);
  } else {
    window.close();
  }
  QVERIFY(!window.isVisible());
  QVERIFY(!window.Capturing());

  // The view is still there; a capture still polling would see this.
  view.SetCookies(view.GetUrl(), QStringLiteral("jd.localhost"),
                  QStringLiteral("pt_key=late; pt_pin=late"));
  QVERIFY(WaitFor([&] { return view.GetCookies().contains(QLatin1String("pt_pin=late")); }));
  QTest::qWait(2 * CookieCapture::kPollMs);
  QCOMPARE(Stored(ServiceId::Jd), std::string("pt_key=old; pt_pin=old"));
  QVERIFY(Events().empty());
}

// Cookies the view holds already: a marker anywhere in the text (also inside
// another cookie's name) is captured on the first read, without a pause; the
// JD marker needs its "=".
void LoginWindowTest::markerAtFirstRead_data() {
  QTest::addColumn<QString>("cookies");
  QTest::addColumn<QString>("marker");
  QTest::addColumn<bool>("captured");
  QTest::newRow("login cookie") << "pt_key=k1; pt_pin=u1"
                                << "pt_pin=" << true;
  QTest::newRow("inside another name") << "p_lskey=v1"
                                       << "lskey" << true;
  QTest::newRow("marker without its =") << "pt_pinx=1"
                                        << "pt_pin=" << false;
}

void LoginWindowTest::markerAtFirstRead() {
  QFETCH(QString, cookies);
  QFETCH(QString, marker);
  QFETCH(bool, captured);
  QWidget host;
  host.resize(kLoginClientSize);
  browser::BrowserView view;
  const QString page = Url(Endpoint::JdHome, "/myJd/home.action");
  view.Create(&host, QStringLiteral("capture-test"), page, QString());
  host.show();
  view.ClearCookies();
  QVERIFY(WaitFor([&] { return view.IsLoadingSucceeded(); }));
  view.SetCookies(view.GetUrl(), QStringLiteral("jd.localhost"), cookies);
  const QString first = cookies.section(QLatin1Char(';'), 0, 0);
  QVERIFY(WaitFor([&] { return view.GetCookies().contains(first); }));

  testing::FakeClock clock;
  std::mutex mutex;
  std::vector<std::string> stored;
  std::atomic<bool> done{false};
  CookieCapture capture({
      .marker = marker.toStdString(),
      // A question abandoned on Stop still runs later, maybe after this test.
      .read = [&view, host_left = QPointer<QWidget>(&host)]() -> std::optional<QString> {
        if (!host_left) return std::nullopt;
        return view.GetCookies();
      },
      .store =
          [&](const std::string& text) {
            std::lock_guard lock(mutex);
            stored.push_back(text);
            return true;
          },
      .done = [&](bool) { done = true; },
      .clock = &clock,
  });
  capture.Start();
  if (captured) {
    QVERIFY(WaitFor([&] { return done.load(); }));
    QVERIFY(clock.Pauses().empty());
    std::lock_guard lock(mutex);
    QCOMPARE(stored.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(stored[0]).contains(marker));
  } else {
    // Polling on: each round pauses once.
    QVERIFY(WaitFor([&] { return clock.Pauses().size() >= 3; }));
    capture.Stop();
    QVERIFY(!done);
    QCOMPARE(clock.Pauses().front(), std::chrono::milliseconds(CookieCapture::kPollMs));
  }
  capture.Stop();
}

// The sites a capture reads: a host and a cookie domain lie within a site
// when they are it or a name under it; an address only as itself.
void LoginWindowTest::sites_data() {
  QTest::addColumn<QString>("host");
  QTest::addColumn<QString>("site");
  QTest::addColumn<bool>("within");
  QTest::newRow("login host") << "plogin.m.jd.com"
                              << "jd.com" << true;
  QTest::newRow("cookie domain") << ".jd.com"
                                 << "jd.com" << true;
  QTest::newRow("the site, a final dot") << "JD.com."
                                         << "jd.com" << true;
  QTest::newRow("look-alike") << "plogin.notjd.com"
                              << "notjd.com" << false;
  QTest::newRow("parent") << "localhost"
                          << "localhost" << false;
  QTest::newRow("address") << "127.0.0.1"
                           << "127.0.0.1" << true;
  QTest::newRow("other address") << "127.0.0.2"
                                 << "127.0.0.2" << false;
}

void LoginWindowTest::sites() {
  QFETCH(QString, host);
  QFETCH(QString, site);
  QFETCH(bool, within);
  const QStringList jd{QStringLiteral("jd.com"), QStringLiteral("127.0.0.1")};
  QCOMPARE(browser::SiteOf(host.startsWith(u'.') ? host.mid(1) : host), site);
  QCOMPARE(browser::WithinSites(host, jd), within);
}

// The login page sends the view to another site, which sets cookies named as
// the login's: while the view shows it nothing is captured, though the
// capture goes on polling.
void LoginWindowTest::foreignSiteNotCaptured_data() {
  QTest::addColumn<QString>("own");
  QTest::addColumn<QString>("foreign");
  QTest::newRow("another address") << "127.0.0.1"
                                   << "127.0.0.2";
  QTest::newRow("another name") << "plogin.m.jd.localhost"
                                << "passport.jd-sso.localhost";
}

void LoginWindowTest::foreignSiteNotCaptured() {
  QFETCH(QString, own);
  QFETCH(QString, foreign);
  using testing::Reply;
  using testing::TestServer;
  const testing::TestCertificate certificate =
      simulator_->Ca().IssueServerCertificate({own.toStdString(), foreign.toStdString()});
  const auto page = [](std::vector<std::pair<std::string, std::string>> headers) {
    Reply reply;
    headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    reply.headers = std::move(headers);
    reply.body = "<!DOCTYPE html><title>sso</title><h3>sso</h3>";
    return reply;
  };
  TestServer other(
      [&](const testing::ReceivedRequest&) {
        return page({{"Set-Cookie", "pt_key=foreignKey; Path=/"},
                     {"Set-Cookie", "pt_pin=foreign_user; Path=/"}});
      },
      &certificate, testing::TlsMode::kTlsOnly,
      foreign.startsWith(QLatin1String("127.")) ? foreign.toStdString() : "127.0.0.1");
  const QString away = QStringLiteral("https://%1:%2/sso").arg(foreign).arg(other.Port());
  TestServer login(
      [&](const testing::ReceivedRequest&) {
        Reply reply = page({{"Location", away.toStdString()}});
        reply.status = 302;
        reply.reason = "Found";
        return reply;
      },
      &certificate);
  QVERIFY(checkin::StoreCookie(CookieFile(), ServiceId::Jd, "pt_key=old; pt_pin=old"));

  testing::FakeClock clock;
  LoginWindow::Options options = Options();
  options.url = QStringLiteral("https://%1:%2/user/login.action").arg(own).arg(login.Port());
  options.sites = QStringList{browser::SiteOf(own)};
  options.clock = &clock;
  LoginWindow window(LoginService::kJd, std::move(options));
  window.show();
  browser::BrowserView& view = window.View();
  QVERIFY(WaitFor([&] {
    return view.IsLoadingSucceeded() && QUrl(view.GetUrl()).host() == foreign &&
           view.GetCookies().contains(QLatin1String("pt_pin=foreign_user"));
  }));
  const std::size_t rounds = clock.Pauses().size();
  // Three more rounds, or a capture that ended (and says why below).
  QVERIFY(WaitFor([&] { return clock.Pauses().size() >= rounds + 3 || !Events().empty(); }));
  QVERIFY(Events().empty());
  QVERIFY(window.Capturing());
  QCOMPARE(Stored(ServiceId::Jd), std::string("pt_key=old; pt_pin=old"));
  window.close();
}

}  // namespace tavirel::web

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::puts("login_window_test: skipped, no DISPLAY (run under xvfb-run)");
    return tavirel::web::kSkipped;
  }
  // The views' profiles go to a folder of this run, not the user's.
  QTemporaryDir data_home;
  qputenv("XDG_DATA_HOME", data_home.path().toLocal8Bit());
  tavirel::browser::PrepareWebEngineEnvironment();
  QApplication app(argc, argv);
  tavirel::web::LoginWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "login_window_test.moc"
