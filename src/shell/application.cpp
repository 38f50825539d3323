#include "shell/application.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "checkin/history.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/version_text.h"
#include "foundation/worker.h"
#include "notify/serverchan.h"
#include "shell/account_login_window.h"
#include "shell/appreciation_window.h"
#include "shell/help_window.h"
#include "shell/history_window.h"
#include "shell/main_window.h"
#include "shell/platform/single_instance.h"
#include "shell/reminder_window.h"
#include "shell/shell_context.h"
#include "shell/startup_window.h"
#include "shell/terms_window.h"
#include "widgets/gui_thread.h"
#include "widgets/paint_probe.h"
#include "widgets/program_look.h"

namespace tavirel::shell {
namespace {

// How long the end of the program waits for a run to reach its next pause and
// for pushes to finish; a request still in flight after that is abandoned.
constexpr auto kStopGrace = std::chrono::seconds(3);
// How long after a run or watch its memory is trimmed.
constexpr auto kTrimDelay = std::chrono::seconds(1);

QDialog* MakeWindow(ShellContext& context, ShellWindow kind, QWidget* parent, WebHelper* web) {
  switch (kind) {
    case ShellWindow::kAccountLogin:
      return new AccountLoginWindow(context, parent, web);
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

// --script-console: the console runs in the web helper, tavirel only starts it
// and stays while it runs (the helper never outlives it). No main window and
// no claim on the one-per-user program.
int RunScriptConsole(int argc, char** argv, const QString& url) {
  QCoreApplication app(argc, argv);
  foundation::SetLogSink([](std::string_view line) {
    std::fprintf(stderr, "tavirel: %.*s\n", static_cast<int>(line.size()), line.data());
  });
  WebHelper helper;
  QObject::connect(&helper, &WebHelper::consoleEnded, &app, &QCoreApplication::quit);
  widgets::OnTerminationSignals(&app, [] { QCoreApplication::quit(); });
  if (!helper.OpenConsole(url)) return 1;
  return QCoreApplication::exec();
}

// --history: 签到历史 alone, beside a running program or without one; it
// only reads history.db.
int RunHistoryWindow(int argc, char** argv) {
  QApplication app(argc, argv);
  widgets::InstallPaintProbe(app);
  widgets::ApplyProgramLook();
  widgets::OnTerminationSignals(&app, [] { QCoreApplication::quit(); });
  HistoryWindow window(checkin::HistoryPath(foundation::DataDirectory()));
  window.show();
  return QApplication::exec();
}

}  // namespace

Program::Program(const std::filesystem::path& data_dir)
    : endpoints_(checkin::EndpointConfig::Load(data_dir / "endpoints.ini")),
      notifier_(checkin::PushEnvironmentFor(data_dir)),
      engine_([this, data_dir] {
        checkin::RunEnvironment environment = checkin::DefaultEnvironment(data_dir, &notifier_);
        environment.status_cell = [this](checkin::Account cell, std::string_view text) {
          bridge_.PostStatusCell(
              static_cast<int>(cell),
              QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        };
        environment.run_end = [push = environment.run_end, this](const checkin::SummaryLines& lines,
                                                                 std::stop_token stop) {
          if (push) push(lines, stop);
          // What the run touched (TLS, fonts of the log) is not needed while
          // the program waits for the next one.
          foundation::TrimWorkingSet();
          AppreciationPrompt(context_, stop);
        };
        // Trimmed a moment later from the GUI thread: the worker's thread
        // clean-up (its TLS session and curl handle) still touches pages
        // after this last step.
        environment.worker_end = [] {
          QMetaObject::invokeMethod(
              QCoreApplication::instance(),
              [] { QTimer::singleShot(kTrimDelay, [] { foundation::TrimWorkingSet(); }); },
              Qt::QueuedConnection);
        };
        return environment;
      }) {
  context_.engine = &engine_;
  context_.notifier = &notifier_;
  context_.release_page = QString::fromStdString(endpoints_.Raw(checkin::Endpoint::ReleasePage));
  context_.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  // exit(), not quit(): quit() would first ask every window to close, and the
  // main window answers a close with its question.
  context_.quit = [] { QCoreApplication::exit(0); };
  context_.open_main_window = [this] { OpenMainWindow(); };
}

Program::~Program() {
  Shutdown();
}

MainWindow& Program::OpenMainWindow(bool run_creation) {
  if (main_window_) {
    main_window_->BringForward();
    return *main_window_;
  }
  // From now on the main window hides to the tray, and closing a last
  // visible dialog meanwhile must not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  MainWindowOptions options;
  options.make_window = [this](ShellWindow kind, QWidget* parent) {
    return MakeWindow(context_, kind, parent, &web_helper_);
  };
  main_window_ = std::make_unique<MainWindow>(context_, bridge_, std::move(options));
  // Mid-screen also where no window manager places it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect place(QPoint(), main_window_->size());
    place.moveCenter(screen->availableGeometry().center());
    main_window_->move(place.topLeft());
  }
  main_window_->show();
  if (run_creation) {
    // Creation pauses with the window responsive; run it from the event
    // loop, not inside the start-up window's handler.
    QTimer::singleShot(0, main_window_.get(),
                       [window = main_window_.get()] { window->RunCreation(); });
  }
  return *main_window_;
}

bool Program::Shutdown() {
  // An active run ends at its next pause. Windows go while this thread can
  // still join their workers.
  engine_.RequestStop();
  main_window_.reset();
  QList<QPointer<QWidget>> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (!window->parentWidget()) windows.append(window);
  }
  for (const QPointer<QWidget>& window : windows) delete window.data();
  web_helper_.EndAll();
  return engine_.WaitIdle(kStopGrace) && foundation::WaitForAllWorkers(kStopGrace);
}

StartupWindow* ShowStartupWindow(ShellContext& context) {
  auto* startup = new StartupWindow(context);
  QObject::connect(startup, &StartupWindow::termsRequested, [&context] {
    auto* terms = new TermsWindow(context);
    QObject::connect(terms, &TermsWindow::termsAccepted,
                     [&context] { ShowStartupWindow(context); });
    terms->show();
  });
  startup->show();
  return startup;
}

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
  const QCommandLineOption console_option(
      QStringLiteral("script-console"),
      QStringLiteral("Open the form-fill script console (动态代码调试工具) on a web view of "
                     "its own showing URL (default: a blank page)."));
  parser.addOption(console_option);
  const QCommandLineOption history_option(
      QStringLiteral("history"),
      QStringLiteral("Open 签到历史, the record of past check-in runs, on its own."));
  parser.addOption(history_option);
  parser.addPositionalArgument(QStringLiteral("URL"),
                               QStringLiteral("With --script-console: the page to show."),
                               QStringLiteral("[URL]"));
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "tavirel: %s\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(help_option)) {
    // Without an application object the usage line cannot name the program.
    std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                    QStringLiteral("tavirel"))),
               stdout);
    std::fputs(
        "\nExit status:\n"
        "  0  ended normally, or another copy was brought forward\n"
        "  1  the script console could not be opened\n"
        "  2  wrong usage, or a data directory that cannot be made\n"
        "\nFull documentation: man tavirel\n",
        stdout);
    return 0;
  }
  if (parser.isSet(version_option)) {
    std::fputs(foundation::VersionText("tavirel").c_str(), stdout);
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
  if (parser.isSet(console_option)) {
    return RunScriptConsole(argc, argv, parser.positionalArguments().value(0));
  }
  if (parser.isSet(history_option)) return RunHistoryWindow(argc, argv);

  QApplication app(argc, argv);
  // The menu entry's name: Wayland shells match the window to it.
  QGuiApplication::setDesktopFileName(QStringLiteral("io.tavirel.Tavirel"));
  widgets::InstallPaintProbe(app);

  SingleInstance instance(SingleInstance::UserBase());
  if (!instance.Claim()) return 0;

  widgets::ApplyProgramLook();

  Program program(foundation::DataDirectory());
  QObject::connect(&instance, &SingleInstance::activationRequested,
                   [&] { BringForward(program.Main()); });
  // A log-out or `kill` ends the program as its own 退出 does, so an active
  // run stops at its next pause.
  widgets::OnTerminationSignals(&app, [] { QCoreApplication::exit(0); });

  ShowStartupWindow(program.Context());
  const int code = QApplication::exec();

  // A request still in flight after the grace would use what is torn down
  // below, so then the process ends as is: every file it writes is replaced
  // atomically, nothing is left half written.
  if (!program.Shutdown()) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace tavirel::shell
