#include "shell/web_helper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <algorithm>
#include <array>
#include <string>

#include "foundation/data_dir.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "shell/shadow_box.h"

namespace tavirel::shell {
namespace {

constexpr char kProgramName[] = "tavirel-web";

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

bool WebHelper::Open(LoginService service) {
  return Start({QStringLiteral("--login"), QString::fromLatin1(LoginServiceCode(service))}, {},
               service, false);
}

bool WebHelper::OpenConsole(const QString& url) {
  // After "--" a URL is never taken for an option, whatever it begins with.
  const QStringList page = url.isEmpty() ? QStringList() : QStringList{QStringLiteral("--"), url};
  return Start({QStringLiteral("--console")}, page, LoginService{}, true);
}

bool WebHelper::Start(const QStringList& mode, const QStringList& tail, LoginService service,
                      bool console) {
  const QString program = options_.program.isEmpty() ? FindProgram() : options_.program;
  if (program.isEmpty()) {
    foundation::RunLog(console ? "调试工具无法打开:找不到tavirel-web!"
                               : "登录窗口无法打开:找不到tavirel-web!");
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
  environment.insert(QLatin1String(kWebParentPidVariable),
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
            foundation::RunLog(console ? "调试工具无法打开:tavirel-web不能启动!"
                                       : "登录窗口无法打开:tavirel-web不能启动!");
            Forget(process, true);
          });
  helpers_.push_back({process, service, false, console});
  // Stdin stays open: its end tells the helper that tavirel is gone.
  process->start(QIODevice::ReadWrite);
  return true;
}

int WebHelper::Count() const {
  return static_cast<int>(helpers_.size());
}

WebHelper::Helper* WebHelper::Find(QProcess* process) {
  for (Helper& helper : helpers_) {
    if (helper.process == process) return &helper;
  }
  return nullptr;
}

void WebHelper::ReadEvents(QProcess* process) {
  while (process->canReadLine()) {
    const QByteArray line = process->readLine();
    const Helper* helper = Find(process);
    const std::optional<WebEvent> event = ParseWebEvent(line.toStdString());
    // Only a helper's own service counts; anything else on its stdout is noise.
    if (!helper || helper->console || !event || event->service != helper->service) continue;
    if (event->kind == WebEventKind::kClosed) Find(process)->closed = true;
    OnEvent(*event);
  }
}

void WebHelper::OnEvent(const WebEvent& event) {
  switch (event.kind) {
    case WebEventKind::kCaptured:
      if (const char* line = kCapturedLines[static_cast<std::size_t>(event.service)]) {
        foundation::RunLog(line);
      }
      emit captured(event.service);
      break;
    case WebEventKind::kUnsaved:
      ShadowBox({.title = QStringLiteral("Tips:"),
                 .text = QStringLiteral("Cookies保存失败,请确认文件可写后重试:\r\n%1")
                             .arg(QString::fromStdString(foundation::CookieFilePath().string())),
                 .ok = QStringLiteral("确定"),
                 .style = BoxStyle::kAlert});
      break;
    case WebEventKind::kPainted:
      emit painted(event.service);
      break;
    case WebEventKind::kClosed:
      break;
  }
}

void WebHelper::Forget(QProcess* process, bool normal) {
  const auto found =
      std::find_if(helpers_.begin(), helpers_.end(),
                   [process](const Helper& helper) { return helper.process == process; });
  if (found == helpers_.end()) return;
  const Helper helper = *found;
  helpers_.erase(found);
  process->disconnect(this);
  process->deleteLater();
  if (helper.console) {
    emit consoleEnded();
    return;
  }
  if (!normal && !helper.closed) foundation::RunLog("登录窗口异常退出!");
  emit ended(helper.service);
}

int WebHelper::EndAll(std::chrono::milliseconds grace) {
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
