#include "browser/view_core.h"

#include <QAuthenticator>
#include <QEvent>
#include <QMouseEvent>
#include <QRandomGenerator>
#include <QRect>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include "browser/web_proxy.h"
#include "browser/web_trust.h"

namespace tavirel::browser {

// The page of a view: dialogs, console lines, navigations and new windows of
// the page go to the core's handlers, or to the engine's defaults without one.
class ViewPage : public QWebEnginePage {
 public:
  ViewPage(QWebEngineProfile* profile, ViewCore* core, QObject* parent)
      : QWebEnginePage(profile, parent), core_(core) {}

 protected:
  void javaScriptAlert(const QUrl& origin, const QString& text) override {
    // A copy: the handler may register another one while it runs.
    const AlertHandler handler = core_->handlers_.alert;
    const ViewCore::DialogScope dialog(core_);
    if (!handler) return QWebEnginePage::javaScriptAlert(origin, text);
    handler(text);
  }

  bool javaScriptConfirm(const QUrl& origin, const QString& text) override {
    const ConfirmHandler handler = core_->handlers_.confirm;
    const ViewCore::DialogScope dialog(core_);
    if (!handler) return QWebEnginePage::javaScriptConfirm(origin, text);
    return handler(text);
  }

  bool javaScriptPrompt(const QUrl& origin, const QString& text, const QString& default_text,
                        QString* result) override {
    const PromptHandler handler = core_->handlers_.prompt;
    const ViewCore::DialogScope dialog(core_);
    if (!handler) return QWebEnginePage::javaScriptPrompt(origin, text, default_text, result);
    const std::optional<QString> answer = handler(text, default_text);
    if (!answer) return false;
    *result = *answer;
    return true;
  }

  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& text, int line,
                                const QString& source) override {
    if (text == ViewCore::DocumentReadyMarker()) return core_->NoteDocumentReady();
    const ConsoleHandler handler = core_->handlers_.console;
    if (!handler) return QWebEnginePage::javaScriptConsoleMessage(level, text, line, source);
    handler({level, text, line, source});
  }

  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override {
    const NavigationHandler handler = core_->handlers_.navigation;
    if (!handler) return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
    return handler(url, type, main_frame);
  }

  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  ViewCore* core_;
};

// Stands in for the window a page asked for: the engine opens the new window's
// contents in it, and its first navigation is taken back to the view instead.
// It shows nothing and goes with the page that asked.
class NewWindowPage : public QWebEnginePage {
 public:
  NewWindowPage(QWebEngineProfile* profile, ViewCore* core, QObject* parent)
      : QWebEnginePage(profile, parent), core_(core) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool main_frame) override {
    if (!main_frame || taken_) return false;
    taken_ = true;
    // Not from inside the engine's navigation callback.
    QMetaObject::invokeMethod(
        core_, [core = core_, url] { core->LoadFromNewWindow(url); }, Qt::QueuedConnection);
    deleteLater();
    return false;
  }

 private:
  ViewCore* core_;
  bool taken_ = false;
};

QWebEnginePage* ViewPage::createWindow(WebWindowType) {
  return new NewWindowPage(profile(), core_, this);
}

Qt::Edges ResizeEdgesAt(QPoint point, QSize client, bool maximised) {
  if (maximised) return {};
  const int w = client.width();
  const int h = client.height();
  // Tried in this order; the first rectangle holding the point decides.
  struct Zone {
    QRect rect;
    Qt::Edges edges;
  };
  const Zone zones[] = {
      {QRect(QPoint(5, 0), QPoint(w - 6, 4)), Qt::TopEdge},
      {QRect(QPoint(0, 5), QPoint(4, h - 6)), Qt::LeftEdge},
      {QRect(QPoint(w - 5, 5), QPoint(w - 1, h - 11)), Qt::RightEdge},
      {QRect(QPoint(5, h - 5), QPoint(w - 11, h - 1)), Qt::BottomEdge},
      {QRect(QPoint(0, 0), QPoint(4, 4)), Qt::TopEdge | Qt::LeftEdge},
      {QRect(QPoint(0, h - 5), QPoint(4, h - 1)), Qt::BottomEdge | Qt::LeftEdge},
      {QRect(QPoint(w - 5, 0), QPoint(w - 1, 4)), Qt::TopEdge | Qt::RightEdge},
      {QRect(QPoint(w - 10, h - 10), QPoint(w - 1, h - 1)), Qt::BottomEdge | Qt::RightEdge},
  };
  for (const Zone& zone : zones) {
    if (zone.rect.contains(point)) return zone.edges;
  }
  return {};
}

ViewCore::ViewCore() = default;

ViewCore::~ViewCore() {
  DestroyView();
}

ViewCore::DialogScope::DialogScope(ViewCore* core) : core_(core) {
  ++core_->open_dialogs_;
}

ViewCore::DialogScope::~DialogScope() {
  // The view may have gone while the dialog was up.
  if (!core_) return;
  if (--core_->open_dialogs_ == 0) core_->dialog_closed_.start();
}

qint64 ViewCore::MsSinceDialogClosed() const {
  return dialog_closed_.isValid() ? dialog_closed_.elapsed() : -1;
}

const QString& ViewCore::DocumentReadyMarker() {
  // Random per process, so that no page can fake the event.
  static const QString marker =
      QStringLiteral("tavirel-document-ready-%1")
          .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
  return marker;
}

QWebEnginePage* ViewCore::Page() const {
  return view_ ? view_->page() : nullptr;
}

bool ViewCore::Loading() const {
  QWebEnginePage* page = Page();
  return page != nullptr && page->isLoading();
}

bool ViewCore::CreateView(QWidget* host, QWebEngineProfile* profile) {
  if (view_ || host == nullptr || profile == nullptr) return false;
  host_ = host;
  view_ = new QWebEngineView(host);
  // Before the page, which makes the child widget the engine draws in.
  view_->installEventFilter(this);
  AttachPage(profile);
  // The host's own controls (a close button over the bottom strip) stay on top.
  view_->lower();
  LayOut();
  view_->show();
  view_->setFocus();
  host->installEventFilter(this);
  // The view goes with its host; its handlers go with it.
  connect(view_, &QObject::destroyed, this, [this] {
    handlers_ = {};
    finished_ = false;
    override_size_ = {};
  });
  return true;
}

void ViewCore::ReplacePage(QWebEngineProfile* profile) {
  if (!view_ || profile == nullptr) return;
  QWebEnginePage* old = view_->page();
  AttachPage(profile);
  if (old != nullptr && old->parent() == view_) delete old;
}

void ViewCore::DestroyView() {
  if (host_) host_->removeEventFilter(this);
  delete view_.data();
  host_ = nullptr;
  handlers_ = {};
}

void ViewCore::AttachPage(QWebEngineProfile* profile) {
  auto* page = new ViewPage(profile, this, view_);
  page->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);

  // DOMContentLoaded of the main frame, told through the console from a world
  // of our own that the page's scripts cannot see.
  QWebEngineScript ready;
  ready.setName(QStringLiteral("tavirel-document-ready"));
  ready.setInjectionPoint(QWebEngineScript::DocumentReady);
  ready.setWorldId(QWebEngineScript::ApplicationWorld);
  ready.setRunsOnSubFrames(false);
  // The marker holds only letters, digits and dashes.
  ready.setSourceCode(QStringLiteral("console.log('%1');").arg(DocumentReadyMarker()));
  page->scripts().insert(ready);

  connect(page, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    if (const TitleHandler handler = handlers_.title) handler(title);
  });
  connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    if (const UrlHandler handler = handlers_.url) handler(url);
  });
  connect(page, &QWebEnginePage::loadStarted, this, [this] {
    if (const LoadStartedHandler handler = handlers_.load_started) handler();
  });
  connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
    finished_ = true;
    last_ok_ = ok;
    if (const LoadFinishedHandler handler = handlers_.load_finished) handler(ok);
  });
  connect(page, &QWebEnginePage::certificateError, this,
          [this](const QWebEngineCertificateError& error) {
            const CertificateErrorHandler handler = handlers_.certificate_error;
            QWebEngineCertificateError answer = error;  // shares the engine's request
            // A CA the engine does not know but the bundle does: trusted, as
            // it would be with the bundle in the system's store.
            const bool bundled =
                error.type() == QWebEngineCertificateError::CertificateAuthorityInvalid &&
                VerifiesAgainstCaBundle(error.certificateChain(),
                                        error.url().host(QUrl::FullyEncoded));
            if (bundled || (handler && handler(error))) {
              answer.acceptCertificate();
            } else {
              answer.rejectCertificate();
            }
          });
  connect(page, &QWebEnginePage::proxyAuthenticationRequired, page, &AnswerProxyAuthentication);
  // The profile announces the downloads of all its pages.
  connect(profile, &QWebEngineProfile::downloadRequested, page,
          [this, page](QWebEngineDownloadRequest* download) {
            if (download->page() != page) return;
            if (const DownloadHandler handler = handlers_.download) handler(download);
          });
  view_->setPage(page);
  finished_ = false;
}

void ViewCore::LoadFromNewWindow(const QUrl& url) {
  QWebEnginePage* page = Page();
  if (page == nullptr) return;
  if (const NewWindowHandler handler = handlers_.new_window; handler && !handler(url)) return;
  page->load(url);
}

void ViewCore::NoteDocumentReady() {
  if (const DocumentReadyHandler handler = handlers_.document_ready) handler();
}

void ViewCore::OverrideViewSize(QSize size) {
  override_size_ = size;
  LayOut();
}

void ViewCore::LayOut() {
  if (!view_ || !host_) return;
  view_->setGeometry(
      QRect(QPoint(0, 0), override_size_.isEmpty() ? host_->size() : override_size_));
}

bool ViewCore::eventFilter(QObject* watched, QEvent* event) {
  if (watched == host_ && event->type() == QEvent::Resize) {
    LayOut();
  } else if (watched == view_ && event->type() == QEvent::ChildAdded) {
    // The engine draws and takes input in a child widget it makes later.
    auto* child = static_cast<QChildEvent*>(event)->child();
    if (child->isWidgetType()) child->installEventFilter(this);
  } else if (event->type() == QEvent::MouseButtonPress && border_resizing_) {
    return HandleBorderPress(watched, event);
  }
  return QObject::eventFilter(watched, event);
}

bool ViewCore::HandleBorderPress(QObject* watched, QEvent* event) {
  auto* mouse = static_cast<QMouseEvent*>(event);
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!host_ || widget == nullptr || mouse->button() != Qt::LeftButton) return false;
  QWindow* window = host_->window()->windowHandle();
  if (window == nullptr) return false;
  const QPoint at = widget->mapTo(host_->window(), mouse->position().toPoint());
  const Qt::Edges edges =
      ResizeEdgesAt(at, host_->window()->size(), host_->window()->isMaximized());
  if (edges == Qt::Edges()) return false;
  return window->startSystemResize(edges);
}

}  // namespace tavirel::browser
