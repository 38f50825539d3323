/*
 * Drives the account-login and cookie-paste windows through child widgets found by object name.
 * The cookie file is read back at each service's section and key. A WindowTestEnv built fresh for
 * each case records the message boxes and log lines the windows produce. Most cases take boxes as
 * records only; the two real-box cases show them and run 账号登录 modally through WhileModal,
 * answering each box by click or key.
 */
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <memory>
#include <string>

#include "checkin/paste_services.h"
#include "checkin/services.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "real_box.h"
#include "shell/account_login_window.h"
#include "shell/cookie_paste_window.h"
#include "window_test_env.h"

namespace tavirel::shell {

namespace setting = foundation::setting;
using checkin::ServiceId;
using testing::WindowTestEnv;

class CookieWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  // A new environment per case means boxes and log lines recorded by one case never count in the
  // next.
  void init() { env_ = std::make_unique<WindowTestEnv>(); }
  void cleanup() { env_.reset(); }
  void accountFill();
  void accountSave_data();
  void accountSave();
  void accountSaveEmpty();
  void accountSaveFails();
  void releaseSelectsAll();
  void serviceButtonOpensPasteWindow();
  void paste_data();
  void paste();
  void accountRealBoxes();
  void pasteRealBoxes();

 private:
  // Reads the cookie file at the section and key that checkin::Info gives the service, so it sees
  // exactly what a window's save wrote.
  static QString Stored(ServiceId id) {
    const auto& info = checkin::Info(id);
    return QString::fromStdString(
        foundation::ProfileFile(foundation::CookieFilePath()).Read(info.section, info.key));
  }
  static void Store(ServiceId id, const char* cookie) {
    QVERIFY(checkin::StoreCookie(foundation::CookieFilePath(), id, cookie));
  }
  // A missing control stops the whole run with its name, since every caller dereferences the
  // result.
  template <typename T>
  static T* Child(QWidget* window, const char* name) {
    T* child = window->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr) qFatal("no control %s", name);
    return child;
  }

  std::unique_ptr<WindowTestEnv> env_;
};

// Each box shows its own service's cookie, once the window is up.
void CookieWindowsTest::accountFill() {
  // All three cookies are written before the window is built, so the window has something to load
  // when it fills its boxes.
  Store(ServiceId::TencentVideo, "uin=o1; skey=@tx");
  Store(ServiceId::Iqiyi, "P00001=qy");
  Store(ServiceId::Jd, "pt_key=jd; pt_pin=me");
  AccountLoginWindow window(env_->context);
  window.show();
  auto* jdc = Child<QLineEdit>(&window, "编辑框_jdc");
  // Polling allows for the boxes being filled after show returns; the other two are read directly
  // once this one has arrived.
  QTRY_COMPARE(jdc->text(), QStringLiteral("pt_key=jd; pt_pin=me"));
  QCOMPARE(Child<QLineEdit>(&window, "编辑框_txc")->text(), QStringLiteral("uin=o1; skey=@tx"));
  QCOMPARE(Child<QLineEdit>(&window, "编辑框_qyc")->text(), QStringLiteral("P00001=qy"));
}

void CookieWindowsTest::accountSave_data() {
  QTest::addColumn<QString>("edit");
  QTest::addColumn<QString>("button");
  // The ServiceId is kept as an int so the column needs no registered metatype; accountSave casts
  // it back.
  QTest::addColumn<int>("service");  // a ServiceId
  QTest::addColumn<QString>("message");
  QTest::newRow("tencent") << QStringLiteral("编辑框_txc") << QStringLiteral("按钮_腾讯登录_保存")
                           << static_cast<int>(ServiceId::TencentVideo)
                           << QStringLiteral("新的腾讯Cookies已经替换成功!");
  QTest::newRow("iqiyi") << QStringLiteral("编辑框_qyc") << QStringLiteral("按钮_奇异登录_保存")
                         << static_cast<int>(ServiceId::Iqiyi)
                         << QStringLiteral("新的爱奇艺Cookies已经替换成功!");
  QTest::newRow("jd") << QStringLiteral("编辑框_jdc") << QStringLiteral("按钮_京东登录_保存")
                      << static_cast<int>(ServiceId::Jd)
                      << QStringLiteral("新的京东Cookies已经替换成功!");
}

void CookieWindowsTest::accountSave() {
  QFETCH(QString, edit);
  QFETCH(QString, button);
  QFETCH(int, service);
  QFETCH(QString, message);
  // An unrelated service's cookie is stored first, so the case can check that saving one service
  // leaves the others untouched.
  Store(ServiceId::Wuai, "keep=me");
  AccountLoginWindow window(env_->context);
  // Non-ASCII text checks that the cookie makes the round trip through the cookie file unchanged.
  window.findChild<QLineEdit*>(edit)->setText(QStringLiteral("a=1; b=中文"));
  QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);

  QCOMPARE(Stored(static_cast<ServiceId>(service)), QStringLiteral("a=1; b=中文"));
  QCOMPARE(Stored(ServiceId::Wuai), QStringLiteral("keep=me"));
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].title, QStringLiteral("Tips:"));
  QCOMPARE(env_->boxes[0].text, message);
  QCOMPARE(env_->boxes[0].ok, QStringLiteral("确定"));
  QVERIFY(env_->boxes[0].cancel.isEmpty());
  // A successful save shows one information box with only an OK button, neither modal nor on top.
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kInformation);
  QVERIFY(!env_->boxes[0].modal && !env_->boxes[0].on_top);
}

void CookieWindowsTest::accountSaveEmpty() {
  Store(ServiceId::TencentVideo, "old=1");
  AccountLoginWindow window(env_->context);
  window.show();
  auto* txc = Child<QLineEdit>(&window, "编辑框_txc");
  QTRY_COMPARE(txc->text(), QStringLiteral("old=1"));
  // An emptied box must produce the alert and leave the stored cookie as it was.
  txc->clear();
  QTest::mouseClick(Child<QPushButton>(&window, "按钮_腾讯登录_保存"), Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("请输入需要替换的Cookies值！"));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  QCOMPARE(Stored(ServiceId::TencentVideo), QStringLiteral("old=1"));
}

// A write that fails is reported as such, never with the success box.
void CookieWindowsTest::accountSaveFails() {
  // A directory at the cookie file's path makes the write fail.
  std::filesystem::create_directory(foundation::CookieFilePath());
  AccountLoginWindow window(env_->context);
  Child<QLineEdit>(&window, "编辑框_jdc")->setText(QStringLiteral("pt_key=1"));
  QTest::mouseClick(Child<QPushButton>(&window, "按钮_京东登录_保存"), Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  // Only the start of the message is fixed; what follows it is not checked.
  QVERIFY(env_->boxes[0].text.startsWith(QStringLiteral("Cookies保存失败")));
}

// Releasing the left button selects the whole cookie, so a paste replaces it.
void CookieWindowsTest::releaseSelectsAll() {
  AccountLoginWindow window(env_->context);
  window.show();
  auto* qyc = Child<QLineEdit>(&window, "编辑框_qyc");
  qyc->setText(QStringLiteral("P00001=abc; QC005=def"));
  // The click lands 10 pixels in, at mid-height, inside the text. The left release must select all
  // of it, while the right-button click below must select nothing.
  QTest::mouseClick(qyc, Qt::LeftButton, {}, QPoint(10, qyc->height() / 2));
  QCOMPARE(qyc->selectedText(), qyc->text());
  qyc->deselect();
  QTest::mouseClick(qyc, Qt::RightButton, {}, QPoint(10, qyc->height() / 2));
  QVERIFY(qyc->selectedText().isEmpty());
}

// A service button stores its tag and opens Cookies登录聚合 over the window, modally.
void CookieWindowsTest::serviceButtonOpensPasteWindow() {
  Store(ServiceId::Kafan, "kafan=1");
  AccountLoginWindow window(env_->context);
  window.show();
  QString caption;
  QString prefilled;
  // The service button opens the paste window modally, so mouseClick does not return until that
  // window closes. This timer fires inside the nested loop every 20 ms, reads the caption and
  // prefilled cookie, then closes the window so the click can return.
  QTimer poll;
  connect(&poll, &QTimer::timeout, this, [&] {
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr) {
      caption = modal->windowTitle();
      prefilled = Child<QLineEdit>(modal, "编辑框_登录聚合")->text();
      modal->close();
    }
  });
  poll.start(20);
  QTest::mouseClick(Child<QPushButton>(&window, "按钮_卡饭论坛"), Qt::LeftButton);
  poll.stop();
  // The button's tag is what gets stored under the login-service setting.
  QCOMPARE(foundation::ReadSetting(setting::kLoginService), std::string("卡饭"));
  QCOMPARE(caption, QStringLiteral("Cookies登录聚合-卡饭论坛"));
  QCOMPARE(prefilled, QStringLiteral("kafan=1"));
}

void CookieWindowsTest::paste_data() {
  QTest::addColumn<QString>("tag");
  QTest::addColumn<QString>("caption");
  QTest::addColumn<bool>("saves");
  QTest::newRow("卡饭") << QStringLiteral("卡饭") << QStringLiteral("Cookies登录聚合-卡饭论坛")
                        << true;
  QTest::newRow("网易云") << QStringLiteral("网易云")
                          << QStringLiteral("Cookies登录聚合-网易云音乐") << true;
  QTest::newRow("B站") << QStringLiteral("B站") << QStringLiteral("Cookies登录聚合-B站直播")
                       << true;
  // "论坛" appears in captions but is not a tag, and "腾讯" belongs to the login window, not the paste
  // services. Both leave the bare caption and save nothing.
  QTest::newRow("word that is no tag")
      << QStringLiteral("论坛") << QStringLiteral("Cookies登录聚合") << false;
  QTest::newRow("login service") << QStringLiteral("腾讯") << QStringLiteral("Cookies登录聚合")
                                 << false;
}

void CookieWindowsTest::paste() {
  QFETCH(QString, tag);
  QFETCH(QString, caption);
  QFETCH(bool, saves);
  // The paste window reads the tag at construction, so the setting is written first.
  QVERIFY(foundation::WriteSetting(setting::kLoginService, tag.toStdString()));
  const auto service = checkin::FindPasteService(tag.toStdString());
  // Only a known paste service gets an old cookie; the prefill check at the window's opening
  // relies on it.
  if (service) Store(service->id, "old=1");
  // The snapshot lets an unknown tag be shown to leave the file byte for byte as it was.
  const std::string cookies_before = WindowTestEnv::ReadFile(foundation::CookieFilePath());

  CookiePasteWindow window(env_->context);
  QCOMPARE(window.windowTitle(), caption);
  auto* edit = Child<QLineEdit>(&window, "编辑框_登录聚合");
  QCOMPARE(edit->text(), saves ? QStringLiteral("old=1") : QString());
  auto* save = Child<QPushButton>(&window, "按钮_聚合保存");

  // An empty save must alert first. The recorded box is then cleared, so the later counts start
  // from zero.
  edit->clear();
  QTest::mouseClick(save, Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("请输入需要替换的Cookies值！"));
  env_->boxes.clear();

  edit->setText(QStringLiteral("sid=42; path=/"));
  QTest::mouseClick(save, Qt::LeftButton);
  // With no matching service, the save click shows nothing and writes nothing.
  if (!saves) {
    QVERIFY(env_->boxes.empty());
    QCOMPARE(WindowTestEnv::ReadFile(foundation::CookieFilePath()), cookies_before);
    return;
  }
  // The display name is what follows the caption prefix, for example "Cookies登录聚合-卡饭论坛" gives
  // "卡饭论坛". Both the log line and the box text are built from it.
  const QString name = caption.mid(QStringLiteral("Cookies登录聚合-").size());
  QCOMPARE(Stored(service->id), QStringLiteral("sid=42; path=/"));
  // A single save adds its success line to the log exactly once.
  QCOMPARE(env_->Logged((name + QStringLiteral(":账号添加成功!")).toStdString()), 1);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("新的%1Cookies已经替换成功!").arg(name));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kInformation);

  // Opened again, it shows what was saved.
  CookiePasteWindow again(env_->context);
  QCOMPARE(again.windowTitle(), caption);
  QCOMPARE(Child<QLineEdit>(&again, "编辑框_登录聚合")->text(), QStringLiteral("sid=42; path=/"));
}

// 账号登录 opened a second time runs modal: its real boxes (the empty-cookie
// alert, the saved message, a login tip) take the clicks and keys, and the
// window gets none of them until each box has closed.
void CookieWindowsTest::accountRealBoxes() {
  using namespace widgets::testing;
  Store(ServiceId::TencentVideo, "old=1");
  // Real boxes are shown and answered here, yet are still recorded, as the count of three below
  // shows.
  env_->UseRealBoxes();
  AccountLoginWindow window(env_->context);
  auto* txc = Child<QLineEdit>(&window, "编辑框_txc");
  // WhileModal runs the body while the window is modal and returns its result code, expected to be
  // -1 here.
  const int code = WhileModal(window, [&] {
    QTRY_COMPARE(txc->text(), QStringLiteral("old=1"));
    // Each answer clicks the named button on screen, then closes the box that opens by the given
    // means.
    const auto answer = [&](const char* button, const QString& how) {
      OpenAndAnswer([&] { ClickOnScreen(Child<QPushButton>(&window, button)); },
                    [&](QWidget* box) { AnswerBox(box, how); });
    };
    txc->clear();
    txc->setFocus();
    answer("按钮_腾讯登录_保存", QStringLiteral("确定按钮"));
    txc->setText(QStringLiteral("uin=o2"));
    answer("按钮_腾讯登录_保存", QStringLiteral("Enter"));
    // This button's login tip is closed with Escape, and the window itself must stay open.
    answer("按钮_腾讯登录", QStringLiteral("Escape"));
    QVERIFY(window.isVisible());
  });
  QCOMPARE(code, -1);
  QCOMPARE(env_->boxes.size(), std::size_t{3});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("请输入需要替换的Cookies值！"));
  QCOMPARE(env_->boxes[1].text, QStringLiteral("新的腾讯Cookies已经替换成功!"));
  QVERIFY(env_->boxes[2].text.startsWith(QStringLiteral("腾讯登录由于未知原因")));
  // Only the second save had text, so it alone reaches the file.
  QCOMPARE(Stored(ServiceId::TencentVideo), QStringLiteral("uin=o2"));
}

// Cookies登录聚合 runs modal over 账号登录, itself modal: Enter on its saved
// message closes the box and does not save again (no second log line, no
// second box); Escape closes the box, not the window.
void CookieWindowsTest::pasteRealBoxes() {
  using namespace widgets::testing;
  env_->UseRealBoxes();
  AccountLoginWindow window(env_->context);
  const int code = WhileModal(window, [&] {
    bool pasted = false;
    // Both windows are modal, so the active modal widget counts only when its caption is the 卡饭
    // paste window's; otherwise 账号登录 itself could be taken for it.
    const auto paste_window = []() -> QWidget* {
      QWidget* modal = QApplication::activeModalWidget();
      const bool paste =
          modal && modal->windowTitle() == QStringLiteral("Cookies登录聚合-卡饭论坛");
      return paste ? modal : nullptr;
    };
    // The body runs in the modal loop that the click on 按钮_卡饭论坛 below starts, once the paste
    // window is active there.
    InNextModalLoop(
        &window, [&] { return paste_window() != nullptr; },
        [&] {
          // QPointer turns null if the paste window is deleted, so the visibility check and the
          // close both stay on a live widget.
          QPointer<QWidget> paste = paste_window();
          // The inner lambda lets a failing QVERIFY return from it alone, so the close below still
          // runs and ends the modal loop the click is waiting in.
          [&] {
            QVERIFY(QTest::qWaitForWindowActive(paste));
            auto* edit = Child<QLineEdit>(paste, "编辑框_登录聚合");
            edit->setText(QStringLiteral("sid=42"));
            edit->setFocus();
            // Each pass clicks save and answers the box, first with Enter, then with Escape. After
            // each answer the paste window must still be open.
            for (const QString& how : {QStringLiteral("Enter"), QStringLiteral("Escape")}) {
              OpenAndAnswer([&] { ClickOnScreen(Child<QPushButton>(paste, "按钮_聚合保存")); },
                            [&](QWidget* box) { AnswerBox(box, how); });
              QVERIFY(paste && paste->isVisible());
            }
          }();
          if (paste) paste->close();
          pasted = true;
        });
    ClickOnScreen(Child<QPushButton>(&window, "按钮_卡饭论坛"));
    // pasted is set only when the body ran inside the paste window's loop.
    QVERIFY(pasted);
    QVERIFY(window.isVisible());
  });
  QCOMPARE(code, -1);
  // The two save clicks give two log lines. Another line would mean Enter on a box had saved
  // again.
  QCOMPARE(env_->Logged("卡饭论坛:账号添加成功!"), 2);
  QCOMPARE(env_->boxes.size(), std::size_t{2});
  for (const widgets::ShadowBoxCall& box : env_->boxes) {
    QCOMPARE(box.text, QStringLiteral("新的卡饭论坛Cookies已经替换成功!"));
  }
  QCOMPARE(Stored(ServiceId::Kafan), QStringLiteral("sid=42"));
}

}  // namespace tavirel::shell

QTEST_MAIN(tavirel::shell::CookieWindowsTest)
#include "cookie_windows_test.moc"
