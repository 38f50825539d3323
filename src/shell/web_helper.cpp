#include "shell/web_helper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <algorithm>
#include <array>
#include <string>

#include "foundation/data_dir.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {
namespace {

constexpr char kProgramName[] = "tavirel-web";
// A standby whose input is closed normally ends within this; after it, by force.
constexpr int kStandbyEndGraceMs = 5000;

// In the order of LoginService; Tencent Video logs nothing.
constexpr std::array<const char*, 3> kCapturedLines = {nullptr, "京东账号登录成功！",
                                                       "爱奇艺账号登录成功！"};

}  // namespace

WebHelper::WebHelper(QObject* parent) : WebHelper(Options{}, parent) {}

WebHelper::WebHelper(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

WebHelper::~WebHelper() {
  EndAll();
}

QString WebHelper::FindProgram(const QString& program_dir) {
  const QString dir = program_dir.isEmpty() ? QCoreApplication::applicationDirPath() : program_dir;
  // A folder others may write to could hold anyone's tavirel-web.
  if (foundation::IsTrustedProgramDirectory(dir.toStdString())) {
    const QString beside = QDir(dir).filePath(QLatin1String(kProgramName));
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable()) return beside;
  }
  return QStandardPaths::findExecutable(QLatin1String(kProgramName));
}

bool WebHelper::Open(widgets::LoginService service) {
  if (Helper* standby = Standby()) {
    const std::string command = widgets::FormatOpenCommand(service) + '\n';
    if (standby->process->write(command.data(), static_cast<qint64>(command.size())) ==
        static_cast<qint64>(command.size())) {
      standby->role = Role::kLogin;
      standby->service = service;
      return true;
    }
  }
  return Start({QStringLiteral("--login"), QString::fromLatin1(widgets::LoginServiceCode(service))},
               {}, service, Role::kLogin);
}

void WebHelper::KeepWarm(const QObject* holder, bool on) {
  if (on) {
    warm_holders_.insert(holder);
    StartStandby();
    return;
  }
  warm_holders_.erase(holder);
  if (warm_holders_.empty()) EndStandby();
}

void WebHelper::StartStandby() {
  if (!Standby()) Start({QStringLiteral("--standby")}, {}, widgets::LoginService{}, Role::kStandby);
}

void WebHelper::EndStandby() {
  Helper* standby = Standby();
  if (!standby) return;
  standby->ending = true;
  QProcess* process = standby->process;
  process->closeWriteChannel();
  QTimer::singleShot(kStandbyEndGraceMs, process, [process] {
    if (process->state() != QProcess::NotRunning) process->kill();
  });
}

WebHelper::Helper* WebHelper::Standby() {
  for (Helper& helper : helpers_) {
    if (helper.role == Role::kStandby && !helper.ending) return &helper;
  }
  return nullptr;
}

bool WebHelper::OpenConsole(const QString& url) {
  // After "--" a URL is never taken for an option, whatever it begins with.
  const QStringList page = url.isEmpty() ? QStringList() : QStringList{QStringLiteral("--"), url};
  return Start({QStringLiteral("--console")}, page, widgets::LoginService{}, Role::kConsole);
}

bool WebHelper::Start(const QStringList& mode, const QStringList& tail,
                      widgets::LoginService service, Role role) {
  const bool console = role == Role::kConsole;
  // A standby is tavirel's own idea: its failures are told when a window is asked for.
  const bool quiet = role == Role::kStandby;
  const QString program = options_.program.isEmpty() ? FindProgram() : options_.program;
  if (program.isEmpty()) {
    if (!quiet) {
      foundation::RunLog(console ? "调试工具无法打开:找不到tavirel-web!"
                                 : "登录窗口无法打开:找不到tavirel-web!");
    }
    return false;
  }
  auto* process = new QProcess(this);
  process->setProgram(program);
  QStringList arguments = mode;
  arguments +=
      {QStringLiteral("--data-dir"), QString::fromStdString(foundation::DataDirectory().string())};
  arguments += options_.extra_arguments;
  arguments += tail;
  process->setArguments(arguments);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QLatin1String(widgets::kWebParentPidVariable),
                     QString::number(QCoreApplication::applicationPid()));
  process->setProcessEnvironment(environment);
  // The web engine's complaints go where tavirel's own would.
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  connect(process, &QProcess::readyReadStandardOutput, this,
          [this, process] { ReadEvents(process); });
  connect(process, &QProcess::finished, this,
          [this, process](int code, QProcess::ExitStatus status) {
            ReadEvents(process);
            Forget(process, status == QProcess::NormalExit && code == 0);
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, process, console](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) return;  // the rest also ends in finished()
            // A standby handed a window meanwhile is a login window by now.
            const Helper* helper = Find(process);
            if (helper && helper->role != Role::kStandby) {
              foundation::RunLog(console ? "调试工具无法打开:tavirel-web不能启动!"
                                         : "登录窗口无法打开:tavirel-web不能启动!");
            }
            Forget(process, true);
          });
  helpers_.push_back({.process = process, .role = role, .service = service});
  // Stdin stays open: its end tells the helper that tavirel is gone.
  process->start(QIODevice::ReadWrite);
  return true;
}

int WebHelper::Count() const {
  return static_cast<int>(std::count_if(helpers_.begin(), helpers_.end(), [](const Helper& helper) {
    return helper.role != Role::kStandby;
  }));
}

WebHelper::Helper* WebHelper::Find(QProcess* process) {
  for (Helper& helper : helpers_) {
    if (helper.process == process) return &helper;
  }
  return nullptr;
}

void WebHelper::ReadEvents(QProcess* process) {
  // All of it, every time: what waits for a line break is the reader's, and bounded.
  for (QByteArray chunk = process->read(4096); !chunk.isEmpty(); chunk = process->read(4096)) {
    Helper* helper = Find(process);
    if (!helper) continue;
    const std::size_t dropped = helper->reader.Dropped();
    const std::vector<std::string> lines = helper->reader.Feed(
        std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    if (helper->reader.Dropped() != dropped) {
      qWarning("tavirel: a line of tavirel-web longer than %zu bytes was dropped",
               widgets::LineReader::kMaxLine);
    }
    // One by one, the helper looked up afresh: a slot may have started or ended helpers.
    for (const std::string& line : lines) OnLine(process, line);
  }
}

void WebHelper::OnLine(QProcess* process, const std::string& line) {
  Helper* helper = Find(process);
  if (!helper) return;
  if (helper->role == Role::kStandby) {
    if (line == widgets::kWebReadyLine && !helper->ending) emit standbyReady();
    return;
  }
  const std::optional<widgets::WebEvent> event = widgets::ParseWebEvent(line);
  // Only a helper's own service counts; anything else on its stdout is noise.
  if (helper->role != Role::kLogin || !event || event->service != helper->service) return;
  if (event->kind == widgets::WebEventKind::kClosed) helper->closed = true;
  if (event->kind == widgets::WebEventKind::kUnsaved) {
    // One window, one alert, however often it says so.
    if (helper->alerted) return;
    helper->alerted = true;
  }
  OnEvent(*event);
}

void WebHelper::OnEvent(const widgets::WebEvent& event) {
  switch (event.kind) {
    case widgets::WebEventKind::kCaptured:
      if (const char* line = kCapturedLines[static_cast<std::size_t>(event.service)]) {
        foundation::RunLog(line);
      }
      emit captured(event.service);
      break;
    case widgets::WebEventKind::kUnsaved:
      widgets::ShadowBox(
          {.title = QStringLiteral("Tips:"),
           .text = QStringLiteral("Cookies保存失败,请确认文件可写后重试:\r\n%1")
                       .arg(QString::fromStdString(foundation::CookieFilePath().string())),
           .ok = QStringLiteral("确定"),
           .style = widgets::BoxStyle::kAlert});
      break;
    case widgets::WebEventKind::kPainted:
      emit painted(event.service);
      break;
    case widgets::WebEventKind::kClosed:
      break;
  }
}

void WebHelper::Forget(QProcess* process, bool normal) {
  const auto found =
      std::find_if(helpers_.begin(), helpers_.end(),
                   [process](const Helper& helper) { return helper.process == process; });
  if (found == helpers_.end()) return;
  const Role role = found->role;
  const widgets::LoginService service = found->service;
  const bool closed = found->closed;
  helpers_.erase(found);
  process->disconnect(this);
  process->deleteLater();
  switch (role) {
    case Role::kStandby:
      return;
    case Role::kConsole:
      emit consoleEnded();
      return;
    case Role::kLogin:
      break;
  }
  if (!normal && !closed) foundation::RunLog("登录窗口异常退出!");
  // The next login window from the still open 账号登录 starts warm as well.
  if (!warm_holders_.empty()) StartStandby();
  emit ended(service);
}

int WebHelper::EndAll(std::chrono::milliseconds grace) {
  warm_holders_.clear();
  if (helpers_.empty()) return 0;
  std::vector<QPointer<QProcess>> processes;
  for (const Helper& helper : helpers_) processes.emplace_back(helper.process);
  for (const auto& process : processes) {
    if (process) process->closeWriteChannel();
  }
  const QDeadlineTimer deadline(grace);
  for (const auto& process : processes) {
    if (process && process->state() != QProcess::NotRunning) {
      process->waitForFinished(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    }
  }
  int forced = 0;
  for (const auto& process : processes) {
    if (!process || process->state() == QProcess::NotRunning) continue;
    ++forced;
    process->terminate();
    if (!process->waitForFinished(500)) {
      process->kill();
      process->waitForFinished(500);
    }
  }
  // What the loop above did not hear of (finished() may come later) is gone now.
  for (const auto& process : processes) {
    if (process) Forget(process, true);
  }
  return forced;
}

}  // namespace tavirel::shell
