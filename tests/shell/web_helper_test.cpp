// tavirel's side of the login windows against the real helper program
// (tavirel-web) on a real X server (xvfb-run in CI), with the service
// simulator's login pages. Without $DISPLAY the program reports itself skipped.

#include "shell/web_helper.h"

#include <signal.h>
#include <sys/types.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "checkin/services.h"
#include "child_process.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "real_box.h"
#include "shell/account_login_window.h"
#include "simulator.h"
#include "web_test_wait.h"
#include "window_test_env.h"

namespace tavirel::shell {
namespace {

namespace fs = std::filesystem;
using checkin::ServiceId;

constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for this test
// Bounds of the waits; none is a measurement.
constexpr int kHelperTimeoutMs = 60'000;

// The engine waits, with this file's bound unless a call names its own.
template <typename Done>
bool WaitFor(Done done, int timeout_ms = kHelperTimeoutMs) {
  return tavirel::testing::WaitFor(done, timeout_ms);
}

// The peak resident size since the last ResetPeakRss(), in KiB.
long PeakRssKib() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return -1;
}

// The mapped X windows of process `pid`, one id a line; nullopt without xdotool.
std::optional<QString> WindowsOf(pid_t pid) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) return std::nullopt;
  QProcess tool;
  tool.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--pid"), QString::number(pid)});
  if (!tool.waitForFinished(10'000)) tool.kill();
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

bool ResetPeakRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

}  // namespace

class WebHelperTest : public QObject {
  Q_OBJECT

 private slots:
  // The login pages are HTTPS: the helpers trust the simulator's CA as tavirel's
  // other programs do.
  void initTestCase() {
    QVERIFY(ca_dir_.isValid());
    const fs::path ca = simulator_.WriteCaPem(fs::path(ca_dir_.path().toStdString()) / "ca.pem");
    qputenv("TAVIREL_CA_BUNDLE", QFile::encodeName(QString::fromStdString(ca.string())));
  }
  void init() {
    env_ = std::make_unique<testing::WindowTestEnv>();
    simulator_.SetLoginAutoSubmit(false);
    simulator_.WriteEndpointsIni(env_->Dir() / "endpoints.ini");
  }
  void cleanup() { env_.reset(); }
  void captureFillsBoxAndLogs();
  void unsavedCaptureAlerts();
  void realBoxesOverTheModalWindow();
  void endAllEndsHelpers();
  void helperEndsWithItsParent();
  void missingProgram();
  void sharedProfile();
  void profileKeptPrivate();
  void consoleRunsUntilEnded();
  void programBesideOnlyInATrustedFolder();
  void standbyFollowsAccountLogin();
  void standbyStaysForEveryHolder();
  void repeatedUnsavedShowsOneBox();
  void endlessLineIsNotBuffered();

 private:
  static WebHelper::Options Options() {
    return {.program = QStringLiteral(TAVIREL_WEB_PATH),
            .extra_arguments = {QStringLiteral("--paint-probe")}};
  }
  // A stand-in for tavirel-web: a shell script that says `body` whatever it
  // is asked.
  WebHelper::Options FakeHelper(const QString& body) const {
    const QString path = QString::fromStdString((env_->Dir() / "fake-web.sh").string());
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return {};
    script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return {.program = path};
  }
  std::string Stored(ServiceId id) const {
    const auto& info = checkin::Info(id);
    return foundation::ProfileFile(env_->Dir() / "Cookies.ini").Read(info.section, info.key);
  }

  tavirel::testing::Simulator simulator_;
  QTemporaryDir ca_dir_;
  std::unique_ptr<testing::WindowTestEnv> env_;
};

// 京东登录 from 账号登录: the helper logs in (the page submits itself), stores
// the cookie and says so; the box shows exactly what is stored, the log line
// comes once, and the helper is gone afterwards.
void WebHelperTest::captureFillsBoxAndLogs() {
  simulator_.SetLoginAutoSubmit(true);
  WebHelper helper(Options());
  QSignalSpy captured(&helper, &WebHelper::captured);
  QSignalSpy ended(&helper, &WebHelper::ended);
  AccountLoginWindow window(env_->context, nullptr, &helper);
  window.show();
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮_京东登录")),
                    Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});  // the tip
  QCOMPARE(helper.Count(), 1);

  QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the helper did not end");
  QCOMPARE(captured.count(), 1);
  QCOMPARE(captured.at(0).at(0).value<widgets::LoginService>(), widgets::LoginService::kJd);
  QCOMPARE(helper.Count(), 0);
  const std::string stored = Stored(ServiceId::Jd);
  QVERIFY2(stored.find("pt_key=AAJsimKey0001") != std::string::npos, stored.c_str());
  QVERIFY2(stored.find("pt_pin=sim_user") != std::string::npos, stored.c_str());
  QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("编辑框_jdc"))->text(),
           QString::fromStdString(stored));
  QCOMPARE(env_->Logged("京东账号登录成功！"), 1);
  QCOMPARE(env_->Logged("登录窗口异常退出!"), 0);
}

// The helper could not store the cookie: an alert, not the success line.
void WebHelperTest::unsavedCaptureAlerts() {
  simulator_.SetLoginAutoSubmit(true);
  QVERIFY(fs::create_directory(env_->Dir() / "Cookies.ini"));
  WebHelper helper(Options());
  QSignalSpy captured(&helper, &WebHelper::captured);
  QSignalSpy ended(&helper, &WebHelper::ended);
  QVERIFY(helper.Open(widgets::LoginService::kIqiyi));
  QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the helper did not end");
  QCOMPARE(captured.count(), 0);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QVERIFY(env_->boxes[0].text.startsWith(QStringLiteral("Cookies保存失败")));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  QCOMPARE(env_->Logged("爱奇艺账号登录成功！"), 0);
}

// 账号登录 running modal (opened a second time) with the helper: the login tip
// and the alert the helper's unsaved capture brings are real boxes over it
// that take the clicks and keys, and 账号登录 stays open under them.
void WebHelperTest::realBoxesOverTheModalWindow() {
  using namespace widgets::testing;
  simulator_.SetLoginAutoSubmit(true);
  QVERIFY(fs::create_directory(env_->Dir() / "Cookies.ini"));
  env_->UseRealBoxes();
  WebHelper helper(Options());
  QSignalSpy ended(&helper, &WebHelper::ended);
  AccountLoginWindow window(env_->context, nullptr, &helper);
  const int code = WhileModal(window, [&] {
    // Answered at once, before the helper's window can take the focus.
    OpenAndAnswer(
        [&] { ClickOnScreen(window.findChild<QPushButton*>(QStringLiteral("按钮_奇异登录"))); },
        [](QWidget* box) { AnswerBox(box, QStringLiteral("Enter")); });
    QCOMPARE(helper.Count(), 1);
    QPointer<QWidget> alert = WaitForBox(kHelperTimeoutMs);
    QVERIFY2(alert, "no alert came up");
    QVERIFY(BoxText(alert).startsWith(QStringLiteral("Cookies保存失败")));
    // A click: the focus may have gone with the helper's window.
    AnswerBox(alert, QStringLiteral("确定按钮"));
    QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the helper did not end");
    QVERIFY(window.isVisible());
  });
  QCOMPARE(code, -1);
  QCOMPARE(env_->boxes.size(), std::size_t{2});
  QVERIFY(env_->boxes[0].text.startsWith(QStringLiteral("只适配了手机号登录")));
}

// tavirel's end ends every helper (its stdin closes), and nothing is stored.
// The way into the script console: the helper starts in its console mode,
// keeps running with its windows up, and ends on the end of its input.
void WebHelperTest::consoleRunsUntilEnded() {
  WebHelper helper(WebHelper::Options{.program = QStringLiteral(TAVIREL_WEB_PATH)});
  QSignalSpy ended(&helper, &WebHelper::consoleEnded);
  QVERIFY(helper.OpenConsole(QStringLiteral("about:blank")));
  const QList<QProcess*> processes = helper.findChildren<QProcess*>();
  QCOMPARE(processes.size(), 1);
  QVERIFY(processes.front()->waitForStarted(10'000));
  // Still there a moment later: the console mode took its arguments and opened.
  QVERIFY(!WaitFor([&] { return helper.Count() == 0; }, 3'000));
  QCOMPARE(helper.EndAll(), 0);  // ended by itself on the end of its input
  QCOMPARE(helper.Count(), 0);
  QCOMPARE(ended.count(), 1);
  QCOMPARE(env_->Logged("调试工具无法打开:tavirel-web不能启动!"), 0);
}

void WebHelperTest::endAllEndsHelpers() {
  QVERIFY(checkin::StoreCookie(env_->Dir() / "Cookies.ini", ServiceId::TencentVideo, "old=1"));
  WebHelper helper(Options());
  QSignalSpy painted(&helper, &WebHelper::painted);
  QVERIFY(helper.Open(widgets::LoginService::kTencentVideo));
  QVERIFY(helper.Open(widgets::LoginService::kIqiyi));
  QVERIFY2(WaitFor([&] { return painted.count() == 2; }), "no login page painted");
  QList<qint64> pids;
  for (QProcess* process : helper.findChildren<QProcess*>()) pids.append(process->processId());
  QCOMPARE(pids.size(), 2);

  QCOMPARE(helper.EndAll(), 0);  // each ended by itself on the end of its input
  QCOMPARE(helper.Count(), 0);
  for (const qint64 pid : pids) QVERIFY(!tavirel::testing::ProcessAlive(static_cast<pid_t>(pid)));
  QCOMPARE(Stored(ServiceId::TencentVideo), std::string("old=1"));
  QCOMPARE(env_->Logged("登录窗口异常退出!"), 0);
}

// A parent that dies without a word once the window is up: the death signal
// alone ends the helper (its stdin is not a pipe from the parent, so no end
// of input tells it).
void WebHelperTest::helperEndsWithItsParent() {
  QProcess parent;
  parent.setProgram(QStringLiteral("/bin/sh"));
  parent.setArguments(
      {QStringLiteral("-c"),
       QStringLiteral("TAVIREL_WEB_PARENT_PID=$$ \"$0\" --login jd --data-dir \"$1\" "
                      "--paint-probe </dev/null 2>/dev/null & echo $!; wait"),
       QStringLiteral(TAVIREL_WEB_PATH), QString::fromStdString(env_->Dir().string())});
  parent.start();
  QVERIFY(parent.waitForStarted());
  QVERIFY(WaitFor([&] { return parent.canReadLine(); }));
  const qint64 child = parent.readLine().trimmed().toLongLong();
  QVERIFY(child > 0);
  QVERIFY(WaitFor([&] { return parent.canReadLine(); }));
  QCOMPARE(parent.readLine().trimmed(), QByteArray("painted jd"));

  ::kill(static_cast<pid_t>(parent.processId()), SIGKILL);
  QVERIFY(parent.waitForFinished());
  const bool ended =
      WaitFor([&] { return !tavirel::testing::ProcessAlive(static_cast<pid_t>(child)); });
  if (!ended) ::kill(static_cast<pid_t>(child), SIGKILL);
  QVERIFY2(ended, "the helper outlived its parent");
}

void WebHelperTest::missingProgram() {
  WebHelper helper({.program = QStringLiteral("/nonexistent/tavirel-web")});
  QSignalSpy ended(&helper, &WebHelper::ended);
  helper.Open(widgets::LoginService::kJd);
  QVERIFY(WaitFor([&] { return ended.count() == 1; }));
  QCOMPARE(helper.Count(), 0);
  QCOMPARE(env_->Logged("登录窗口无法打开:tavirel-web不能启动!"), 1);
}

// JD and iQiyi share their profile folder ("jdd"); two helpers on it at once
// both log in.
void WebHelperTest::sharedProfile() {
  simulator_.SetLoginAutoSubmit(true);
  WebHelper helper(Options());
  QSignalSpy captured(&helper, &WebHelper::captured);
  QSignalSpy ended(&helper, &WebHelper::ended);
  QVERIFY(helper.Open(widgets::LoginService::kJd));
  QVERIFY(helper.Open(widgets::LoginService::kIqiyi));
  QVERIFY2(WaitFor([&] { return ended.count() == 2; }), "the helpers did not end");
  QCOMPARE(captured.count(), 2);
  QVERIFY(Stored(ServiceId::Jd).find("pt_pin=sim_user") != std::string::npos);
  QVERIFY(Stored(ServiceId::Iqiyi).find("P00007=simP7Token") != std::string::npos);
}

// tavirel-web is taken from tavirel's folder only when that folder is the
// user's alone; from one others may write to (mode 1777) it comes from PATH.
void WebHelperTest::programBesideOnlyInATrustedFolder() {
  QTemporaryDir root;
  const QString empty_path = root.filePath(QStringLiteral("empty"));
  QVERIFY(QDir().mkdir(empty_path));
  const auto restore = qScopeGuard([path = qgetenv("PATH")] { qputenv("PATH", path); });
  qputenv("PATH", empty_path.toLocal8Bit());
  const struct {
    const char* name;
    fs::perms mode;
    bool found;
  } rows[] = {
      {"own", fs::perms(0755), true},
      {"private", fs::perms(0700), true},
      {"sticky_shared", fs::perms(01777), false},
      {"group_writable", fs::perms(0775), false},
  };
  for (const auto& row : rows) {
    const QString dir = root.filePath(QString::fromLatin1(row.name));
    QVERIFY(QDir().mkdir(dir));
    const QString program = QDir(dir).filePath(QStringLiteral("tavirel-web"));
    QFile file(program);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    fs::permissions(program.toStdString(), fs::perms(0755));
    fs::permissions(dir.toStdString(), row.mode);
    QCOMPARE(WebHelper::FindProgram(dir), row.found ? program : QString());
    fs::permissions(dir.toStdString(), fs::perms(0755));
  }
}

// A web profile made beforehand with loose modes: the helper makes its
// folders 0700 and its files 0600 before the login goes into them, and once
// Cookies.ini holds the login no file of the profile does.
void WebHelperTest::profileKeptPrivate() {
  const fs::path root = fs::path(qEnvironmentVariable("XDG_DATA_HOME").toStdString()) / "Brelvic";
  const fs::path profile = root / "cookie" / "jdd";
  const fs::path cookies = profile / "Cookies";
  fs::create_directories(profile);
  if (!fs::exists(cookies)) QVERIFY(std::ofstream(cookies).good());
  const auto loose_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
  for (const fs::path& folder : {root, root / "cookie", profile}) {
    fs::permissions(folder, loose_folder);
  }
  const auto private_file = fs::perms::owner_read | fs::perms::owner_write;
  fs::permissions(cookies, private_file | fs::perms::group_read | fs::perms::others_read);

  simulator_.SetLoginAutoSubmit(true);
  WebHelper helper(Options());
  QSignalSpy captured(&helper, &WebHelper::captured);
  QSignalSpy ended(&helper, &WebHelper::ended);
  QVERIFY(helper.Open(widgets::LoginService::kJd));
  QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the helper did not end");
  QCOMPARE(captured.count(), 1);
  const std::string login = "AAJsimKey0001";
  QVERIFY(Stored(ServiceId::Jd).find(login) != std::string::npos);

  for (const fs::path& folder : {root, root / "cookie"}) {
    QCOMPARE(fs::status(folder).permissions(), fs::perms::owner_all);
  }
  QCOMPARE(fs::status(profile).permissions(), fs::perms::owner_all);
  QCOMPARE(fs::status(cookies).permissions(), private_file);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(profile)) {
    const fs::file_status status = entry.symlink_status();
    const QByteArray name = QFile::encodeName(QString::fromStdString(entry.path().string()));
    if (fs::is_directory(status)) {
      QVERIFY2(status.permissions() == fs::perms::owner_all, name.constData());
    } else if (fs::is_regular_file(status)) {
      QVERIFY2(status.permissions() == private_file, name.constData());
      QVERIFY2(testing::WindowTestEnv::ReadFile(entry.path()).find(login) == std::string::npos,
               name.constData());
    }
  }
}

// 账号登录 keeps one helper waiting hidden with its engine up: 京东登录 hands
// it the window instead of starting another, a new one waits once that window
// is gone, and closing 账号登录 leaves no helper and no engine process.
void WebHelperTest::standbyFollowsAccountLogin() {
  WebHelper helper(Options());
  QSignalSpy ready(&helper, &WebHelper::standbyReady);
  QSignalSpy painted(&helper, &WebHelper::painted);
  QSignalSpy ended(&helper, &WebHelper::ended);
  auto* window = new AccountLoginWindow(env_->context, nullptr, &helper);
  window->setAttribute(Qt::WA_DeleteOnClose);
  const QPointer<AccountLoginWindow> open(window);
  window->show();
  QVERIFY2(WaitFor([&] { return ready.count() == 1; }), "no helper got ready");
  QCOMPARE(helper.Count(), 0);
  QList<QProcess*> processes = helper.findChildren<QProcess*>();
  QCOMPARE(processes.size(), 1);
  const auto standby = static_cast<pid_t>(processes.front()->processId());
  QVERIFY2(!tavirel::testing::LiveDescendants(standby).empty(), "the waiting helper has no engine");
  const std::optional<QString> hidden = WindowsOf(standby);
  if (hidden) QVERIFY2(hidden->isEmpty(), "the waiting helper shows a window");

  QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("按钮_京东登录")),
                    Qt::LeftButton);
  QVERIFY2(WaitFor([&] { return painted.count() == 1; }), "no login page painted");
  QCOMPARE(helper.Count(), 1);
  processes = helper.findChildren<QProcess*>();
  QCOMPARE(processes.size(), 1);
  QCOMPARE(static_cast<pid_t>(processes.front()->processId()), standby);
  if (hidden) QVERIFY2(!WindowsOf(standby)->isEmpty(), "the login window is not on screen");

  ::kill(standby, SIGTERM);  // the login window closed
  QVERIFY2(WaitFor([&] { return ended.count() == 1 && ready.count() == 2; }),
           "no new helper waits after the login window");
  QCOMPARE(helper.Count(), 0);
  processes = helper.findChildren<QProcess*>();
  QCOMPARE(processes.size(), 1);
  const auto next = static_cast<pid_t>(processes.front()->processId());
  QVERIFY(next != standby);
  std::set<pid_t> all = tavirel::testing::LiveDescendants(next);
  all.insert(next);

  QSignalSpy finished(window, &QDialog::finished);
  QTest::keyClick(window, Qt::Key_Escape);
  QCOMPARE(finished.count(), 1);
  QVERIFY2(WaitFor([&] {
             return std::none_of(all.begin(), all.end(),
                                 [](pid_t pid) { return tavirel::testing::ProcessAlive(pid); });
           }),
           "the waiting helper or its engine outlived 账号登录");
  QCOMPARE(helper.Count(), 0);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(open.isNull());
  QCOMPARE(ended.count(), 1);
  QCOMPARE(env_->Logged("登录窗口异常退出!"), 0);
}

// Two 账号登录 windows want the waiting helper: it stays until both have let
// go, however often one of them says so.
void WebHelperTest::standbyStaysForEveryHolder() {
  WebHelper helper(FakeHelper(QStringLiteral("echo ready; cat >/dev/null")));
  QSignalSpy ready(&helper, &WebHelper::standbyReady);
  const QObject first;
  const QObject second;
  helper.KeepWarm(&first, true);
  helper.KeepWarm(&second, true);
  QVERIFY(WaitFor([&] { return ready.count() == 1; }));
  const QList<QProcess*> processes = helper.findChildren<QProcess*>();
  QCOMPARE(processes.size(), 1);
  const QPointer<QProcess> standby = processes.front();
  const auto gone = [&] { return !standby || standby->state() == QProcess::NotRunning; };
  helper.KeepWarm(&first, false);
  helper.KeepWarm(&first, false);
  QVERIFY2(!WaitFor(gone, 1'000), "ended while a window still wants it");
  helper.KeepWarm(&second, false);
  QVERIFY2(WaitFor(gone), "still there with no window wanting it");
  QCOMPARE(ready.count(), 1);
}

// A window that says it could not store the cookie again and again is one
// alert, not a pile of boxes; its real events still count.
void WebHelperTest::repeatedUnsavedShowsOneBox() {
  WebHelper helper(
      FakeHelper(QStringLiteral("i=0; while [ $i -lt 300 ]; do echo 'unsaved jd'; i=$((i+1)); "
                                "done; echo 'painted jd'; echo 'closed jd'")));
  QSignalSpy painted(&helper, &WebHelper::painted);
  QSignalSpy ended(&helper, &WebHelper::ended);
  QVERIFY(helper.Open(widgets::LoginService::kJd));
  QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the fake helper did not end");
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QVERIFY(env_->boxes[0].text.startsWith(QStringLiteral("Cookies保存失败")));
  QCOMPARE(painted.count(), 1);
}

// 64 MiB without a line break: tavirel holds a bounded piece of it, drops
// the line, and still hears the lines after it.
void WebHelperTest::endlessLineIsNotBuffered() {
  if (!ResetPeakRss()) QSKIP("the peak resident size cannot be reset here");
  const long peak_before = PeakRssKib();
  WebHelper helper(FakeHelper(QStringLiteral(
      "head -c 67108864 /dev/zero | tr '\\000' x; printf '\\ncaptured jd\\nclosed jd\\n'")));
  QSignalSpy captured(&helper, &WebHelper::captured);
  QSignalSpy ended(&helper, &WebHelper::ended);
  QVERIFY(helper.Open(widgets::LoginService::kJd));
  QVERIFY2(WaitFor([&] { return ended.count() == 1; }), "the fake helper did not end");
  QCOMPARE(captured.count(), 1);
  const long growth = PeakRssKib() - peak_before;
  QVERIFY2(growth < 16 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(growth)));
}

}  // namespace tavirel::shell

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    std::puts("web_helper_test: skipped, no DISPLAY (run under xvfb-run)");
    return tavirel::shell::kSkipped;
  }
  // The helpers' web profiles go to a folder of this run, not the user's.
  QTemporaryDir data_home;
  qputenv("XDG_DATA_HOME", data_home.path().toLocal8Bit());
  QApplication app(argc, argv);
  tavirel::shell::WebHelperTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "web_helper_test.moc"
