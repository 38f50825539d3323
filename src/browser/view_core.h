#pragma once

// The owner of one web view inside its host window. The view fills the host's
// client area, follows its resizes and takes its focus; the engine does the
// drawing and the input itself. Each event of the page goes to at most one
// handler: registering an event again replaces its handler, and the handlers
// go with the view. GUI thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <functional>
#include <optional>

class QWebEngineCertificateError;
class QWebEngineDownloadRequest;
class QWebEngineProfile;

namespace tavirel::browser {

struct ConsoleMessage {
  QWebEnginePage::JavaScriptConsoleMessageLevel level = QWebEnginePage::InfoMessageLevel;
  QString text;
  int line = 0;
  QString source;
};

using TitleHandler = std::function<void(const QString& title)>;
using UrlHandler = std::function<void(const QUrl& url)>;
using LoadStartedHandler = std::function<void()>;
using LoadFinishedHandler = std::function<void(bool ok)>;
using DocumentReadyHandler = std::function<void()>;
using ConsoleHandler = std::function<void(const ConsoleMessage& message)>;
using AlertHandler = std::function<void(const QString& text)>;
// true answers OK.
using ConfirmHandler = std::function<bool(const QString& text)>;
// The text entered, or nothing for Cancel.
using PromptHandler =
    std::function<std::optional<QString>(const QString& text, const QString& default_text)>;
// false refuses the navigation.
using NavigationHandler =
    std::function<bool(const QUrl& url, QWebEnginePage::NavigationType type, bool main_frame)>;
// A page asked for a new window; true lets `url` load in this view instead.
using NewWindowHandler = std::function<bool(const QUrl& url)>;
// Accept the request (after choosing a path) to download, or leave it to cancel.
using DownloadHandler = std::function<void(QWebEngineDownloadRequest* download)>;
// A certificate the engine does not trust; true accepts it for this load.
// Without a handler it is refused. One whose CA only TAVIREL_CA_BUNDLE knows
// and that verifies against it for the page's host is accepted unasked.
using CertificateErrorHandler = std::function<bool(const QWebEngineCertificateError& error)>;

// Which resize border of a frameless host a point lies on (its client
// coordinates): 5-pixel strips and corners, 10 pixels at the bottom right; none
// while the host is maximised.
Qt::Edges ResizeEdgesAt(QPoint point, QSize client, bool maximised);

class ViewCore : public QObject {
 public:
  ViewCore();
  ~ViewCore() override;
  ViewCore(const ViewCore&) = delete;
  ViewCore& operator=(const ViewCore&) = delete;

  // Makes the view as a child of `host`, its page in `profile`. False, and
  // nothing made, when a view exists already or there is no host.
  bool CreateView(QWidget* host, QWebEngineProfile* profile);
  // Gives the existing view a fresh page in another profile (history goes).
  void ReplacePage(QWebEngineProfile* profile);
  // Deletes the view (the host stays) and drops every handler.
  void DestroyView();

  bool HasView() const { return !view_.isNull(); }
  QWebEngineView* View() const { return view_.data(); }
  QWebEnginePage* Page() const;
  QWidget* Host() const { return host_.data(); }

  // For a host without a title bar: press on its border to resize it.
  void SetBorderResizing(bool on) { border_resizing_ = on; }

  // The view at `size` instead of the host's client size (for a whole-page
  // picture); an empty size lays it over the host again.
  void OverrideViewSize(QSize size);

  bool IsLoadingCompleted() const { return finished_ && !Loading(); }
  bool IsLoadingSucceeded() const { return IsLoadingCompleted() && last_ok_; }
  bool IsLoadingFailed() const { return IsLoadingCompleted() && !last_ok_; }
  bool Loading() const;

  // Whether an alert, confirm or prompt of the page is open (shown by a
  // handler or by the engine), and the milliseconds since the last one
  // closed (-1 before any): a wait on the page's script starts its clock
  // afresh after a dialog, as the script could not go on before the answer.
  bool DialogOpen() const { return open_dialogs_ > 0; }
  qint64 MsSinceDialogClosed() const;

  void OnTitleChanged(TitleHandler handler) { handlers_.title = std::move(handler); }
  void OnUrlChanged(UrlHandler handler) { handlers_.url = std::move(handler); }
  void OnLoadStarted(LoadStartedHandler handler) { handlers_.load_started = std::move(handler); }
  void OnLoadingFinish(LoadFinishedHandler handler) {
    handlers_.load_finished = std::move(handler);
  }
  void OnDocumentReady(DocumentReadyHandler handler) {
    handlers_.document_ready = std::move(handler);
  }
  void OnConsole(ConsoleHandler handler) { handlers_.console = std::move(handler); }
  void OnAlertBox(AlertHandler handler) { handlers_.alert = std::move(handler); }
  void OnConfirmBox(ConfirmHandler handler) { handlers_.confirm = std::move(handler); }
  void OnPromptBox(PromptHandler handler) { handlers_.prompt = std::move(handler); }
  void OnNavigation(NavigationHandler handler) { handlers_.navigation = std::move(handler); }
  void OnCreateView(NewWindowHandler handler) { handlers_.new_window = std::move(handler); }
  void OnDownload(DownloadHandler handler) { handlers_.download = std::move(handler); }
  void OnCertificateError(CertificateErrorHandler handler) {
    handlers_.certificate_error = std::move(handler);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The pages of the view reach the handlers.
  friend class ViewPage;
  friend class NewWindowPage;

  struct Handlers {
    TitleHandler title;
    UrlHandler url;
    LoadStartedHandler load_started;
    LoadFinishedHandler load_finished;
    DocumentReadyHandler document_ready;
    ConsoleHandler console;
    AlertHandler alert;
    ConfirmHandler confirm;
    PromptHandler prompt;
    NavigationHandler navigation;
    NewWindowHandler new_window;
    DownloadHandler download;
    CertificateErrorHandler certificate_error;
  };

  // The console text the document-ready script logs; never shown to OnConsole.
  static const QString& DocumentReadyMarker();
  // A page asked for a new window: load its first address here instead.
  void LoadFromNewWindow(const QUrl& url);
  void NoteDocumentReady();

  // Around every page dialog, however it is answered.
  class DialogScope {
   public:
    explicit DialogScope(ViewCore* core);
    ~DialogScope();
    DialogScope(const DialogScope&) = delete;
    DialogScope& operator=(const DialogScope&) = delete;

   private:
    QPointer<ViewCore> core_;
  };

  void AttachPage(QWebEngineProfile* profile);
  void LayOut();
  bool HandleBorderPress(QObject* watched, QEvent* event);

  QPointer<QWidget> host_;
  QPointer<QWebEngineView> view_;
  Handlers handlers_;
  QSize override_size_;
  bool border_resizing_ = false;
  bool finished_ = false;
  bool last_ok_ = false;
  int open_dialogs_ = 0;
  QElapsedTimer dialog_closed_;  // started when the outermost dialog closes
};

}  // namespace tavirel::browser
