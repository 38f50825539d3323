#include "shell/application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "foundation/settings.h"
#include "foundation/worker.h"
#include "notify/serverchan.h"
#include "shell/account_login_window.h"
#include "shell/appreciation_window.h"
#include "shell/gui_thread.h"
#include "shell/help_window.h"
#include "shell/main_window.h"
#include "shell/paint_probe.h"
#include "shell/reminder_window.h"
#include "shell/shell_context.h"
#include "shell/single_instance.h"
#include "shell/startup_window.h"

namespace tavirel::shell {
namespace {

// How long the end of the program waits for a run to reach its next pause and
// for pushes to finish; a request still in flight after that is abandoned.
constexpr auto kStopGrace = std::chrono::seconds(3);

QDialog* MakeWindow(ShellContext& context, ShellWindow kind, QWidget* parent) {
  switch (kind) {
    case ShellWindow::kAccountLogin:
      return new AccountLoginWindow(context, parent);
    case ShellWindow::kReminder:
      return new ReminderWindow(context, parent);
    case ShellWindow::kAppreciation:
      return new AppreciationWindow(context, parent);
    case ShellWindow::kHelp:
      return new HelpWindow(context, parent);
  }
  return nullptr;
}

// Brings the program forward for a second start: the main window once it is
// there, else whatever window the start-up sequence shows.
void BringForward(MainWindow* main_window) {
  if (main_window) {
    main_window->BringForward();
    return;
  }
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->isVisible()) continue;
    window->raise();
    window->activateWindow();
  }
}

}  // namespace

int RunApplication(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("tavirel"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TAVIREL_VERSION));

  // The options are read before the application exists, so --help and
  // --version work without a display.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Daily check-in on the stored accounts."));
  const QCommandLineOption help_option = parser.addHelpOption();
  const QCommandLineOption version_option = parser.addVersionOption();
  const QCommandLineOption data_dir_option(
      QStringLiteral("data-dir"),
      QStringLiteral("Where config.ini, Cookies.ini and endpoints.ini live "
                     "(default: $TAVIREL_DATA_DIR, else the program's directory when it is "
                     "writable, else ~/.config/tavirel)."),
      QStringLiteral("DIR"));
  parser.addOption(data_dir_option);
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "tavirel: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(help_option)) {
    // Without an application object the usage line cannot name the program.
    std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                    QStringLiteral("tavirel"))),
               stdout);
    return 0;
  }
  if (parser.isSet(version_option)) {
    std::printf("tavirel %s\n", TAVIREL_VERSION);
    return 0;
  }
  if (parser.isSet(data_dir_option)) {
    const QString dir = parser.value(data_dir_option);
    if (dir.isEmpty()) {
      std::fputs("tavirel: --data-dir needs a directory\n", stderr);
      return 2;
    }
    // Settings written into a directory that is not there would be lost.
    if (!QDir().mkpath(dir)) {
      std::fprintf(stderr, "tavirel: cannot create the data directory %s\n", qPrintable(dir));
      return 2;
    }
    foundation::SetDataDirectoryOverride(QDir(dir).absolutePath().toStdString());
  }

  QApplication app(argc, argv);
  InstallPaintProbe(app);

  SingleInstance instance(SingleInstance::UserBase());
  if (!instance.Claim()) return 0;

  QFont font = QApplication::font();
  font.setFamilies({QStringLiteral("Noto Sans CJK SC"), font.family()});
  font.setPointSize(9);
  QApplication::setFont(font);
  QApplication::setWindowIcon(ProgramIcon());

  const std::filesystem::path data_dir = foundation::DataDirectory();
  const checkin::EndpointConfig endpoints =
      checkin::EndpointConfig::Load(data_dir / "endpoints.ini");

  GuiBridge bridge;
  notify::PushEnvironment push_environment;
  push_environment.host = endpoints.Raw(checkin::Endpoint::ServerChan);
  notify::Notifier notifier(push_environment);
  ShellContext context;
  checkin::Engine engine([&] {
    checkin::RunEnvironment environment = checkin::DefaultEnvironment(data_dir, &notifier);
    environment.status_cell = [&bridge](checkin::Account cell, std::string_view text) {
      bridge.PostStatusCell(static_cast<int>(cell),
                            QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    };
    environment.run_end = [push = environment.run_end, &context](const checkin::SummaryLines& lines,
                                                                 std::stop_token stop) {
      if (push) push(lines, stop);
      // What the run touched (TLS, fonts of the log) is not needed while
      // the program waits for the next one.
      foundation::TrimWorkingSet();
      AppreciationPrompt(context, stop);
    };
    environment.worker_end = [] { foundation::TrimWorkingSet(); };
    return environment;
  });

  std::unique_ptr<MainWindow> main_window;
  context.engine = &engine;
  context.notifier = &notifier;
  context.release_page = QString::fromStdString(endpoints.Raw(checkin::Endpoint::ReleasePage));
  context.open_url = [](const QUrl& url) { QDesktopServices::openUrl(url); };
  // exit(), not quit(): quit() would first ask every window to close, and the
  // main window answers a close with its question.
  context.quit = [] { QCoreApplication::exit(0); };
  context.open_main_window = [&] {
    if (main_window) {
      main_window->BringForward();
      return;
    }
    // From now on the main window hides to the tray, and closing a last
    // visible dialog meanwhile must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    MainWindowOptions options;
    options.make_window = [&context](ShellWindow kind, QWidget* parent) {
      return MakeWindow(context, kind, parent);
    };
    main_window = std::make_unique<MainWindow>(context, bridge, std::move(options));
    main_window->show();
    // Creation pauses with the window responsive; run it from the event loop,
    // not inside the start-up window's handler.
    QTimer::singleShot(0, main_window.get(),
                       [window = main_window.get()] { window->RunCreation(); });
  };
  QObject::connect(&instance, &SingleInstance::activationRequested,
                   [&] { BringForward(main_window.get()); });

  (new StartupWindow(context))->show();
  const int code = QApplication::exec();

  // An active run ends at its next pause. Windows go while this thread can
  // still join their workers. A request still in flight after the grace would
  // use what is torn down below, so then the process ends as is: every file
  // it writes is replaced atomically, nothing is left half written.
  engine.RequestStop();
  main_window.reset();
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->parentWidget()) windows.append(window);
  }
  for (const QPointer<QWidget>& window : windows) delete window.data();
  if (!engine.WaitIdle(kStopGrace) || !foundation::WaitForAllWorkers(kStopGrace)) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tavirel::shell
