// Shows every window of the desktop program the way a user meets it and saves
// each one as DIR/NN-role.png, for scripts/screenshots.sh. The windows are the
// real classes over a data directory of their own that holds what each state
// needs; the main window's check-in run goes to the service simulator on
// loopback. Under X with a compositing manager the prompt boxes are shot with
// the screen around them, so their drop shadow shows.
//
//   window_gallery DIR
//
// Ends with status 1 when a window did not show or could not be saved.

#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "checkin/engine.h"
#include "checkin/history.h"
#include "checkin/recipe_catalogue.h"
#include "checkin/release_check.h"
#include "foundation/pacing.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "foundation/worker.h"
#include "notify/channel_store.h"
#include "shell/account_login_window.h"
#include "shell/advanced_window.h"
#include "shell/application.h"
#include "shell/appreciation_window.h"
#include "shell/channel_editor.h"
#include "shell/cookie_paste_window.h"
#include "shell/help_window.h"
#include "shell/history_window.h"
#include "history_sample.h"
#include "shell/main_window.h"
#include "shell/other_services_window.h"
#include "shell/push_channels_window.h"
#include "shell/reminder_window.h"
#include "shell/shell_context.h"
#include "shell/startup_window.h"
#include "shell/terms_window.h"
#include "shell/web_runtime.h"
#include "simulator.h"
#include "widgets/box_sound.h"
#include "widgets/gui_thread.h"
#include "widgets/program_look.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {
namespace {

namespace fs = std::filesystem;
namespace setting = foundation::setting;

// What is shown around a prompt box: its shadow and a little of the window below.
constexpr int kBoxMargin = 24;
// A check-in run takes about 7 s of its own pauses; the simulator answers at once.
constexpr int kRunSeconds = 120;
constexpr int kShowSeconds = 20;

// Each window state gets a data directory of its own.
class DataDir {
 public:
  DataDir() { foundation::SetDataDirectoryOverride(Path()); }
  ~DataDir() { foundation::SetDataDirectoryOverride({}); }
  DataDir(const DataDir&) = delete;
  DataDir& operator=(const DataDir&) = delete;
  fs::path Path() const { return dir_.path().toStdString(); }

 private:
  QTemporaryDir dir_;
};

// Pumps events until `done` holds; false after `seconds`.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!done()) {
    if (elapsed.elapsed() > seconds * 1000LL) return false;
    foundation::PumpWait(50);
  }
  return true;
}

QWidget* VisibleWindow(const std::function<bool(QWidget*)>& match) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && match(window)) return window;
  }
  return nullptr;
}

QWidget* VisibleBox() {
  return VisibleWindow([](QWidget* w) { return w->objectName() == QLatin1String("ShadowBox"); });
}

template <typename T>
T* VisibleOf() {
  return qobject_cast<T*>(VisibleWindow([](QWidget* w) { return qobject_cast<T*>(w) != nullptr; }));
}

// A user's click returns to the event loop, which then deletes the windows
// the click closed; the gallery only ever runs nested loops, in which Qt
// keeps them, so it deletes them itself.
void ClickButton(QWidget& window, const QString& name) {
  if (auto* button = window.findChild<QPushButton*>(name)) button->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void CentreOnScreen(QWidget& window) {
  if (const QScreen* screen = window.screen()) {
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
}

class Gallery {
 public:
  explicit Gallery(const QString& dir) : dir_(dir) {}

  // The window as X shows it, once it is up and has painted.
  void Save(const QString& name, QWidget& window) {
    if (!Settle(name, window)) return;
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && window.screen() != nullptr) {
      shot = window.screen()->grabWindow(window.winId());
    }
    if (shot.isNull()) shot = window.grab();
    Write(name, shot);
  }

  // The screen around a frameless window: its drop shadow where a compositor
  // draws it, and the edge of the window below.
  void SaveWithSurroundings(const QString& name, QWidget& window) {
    if (!Settle(name, window)) return;
    QScreen* screen = window.screen();
    const QRect area = window.frameGeometry()
                           .adjusted(-kBoxMargin, -kBoxMargin, kBoxMargin, kBoxMargin)
                           .intersected(screen != nullptr ? screen->geometry() : QRect());
    QPixmap shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !area.isEmpty()) {
      shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    if (shot.isNull()) shot = window.grab();
    Write(name, shot);
  }

  // Runs `open` and saves the first window `match` accepts as soon as it
  // shows, be it while `open` waits in that window's modal loop or after
  // `open` has returned; `close` then ends the window.
  void SaveWhenShown(const QString& name, const std::function<bool(QWidget*)>& match,
                     const std::function<void(QWidget&)>& close, const std::function<void()>& open,
                     bool surroundings = false) {
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    bool seen = false;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QWidget* window = VisibleWindow(match)) {
        poll.stop();
        seen = true;
        surroundings ? SaveWithSurroundings(name, *window) : Save(name, *window);
        close(*window);
      } else if (waited.elapsed() > kShowSeconds * 1000LL) {
        // Whatever opened instead must not keep the gallery waiting.
        poll.stop();
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      }
    });
    poll.start();
    open();
    WaitFor([&] { return !poll.isActive(); }, kShowSeconds + 1);
    if (!seen) Fail(name, "did not show");
  }

  void Fail(const QString& name, const char* why) {
    std::fprintf(stderr, "window_gallery: %s: %s\n", qPrintable(name), why);
    ++failures_;
  }

  int Failures() const { return failures_; }

 private:
  bool Settle(const QString& name, QWidget& window) {
    window.raise();
    const bool exposed =
        WaitFor([&window] { return window.windowHandle() && window.windowHandle()->isExposed(); },
                kShowSeconds);
    if (!exposed) {
      Fail(name, "was never on screen");
      return false;
    }
    // Timers that fill the window after it shows, and the paint itself.
    foundation::PumpWait(500);
    return true;
  }

  void Write(const QString& name, const QPixmap& shot) {
    const QString file = dir_.filePath(name + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(file, "PNG")) {
      Fail(name, "cannot be saved");
      return;
    }
    std::printf("%s\n", qPrintable(file));
    std::fflush(stdout);
  }

  QDir dir_;
  int failures_ = 0;
};

// A context whose actions leave nothing: no browser, no end of the gallery.
ShellContext QuietContext() {
  ShellContext context;
  context.release_page = QStringLiteral("http://127.0.0.1:9/releases");
  context.open_url = [](const QUrl&) { return true; };
  context.open_main_window = [] {};
  context.quit = [] {};
  return context;
}

void StartupWindows(Gallery& gallery) {
  struct State {
    const char* name;
    bool terms_accepted;
    const char* missing;
  };
  const State states[] = {
      {"01-startup-terms", false, ""},
      {"02-startup-ready", true, ""},
      {"03-startup-runtime-missing", true, kWebEngineHelper},
  };
  for (const State& state : states) {
    const QString name = QString::fromUtf8(state.name);
    DataDir dir;
    if (state.terms_accepted) foundation::WriteSetting(setting::kTerms, setting::kTermsAccepted);
    SetWebRuntimeCheck([missing = QString::fromUtf8(state.missing)] { return missing; });
    ShellContext context = QuietContext();
    QPointer<StartupWindow> window = new StartupWindow(context);
    window->show();
    auto* button = window->findChild<QPushButton*>(QStringLiteral("超级按钮_进入"));
    if (WaitFor([&] { return window && button->isVisible(); }, kShowSeconds)) {
      gallery.Save(name, *window);
    } else {
      gallery.Fail(name, "check did not end");
    }
    delete window.data();
    SetWebRuntimeCheck({});
  }

  DataDir dir;
  ShellContext context = QuietContext();
  QPointer<TermsWindow> terms = new TermsWindow(context);
  terms->show();
  gallery.Save(QStringLiteral("04-terms"), *terms);
  delete terms.data();
}

// The main window wired as the program wires it, over the simulator: its
// status cells, pushes and the appreciation prompt at the end of a run.
void MainWindowAndItsBoxes(Gallery& gallery, testing::Simulator& simulator) {
  DataDir dir;
  const fs::path data = dir.Path();
  simulator.WriteEndpointsIni(data / "endpoints.ini");
  if (!testing::Simulator::StoreLoggedInCookies(data / "Cookies.ini")) {
    gallery.Fail(QStringLiteral("main window"), "cookies cannot be stored");
    return;
  }
  foundation::WriteSetting(setting::kTerms, setting::kTermsAccepted);
  // The program's own wiring; its outward actions go nowhere.
  Program program(data);
  ShellContext& context = program.Context();
  const ShellContext quiet = QuietContext();
  context.open_url = quiet.open_url;
  context.quit = quiet.quit;
  checkin::Engine& engine = program.Engine();
  MainWindow& window = program.OpenMainWindow(false);
  window.show();
  CentreOnScreen(window);
  window.RunCreation();  // the account watch sets the status cells
  WaitFor([&] { return engine.WaitIdle(std::chrono::milliseconds(0)); }, kRunSeconds);

  // The first click on 签到: its tip on top, the run behind it.
  ClickButton(window, QStringLiteral("按钮_签到"));
  if (QWidget* tip = nullptr; WaitFor([&] { return (tip = VisibleBox()) != nullptr; }, 5)) {
    gallery.SaveWithSurroundings(QStringLiteral("05-shadowbox-information"), *tip);
    ClickButton(*tip, QStringLiteral("确定按钮"));
  } else {
    gallery.Fail(QStringLiteral("05-shadowbox-information"), "did not show");
  }

  // The run ends with the appreciation window, modal, until it is closed.
  AppreciationWindow* thanks = nullptr;
  WaitFor(
      [&] {
        thanks = VisibleOf<AppreciationWindow>();
        return thanks != nullptr || engine.WaitIdle(std::chrono::milliseconds(0));
      },
      kRunSeconds);
  if (thanks != nullptr) {
    gallery.Save(QStringLiteral("06-appreciation"), *thanks);
    ClickButton(*thanks, QStringLiteral("按钮1"));
  } else {
    gallery.Fail(QStringLiteral("06-appreciation"), "did not show after the run");
  }
  if (!WaitFor([&] { return engine.WaitIdle(std::chrono::milliseconds(0)); }, kRunSeconds)) {
    gallery.Fail(QStringLiteral("07-main-window-after-run"), "the run did not end");
  }
  gallery.Save(QStringLiteral("07-main-window-after-run"), window);

  {
    AdvancedWindow advanced(window, &window);
    advanced.show();
    gallery.Save(QStringLiteral("08-advanced"), advanced);

    // Armed at a time of the user's, its box answered; white text on blue.
    advanced.findChild<QLineEdit*>(QStringLiteral("编辑框_时"))->setText(QStringLiteral("08"));
    advanced.findChild<QLineEdit*>(QStringLiteral("编辑框_分"))->setText(QStringLiteral("30"));
    advanced.findChild<QLineEdit*>(QStringLiteral("编辑框_秒"))->setText(QStringLiteral("00"));
    advanced.findChild<QLineEdit*>(QStringLiteral("编辑框_随机延迟"))
        ->setText(QStringLiteral("30"));
    widgets::SetShadowBoxHook(
        [](const widgets::ShadowBoxCall&) -> std::optional<int> { return 1; });
    ClickButton(advanced, QStringLiteral("按钮_开始挂机"));
    widgets::SetShadowBoxHook({});
    for (const char* box : {"选择框_背蓝", "选择框_文白"}) {
      if (auto* check = advanced.findChild<QCheckBox*>(QString::fromUtf8(box))) check->click();
    }
    gallery.Save(QStringLiteral("09-advanced-armed"), advanced);
  }
  gallery.Save(QStringLiteral("10-main-window-colours"), window);

  // The close question; 退出 only reaches the quiet context.
  gallery.SaveWhenShown(
      QStringLiteral("11-shadowbox-close-question"),
      [](QWidget* w) { return w->objectName() == QLatin1String("ShadowBox"); },
      [](QWidget& box) { ClickButton(box, QStringLiteral("确定按钮")); }, [&] { window.close(); },
      true);

  // A newer release on the release page: the update message at creation.
  window.hide();
  MainWindowOptions announcing_options;
  announcing_options.fetch_page = [](const std::string&) {
    return std::string(checkin::kVersionMarkerLeft) + "1.9" +
           std::string(checkin::kVersionMarkerRight);
  };
  MainWindow announcing(context, program.Bridge(), std::move(announcing_options));
  announcing.show();
  CentreOnScreen(announcing);
  gallery.SaveWhenShown(
      QStringLiteral("12-update-message"),
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [](QWidget& box) { box.close(); }, [&] { announcing.RunCreation(); });
  engine.RequestStop();
  engine.WaitIdle(std::chrono::seconds(10));
}

void CookieWindows(Gallery& gallery) {
  DataDir dir;
  testing::Simulator::StoreLoggedInCookies(dir.Path() / "Cookies.ini");
  ShellContext context = QuietContext();
  AccountLoginWindow login(context);
  login.show();
  gallery.Save(QStringLiteral("13-account-login"), login);

  // One of the twelve service buttons: the window opens modally for its service.
  gallery.SaveWhenShown(
      QStringLiteral("14-cookie-paste"),
      [](QWidget* w) { return qobject_cast<CookiePasteWindow*>(w) != nullptr; },
      [](QWidget& paste) { paste.close(); },
      [&] { ClickButton(login, QStringLiteral("按钮_吾爱论坛")); });

  // 保存 with an empty box in Cookies登录聚合, which runs modal: the alert
  // comes up over it and takes the input.
  QTimer save;
  save.setInterval(50);
  QObject::connect(&save, &QTimer::timeout, [&] {
    if (auto* paste = VisibleOf<CookiePasteWindow>()) {
      save.stop();
      if (auto* edit = paste->findChild<QLineEdit*>(QStringLiteral("编辑框_登录聚合")))
        edit->clear();
      ClickButton(*paste, QStringLiteral("按钮_聚合保存"));
    }
  });
  save.start();
  gallery.SaveWhenShown(
      QStringLiteral("14b-alert-over-cookie-paste"),
      [](QWidget* w) { return w->objectName() == QLatin1String("ShadowBox"); },
      [](QWidget& box) {
        ClickButton(box, QStringLiteral("确定按钮"));
        if (auto* paste = VisibleOf<CookiePasteWindow>()) paste->close();
      },
      [&] { ClickButton(login, QStringLiteral("按钮_吾爱论坛")); }, true);
}

void WriteRecipe(const fs::path& dir, const char* file, const std::string& text) {
  fs::create_directories(dir);
  std::ofstream(dir / file, std::ios::binary) << text;
}

std::string GalleryRecipe(const std::string& id, const std::string& name) {
  return "id = \"" + id + "\"\nname = \"" + name +
         "\"\nhosts = [\"bbs.example.org\"]\ncookie = \"own\"\n\n[[step]]\nmethod = \"GET\"\n"
         "url = \"https://bbs.example.org/sign\"\n\n[[outcome]]\ncontains = \"签到成功\"\n"
         "class = \"signed_in\"\nlog = \"" +
         name + ":签到成功!\"\nsummary = \"" + name + ":签到成功!\"\n";
}

// 其他服务 from 账号登录: the shipped forums, two services of the user's (one
// with a cookie stored), one replacing a shipped forum, and a broken recipe.
void OtherServicesWindows(Gallery& gallery) {
  DataDir dir;
  testing::Simulator::StoreLoggedInCookies(dir.Path() / "Cookies.ini");
  const fs::path recipes = checkin::UserRecipeDirectory(dir.Path());
  WriteRecipe(recipes, "example.toml", GalleryRecipe("exampleforum", "示例论坛"));
  WriteRecipe(recipes, "mybbs.toml", GalleryRecipe("mybbs", "我的小站"));
  WriteRecipe(recipes, "kafan.toml", GalleryRecipe("kafan", "卡飯論壇(自改)"));
  WriteRecipe(recipes, "broken.toml",
              "id = \"broken\"\nname = \"坏配方\"\nhosts = [\"bbs.example.org\"]\n"
              "cookie = \"own\"\n\n[[step]]\nmethod = \"GET\"\n"
              "url = \"https://bbs.example.org/?h={formhsah}\"\n");
  foundation::ProfileFile(dir.Path() / "Cookies.ini")
      .Write("mybbs", "Cookies", "sid=8f2c1e; uid=10086; token=a1b2c3d4e5f6");
  ShellContext context = QuietContext();
  AccountLoginWindow login(context);
  login.show();
  gallery.SaveWhenShown(
      QStringLiteral("14c-other-services"),
      [](QWidget* w) { return qobject_cast<OtherServicesWindow*>(w) != nullptr; },
      [](QWidget& window) { window.close(); },
      [&] { ClickButton(login, QStringLiteral("按钮_其他服务")); });

  // More services than the screen holds: the list scrolls.
  DataDir many;
  for (int i = 1; i <= 40; ++i) {
    const std::string n = std::to_string(i);
    WriteRecipe(checkin::UserRecipeDirectory(many.Path()), ("site" + n + ".toml").c_str(),
                GalleryRecipe("site" + n, "第" + n + "个小站"));
  }
  OtherServicesWindow scrolling(context);
  scrolling.show();
  gallery.Save(QStringLiteral("14d-other-services-many"), scrolling);
}

void ReminderWindows(Gallery& gallery) {
  ShellContext context = QuietContext();
  {
    DataDir dir;
    ReminderWindow empty(context);
    empty.show();
    gallery.Save(QStringLiteral("15-reminder-empty"), empty);
  }
  DataDir dir;
  foundation::WriteSetting(setting::kSckey, "SCU98765T3f6c1b2a4d5e6f708192a3b4c5d6e7f8");
  foundation::WriteSetting(setting::kReminderEnabled, setting::kTrue);
  foundation::WriteSetting(setting::kReminderCheckinStatus, setting::kTrue);
  foundation::WriteSetting(setting::kReminderCookieStatus, setting::kFalse);
  ReminderWindow with_key(context);
  with_key.show();
  gallery.Save(QStringLiteral("16-reminder-key"), with_key);
}

// 推送渠道 with three channels (one switched off) and a hand-edited section
// of a kind it does not know, and the editor for two kinds.
void PushChannelWindows(Gallery& gallery) {
  DataDir dir;
  ShellContext context = QuietContext();
  notify::ChannelStore store(notify::ChannelFilePath(dir.Path()));
  notify::Channel telegram;
  telegram.name = "家里的TG";
  telegram.kind = notify::ChannelKind::kTelegram;
  telegram.fields = {{"bot_token", "123456789:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw"},
                     {"chat_id", "-1001234567890"},
                     {"proxy", "socks5://127.0.0.1:1080"}};
  notify::Channel serverchan;
  serverchan.name = "Server酱";
  serverchan.kind = notify::ChannelKind::kServerChan;
  serverchan.fields = {{"sendkey", "SCT215790TqWbHcN3mXyZ8aKp2LdV4rE"}};
  notify::Channel mail;
  mail.name = "工作邮箱";
  mail.kind = notify::ChannelKind::kMail;
  mail.enabled = false;
  mail.fields = {{"host", "smtp.example.org"},
                 {"port", "465"},
                 {"user", "checkin@example.org"},
                 {"password", "app-password-0123"},
                 {"to", "me@example.org,family@example.org"}};
  for (const notify::Channel& channel : {telegram, serverchan, mail}) store.Save(channel);
  foundation::ProfileFile(store.Path()).Write("渠道:旧的渠道", "类型", "pigeon");

  PushChannelsWindow channels(context);
  channels.show();
  gallery.Save(QStringLiteral("16b-push-channels"), channels);

  ChannelEditor edit_telegram(store, telegram);
  edit_telegram.show();
  gallery.Save(QStringLiteral("16c-channel-editor-telegram"), edit_telegram);
  ChannelEditor edit_mail(store, mail);
  edit_mail.show();
  gallery.Save(QStringLiteral("16d-channel-editor-mail"), edit_mail);
}

void HelpWindows(Gallery& gallery) {
  DataDir dir;
  ShellContext context = QuietContext();
  HelpWindow help(context);
  help.show();
  gallery.Save(QStringLiteral("17-help"), help);

  // No browser to open 问题反馈's page with: the address, to be copied.
  context.open_url = [](const QUrl&) { return false; };
  HelpWindow without_browser(context);
  without_browser.show();
  gallery.SaveWhenShown(
      QStringLiteral("18-address-without-browser"),
      [](QWidget* w) { return w->objectName() == QLatin1String("ShadowBox"); },
      [](QWidget& box) { ClickButton(box, QStringLiteral("确定按钮")); },
      [&] { ClickButton(without_browser, QStringLiteral("按钮_帮助")); }, true);
}

// 签到历史 over a year of daily runs: the calendar and figures, the reward
// chart, and the runs of one service with a failed day selected; then with
// no history yet.
void HistoryWindows(Gallery& gallery) {
  DataDir dir;
  const fs::path db = checkin::HistoryPath(dir.Path());
  if (!testing::WriteSampleHistory(db, foundation::SystemClock().Now(), 365)) {
    gallery.Fail(QStringLiteral("19-history"), "the history cannot be written");
    return;
  }
  HistoryWindow window(db);
  int shown = 0;
  QObject::connect(&window, &HistoryWindow::overviewShown, [&] { ++shown; });
  QObject::connect(&window, &HistoryWindow::runsShown, [&] { ++shown; });
  window.show();
  CentreOnScreen(window);
  if (!WaitFor([&] { return shown >= 2; }, kShowSeconds)) {
    gallery.Fail(QStringLiteral("19-history"), "did not load");
    return;
  }
  gallery.Save(QStringLiteral("19-history-calendar"), window);

  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("选择夹_历史"));
  tabs->setCurrentIndex(1);
  gallery.Save(QStringLiteral("19b-history-rewards"), window);

  tabs->setCurrentIndex(2);
  auto* service = window.findChild<QComboBox*>(QStringLiteral("组合框_服务"));
  service->setCurrentIndex(service->findText(QStringLiteral("吾爱论坛")));
  const int before = shown;
  emit service->activated(service->currentIndex());
  WaitFor([&] { return shown > before; }, kShowSeconds);
  if (auto* runs = window.findChild<QTableWidget*>(QStringLiteral("列表_记录"))) {
    runs->selectRow(testing::kSampleFailedDay);
  }
  gallery.Save(QStringLiteral("19c-history-runs"), window);

  DataDir empty;
  HistoryWindow nothing(checkin::HistoryPath(empty.Path()));
  nothing.show();
  CentreOnScreen(nothing);
  gallery.Save(QStringLiteral("19d-history-empty"), nothing);
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: window_gallery DIR\n", stderr);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (!QDir().mkpath(out)) {
    std::fprintf(stderr, "window_gallery: cannot create %s\n", argv[1]);
    return 2;
  }
  // Before the first request: the run trusts the simulator's CA only.
  testing::Simulator simulator;
  QTemporaryDir scratch;
  const fs::path ca = simulator.WriteCaPem(fs::path(scratch.path().toStdString()) / "ca.pem");
  ::setenv("TAVIREL_CA_BUNDLE", ca.c_str(), 1);
  // The 高级 window's autostart button is never clicked; should it be, its
  // entry lands here and not in the user's session.
  ::setenv("XDG_CONFIG_HOME", (scratch.path() + QStringLiteral("/config")).toLocal8Bit(), 1);

  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  widgets::ApplyProgramLook();
  widgets::SetBoxSoundEnabled(false);

  Gallery gallery(out);
  StartupWindows(gallery);
  MainWindowAndItsBoxes(gallery, simulator);
  CookieWindows(gallery);
  OtherServicesWindows(gallery);
  ReminderWindows(gallery);
  PushChannelWindows(gallery);
  HelpWindows(gallery);
  HistoryWindows(gallery);
  foundation::WaitForAllWorkers(std::chrono::seconds(10));
  return gallery.Failures() == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tavirel::shell

int main(int argc, char** argv) {
  return tavirel::shell::Run(argc, argv);
}
