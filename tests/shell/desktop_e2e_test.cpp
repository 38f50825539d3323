// The desktop program on a real X server: the tavirel process started through
// the start-up window to the main window with a real click, and a run from the
// 签到 button over the program's own wiring against the service simulator.
// Needs $DISPLAY (xvfb-run in CI); without one every case is skipped.

#include <signal.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "checkin/history.h"
#include "foundation/profile.h"
#include "history_sample.h"
#include "foundation/settings.h"
#include "shell/application.h"
#include "shell/main_window.h"
#include "shell/shell_context.h"
#include "simulator.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {
namespace {

namespace fs = std::filesystem;
namespace setting = foundation::setting;
using checkin::Endpoint;

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for this test
constexpr char kMainCaption[] = "Tavirel v1.8 —— Norwen";
constexpr char kClosingBanner[] = "------------签到完成------------";

// Bounds of the waits; none is a measurement.
constexpr int kStartTimeoutMs = 30'000;
constexpr int kRunTimeoutMs = 60'000;
constexpr int kToolTimeoutMs = 10'000;

// Processes events until `done` holds; false once `timeout_ms` has passed.
template <typename Done>
bool WaitFor(Done done, int timeout_ms) {
  const QDeadlineTimer deadline(timeout_ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

fs::path PathOf(const QTemporaryDir& dir) {
  return fs::path(dir.path().toStdString());
}

// A data directory as a user who has accepted the terms leaves it, with every
// endpoint on the simulator. config.ini is GBK on disk, so it goes through
// the profile writer.
void PrepareDataDir(const fs::path& dir, const testing::Simulator& simulator,
                    const std::vector<std::pair<std::string_view, std::string_view>>& settings) {
  foundation::ProfileFile config(dir / "config.ini");
  QVERIFY(config.Write(setting::kSection, setting::kTerms, setting::kTermsAccepted));
  for (const auto& [key, value] : settings) QVERIFY(config.Write(setting::kSection, key, value));
  simulator.WriteEndpointsIni(dir / "endpoints.ini");
}

// Runs xdotool to its end; its stdout, nothing when it failed.
std::optional<QString> Xdotool(const QStringList& arguments) {
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), arguments);
  if (!tool.waitForFinished(kToolTimeoutMs)) {
    tool.kill();
    tool.waitForFinished(kToolTimeoutMs);
    return std::nullopt;
  }
  if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) return std::nullopt;
  return QString::fromUtf8(tool.readAllStandardOutput());
}

// The mapped windows of process `pid`.
QList<WId> VisibleWindows(qint64 pid) {
  QList<WId> windows;
  const auto out = Xdotool({"search", "--onlyvisible", "--pid", QString::number(pid)});
  if (!out) return windows;  // also when there is none
  for (const QString& id : out->split(u'\n', Qt::SkipEmptyParts)) windows.append(id.toULongLong());
  return windows;
}

QString WindowName(WId window) {
  return Xdotool({"getwindowname", QString::number(window)}).value_or(QString()).trimmed();
}

// What the X server shows of `window`.
QImage Grab(WId window) {
  return QGuiApplication::primaryScreen()->grabWindow(window).toImage();
}

// A point of the start-up window's 366 × 203 surface, scaled to the window as shown.
QPoint StartupPoint(const QImage& shown, int x, int y) {
  return {shown.width() * x / 366, shown.height() * y / 203};
}

// 进 入 appears once the start-up check has passed; until then the place of
// its light blue top edge is the window's dark background.
bool EnterButtonShown(WId startup_window) {
  const QImage shown = Grab(startup_window);
  if (shown.isNull()) return false;
  const QColor colour = shown.pixelColor(StartupPoint(shown, 136, 134));
  return colour.blue() > 200 && colour.blue() - colour.red() > 100;
}

// The tavirel process with its stderr collected as it comes.
class TavirelProcess {
 public:
  TavirelProcess(const fs::path& data_dir, const QProcessEnvironment& environment,
                 const QStringList& options = {}) {
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { err_ += process_.readAllStandardError(); });
    process_.setProcessEnvironment(environment);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral(TAVIREL_GUI_PATH),
                   QStringList{QStringLiteral("--data-dir"),
                               QString::fromStdString(data_dir.string())} +
                       options);
  }
  ~TavirelProcess() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(kToolTimeoutMs);
  }

  QProcess& Process() { return process_; }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  QString Err() const { return QString::fromUtf8(err_); }
  // The paint probe's line for window `name`.
  bool Painted(const QString& name) const {
    return err_.contains(("first-paint " + name + " ").toUtf8());
  }

 private:
  QProcess process_;
  QByteArray err_;
};

// The program's own wiring over `dir`, with prompt boxes answered OK and
// recorded, and its outward actions counted instead of carried out.
struct ProgramUnderTest {
  explicit ProgramUnderTest(const fs::path& dir) : program(dir) {
    foundation::SetDataDirectoryOverride(dir);
    widgets::SetShadowBoxHook([this](const widgets::ShadowBoxCall& call) -> std::optional<int> {
      boxes.push_back(call);
      return 1;
    });
    program.Context().open_url = [this](const QUrl& url) {
      opened_urls.append(url);
      return true;
    };
    program.Context().quit = [this] { ++quits; };
  }
  ~ProgramUnderTest() {
    program.Shutdown();
    widgets::SetShadowBoxHook({});
    foundation::SetDataDirectoryOverride({});
  }

  Program program;
  std::vector<widgets::ShadowBoxCall> boxes;
  QList<QUrl> opened_urls;
  int quits = 0;
};

}  // namespace

class DesktopE2eTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void startsThroughStartupWindowToMainWindow();
  void checkinButtonRunFillsLogAndCells();
  void historyOptionShowsTheWindowAlone();
};

void DesktopE2eTest::initTestCase() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    QSKIP("needs an X display: DISPLAY is not set (run it under xvfb-run)");
  }
  // Only the loopback simulator: nothing inherited may send a request elsewhere.
  for (const char* name : {"TAVIREL_DATA_DIR", "TAVIREL_HTTP_TIMEOUT_MS", "http_proxy",
                           "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    qunsetenv(name);
  }
}

void DesktopE2eTest::startsThroughStartupWindowToMainWindow() {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    QSKIP("xdotool is not installed (scripts/bootstrap.sh installs it)");
  }
  QTemporaryDir data, runtime, config;
  QVERIFY(data.isValid() && runtime.isValid() && config.isValid());
  testing::Simulator simulator;
  PrepareDataDir(PathOf(data), simulator, {});
  if (QTest::currentTestFailed()) return;
  const fs::path ca = simulator.WriteCaPem(PathOf(config) / "ca.pem");

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const std::string& entry : testing::CliEnvironment(ca)) {
    const auto equals = entry.find('=');
    if (equals == std::string::npos) {
      environment.remove(QString::fromStdString(entry));
    } else {
      environment.insert(QString::fromStdString(entry.substr(0, equals)),
                         QString::fromStdString(entry.substr(equals + 1)));
    }
  }
  environment.remove(QStringLiteral("TAVIREL_SCREENSHOT_DIR"));
  environment.remove(QStringLiteral("TAVIREL_EXIT_AFTER_PAINT"));
  environment.insert(QStringLiteral("TAVIREL_PAINT_PROBE"), QStringLiteral("1"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  // One program per user: its lock and socket go into a runtime directory of its own.
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());

  TavirelProcess program(PathOf(data), environment);
  QVERIFY2(program.Process().waitForStarted(kStartTimeoutMs), TAVIREL_GUI_PATH);
  const qint64 pid = program.Process().processId();

  QVERIFY2(
      WaitFor(
          [&] { return program.Painted(QStringLiteral("StartupWindow")) || !program.Running(); },
          kStartTimeoutMs),
      "the start-up window never painted");
  QVERIFY2(program.Running(), qPrintable(program.Err()));
  QList<WId> windows;
  QVERIFY(WaitFor([&] { return (windows = VisibleWindows(pid)).size() == 1; }, kStartTimeoutMs));
  const WId startup = windows.front();

  QVERIFY2(
      WaitFor([&] { return EnterButtonShown(startup) || !program.Running(); }, kStartTimeoutMs),
      "the start-up check never offered 进 入");
  QVERIFY2(program.Running(), qPrintable(program.Err()));
  const QPoint enter = StartupPoint(Grab(startup), 180, 149);
  QVERIFY(Xdotool({"mousemove", "--window", QString::number(startup), QString::number(enter.x()),
                   QString::number(enter.y()), "click", "1"}));

  const QString main_caption = QString::fromUtf8(kMainCaption);
  QVERIFY2(
      WaitFor([&] { return program.Painted(main_caption) || !program.Running(); }, kStartTimeoutMs),
      "the main window never painted");
  QVERIFY2(program.Running(), qPrintable(program.Err()));
  // The start-up window has closed behind it.
  QVERIFY(WaitFor(
      [&] {
        windows = VisibleWindows(pid);
        return windows.size() == 1 && windows.front() != startup;
      },
      kStartTimeoutMs));
  QCOMPARE(WindowName(windows.front()), main_caption);
  // The main window's creation ran: its update check reached the simulator.
  QVERIFY(
      WaitFor([&] { return !simulator.Requests(Endpoint::ReleasePage).empty(); }, kStartTimeoutMs));

  program.Process().terminate();
  QVERIFY2(program.Process().waitForFinished(kStartTimeoutMs), "tavirel did not end on SIGTERM");
  // No handler of its own: the signal itself ends it, and nothing crashes on the way.
  const bool ended_by_term = program.Process().exitStatus() == QProcess::CrashExit &&
                             program.Process().exitCode() == SIGTERM;
  const bool exited =
      program.Process().exitStatus() == QProcess::NormalExit && program.Process().exitCode() == 0;
  QVERIFY2(ended_by_term || exited, qPrintable(QStringLiteral("status %1, code %2\n%3")
                                                   .arg(program.Process().exitStatus())
                                                   .arg(program.Process().exitCode())
                                                   .arg(program.Err())));
}

// tavirel --history: 签到历史 on its own, no start-up or main window, and it
// ends on SIGTERM like the program does.
void DesktopE2eTest::historyOptionShowsTheWindowAlone() {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
    QSKIP("xdotool is not installed (scripts/bootstrap.sh installs it)");
  }
  QTemporaryDir data, runtime;
  QVERIFY(data.isValid() && runtime.isValid());
  QVERIFY(testing::WriteSampleHistory(checkin::HistoryPath(PathOf(data)),
                                      std::chrono::system_clock::now(), 30));
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("TAVIREL_SCREENSHOT_DIR"));
  environment.remove(QStringLiteral("TAVIREL_EXIT_AFTER_PAINT"));
  environment.insert(QStringLiteral("TAVIREL_PAINT_PROBE"), QStringLiteral("1"));
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

  TavirelProcess program(PathOf(data), environment, {QStringLiteral("--history")});
  QVERIFY2(program.Process().waitForStarted(kStartTimeoutMs), TAVIREL_GUI_PATH);
  const QString caption = QStringLiteral("签到历史");
  QVERIFY2(WaitFor([&] { return program.Painted(caption) || !program.Running(); }, kStartTimeoutMs),
           "签到历史 never painted");
  QVERIFY2(program.Running(), qPrintable(program.Err()));
  QList<WId> windows;
  QVERIFY(WaitFor([&] { return (windows = VisibleWindows(program.Process().processId())).size() == 1; },
                  kStartTimeoutMs));
  QCOMPARE(WindowName(windows.front()), caption);

  program.Process().terminate();
  QVERIFY2(program.Process().waitForFinished(kStartTimeoutMs), "tavirel did not end on SIGTERM");
  QCOMPARE(program.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.Process().exitCode(), 0);
}

void DesktopE2eTest::checkinButtonRunFillsLogAndCells() {
  QTemporaryDir data;
  QVERIFY(data.isValid());
  const fs::path dir = PathOf(data);
  // Before the simulator's threads exist: the run trusts its CA only.
  qputenv("TAVIREL_CA_BUNDLE", QFile::encodeName(data.filePath(QStringLiteral("ca.pem"))));
  testing::Simulator simulator;
  simulator.WriteCaPem(dir / "ca.pem");
  // 赞赏 set: the run-end appreciation prompt stays closed.
  PrepareDataDir(dir, simulator, {{setting::kAppreciation, setting::kFlagSet}});
  if (QTest::currentTestFailed()) return;
  QVERIFY(testing::Simulator::StoreLoggedInCookies(dir / "Cookies.ini"));

  ProgramUnderTest program(dir);
  // The main window as the start-up window opens it, its creation steps left out.
  MainWindow& window = program.program.OpenMainWindow(false);
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* checkin = window.findChild<QPushButton*>(QStringLiteral("按钮_签到"));
  auto* status = window.findChild<QFrame*>(QStringLiteral("状态条1"));
  QVERIFY(checkin && status);
  const QList<QLabel*> cells = status->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  QCOMPARE(cells.size(), 5);

  QTest::mouseClick(checkin, Qt::LeftButton);
  const auto log = [&window] { return window.LogBox().toPlainText(); };
  QVERIFY2(
      WaitFor([&] { return log().contains(QString::fromUtf8(kClosingBanner)); }, kRunTimeoutMs),
      qPrintable(log()));
  QVERIFY(program.program.Engine().WaitIdle(std::chrono::milliseconds(kRunTimeoutMs)));

  // The first click's tip, answered by the hook, and nothing else asked.
  QCOMPARE(program.boxes.size(), std::size_t{1});
  QVERIFY(program.boxes.front().text.startsWith(QStringLiteral("您是第一次使用签到?")));
  QCOMPARE(foundation::ReadSetting(setting::kFirstUseCheckin), std::string(setting::kFlagSet));

  QCOMPARE(cells[1]->text(), QStringLiteral("腾讯有效"));
  QCOMPARE(cells[2]->text(), QStringLiteral("爱奇艺有效"));
  QCOMPARE(cells[3]->text(), QStringLiteral("京东有效"));

  // Service lines in the run's order, between the two banners.
  const QStringList expected = {
      QStringLiteral("------------开始签到------------"),
      QStringLiteral("开始检测账号有效性..."),
      QStringLiteral("当前腾讯账号状态正常!"),
      QStringLiteral("当前爱奇艺账号状态正常!"),
      QStringLiteral("当前京东账号状态正常!"),
      QStringLiteral("检测完毕,开始签到!"),
      QStringLiteral("腾讯签到:签到成功,获得5点成长值!"),
      QStringLiteral("腾讯视频签到完成!"),
      QStringLiteral("爱奇艺签到完成!"),
      QStringLiteral("京东签到完成!"),
      QStringLiteral("吾爱论坛:签到完成!"),
      QStringLiteral("什么值得买:签到完成,当前累计签到152天!"),
      QString::fromUtf8(kClosingBanner),
  };
  const QStringList lines = log().split(u'\n');
  qsizetype at = 0;
  for (const QString& line : expected) {
    while (at < lines.size() && !lines[at].endsWith(line)) ++at;
    QVERIFY2(at < lines.size(), qPrintable("missing or out of order: " + line + "\n" + log()));
    ++at;
  }
  QVERIFY2(!log().contains(QStringLiteral("失效")), qPrintable(log()));
  QVERIFY(simulator.UnknownRequests().empty());
  QCOMPARE(program.quits, 0);
  QVERIFY(program.opened_urls.isEmpty());

  // The program's own environment recorded the click's run.
  const auto store = checkin::HistoryStore::Open(checkin::HistoryPath(dir));
  QVERIFY(store);
  const std::vector<checkin::RunRow> runs = store->Runs({});
  QCOMPARE(runs.size(), std::size_t{1});
  QCOMPARE(runs[0].trigger, checkin::RunTrigger::kButton);
  QVERIFY(runs[0].completed);
  QVERIFY(std::any_of(runs[0].tasks.begin(), runs[0].tasks.end(), [](const auto& task) {
    return task.service == "TencentVideo" && task.outcome == checkin::OutcomeClass::kSignedIn;
  }));
  const std::vector<std::string> recorded = store->LogOf(runs[0].id);
  QVERIFY(std::any_of(recorded.begin(), recorded.end(), [](const std::string& line) {
    return line.ends_with("腾讯签到:签到成功,获得5点成长值!");
  }));
}

}  // namespace tavirel::shell

// The platform is chosen before the application exists: xcb on the display,
// else offscreen so the cases can report that they were skipped.
int main(int argc, char** argv) {
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
  qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
  QApplication app(argc, argv);
  tavirel::shell::DesktopE2eTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  return failed == 0 && !display ? tavirel::shell::kSkipped : failed;
}

#include "desktop_e2e_test.moc"
