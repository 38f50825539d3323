// tavirel-web: one login window in a process of its own, so that the web
// engine's memory and processes exist only while the window is open. Started
// by tavirel; reports to it over stdout (widgets/web_protocol.h) and never
// outlives it. With --standby it starts its engine and waits, hidden, for
// tavirel to name the window; with --console it shows the script console on
// a web view of its own instead.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QRect>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "browser/browser_view.h"
#include "browser/view_profile.h"
#include "browser/web_environment.h"
#include "checkin/endpoints.h"
#include "console/script_console.h"
#include "foundation/settings.h"
#include "foundation/version_text.h"
#include "web/login_window.h"
#include "widgets/gui_thread.h"
#include "widgets/program_look.h"
#include "widgets/web_protocol.h"

namespace {

using tavirel::widgets::LoginService;
using tavirel::widgets::WebEvent;
using tavirel::widgets::WebEventKind;

// How long the warm-up view stays after the login window has opened.
constexpr int kWarmViewLingerMs = 2000;

// Ends with its parent: a death signal from the kernel, and a parent that is
// already gone is noticed at once.
bool TieToParent() {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // Set by tavirel, to notice a parent that died before the signal was armed.
  const char* expected = std::getenv(tavirel::widgets::kWebParentPidVariable);
  if (expected == nullptr || *expected == '\0') return true;
  return std::to_string(::getppid()) == expected;
}

// tavirel holds the other end of stdin: each line it writes goes to `line`,
// and its end of file (tavirel closed it, or died) to `end`. A terminal or
// /dev/null is not watched.
void WatchInput(QApplication& app, std::function<void(const std::string&)> line,
                std::function<void()> end) {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode))) {
    return;
  }
  auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
  auto reader = std::make_shared<tavirel::widgets::LineReader>();
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, reader, line, end] {
    char buffer[512];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      for (const std::string& text :
           reader->Feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
        line(text);
      }
      return;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    notifier->setEnabled(false);
    end();
  });
}

// Starts the web engine with nothing on screen, so that a login window asked
// for later opens on an engine that is up: the login windows' profiles with
// their cookies loaded, and a view that is never shown loads a blank page in
// the profile of JD and iQiyi (which leaves a renderer process ready for that
// profile's next page) and is drawn once off screen. Then "ready".
std::unique_ptr<QWebEngineView> WarmUp() {
  using tavirel::browser::ViewProfile;
  using tavirel::web::LoginPageOf;
  ViewProfile* shared = nullptr;
  for (const LoginService service : {LoginService::kJd, LoginService::kTencentVideo}) {
    ViewProfile* profile = ViewProfile::Obtain(QString::fromUtf8(LoginPageOf(service).view_name));
    profile->Profile()->cookieStore()->loadAllCookies();
    if (!shared) shared = profile;
  }
  auto view = std::make_unique<QWebEngineView>();
  auto* page = new QWebEnginePage(shared->Profile(), view.get());
  view->setPage(page);
  view->resize(tavirel::web::kLoginClientSize);
  QWebEngineView* drawn = view.get();
  QObject::connect(page, &QWebEnginePage::loadFinished, drawn, [drawn] {
    QObject::disconnect(drawn->page(), &QWebEnginePage::loadFinished, drawn, nullptr);
    drawn->grab();
    tavirel::widgets::WriteWebReady(stdout);
  });
  page->load(QUrl(QStringLiteral("about:blank")));
  return view;
}

void CenterOnScreen(QWidget* window) {
  // Mid-screen also where no window manager places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place(QPoint(), window->size());
    place.moveCenter(screen->availableGeometry().center());
    window->move(place.topLeft());
  }
}

// Calls `action` when the watched window is closed.
class CloseWatch : public QObject {
 public:
  CloseWatch(QObject* parent, std::function<void()> action)
      : QObject(parent), action_(std::move(action)) {}

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Close) action_();
    return false;
  }

 private:
  std::function<void()> action_;
};

// The script console on a view of its own: the page window and the console;
// closing the page window ends both, the console has nothing to act on then.
int RunConsole(QApplication& app, const QString& address) {
  const QUrl url =
      address.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl::fromUserInput(address);
  QWidget host;
  host.setWindowTitle(QStringLiteral("网页"));
  host.resize(1000, 700);
  tavirel::browser::BrowserView view;
  view.OnTitleChanged([&host](const QString& title) {
    host.setWindowTitle(title.isEmpty() ? QStringLiteral("网页") : title);
  });
  view.Create(&host, QStringLiteral("console"), url.toString(QUrl::FullyEncoded), QString());
  host.installEventFilter(
      new CloseWatch(&host, [] { QTimer::singleShot(0, &QApplication::closeAllWindows); }));
  tavirel::widgets::OnTerminationSignals(&app, [] { QApplication::closeAllWindows(); });
  WatchInput(
      app, [](const std::string&) {}, &QApplication::closeAllWindows);
  CenterOnScreen(&host);
  host.show();
  tavirel::console::OpenScriptConsole(&view);
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  if (!TieToParent()) return 0;
  // The profiles hold logins: whatever the engine or we write is the user's alone.
  ::umask(077);

  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("The login window of tavirel: logs in to Tencent Video, JD or iQiyi and "
                     "stores the login cookie in Cookies.ini. With --console, the script console "
                     "on a web view showing URL. Other options go to the web engine."));
  const QCommandLineOption help_option = parser.addHelpOption();
  const QCommandLineOption version_option = parser.addVersionOption();
  const QCommandLineOption login_option(QStringLiteral("login"),
                                        QStringLiteral("The service: tencent, jd or iqiyi."),
                                        QStringLiteral("SERVICE"));
  const QCommandLineOption data_dir_option(
      QStringLiteral("data-dir"),
      QStringLiteral("Where Cookies.ini and endpoints.ini live (as for tavirel)."),
      QStringLiteral("DIR"));
  const QCommandLineOption paint_option(
      QStringLiteral("paint-probe"),
      QStringLiteral("Report \"painted SERVICE\" once the login page is on screen "
                     "(also TAVIREL_PAINT_PROBE=1)."));
  const QCommandLineOption standby_option(
      QStringLiteral("standby"),
      QStringLiteral("Start the web engine without a window and wait for \"open SERVICE\" "
                     "on stdin (from tavirel) to show that login window."));
  const QCommandLineOption console_option(
      QStringLiteral("console"),
      QStringLiteral("Open the script console on a web view showing URL (default about:blank)."));
  parser.addOptions({login_option, data_dir_option, paint_option, standby_option, console_option});
  parser.addPositionalArgument(QStringLiteral("URL"), QStringLiteral("The console's page."),
                               QStringLiteral("[URL]"));
  // Unknown options are the web engine's (it reads the program's arguments).
  parser.parse(arguments);
  if (parser.isSet(help_option)) {
    std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                    QStringLiteral("tavirel-web"))),
               stdout);
    std::fputs(
        "\nExit status:\n"
        "  0  the window was closed, or the program that started it has gone\n"
        "  2  wrong usage: no service, or a data directory that cannot be made\n"
        "\nFull documentation: man tavirel-web\n",
        stdout);
    return 0;
  }
  if (parser.isSet(version_option)) {
    std::fputs(tavirel::foundation::VersionText("tavirel-web").c_str(), stdout);
    return 0;
  }
  const bool console = parser.isSet(console_option);
  const bool standby = parser.isSet(standby_option) && !parser.isSet(login_option);
  const std::optional<LoginService> service =
      tavirel::widgets::FindLoginService(parser.value(login_option).toStdString());
  if (!service && !console && !standby) {
    std::fputs("tavirel-web: --login needs tencent, jd or iqiyi\n", stderr);
    return 2;
  }
  if (parser.isSet(data_dir_option)) {
    const QString dir = parser.value(data_dir_option);
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
      std::fprintf(stderr, "tavirel-web: cannot use the data directory '%s'\n", qPrintable(dir));
      return 2;
    }
    tavirel::foundation::SetDataDirectoryOverride(QDir(dir).absolutePath().toStdString());
  }

  tavirel::browser::PrepareWebEngineEnvironment();
  QApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("tavirel-web"));
  tavirel::widgets::ApplyProgramLook();
  if (console) return RunConsole(app, parser.positionalArguments().value(0));

  const std::filesystem::path data_dir = tavirel::foundation::DataDirectory();
  const auto endpoints = tavirel::checkin::EndpointConfig::Load(data_dir / "endpoints.ini");
  const auto report = [](const WebEvent& event) { tavirel::widgets::WriteWebEvent(stdout, event); };

  const bool paint_probe = parser.isSet(paint_option) ||
                           qEnvironmentVariable("TAVIREL_PAINT_PROBE") == QLatin1String("1");

  std::unique_ptr<tavirel::web::LoginWindow> window;
  std::optional<LoginService> shown;
  std::unique_ptr<QWebEngineView> warm;
  // The one login window of this process; later asks are ignored.
  const auto open = [&](LoginService which) {
    if (shown) return;
    shown = which;
    tavirel::web::LoginWindow::Options options;
    options.url = QString::fromStdString(
        tavirel::checkin::LoginPageUrl(endpoints, tavirel::widgets::CookieService(which)));
    options.sites = tavirel::web::LoginSites(endpoints, which);
    options.cookie_file = data_dir / "Cookies.ini";
    options.report = report;
    options.paint_probe = paint_probe;
    window = std::make_unique<tavirel::web::LoginWindow>(which, std::move(options));
    CenterOnScreen(window.get());
    window->show();
    // Its renderer is not the window's: gone once the window is well under way.
    if (warm) QTimer::singleShot(kWarmViewLingerMs, window.get(), [&warm] { warm.reset(); });
  };
  // A termination signal or the end of the input closes the window the
  // ordinary way, so the engine shuts down cleanly and nothing more is
  // stored; a standby without a window just ends.
  const auto close = [&] {
    if (window) {
      window->close();
    } else {
      QCoreApplication::quit();
    }
  };
  tavirel::widgets::OnTerminationSignals(&app, close);
  WatchInput(
      app,
      [&](const std::string& line) {
        if (const std::optional<LoginService> which = tavirel::widgets::ParseOpenCommand(line)) {
          open(*which);
        }
      },
      close);
  if (service) {
    open(*service);
  } else {
    warm = WarmUp();
  }
  const int code = QApplication::exec();
  window.reset();
  warm.reset();
  if (shown) report(WebEvent{WebEventKind::kClosed, *shown});
  return code;
}
