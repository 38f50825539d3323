// The web view with the real engine on a real X server (xvfb-run in CI),
// against pages of a loopback server. Names under tavirel.test reach that
// server through the engine's resolver rules (see main), so pages can set
// cookies for a parent domain. Without DISPLAY the engine cases are skipped.

#include "browser/browser_view.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QSslCertificate>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineCertificateError>
#include <QWebEngineView>
#include <QtEndian>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "browser/cookie_jar.h"
#include "browser/view_core.h"
#include "browser/web_environment.h"
#include "browser/web_trust.h"
#include "test_ca.h"
#include "test_server.h"
#include "web_test_wait.h"

namespace tavirel::browser {
namespace {

using testing::ReceivedRequest;
using testing::Reply;
using testing::TestServer;

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for this test
// Bounds of the waits; none is a measurement.
constexpr int kLoadTimeoutMs = 30'000;
constexpr int kEventTimeoutMs = 10'000;
constexpr char kResolverRules[] = " --host-resolver-rules=\"MAP *.tavirel.test 127.0.0.1\"";
// Written with its header name: the first 12 characters, "User-Agent: ", are cut off where the
// test compares the header's value.
constexpr char kIphoneAgent[] =
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 11_1_1 like Mac OS X) AppleWebKit/603.1.30 "
    "(KHTML, like Gecko) Version/11.1.1 Mobile/14E304 Safari/602.1";

// The engine waits, with this file's bound unless a call names its own.
template <typename Done>
bool WaitFor(Done done, int timeout_ms = kEventTimeoutMs) {
  // Forwards to the shared helper, supplying this file's default bound.
  return tavirel::testing::WaitFor(done, timeout_ms);
}

Reply Html(const std::string& body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply reply;
  // Content-Type is appended after the caller's headers, so a reply's Set-Cookie lines keep their
  // order and come first.
  headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  reply.headers = std::move(headers);
  reply.body = body;
  return reply;
}

QString UrlOf(const TestServer& server, const QString& host, const QString& path) {
  return QStringLiteral("http://%1:%2%3").arg(host).arg(server.Port()).arg(path);
}

// The Cookie header of every request for `path`, in arrival order.
QStringList CookieHeadersFor(const TestServer& server, const std::string& path) {
  QStringList headers;
  for (const ReceivedRequest& request : server.Requests()) {
    // A request sent without cookies adds an empty entry, which the checks for a cookieless
    // request expect.
    if (request.Path() == path) headers.append(QString::fromStdString(request.Header("Cookie")));
  }
  return headers;
}

// The Cookie header of the last request for `path`; "(none)" without one.
QString LastCookieHeaderFor(const TestServer& server, const std::string& path) {
  const QStringList headers = CookieHeadersFor(server, path);
  // "(none)" keeps "no such request" apart from a request whose Cookie header was empty.
  return headers.isEmpty() ? QStringLiteral("(none)") : headers.last();
}

// A top-level window holding one view, shown, with its load state observed.
struct Hosted {
  explicit Hosted(const QString& name, QSize size = QSize(400, 300)) {
    // The host has its size and is shown before Create, so the view is made inside a window that
    // already has its final geometry.
    host->resize(size);
    host->show();
    view.Create(host.get(), name, QString(), QString());
    // Counts every finished load and keeps whether the last succeeded; Load compares the count to
    // tell its own load from an earlier one.
    view.OnLoadingFinish([this](bool ok) {
      ++loads;
      last_ok = ok;
    });
  }
  // Loads `url` and waits for its end; false when it never ends.
  bool Load(const QString& url) {
    const int before = loads;
    view.LoadUrl(url);
    // Waits for the counter to pass its value from before the call, so a finish already counted
    // cannot end the wait.
    return WaitFor([&] { return loads > before; }, kLoadTimeoutMs);
  }

  // Declared before view, so the view is destroyed first when a Hosted goes.
  std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
  BrowserView view;
  int loads = 0;
  bool last_ok = false;
};

// A WebSocket server of the least kind: one client, unfragmented text frames.
class TinyWebSocketServer {
 public:
  TinyWebSocketServer() {
    // Port 0 lets the system pick a free port, which Port reports.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      // Each new connection replaces client_, so only the latest client is served.
      client_ = server_.nextPendingConnection();
      QObject::connect(client_, &QTcpSocket::readyRead, [this] { Read(); });
    });
  }
  int Port() const { return server_.serverPort(); }
  const QStringList& Messages() const { return messages_; }
  const QString& Path() const { return path_; }

  void Send(const QByteArray& text) {
    // 0x81 marks a final text frame. Server frames go unmasked; a length below 126 fits in the
    // second byte, a longer one is 126 followed by two big-endian bytes.
    QByteArray frame(1, char(0x81));
    if (text.size() < 126) {
      frame.append(char(text.size()));
    } else {
      frame.append(char(126));
      const quint16 length = qToBigEndian(quint16(text.size()));
      frame.append(reinterpret_cast<const char*>(&length), 2);
    }
    client_->write(frame + text);
  }

 private:
  void Read() {
    in_ += client_->readAll();
    if (!upgraded_) {
      // The handshake is answered only once the blank line ending the headers has arrived; until
      // then the bytes wait in in_.
      const qsizetype end = in_.indexOf("\r\n\r\n");
      if (end < 0) return;
      const QList<QByteArray> lines = in_.left(end).split('\n');
      // The second word of the request line, e.g. "/echo" from "GET /echo HTTP/1.1".
      path_ = QString::fromLatin1(lines.value(0).split(' ').value(1));
      QByteArray key;
      for (const QByteArray& line : lines) {
        // Header names are matched in lower case; 18 is the length of "sec-websocket-key:", and
        // trimmed drops the spaces and the "\r" the split leaves.
        if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
      }
      // The accept value the handshake requires: SHA-1 of the client's key followed by the
      // protocol's fixed suffix, base64-encoded.
      const QByteArray accept =
          QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                   QCryptographicHash::Sha1)
              .toBase64();
      client_->write(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
          "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
          accept + "\r\n\r\n");
      upgraded_ = true;
      // Drops the headers and their 4-byte blank line, so frames that came in the same read are
      // parsed next.
      in_.remove(0, end + 4);
    }
    while (in_.size() >= 2) {
      const int opcode = in_[0] & 0x0f;
      qsizetype length = in_[1] & 0x7f;
      // The offset is where the 4-byte mask begins: after 2 header bytes, or after 4 when a 16-bit
      // length follows.
      qsizetype offset = 2;
      if (length == 126) {
        if (in_.size() < 4) return;
        length = qFromBigEndian<quint16>(in_.constData() + 2);
        offset = 4;
      }
      // An incomplete frame stays in in_ and waits for the next read.
      if (in_.size() < offset + 4 + length) return;  // client frames are masked
      const QByteArray mask = in_.mid(offset, 4);
      QByteArray payload = in_.mid(offset + 4, length);
      // Each payload byte is XORed with mask byte i % 4 to unmask it.
      for (qsizetype i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ mask[i % 4]);
      in_.remove(0, offset + 4 + length);
      // Only text frames are kept; any other opcode's payload is consumed and dropped.
      if (opcode == 1) messages_.append(QString::fromUtf8(payload));
    }
  }

  QTcpServer server_;
  QTcpSocket* client_ = nullptr;
  QByteArray in_;
  bool upgraded_ = false;
  QString path_;
  QStringList messages_;
};

// One cookie of a jar row: "name=value domain path [secure] [expired]".
QNetworkCookie CookieFrom(const QString& row) {
  // E.g. "a=1 .svc.test / secure" gives name a, value 1, domain ".svc.test", path "/" and the
  // secure flag; words after the third may come in any order.
  const QStringList words = row.split(u' ');
  const QStringList pair = words.value(0).split(u'=');
  QNetworkCookie cookie(pair.value(0).toUtf8(), pair.value(1).toUtf8());
  cookie.setDomain(words.value(1));
  cookie.setPath(words.value(2));
  cookie.setSecure(words.contains(QStringLiteral("secure")));
  // An expiry 60 s in the past or a day ahead; with neither word the cookie has no expiry date and
  // is a session cookie.
  if (words.contains(QStringLiteral("expired"))) {
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-60));
  } else if (words.contains(QStringLiteral("lasting"))) {
    cookie.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(1));
  }
  return cookie;
}

// Runs this program once more as a child that opens the view `name` on `url`
// and prints what it saw; see RunChild.
QStringList RunChildView(const QString& name, const QString& url, const QString& mode) {
  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  // Starts this same test program; main takes "--child" with three more arguments as the child
  // mode.
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--child"), name, url, mode});
  // A child that hangs past 120 s or exits non-zero yields {"failed"}, which no expected list
  // equals, so the comparison fails and shows it.
  if (!child.waitForFinished(120'000) || child.exitCode() != 0) return {QStringLiteral("failed")};
  QStringList lines;
  for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
    // Only "cookies:" and "after:" lines are kept, so any other output of the child cannot disturb
    // the comparison.
    if (line.startsWith("cookies:") || line.startsWith("after:"))
      lines.append(QString::fromUtf8(line));
  }
  return lines;
}

}  // namespace

// QtTest runs these private slots in their declared order, giving each slot the rows of the _data
// slot of the same name.
class BrowserViewTest : public QObject {
  Q_OBJECT

 private slots:
  void cookieHeader_data();
  void cookieHeader();
  void resizeEdges_data();
  void resizeEdges();
  void createMakesPrivateProfileWithAgent();
  void createRefusesNamesThatAreNoFolder_data();
  void createRefusesNamesThatAreNoFolder();
  void createAgainReusesOrRemakesTheView();
  void tabMovesBetweenPageFields();
  void getCookiesAreThoseThePageWouldSend();
  void profileKeepsCookiesAcrossRestarts();
  void setCookiesReachTheEngine();
  void captureFullPage();
  void newWindowStaysInView_data();
  void newWindowStaysInView();
  void dialogsGoToHandlers();
  void eventsReachHandlers();
  void certificateErrorsGoToHandler();
  void caBundle_data();
  void caBundle();
  void certificateFromCaBundle();
  void fillAgentTalksToLocalServer();
  void httpProxyWithCredentials();
};

void BrowserViewTest::cookieHeader_data() {
  QTest::addColumn<QStringList>("cookies");
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("header");

  const QString host = QStringLiteral("http://www.svc.test/app/page");
  QTest::newRow("host-only on its host") << QStringList{"a=1 www.svc.test /"} << host << "a=1";
  QTest::newRow("host-only not on a subdomain") << QStringList{"a=1 svc.test /"} << host << "";
  QTest::newRow("domain on a subdomain") << QStringList{"a=1 .svc.test /"} << host << "a=1";
  QTest::newRow("domain on itself") << QStringList{"a=1 .svc.test /"} << "http://svc.test/"
                                    << "a=1";
  // evilsvc.test ends in "svc.test" but not in ".svc.test", so the domain cookie stays off it.
  QTest::newRow("domain not on a look-alike")
      << QStringList{"a=1 .svc.test /"} << "http://evilsvc.test/"
      << "";
  QTest::newRow("other host") << QStringList{"a=1 other.test /"} << host << "";
  // /app matches /app/page because the next character there is "/"; /ap does not, as "p" follows
  // it.
  QTest::newRow("path prefix ending at a slash")
      << QStringList{"a=1 www.svc.test /app", "b=2 www.svc.test /ap"} << host << "a=1";
  QTest::newRow("path equal") << QStringList{"a=1 www.svc.test /app/page"} << host << "a=1";
  QTest::newRow("no path means /") << QStringList{"a=1 www.svc.test /"} << "http://www.svc.test"
                                   << "a=1";
  QTest::newRow("secure not over http") << QStringList{"a=1 www.svc.test / secure"} << host << "";
  QTest::newRow("secure over https")
      << QStringList{"a=1 www.svc.test / secure"} << "https://www.svc.test/"
      << "a=1";
  QTest::newRow("expired") << QStringList{"a=1 www.svc.test / expired"} << host << "";
  QTest::newRow("lasting") << QStringList{"a=1 www.svc.test / lasting"} << host << "a=1";
  // Paths /app/page, /app and / in that order, then adding order among equal paths, so r comes
  // before q.
  QTest::newRow("longer path first, then order")
      << QStringList{"r=1 .svc.test /", "p=2 www.svc.test /app", "q=3 www.svc.test /",
                     "s=4 www.svc.test /app/page"}
      << host << "s=4; p=2; r=1; q=3";
  QTest::newRow("same name replaces, goes last")
      << QStringList{"a=1 www.svc.test /", "b=2 www.svc.test /", "a=3 www.svc.test /"} << host
      << "b=2; a=3";
  QTest::newRow("not a web page") << QStringList{"a=1 www.svc.test /"} << "about:blank"
                                  << "";
}

void BrowserViewTest::cookieHeader() {
  QFETCH(QStringList, cookies);
  QFETCH(QString, url);
  QFETCH(QString, header);
  CookieJar jar;
  for (const QString& row : cookies) jar.Add(CookieFrom(row));
  // Checked against the current time, so the "expired" row, 60 s in the past, is left out.
  QCOMPARE(jar.HeaderFor(QUrl(url), QDateTime::currentDateTimeUtc()), header);
}

void BrowserViewTest::resizeEdges_data() {
  QTest::addColumn<QPoint>("point");
  QTest::addColumn<bool>("maximised");
  QTest::addColumn<int>("edges");
  const int top = Qt::TopEdge, left = Qt::LeftEdge, right = Qt::RightEdge, bottom = Qt::BottomEdge;
  // A 340 x 450 client area.
  QTest::newRow("top") << QPoint(100, 2) << false << top;
  QTest::newRow("left") << QPoint(0, 100) << false << left;
  QTest::newRow("right") << QPoint(337, 100) << false << right;
  QTest::newRow("bottom") << QPoint(100, 449) << false << bottom;
  // (4, 4) still counts as the top left corner while (5, 5) is inside; (331, 441) lies 9 px from
  // the right and bottom edges and still counts as that corner.
  QTest::newRow("top left") << QPoint(4, 4) << false << (top | left);
  QTest::newRow("top right") << QPoint(336, 0) << false << (top | right);
  QTest::newRow("bottom left") << QPoint(1, 447) << false << (bottom | left);
  QTest::newRow("bottom right is 10 square") << QPoint(331, 441) << false << (bottom | right);
  QTest::newRow("inside") << QPoint(5, 5) << false << 0;
  // Maximised, even a point on the left border gives no edges.
  QTest::newRow("maximised") << QPoint(0, 100) << true << 0;
}

void BrowserViewTest::resizeEdges() {
  QFETCH(QPoint, point);
  QFETCH(bool, maximised);
  QFETCH(int, edges);
  // Edges are compared as an int, so the rows can hold combinations such as top | left.
  QCOMPARE(int(ResizeEdgesAt(point, QSize(340, 450), maximised)), edges);
}

void BrowserViewTest::createMakesPrivateProfileWithAgent() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) { return Html("<title>ua</title>"); });
  QWidget host;
  host.resize(340, 450);
  host.show();
  BrowserView view;
  bool loaded = false;
  // Created with both a URL and an agent, so the load starts from Create itself.
  view.Create(&host, QStringLiteral("ua-view"), UrlOf(server, "127.0.0.1", "/first"),
              QString::fromUtf8(kIphoneAgent));
  view.OnLoadingFinish([&](bool) { loaded = true; });
  QVERIFY(WaitFor([&] { return loaded; }, kLoadTimeoutMs));
  QVERIFY(view.IsLoadingSucceeded());

  // The very first request already carries the agent, without its header name.
  const std::vector<ReceivedRequest> requests = server.Requests();
  QVERIFY(!requests.empty());
  QCOMPARE(QString::fromStdString(requests.front().Header("User-Agent")),
           QString::fromUtf8(kIphoneAgent).mid(12));

  // The view fills the host and follows it.
  QCOMPARE(view.Core()->View()->geometry(), host.rect());
  host.resize(500, 420);
  // Compared right after resize, with no turn of the event loop, so the view must follow its host
  // at once.
  QCOMPARE(view.Core()->View()->size(), QSize(500, 420));

  const QString folder = ViewDataRoot() + QStringLiteral("/cookie/ua-view");
  struct stat st {};
  QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
  // Only the owner may read, write or enter the profile folder.
  QCOMPARE(int(st.st_mode & 0777), 0700);
  QCOMPARE(view.GetCookieFilePath(), folder + QStringLiteral("/Cookies"));
}

void BrowserViewTest::createRefusesNamesThatAreNoFolder_data() {
  QTest::addColumn<QString>("name");
  QTest::newRow("empty") << QString();
  QTest::newRow("parent") << QStringLiteral("..");
  QTest::newRow("separator") << QStringLiteral("a/../../b");
}

void BrowserViewTest::createRefusesNamesThatAreNoFolder() {
  QFETCH(QString, name);
  QWidget host;
  BrowserView view;
  // QtTest fails the row if this warning is not printed, so each refusal must also be reported.
  QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot name a profile folder"));
  view.Create(&host, name, QString(), QString());
  // The row runs without REQUIRE_DISPLAY, so the refusal must not need a working engine.
  QVERIFY(!view.HasView());
  QVERIFY(view.GetCookies().isEmpty());
  view.ClearCookies();  // nothing to clear, nothing touched
}

void BrowserViewTest::createAgainReusesOrRemakesTheView() {
  REQUIRE_DISPLAY();
  // Each page's title is its path without the slash, e.g. "two" for /two.
  TestServer server([](const ReceivedRequest& request) {
    return Html("<title>" + request.Path().substr(1) + "</title>");
  });
  auto first_host = std::make_unique<QWidget>();
  first_host->show();
  BrowserView view;
  view.Create(first_host.get(), QStringLiteral("again-a"), UrlOf(server, "127.0.0.1", "/one"),
              QString());
  QWebEngineView* made = view.Core()->View();
  QVERIFY(made != nullptr);
  int titles = 0;
  // Registered after the first Create; titles > 0 later shows the handler outlived the second
  // Create.
  view.OnTitleChanged([&](const QString&) { ++titles; });

  // While the host lives: the same view, now with the other profile and page.
  view.Create(first_host.get(), QStringLiteral("again-b"), UrlOf(server, "127.0.0.1", "/two"),
              QString());
  // The host is still alive, so the QWebEngineView pointer is unchanged while profile and page
  // switch to again-b and /two.
  QCOMPARE(view.Core()->View(), made);
  QVERIFY(view.GetCookieFilePath().endsWith(QStringLiteral("/cookie/again-b/Cookies")));
  QVERIFY(WaitFor([&] { return view.GetTitle() == u"two"; }, kLoadTimeoutMs));
  QVERIFY(titles > 0);

  // The view goes with its host, and its handlers with it; a new host gets a
  // fresh view.
  first_host.reset();
  // Deleting the host takes the view down with it; BrowserView then reports no view and an empty
  // URL.
  QVERIFY(!view.HasView());
  QCOMPARE(view.GetUrl(), QString());
  const int titles_before = titles;
  QWidget second_host;
  second_host.show();
  view.Create(&second_host, QStringLiteral("again-a"), UrlOf(server, "127.0.0.1", "/three"),
              QString());
  QVERIFY(view.HasView());
  QCOMPARE(view.Core()->View()->parentWidget(), &second_host);
  QVERIFY(WaitFor([&] { return view.GetTitle() == u"three"; }, kLoadTimeoutMs));
  QCOMPARE(titles, titles_before);
}

void BrowserViewTest::tabMovesBetweenPageFields() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) {
    // Two fields at fixed spots, so a click at (20, 20) lands in the first.
    return Html(
        "<input id='first' style='position:absolute;left:10px;top:10px'>"
        "<input id='second' style='position:absolute;left:10px;top:60px'>");
  });
  // A login window: the view under a button of the window.
  Hosted hosted(QStringLiteral("tab-view"));
  QPushButton close(QStringLiteral("关闭"), hosted.host.get());
  // The window's own button, a focus target that Tab must not reach.
  close.setGeometry(0, 250, 400, 50);
  close.show();
  QVERIFY(hosted.Load(UrlOf(server, "127.0.0.1", "/")));
  hosted.host->activateWindow();
  // The widget that takes keyboard and mouse for the page; the test's clicks and keys go to it.
  QWidget* page_widget = hosted.view.Core()->View()->focusProxy();
  QVERIFY(page_widget != nullptr);
  const auto focused = [&] {
    return hosted.view.RunScriptAndWait(QStringLiteral("return document.activeElement.id"),
                                        kEventTimeoutMs);
  };
  // The user clicks into the first field (again, until the page takes input)...
  QVERIFY(WaitFor([&] {
    QTest::mouseClick(page_widget, Qt::LeftButton, {}, QPoint(20, 20));
    return focused() == u"first";
  }));
  // ...and Tab goes to the next field, not to the window's button.
  QTest::keyClick(page_widget, Qt::Key_Tab);
  // The wait's result is not checked; the QCOMPARE after it reports the focus actually reached if
  // the wait timed out.
  WaitFor([&] { return focused() == u"second"; });
  QCOMPARE(focused(), QStringLiteral("second"));
  QVERIFY(page_widget->hasFocus() && !close.hasFocus());
}

void BrowserViewTest::getCookiesAreThoseThePageWouldSend() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest& request) {
    if (request.Path() == "/elsewhere") {
      return Html("<title>other host</title>", {{"Set-Cookie", "foreign=6; Path=/"}});
    }
    // Five cookies: two on /app, one of them HttpOnly, one on /, one for the parent domain
    // svc.tavirel.test and one on another path.
    if (request.Path() == "/app/login") {
      return Html("<title>logged in</title>",
                  {{"Set-Cookie", "host=1; Path=/app"},
                   {"Set-Cookie", "tok=2; Path=/app; HttpOnly"},
                   {"Set-Cookie", "root=3; Path=/"},
                   {"Set-Cookie", "dom=4; Domain=svc.tavirel.test; Path=/"},
                   {"Set-Cookie", "other=5; Path=/elsewhere"}});
    }
    return Html("<title>plain</title>");
  });
  Hosted hosted(QStringLiteral("jar-view"));
  QVERIFY(hosted.Load(UrlOf(server, "other.tavirel.test", "/elsewhere")));
  QVERIFY(hosted.Load(UrlOf(server, "www.svc.tavirel.test", "/app/login")));
  QVERIFY(hosted.last_ok);
  // HttpOnly included; another host's and another path's cookies left out.
  WaitFor(
      [&] { return hosted.view.GetCookies() == QStringLiteral("host=1; tok=2; root=3; dom=4"); },
      kEventTimeoutMs);
  // The expected order puts the /app cookies before the / ones, as the jar's header does.
  QCOMPARE(hosted.view.GetCookies(), QStringLiteral("host=1; tok=2; root=3; dom=4"));
  // The page itself cannot see the HttpOnly one: the text is not document.cookie.
  QCOMPARE(hosted.view.RunScriptAndWait(QStringLiteral("return document.cookie"), kEventTimeoutMs),
           QStringLiteral("host=1; root=3; dom=4"));

  hosted.view.ClearCookies();
  // Checked at once, with no wait: clearing empties what GetCookies reports right away.
  QCOMPARE(hosted.view.GetCookies(), QString());
  // Gone from the engine too: the next request carries none.
  QVERIFY(hosted.Load(UrlOf(server, "www.svc.tavirel.test", "/app/page")));
  // One request for /app/page, and it carried an empty Cookie header.
  QCOMPARE(CookieHeadersFor(server, "/app/page"), QStringList{QString()});
  QCOMPARE(hosted.view.GetCookies(), QString());
}

void BrowserViewTest::profileKeepsCookiesAcrossRestarts() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest& request) {
    if (request.Path() == "/set") {
      return Html("<title>set</title>", {{"Set-Cookie", "kept=1; Max-Age=3600; Path=/"},
                                         {"Set-Cookie", "session=2; Path=/"}});
    }
    return Html("<title>plain</title>");
  });
  // Both pages on one host, so the profile's cookies for it can be compared across runs.
  const QString set = UrlOf(server, "www.svc.tavirel.test", "/set");
  const QString plain = UrlOf(server, "www.svc.tavirel.test", "/plain");

  // Each run is a process of its own, as each opening of a login window is.
  QCOMPARE(RunChildView("keep", set, "load"), QStringList{"cookies:kept=1; session=2"});
  // A lasting cookie survives the restart, a session cookie does not.
  QCOMPARE(RunChildView("keep", plain, "load"), QStringList{"cookies:kept=1"});
  // The server agrees: the one /plain request so far carried only kept=1.
  QCOMPARE(CookieHeadersFor(server, "/plain"), QStringList{"kept=1"});
  // Another name, another profile.
  QCOMPARE(RunChildView("other", plain, "load"), QStringList{"cookies:"});
  // An empty string, not "(none)": the other profile's request reached the server without cookies.
  QCOMPARE(LastCookieHeaderFor(server, "/plain"), QString());
  // Cleared while the view lives: gone at once, and gone from the disk.
  QCOMPARE(RunChildView("keep", plain, "clear"), (QStringList{"cookies:kept=1", "after:"}));
  // A fresh process with the same profile finds nothing, so clearing also reached the stored
  // cookies.
  QCOMPARE(RunChildView("keep", plain, "load"), QStringList{"cookies:"});
  QCOMPARE(LastCookieHeaderFor(server, "/plain"), QString());

  // A view made again in the same program finds the profile's cookies too.
  auto first = std::make_unique<Hosted>(QStringLiteral("again"));
  QVERIFY(first->Load(set));
  WaitFor([&] { return first->view.GetCookies() == QStringLiteral("kept=1; session=2"); },
          kEventTimeoutMs);
  QCOMPARE(first->view.GetCookies(), QStringLiteral("kept=1; session=2"));
  first.reset();
  Hosted second(QStringLiteral("again"));
  QVERIFY(second.Load(plain));
  // Unlike after a restart, the session cookie is still found here.
  QCOMPARE(second.view.GetCookies(), QStringLiteral("kept=1; session=2"));
}

void BrowserViewTest::setCookiesReachTheEngine() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) { return Html("<title>plain</title>"); });
  Hosted hosted(QStringLiteral("set-view"));
  const QString page = UrlOf(server, "www.svc.tavirel.test", "/page");
  QVERIFY(hosted.Load(page));
  // Spaces around the name and inside the value disappear and the trailing ";" is ignored, giving
  // "pt_key=ab; pt_pin=甲".
  hosted.view.SetCookies(page, QStringLiteral("svc.tavirel.test"),
                         QStringLiteral("pt_key=a b; pt_pin = 甲;"));
  WaitFor([&] { return hosted.view.GetCookies() == QStringLiteral("pt_key=ab; pt_pin=甲"); },
          kEventTimeoutMs);
  QCOMPARE(hosted.view.GetCookies(), QStringLiteral("pt_key=ab; pt_pin=甲"));
  // Set for the parent domain: another host under it sends them as well.
  QVERIFY(hosted.Load(UrlOf(server, "m.svc.tavirel.test", "/page")));
  QCOMPARE(LastCookieHeaderFor(server, "/page"), QStringLiteral("pt_key=ab; pt_pin=甲"));
}

void BrowserViewTest::captureFullPage() {
  REQUIRE_DISPLAY();
  // 800 x 2000 of content, red above blue, in a 400 x 300 view.
  TestServer server([](const ReceivedRequest&) {
    return Html(
        "<!doctype html><html><head><style>html,body{margin:0;padding:0}"
        "div{width:800px;height:1000px}</style></head>"
        "<body style='overflow: auto'><div style='background:#ff0000'></div>"
        "<div style='background:#0000ff'></div></body></html>");
  });
  Hosted hosted(QStringLiteral("capture-view"));
  QVERIFY(hosted.Load(UrlOf(server, "127.0.0.1", "/tall")));

  QByteArray bmp;
  bool done = false;
  hosted.view.CaptureFullPage([&](const QByteArray& bytes) {
    bmp = bytes;
    done = true;
  });
  QVERIFY(WaitFor([&] { return done; }, kLoadTimeoutMs));
  // 4 bytes per pixel for 800 x 2000 pixels is 6,400,000 bytes, plus the 54-byte header:
  // 6,400,054.
  QCOMPARE(bmp.size(), 6'400'054);

  const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(bmp.constData() + at); };
  const auto i32 = [&](int at) { return qFromLittleEndian<qint32>(bmp.constData() + at); };
  // The 14-byte file header (signature, file size, reserved, pixel offset 54), then the 40-byte
  // info header: width 800, height -2000 for rows stored top-down, 1 plane, 32 bits per pixel, no
  // compression, 6,400,000 bytes of pixels, two resolution fields and two colour counts of 0.
  QCOMPARE(bmp.left(2), QByteArray("BM"));
  QCOMPARE(i32(2), 6'400'054);
  QCOMPARE(i32(6), 0);
  QCOMPARE(i32(10), 54);
  QCOMPARE(i32(14), 40);
  QCOMPARE(i32(18), 800);
  QCOMPARE(i32(22), -2000);
  QCOMPARE(u16(26), 1);
  QCOMPARE(u16(28), 32);
  QCOMPARE(i32(30), 0);
  QCOMPARE(i32(34), 6'400'000);
  QCOMPARE(i32(38), 3780);
  QCOMPARE(i32(42), 3780);
  QCOMPARE(i32(46), 0);
  QCOMPARE(i32(50), 0);
  // B, G, R, A top-down: the first row red, the last (beyond the view) blue.
  const auto pixel = [&](int x, int y) { return bmp.mid(54 + (y * 800 + x) * 4, 4); };
  // The first pixel sits at byte 54; the last, (799, 1999), at 54 + (1999 * 800 + 799) * 4 =
  // 6,400,050, the final four bytes.
  QCOMPARE(pixel(0, 0), QByteArray::fromHex("0000ffff"));
  QCOMPARE(pixel(799, 1999), QByteArray::fromHex("ff0000ff"));
  // (400, 1500) lies in the lower, blue div, which starts at y 1000.
  QCOMPARE(pixel(400, 1500), QByteArray::fromHex("ff0000ff"));

  // After capturing, the view is back at 400 x 300 and the body's overflow is still "auto".
  QCOMPARE(hosted.view.Core()->View()->size(), QSize(400, 300));
  QCOMPARE(hosted.view.RunScriptAndWait(QStringLiteral("return document.body.style.overflow"),
                                        kEventTimeoutMs),
           QStringLiteral("auto"));
}

void BrowserViewTest::newWindowStaysInView_data() {
  QTest::addColumn<QString>("script");
  QTest::newRow("link with a target") << QStringLiteral("document.getElementById('out').click()");
  QTest::newRow("window.open") << QStringLiteral("window.open('/second')");
}

void BrowserViewTest::newWindowStaysInView() {
  REQUIRE_DISPLAY();
  QFETCH(QString, script);
  TestServer server([](const ReceivedRequest& request) {
    if (request.Path() == "/second") return Html("<title>second</title>");
    return Html("<title>first</title><a id='out' href='/second' target='_blank'>out</a>");
  });
  Hosted hosted(QStringLiteral("window-view"));
  QVERIFY(hosted.Load(UrlOf(server, "127.0.0.1", "/first")));
  // Top-level widgets before the page asks for a window; the count must be the same afterwards.
  const qsizetype windows = QApplication::topLevelWidgets().size();
  QUrl asked;
  // The handler records the URL and returns true, and the test expects /second in this same view.
  hosted.view.OnCreateView([&](const QUrl& url) {
    asked = url;
    return true;
  });

  // RunScript does not wait; the title wait below covers the load it starts.
  hosted.view.RunScript(script);
  WaitFor([&] { return hosted.view.GetTitle() == QStringLiteral("second"); }, kLoadTimeoutMs);
  QCOMPARE(hosted.view.GetTitle(), QStringLiteral("second"));
  QCOMPARE(asked.path(), QStringLiteral("/second"));
  QVERIFY(hosted.view.GetUrl().endsWith(QStringLiteral("/second")));
  QCOMPARE(QApplication::topLevelWidgets().size(), windows);
  QCOMPARE(CookieHeadersFor(server, "/second").size(), 1);  // loaded once, here
}

void BrowserViewTest::dialogsGoToHandlers() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) { return Html("<title>dialogs</title>"); });
  Hosted hosted(QStringLiteral("dialog-view"));
  QVERIFY(hosted.Load(UrlOf(server, "127.0.0.1", "/")));
  BrowserView& view = hosted.view;

  QStringList alerts;
  // The script goes on past alert and returns "after", the handler having received the text.
  view.OnAlertBox([&](const QString& text) { alerts.append(text); });
  QCOMPARE(
      view.RunScriptAndWait(QStringLiteral("alert('登录成功'); return 'after';"), kEventTimeoutMs),
      QStringLiteral("after"));
  QCOMPARE(alerts, QStringList{"登录成功"});

  // confirm hands the handler's bool to the page: true for the matching text, false for any other.
  view.OnConfirmBox([](const QString& text) { return text == u"继续?"; });
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return confirm('继续?')"), kEventTimeoutMs),
           QStringLiteral("true"));
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return confirm('别的')"), kEventTimeoutMs),
           QStringLiteral("false"));

  QString given_default;
  // The handler also gets the default text; nullopt makes prompt return null.
  view.OnPromptBox([&](const QString& text, const QString& default_text) {
    given_default = default_text;
    return text == u"名字" ? std::optional<QString>(QStringLiteral("甲")) : std::nullopt;
  });
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return prompt('名字', '乙')"), kEventTimeoutMs),
           QStringLiteral("甲"));
  QCOMPARE(given_default, QStringLiteral("乙"));
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return prompt('其他') === null"), kEventTimeoutMs),
           QStringLiteral("true"));
}

void BrowserViewTest::eventsReachHandlers() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) {
    return Html("<title>事件</title><script>console.log('hello ' + 1)</script>");
  });
  Hosted hosted(QStringLiteral("event-view"));
  BrowserView& view = hosted.view;
  QStringList titles;
  QList<QUrl> urls;
  int started = 0;
  int ready = 0;
  int replaced_console = 0;
  QStringList console;
  QList<QUrl> navigations;
  view.OnTitleChanged([&](const QString& title) { titles.append(title); });
  view.OnUrlChanged([&](const QUrl& url) { urls.append(url); });
  view.OnLoadStarted([&] { ++started; });
  view.OnDocumentReady([&] { ++ready; });
  // Set twice: only the later handler receives messages, so replaced_console must stay 0.
  view.OnConsole([&](const ConsoleMessage&) { ++replaced_console; });
  view.OnConsole([&](const ConsoleMessage& message) { console.append(message.text); });
  view.OnNavigation([&](const QUrl& url, QWebEnginePage::NavigationType, bool main_frame) {
    navigations.append(url);
    // Refuses only a main-frame navigation to /blocked; every other navigation goes through.
    return !(main_frame && url.path() == u"/blocked");
  });

  const QString page = UrlOf(server, "127.0.0.1", "/events");
  QVERIFY(hosted.Load(page));
  QVERIFY(view.IsLoadingCompleted() && !view.IsLoadingFailed());
  WaitFor([&] { return ready == 1; }, kEventTimeoutMs);
  // Exactly one document-ready and one load start for the one load.
  QCOMPARE(ready, 1);
  WaitFor([&] { return console == QStringList{"hello 1"}; }, kEventTimeoutMs);
  QCOMPARE(console, QStringList{"hello 1"});
  QCOMPARE(replaced_console, 0);
  QVERIFY(titles.contains(QStringLiteral("事件")));
  QCOMPARE(urls.value(0), QUrl(page));
  QCOMPARE(started, 1);
  // The first navigation seen was the page itself, before any script ran.
  QCOMPARE(navigations.value(0), QUrl(page));

  // A refused navigation never leaves the view.
  view.RunScript(QStringLiteral("location.href = '/blocked'"));
  // Two navigations: the page and the refused /blocked one.
  QVERIFY(WaitFor([&] { return navigations.size() == 2; }, kEventTimeoutMs));
  QCOMPARE(navigations.last().path(), QStringLiteral("/blocked"));
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return location.pathname"), kEventTimeoutMs),
           QStringLiteral("/events"));
  // The server never saw /blocked: the refusal came before any request.
  QVERIFY(CookieHeadersFor(server, "/blocked").isEmpty());

  // A failed load reports itself so.
  TestServer closed([](const ReceivedRequest&) {
    Reply reply;
    // The second server drops each connection at once, so the load ends but fails.
    reply.fault = Reply::Fault::kCloseAtOnce;
    return reply;
  });
  // Load still returns true: it waits for the load to end, not for it to succeed.
  QVERIFY(hosted.Load(UrlOf(closed, "127.0.0.1", "/")));
  QVERIFY(view.IsLoadingFailed() && !view.IsLoadingSucceeded());
}

void BrowserViewTest::certificateErrorsGoToHandler() {
  REQUIRE_DISPLAY();
  const testing::TestCa ca;
  const testing::TestCertificate certificate = ca.IssueServerCertificate();
  TestServer server([](const ReceivedRequest&) { return Html("<title>tls</title>"); },
                    &certificate);
  const QString page = QStringLiteral("https://127.0.0.1:%1/").arg(server.Port());
  Hosted hosted(QStringLiteral("tls-view"));
  // Not trusted, and no handler: refused.
  QVERIFY(hosted.Load(page));
  QVERIFY(!hosted.last_ok);
  // No request reached the server: the connection was refused before any HTTP was sent.
  QCOMPARE(server.RequestCount(), std::size_t{0});

  QUrl asked;
  hosted.view.OnCertificateError([&](const QWebEngineCertificateError& error) {
    asked = error.url();
    // Returning true accepts the certificate, and the same page then loads.
    return true;
  });
  QVERIFY(hosted.Load(page));
  QVERIFY(hosted.last_ok);
  QCOMPARE(asked, QUrl(page));
  QCOMPARE(hosted.view.GetTitle(), QStringLiteral("tls"));
}

// TAVIREL_CA_BUNDLE as a PEM file or a hashed directory, as for the
// check-ins: a server certificate counts only for a host it names and when
// the bundle holds its CA.
void BrowserViewTest::caBundle_data() {
  QTest::addColumn<QString>("bundle");  // "file", "directory", "missing" or ""
  QTest::addColumn<bool>("foreign");    // a certificate another CA signed
  QTest::addColumn<QString>("host");
  QTest::addColumn<bool>("trusted");
  QTest::newRow("file, address") << "file" << false << "127.0.0.1" << true;
  QTest::newRow("file, name") << "file" << false << "localhost" << true;
  QTest::newRow("hashed directory") << "directory" << false << "127.0.0.2" << true;
  QTest::newRow("host it does not name") << "file" << false << "other.localhost" << false;
  QTest::newRow("address it does not name") << "file" << false << "127.0.0.3" << false;
  QTest::newRow("another CA") << "file" << true << "127.0.0.1" << false;
  QTest::newRow("no bundle") << "" << false << "127.0.0.1" << false;
  QTest::newRow("bundle missing") << "missing" << false << "127.0.0.1" << false;
}

void BrowserViewTest::caBundle() {
  QFETCH(QString, bundle);
  QFETCH(bool, foreign);
  QFETCH(QString, host);
  QFETCH(bool, trusted);
  const testing::TestCa ca;
  const testing::TestCa other("Somebody Else's CA");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  // ca.pem is written for every row; only "file" names it, "missing" names a file that does not
  // exist, and "" leaves the variable empty.
  const std::string pem = dir.filePath(QStringLiteral("ca.pem")).toStdString();
  ca.WritePem(pem);
  QString named;
  if (bundle == u"file") named = QString::fromStdString(pem);
  if (bundle == u"missing") named = dir.filePath(QStringLiteral("none.pem"));
  if (bundle == u"directory") {
    // The name OpenSSL looks a CA up by: the hash of its subject.
    const std::unique_ptr<BIO, decltype(&BIO_free)> in(
        BIO_new_mem_buf(ca.CertificatePem().data(), int(ca.CertificatePem().size())), &BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr), &X509_free);
    QVERIFY(certificate != nullptr);
    named = dir.filePath(QStringLiteral("hashed"));
    QVERIFY(QDir().mkpath(named));
    // The file name is the subject hash in 8 lower-case hex digits with the suffix ".0", e.g.
    // 1a2b3c4d.0.
    ca.WritePem(QStringLiteral("%1/%2.0")
                    .arg(named)
                    .arg(X509_subject_name_hash(certificate.get()), 8, 16, QLatin1Char('0'))
                    .toStdString());
  }
  const QByteArray before = qgetenv("TAVIREL_CA_BUNDLE");
  qputenv("TAVIREL_CA_BUNDLE", QFile::encodeName(named));
  // The leaf comes from the test CA, or from the other CA in the "foreign" row.
  const testing::TestCertificate leaf = (foreign ? other : ca).IssueServerCertificate();
  const QList<QSslCertificate> chain =
      QSslCertificate::fromData(QByteArray::fromStdString(leaf.CertificatePem()));
  QCOMPARE(chain.size(), 1);
  const bool verified = VerifiesAgainstCaBundle(chain, host);
  // Restored before the comparison, so a failing row cannot leave the variable set for later rows.
  qputenv("TAVIREL_CA_BUNDLE", before);
  QCOMPARE(verified, trusted);
}

// The view trusts the bundle's CA without asking; a certificate of any other
// CA still goes to the handler, or is refused without one.
void BrowserViewTest::certificateFromCaBundle() {
  REQUIRE_DISPLAY();
  const testing::TestCa ca;
  const testing::TestCa other("Somebody Else's CA");
  const testing::TestCertificate trusted = ca.IssueServerCertificate();
  const testing::TestCertificate foreign = other.IssueServerCertificate();
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QByteArray before = qgetenv("TAVIREL_CA_BUNDLE");
  qputenv("TAVIREL_CA_BUNDLE",
          QFile::encodeName(QString::fromStdString(
              ca.WritePem(dir.filePath(QStringLiteral("ca.pem")).toStdString()).string())));
  const auto page = [](const ReceivedRequest&) { return Html("<title>tls</title>"); };
  TestServer good(page, &trusted);
  TestServer bad(page, &foreign);
  Hosted hosted(QStringLiteral("tls-bundle-view"));
  int asked = 0;
  hosted.view.OnCertificateError([&](const QWebEngineCertificateError&) {
    ++asked;
    // Counts each question and always refuses, so only the bundle can make a load succeed.
    return false;
  });
  QVERIFY(hosted.Load(QStringLiteral("https://127.0.0.1:%1/").arg(bad.Port())));
  const bool bad_ok = hosted.last_ok;
  const int bad_asked = asked;
  // The trusted server loads without the handler being asked again: asked stays 1 from the other
  // server.
  QVERIFY(hosted.Load(QStringLiteral("https://127.0.0.1:%1/").arg(good.Port())));
  // Restored before the checks, so a failure cannot leave the bundle set for later tests.
  qputenv("TAVIREL_CA_BUNDLE", before);
  QVERIFY(!bad_ok);
  QCOMPARE(bad_asked, 1);
  QCOMPARE(bad.RequestCount(), std::size_t{0});
  QVERIFY(hosted.last_ok);
  QCOMPARE(asked, 1);
  QCOMPARE(hosted.view.GetTitle(), QStringLiteral("tls"));
}

void BrowserViewTest::fillAgentTalksToLocalServer() {
  REQUIRE_DISPLAY();
  TestServer server([](const ReceivedRequest&) {
    return Html(
        "<title>form</title><input name='user' value='alice'>"
        "<input class='pw' value='secret'>");
  });
  TinyWebSocketServer fill;
  Hosted hosted(QStringLiteral("fill-view"));
  QVERIFY(hosted.Load(UrlOf(server, "127.0.0.1", "/form")));

  // A quote in the identifier stays inside its string.
  hosted.view.InjectFillAgent(fill.Port(), QStringLiteral("id-\"1'"));
  QVERIFY(WaitFor([&] { return !fill.Messages().isEmpty(); }, kEventTimeoutMs));
  // The agent opens /echo and greets with "csh->" followed by the identifier, quotes unchanged.
  QCOMPARE(fill.Path(), QStringLiteral("/echo"));
  QCOMPARE(fill.Messages().first(), QStringLiteral("csh->id-\"1'"));

  // A command in two pieces, URL-encoded, ended by "##".
  fill.Send("finds('input==user',0,'').value + finds('input==pw',0,'')");
  // Nothing runs until "##" arrives; the answer, framed by "dat->" and "<-dat", joins the two
  // field values with the decoded tail.
  fill.Send(".value + '%E7%94%B2'##");
  QVERIFY(
      WaitFor([&] { return fill.Messages().contains(QStringLiteral("dat->alicesecret甲<-dat")); },
              kEventTimeoutMs));
  // A failing command still gets its answer.
  fill.Send("no_such_function()##");
  // An error yields the same frame with nothing inside.
  QVERIFY(WaitFor([&] { return fill.Messages().contains(QStringLiteral("dat-><-dat")); },
                  kEventTimeoutMs));
}

void BrowserViewTest::httpProxyWithCredentials() {
  REQUIRE_DISPLAY();
  // The proxy: a request for another host is answered by it, once it has the
  // right credentials.
  TestServer proxy([](const ReceivedRequest& request) {
    // Compares against Basic credentials for "user:pa ss", the space in the password included;
    // anything else gets 407 with a Basic challenge.
    if (request.Header("Proxy-Authorization") !=
        "Basic " + QByteArray("user:pa ss").toBase64().toStdString()) {
      Reply reply;
      reply.status = 407;
      reply.reason = "Proxy Authentication Required";
      reply.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
      return reply;
    }
    // The proxy answers by echoing the request target, here the far host's full URL.
    return Html("<title>proxied " + request.target + "</title>");
  });
  Hosted hosted(QStringLiteral("proxy-view"));
  QVERIFY(hosted.view.SetHttpProxy(QStringLiteral("127.0.0.1"), proxy.Port(),
                                   QStringLiteral("user"), QStringLiteral("pa ss")));
  const bool loaded = hosted.Load(QStringLiteral("http://far.tavirel.test/page"));
  // The proxy is cleared before the checks, so a failed load cannot leave it set for later tests.
  QVERIFY(hosted.view.SetHttpProxy(QString(), 0, QString(), QString()));
  QVERIFY(loaded);
  QCOMPARE(hosted.view.GetTitle(), QStringLiteral("proxied http://far.tavirel.test/page"));
  // Port 70000 is above 65535, so the SOCKS proxy is refused.
  QVERIFY(!hosted.view.SetSocksProxy(QStringLiteral("127.0.0.1"), 70000, QString(), QString()));
}

// Child mode: view `name` on `url`; prints "cookies:" + GetCookies once the
// page is loaded; with "clear",
// then clears, reloads and prints "after:" + document.cookie.
int RunChild(const QStringList& args) {
  const QString name = args.value(0);
  const QString url = args.value(1);
  auto hosted = std::make_unique<Hosted>(name);
  if (!hosted->Load(url)) return 1;
  std::printf("cookies:%s\n", hosted->view.GetCookies().toUtf8().constData());
  if (args.value(2) == u"clear") {
    hosted->view.ClearCookies();
    // Reloads after clearing, so document.cookie shows what the page sees without the cleared
    // cookies.
    if (!hosted->Load(url)) return 1;
    std::printf("after:%s\n",
                hosted->view.RunScriptAndWait(QStringLiteral("return document.cookie"), 10'000)
                    .toUtf8()
                    .constData());
  }
  // Flushed before the view is torn down, so the parent finds the lines in the pipe.
  std::fflush(stdout);
  // The engine writes the profile's cookies out as the application ends.
  hosted.reset();
  return 0;
}

}  // namespace tavirel::browser

int main(int argc, char** argv) {
  // Without DISPLAY the run uses the offscreen platform and the engine cases are skipped.
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
  qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
  // The child mode needs "--child" plus name, URL and mode, so argc is at least 5.
  const bool child = argc >= 5 && std::string(argv[1]) == "--child";
  // Every profile of the run in a folder of its own; the children share it.
  QTemporaryDir data;
  // Set only in the parent; each child inherits it through its environment. The folder is removed
  // when data goes out of scope at return.
  if (!child) qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  // The engine reads its switches from this variable (and then ignores the
  // program's arguments); a value with spaces goes in quotes.
  QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  flags += tavirel::browser::kResolverRules;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  // Prepared before QApplication exists, with the resolver flags already in place.
  tavirel::browser::PrepareWebEngineEnvironment();
  QApplication app(argc, argv);
  if (child) {
    QStringList args;
    // argv[2] onwards: name, URL and mode.
    for (int i = 2; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
    return tavirel::browser::RunChild(args);
  }
  tavirel::browser::BrowserViewTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  // A run with no display and no failures reports kSkipped instead of 0; any failure count is
  // returned as it is.
  return failed == 0 && !display ? tavirel::browser::kSkipped : failed;
}

#include "browser_view_test.moc"
