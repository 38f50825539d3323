#pragma once

// One named web view with a persistent profile of its own, hosted in a window
// of the program. Every call happens on the GUI thread of the web helper
// program; nothing here may be touched from a worker.

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "browser/view_core.h"

namespace tavirel::browser {

// The folder "Brelvic" in the user's data folder ($XDG_DATA_HOME, default
// ~/.local/share); a named view keeps its profile in cookie/<name>/ there.
QString ViewDataRoot();

class BrowserView {
 public:
  BrowserView();
  ~BrowserView();
  BrowserView(const BrowserView&) = delete;
  BrowserView& operator=(const BrowserView&) = delete;

  // Makes the view in `host` (filling its client area) with the profile of
  // `name` and `user_agent` (a leading "User-Agent: " is dropped), new-window
  // navigation kept in the same view, then loads `first_url`. A second call
  // while the view lives reuses it. The view goes when `host` is destroyed.
  // A name that cannot be a folder name makes no view (logged).
  void Create(QWidget* host, const QString& name, const QString& first_url,
              const QString& user_agent);
  bool HasView() const;
  const QString& Name() const { return name_; }

  void LoadUrl(const QString& url);
  void Reload();
  bool GoBack();
  bool GoForward();
  QString GetUrl() const;
  QString GetTitle() const;
  bool IsLoading() const;
  bool IsLoadingSucceeded() const;
  bool IsLoadingFailed() const;
  bool IsLoadingCompleted() const;
  void SetZoomFactor(double factor);

  // The cookies the current page would send (HttpOnly ones included), as
  // "name=value" pairs joined by "; ", from the profile's cookie store. The
  // store reports changes a moment after they happen: a cookie that a reply
  // or SetCookies has just set shows up here shortly after, not at once.
  QString GetCookies() const;
  // The same, but only while the page's host lies within one of `sites`, and
  // only the cookies of their domains; "" while the view shows another site.
  QString GetCookiesWithin(const QStringList& sites) const;
  // One cookie per ";"-separated pair of `cookie_text`, for `domain` and path /.
  void SetCookies(const QString& url, const QString& domain, const QString& cookie_text);
  // Every cookie of the profile, in memory and on disk. Before the first
  // Create there is no profile yet and nothing is done.
  void ClearCookies();
  // The engine's cookie database of this view's profile; "" before Create.
  QString GetCookieFilePath() const;

  // Runs `script` in the page as the body of a function; `done` gets its
  // return value as text ("" for undefined, null or an error), later, on the
  // GUI thread.
  void RunScript(const QString& script, std::function<void(const QString&)> done = {});
  // The same, waiting with the event loop running (other events are handled
  // meanwhile) until the answer comes or the script has run `timeout_ms`
  // since it started or since the user answered the page's last alert,
  // confirm or prompt; never while one is open. "" on time-out (`timed_out`,
  // when given, is set then) or without a view.
  QString RunScriptAndWait(const QString& script, int timeout_ms, bool* timed_out = nullptr);
  // The whole page as a BMP file image (32 bits, top-down); empty without a
  // view. The view is back at its size afterwards. `done` gets the bytes.
  void CaptureFullPage(std::function<void(const QByteArray&)> done);

  // The proxy of every view of the program: the engine has one per process.
  // SOCKS credentials cannot be used by the engine (logged when given). False
  // for a port outside 0..65535; an empty host or port 0 means no proxy.
  bool SetHttpProxy(const QString& host, int port, const QString& user, const QString& password);
  bool SetSocksProxy(const QString& host, int port, const QString& user, const QString& password);

  // The engine's developer tools for this view, in a window of their own.
  void ShowDevTools();
  // Connects the page to the form-fill server at ws://127.0.0.1:<port>/echo.
  void InjectFillAgent(int port, const QString& identifier);

  // One handler per event; a second registration replaces the first, and the
  // handlers go with the view. They run on the GUI thread, inside the
  // engine's callbacks: close or delete the window from them only queued.
  void OnTitleChanged(TitleHandler handler) { core_->OnTitleChanged(std::move(handler)); }
  void OnUrlChanged(UrlHandler handler) { core_->OnUrlChanged(std::move(handler)); }
  void OnLoadStarted(LoadStartedHandler handler) { core_->OnLoadStarted(std::move(handler)); }
  void OnLoadingFinish(LoadFinishedHandler handler) { core_->OnLoadingFinish(std::move(handler)); }
  void OnDocumentReady(DocumentReadyHandler handler) { core_->OnDocumentReady(std::move(handler)); }
  void OnConsole(ConsoleHandler handler) { core_->OnConsole(std::move(handler)); }
  void OnAlertBox(AlertHandler handler) { core_->OnAlertBox(std::move(handler)); }
  void OnConfirmBox(ConfirmHandler handler) { core_->OnConfirmBox(std::move(handler)); }
  void OnPromptBox(PromptHandler handler) { core_->OnPromptBox(std::move(handler)); }
  void OnNavigation(NavigationHandler handler) { core_->OnNavigation(std::move(handler)); }
  void OnCreateView(NewWindowHandler handler) { core_->OnCreateView(std::move(handler)); }
  void OnDownload(DownloadHandler handler) { core_->OnDownload(std::move(handler)); }
  void OnCertificateError(CertificateErrorHandler handler) {
    core_->OnCertificateError(std::move(handler));
  }

  ViewCore* Core() const { return core_.get(); }

 private:
  std::unique_ptr<ViewCore> core_;
  QString name_;
  QPointer<QWidget> devtools_;
};

}  // namespace tavirel::browser
