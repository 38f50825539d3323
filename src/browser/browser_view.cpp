/*
 * Puts a named web view on top of one ViewCore: Create binds the core to the profile that
 * ViewProfile::Obtain gives for the name, and name_ then lets the cookie calls find that profile
 * again. Calls that need the page fetch it from the core each time, and do nothing or give an
 * empty or false value while there is none. Cookies are read from the profile's jar but written to
 * the engine's own cookie store. RunScript wraps a script so its value comes back as text, and
 * RunScriptAndWait runs a local event loop on top of it, with a time limit that stops counting
 * while the page has a dialog open.
 */
#include "browser/browser_view.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkCookie>
#include <QTimer>
#include <QWebEngineCookieStore>
#include <QWebEngineHistory>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "browser/fill_agent.h"
#include "browser/page_capture.h"
#include "browser/view_profile.h"
#include "browser/web_proxy.h"

namespace tavirel::browser {

namespace {

// The value of a function body as JavaScript's String() gives it; undefined
// and null give "", and so does an error (the engine then hands back nothing).
QString AsFunctionBody(const QString& script) {
  // The inner function is called at once, so a `return` in the script gives the value: "return
  // 1+1" yields "2". The outer one turns that value into a string, so the callback's QVariant
  // always converts to text.
  return QStringLiteral(
             "(function () { var value = (function () {\n%1\n})();\n"
             "return value === undefined || value === null ? \"\" : String(value); })()")
      .arg(script);
}

// Takes either a bare value or a whole header line, and the prefix match ignores case: "
// user-agent: X/1 " gives "X/1". Empty or all-space input gives "", and Create then leaves the
// profile's agent as it was.
QString UserAgentValue(const QString& user_agent) {
  QString value = user_agent.trimmed();
  const QLatin1String header("User-Agent:");
  if (value.startsWith(header, Qt::CaseInsensitive)) value = value.mid(header.size()).trimmed();
  return value;
}

}  // namespace

QString ViewDataRoot() {
#ifdef Q_OS_WIN
  const QString base = qEnvironmentVariable("APPDATA");
#else
  // Only an absolute $XDG_DATA_HOME counts, as the XDG rules say.
  QString base = qEnvironmentVariable("XDG_DATA_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) {
    base = QDir::homePath() + QStringLiteral("/.local/share");
  }
#endif
  // cleanPath removes doubled or trailing separators, so a base that ends in "/" still gives a
  // single clean folder path.
  return QDir::cleanPath(base + QStringLiteral("/Brelvic"));
}

// The core exists from construction, so core_ is never null in the methods below; only the web
// view inside it waits for Create.
BrowserView::BrowserView() : core_(std::make_unique<ViewCore>()) {}

BrowserView::~BrowserView() {
  // Our developer tools window is a child of the view and goes with it.
  core_->DestroyView();
}

void BrowserView::Create(QWidget* host, const QString& name, const QString& first_url,
                         const QString& user_agent) {
  // The name is checked before any profile is obtained, so a rejected name leaves name_ and any
  // existing view as they were.
  if (!IsValidViewName(name)) {
    qWarning("web view: \"%s\" cannot name a profile folder; no view made", qPrintable(name));
    return;
  }
  // Obtain is used only here; the other methods use Find, which can give null before the first
  // Create.
  ViewProfile* profile = ViewProfile::Obtain(name);
  // Before any page of this call exists, so that its first request carries it.
  const QString agent = UserAgentValue(user_agent);
  // The agent is set on the profile, so it holds for every page of that profile. An empty value
  // keeps whatever agent was set before.
  if (!agent.isEmpty()) profile->Profile()->setHttpUserAgent(agent);

  // A first call builds the view. A later call with another profile swaps only the page, so the
  // widget and its place in `host` stay. The same profile again keeps the page and its history.
  if (!core_->HasView()) {
    core_->CreateView(host, profile->Profile());
  } else if (core_->Page()->profile() != profile->Profile()) {
    core_->ReplacePage(profile->Profile());
  }
  // Set only once the view is ready; the cookie calls look the profile up by this name.
  name_ = name;
  if (!first_url.isEmpty()) LoadUrl(first_url);
}

bool BrowserView::HasView() const {
  return core_->HasView();
}

void BrowserView::LoadUrl(const QString& url) {
  QWebEnginePage* page = core_->Page();
  if (page == nullptr || url.isEmpty()) return;
  // fromUserInput turns bare text such as "host.test" into a full URL before loading.
  page->load(QUrl::fromUserInput(url));
}

void BrowserView::Reload() {
  if (QWebEnginePage* page = core_->Page()) page->triggerAction(QWebEnginePage::Reload);
}

bool BrowserView::GoBack() {
  QWebEnginePage* page = core_->Page();
  // False rather than a silent no-op when history has no entry that way, so a caller can tell
  // whether the view moved.
  if (page == nullptr || !page->history()->canGoBack()) return false;
  page->history()->back();
  return true;
}

bool BrowserView::GoForward() {
  QWebEnginePage* page = core_->Page();
  if (page == nullptr || !page->history()->canGoForward()) return false;
  page->history()->forward();
  return true;
}

QString BrowserView::GetUrl() const {
  QWebEnginePage* page = core_->Page();
  return page == nullptr ? QString() : page->url().toString();
}

QString BrowserView::GetTitle() const {
  QWebEnginePage* page = core_->Page();
  return page == nullptr ? QString() : page->title();
}

bool BrowserView::IsLoading() const {
  return core_->Loading();
}
bool BrowserView::IsLoadingSucceeded() const {
  return core_->IsLoadingSucceeded();
}
bool BrowserView::IsLoadingFailed() const {
  return core_->IsLoadingFailed();
}
bool BrowserView::IsLoadingCompleted() const {
  return core_->IsLoadingCompleted();
}

void BrowserView::SetZoomFactor(double factor) {
  if (QWebEnginePage* page = core_->Page()) page->setZoomFactor(factor);
}

QString BrowserView::GetCookies() const {
  QWebEnginePage* page = core_->Page();
  ViewProfile* profile = ViewProfile::Find(name_);
  if (page == nullptr || profile == nullptr) return {};
  // The jar is matched against the current UTC time, so expired cookies drop out whatever the
  // local zone.
  return profile->Jar().HeaderFor(page->url(), QDateTime::currentDateTimeUtc());
}

QString BrowserView::GetCookiesWithin(const QStringList& sites) const {
  QWebEnginePage* page = core_->Page();
  ViewProfile* profile = ViewProfile::Find(name_);
  // The host is checked first, so a page outside `sites` gives "" even when cookies of those sites
  // exist. HeaderFor then also filters each cookie's domain by `sites`.
  if (page == nullptr || profile == nullptr || !WithinSites(page->url().host(), sites)) return {};
  return profile->Jar().HeaderFor(page->url(), QDateTime::currentDateTimeUtc(), sites);
}

void BrowserView::SetCookies(const QString& url, const QString& domain,
                             const QString& cookie_text) {
  ViewProfile* profile = ViewProfile::Find(name_);
  if (!core_->HasView() || profile == nullptr) return;
  // Leading dots are stripped and a single one added back, so "..x.test" and "x.test" both give ";
  // domain=.x.test".
  QString parent = domain.trimmed();
  while (parent.startsWith(u'.')) parent.remove(0, 1);
  const QUrl origin(url);
  for (QString pair : cookie_text.split(u';')) {
    // Every space goes, including any inside a value: "a = b c" becomes "a=bc".
    pair.remove(u' ');
    if (pair.isEmpty()) continue;
    QString line = pair;
    if (!parent.isEmpty()) line += QStringLiteral("; domain=.") + parent;
    line += QStringLiteral("; path=/");
    // A pair that parseCookies cannot read gives no cookie and is skipped without notice. Each
    // parsed cookie is given to the engine's store with `url` as its origin.
    for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(line.toUtf8())) {
      profile->Profile()->cookieStore()->setCookie(cookie, origin);
    }
  }
}

void BrowserView::ClearCookies() {
  // Emptying the engine's store empties its file as well; removing the file
  // instead would lose every cookie written after, as the engine has it open.
  if (ViewProfile* profile = ViewProfile::Find(name_)) profile->ClearCookies();
}

QString BrowserView::GetCookieFilePath() const {
  return name_.isEmpty() ? QString() : ViewProfile::CookieFileOf(name_);
}

void BrowserView::RunScript(const QString& script, std::function<void(const QString&)> done) {
  QWebEnginePage* page = core_->Page();
  if (page == nullptr) {
    // Without a page, `done` runs at once, before RunScript returns; otherwise the engine calls it
    // later.
    if (done) done({});
    return;
  }
  page->runJavaScript(AsFunctionBody(script), QWebEngineScript::MainWorld,
                      [done = std::move(done)](const QVariant& value) {
                        if (done) done(value.toString());
                      });
}

QString BrowserView::RunScriptAndWait(const QString& script, int timeout_ms, bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  QWebEnginePage* page = core_->Page();
  if (page == nullptr) return {};
  struct Answer {
    bool done = false;
    QString value;
    QEventLoop* loop = nullptr;
  };
  // Shared: the answer may come after we have given up waiting.
  auto answer = std::make_shared<Answer>();
  RunScript(script, [answer](const QString& value) {
    answer->done = true;
    answer->value = value;
    if (answer->loop != nullptr) answer->loop->quit();
  });
  // This is taken only when the callback already ran inside RunScript, which happens only when
  // there is no page.
  if (answer->done) return answer->value;
  QEventLoop loop;
  answer->loop = &loop;
  // The time limit counts from the start or from the user's answer to the
  // page's last dialog, whichever is later, and never while one is open: a
  // script that waits for the user is not stuck.
  const QPointer<ViewCore> core(core_.get());
  QElapsedTimer clock;
  clock.start();
  bool cut = false;
  QTimer limit;
  limit.setSingleShot(true);
  // Each time the timer fires, it decides whether the limit has truly passed, and otherwise rearms
  // itself for the time that is left.
  QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
    // The core went away while waiting. The wait stops without setting `cut`, so the caller gets
    // "" with timed_out false.
    if (!core) {
      loop.quit();
      return;
    }
    if (core->DialogOpen()) {
      limit.start(timeout_ms);  // looked at again later
      return;
    }
    qint64 ran = clock.elapsed();
    // A negative value means no dialog has closed yet. Otherwise the smaller count wins: with a
    // 5000 ms limit, 7000 ms run and a dialog closed 2000 ms ago, ran is 2000 and the timer is
    // rearmed for 3000.
    if (const qint64 since_dialog = core->MsSinceDialogClosed(); since_dialog >= 0) {
      ran = std::min(ran, since_dialog);
    }
    if (ran < timeout_ms) {
      limit.start(static_cast<int>(timeout_ms - ran));
      return;
    }
    cut = true;
    loop.quit();
  });
  limit.start(timeout_ms);
  // A destroyed page also ends the wait, leaving `cut` false.
  QObject::connect(page, &QObject::destroyed, &loop, &QEventLoop::quit);
  loop.exec();
  // Cleared before the local loop goes out of scope, so a late answer only stores its value and
  // quits nothing.
  answer->loop = nullptr;
  // An answer that arrived in the same turn the limit fired still wins over the time-out.
  if (answer->done) return answer->value;
  if (timed_out != nullptr) *timed_out = cut;
  return {};
}

void BrowserView::CaptureFullPage(std::function<void(const QByteArray&)> done) {
  // CaptureWholePage answers later with empty bytes when there is no page or a capture of this
  // core is already running.
  CaptureWholePage(core_.get(), std::move(done));
}

bool BrowserView::SetHttpProxy(const QString& host, int port, const QString& user,
                               const QString& password) {
  return SetWebProxy(QNetworkProxy::HttpProxy, host, port, user, password);
}

bool BrowserView::SetSocksProxy(const QString& host, int port, const QString& user,
                                const QString& password) {
  // The credentials are dropped with a warning rather than failing the call, so the proxy still
  // applies, without a login.
  if (!user.isEmpty() || !password.isEmpty()) {
    qWarning(
        "web view: the engine cannot log in to a SOCKS proxy; its user name and password "
        "are not used");
  }
  return SetWebProxy(QNetworkProxy::Socks5Proxy, host, port, {}, {});
}

void BrowserView::ShowDevTools() {
  QWebEnginePage* page = core_->Page();
  if (page == nullptr) return;
  // devtools_ is a QPointer. Once the window is closed, WA_DeleteOnClose deletes it and the
  // pointer turns null, so the next call builds a new window.
  if (!devtools_) {
    // A window of its own, owned by the view so that it closes with it.
    auto* window = new QWebEngineView(core_->View());
    window->setWindowFlag(Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The tools page uses the inspected page's profile and is a child of the window, so it is
    // deleted along with the window.
    auto* tools = new QWebEnginePage(page->profile(), window);
    window->setPage(tools);
    page->setDevToolsPage(tools);
    window->resize(900, 600);
    devtools_ = window;
  }
  devtools_->show();
  devtools_->raise();
  devtools_->activateWindow();
}

void BrowserView::InjectFillAgent(int port, const QString& identifier) {
  // FillAgentScript gives "" only for a port outside 1..65535. The script's own window flag keeps
  // a second injection into the same document from connecting again.
  const QString script = FillAgentScript(port, identifier);
  if (script.isEmpty()) {
    qWarning("web view: form-fill port %d is out of range; no agent injected", port);
    return;
  }
  RunScript(script);
}

}  // namespace tavirel::browser
