#include "shell/reminder_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/encoding.h"
#include "foundation/settings.h"
#include "notify/serverchan.h"
#include "real_box.h"
#include "window_test_env.h"

namespace tavirel::shell {

namespace setting = foundation::setting;
using testing::WindowTestEnv;

class ReminderWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    env_ = std::make_unique<WindowTestEnv>();
    notify::SetCurrentSckey("");
  }
  void cleanup() { env_.reset(); }
  void checkBoxes_data();
  void checkBoxes();
  void saveWritesTheFourKeys();
  void saveEmpty();
  void storedKey();
  void testSend_data();
  void testSend();
  void realBoxesOverTheModalWindow();

 private:
  // "110": 启用, 签到状态, Cookies状态 ticked or not.
  static QString Ticks(ReminderWindow& window) {
    QString ticks;
    for (QCheckBox* box : Boxes(window)) ticks += box->isChecked() ? u'1' : u'0';
    return ticks;
  }
  static std::array<QCheckBox*, 3> Boxes(ReminderWindow& window) {
    return {window.findChild<QCheckBox*>(QStringLiteral("选择框_启用")),
            window.findChild<QCheckBox*>(QStringLiteral("选择框_签到状态")),
            window.findChild<QCheckBox*>(QStringLiteral("选择框_ck状态"))};
  }

  std::unique_ptr<WindowTestEnv> env_;
};

void ReminderWindowTest::checkBoxes_data() {
  QTest::addColumn<QString>("stored");  // as Ticks()
  QTest::addColumn<QString>("clicks");  // e 启用, s 签到状态, c Cookies状态
  QTest::addColumn<QString>("ticks");
  QTest::newRow("nothing stored") << "000"
                                  << ""
                                  << "000";
  QTest::newRow("stored as it is") << "101"
                                   << ""
                                   << "101";
  QTest::newRow("签到状态 ticks 启用") << "000"
                                       << "s"
                                       << "110";
  QTest::newRow("Cookies状态 ticks 启用") << "000"
                                          << "c"
                                          << "101";
  QTest::newRow("签到状态 on and off") << "000"
                                       << "ss"
                                       << "000";
  QTest::newRow("one of two unticked") << "000"
                                       << "scs"
                                       << "101";
  QTest::newRow("启用 ticks both") << "000"
                                   << "e"
                                   << "111";
  QTest::newRow("启用 unticks both") << "111"
                                     << "e"
                                     << "000";
  QTest::newRow("stored 启用 alone") << "100"
                                     << "cc"
                                     << "000";
  QTest::newRow("stored choice without 启用") << "010"
                                              << "c"
                                              << "111";
}

void ReminderWindowTest::checkBoxes() {
  QFETCH(QString, stored);
  QFETCH(QString, clicks);
  QFETCH(QString, ticks);
  const std::array<std::string_view, 3> keys = {
      setting::kReminderEnabled, setting::kReminderCheckinStatus, setting::kReminderCookieStatus};
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (stored[i] == u'1') QVERIFY(foundation::WriteSetting(keys[i], setting::kTrue));
  }
  ReminderWindow window(env_->context);
  const auto boxes = Boxes(window);
  for (QChar click : clicks) boxes[QStringLiteral("esc").indexOf(click)]->click();
  QCOMPARE(Ticks(window), ticks);
}

void ReminderWindowTest::saveWritesTheFourKeys() {
  ReminderWindow window(env_->context);
  window.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText(QStringLiteral("SCU123abc"));
  window.findChild<QCheckBox*>(QStringLiteral("选择框_签到状态"))->click();
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮_保存")), Qt::LeftButton);

  QCOMPARE(foundation::ReadSetting(setting::kReminderEnabled), std::string(setting::kTrue));
  QCOMPARE(foundation::ReadSetting(setting::kReminderCheckinStatus), std::string(setting::kTrue));
  QCOMPARE(foundation::ReadSetting(setting::kReminderCookieStatus), std::string(setting::kFalse));
  QCOMPARE(foundation::ReadSetting(setting::kSckey), std::string("SCU123abc"));
  QCOMPARE(notify::CurrentSckey(), std::string("SCU123abc"));
  // Written in this order.
  const std::string file =
      foundation::GbkToUtf8(WindowTestEnv::ReadFile(env_->Dir() / "config.ini"));
  QVERIFY(file.find("提醒启用=") < file.find("提醒签到状态="));
  QVERIFY(file.find("提醒签到状态=") < file.find("提醒CK状态="));
  QVERIFY(file.find("提醒CK状态=") < file.find("SCKEY="));
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("保存成功,请点击下方 发送测试 进行测试可行性!"));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kInformation);
}

// The hint in the empty box is no key: saving it is refused.
void ReminderWindowTest::saveEmpty() {
  ReminderWindow window(env_->context);
  auto* key = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"));
  QCOMPARE(key->placeholderText(), QStringLiteral("此处粘贴您的SCKEY值"));
  QCOMPARE(key->palette().color(QPalette::PlaceholderText), QColor(192, 192, 192));
  QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮_保存")), Qt::LeftButton);
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QCOMPARE(env_->boxes[0].text, QStringLiteral("您还未输入的SCKEY无法保存!"));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  QVERIFY(foundation::ReadSetting(setting::kSckey).empty());
  QVERIFY(notify::CurrentSckey().empty());
}

void ReminderWindowTest::storedKey() {
  QVERIFY(foundation::WriteSetting(setting::kSckey, "SCTstored"));
  ReminderWindow window(env_->context);
  QCOMPARE(window.findChild<QLineEdit*>(QStringLiteral("编辑框1"))->text(),
           QStringLiteral("SCTstored"));
  QCOMPARE(notify::CurrentSckey(), std::string("SCTstored"));
}

void ReminderWindowTest::testSend_data() {
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("reply");
  QTest::addColumn<bool>("delivered");
  QTest::newRow("delivered") << "SCUkey" << QStringLiteral("{\"errmsg\":\"success\"}") << true;
  QTest::newRow("refused") << "SCUkey" << QStringLiteral("{\"errmsg\":\"bad key\"}") << false;
  QTest::newRow("no reply") << "SCUkey" << QString() << false;
  // A Turbo key: its JSON code decides, "SUCCESS" in capitals included.
  QTest::newRow("Turbo delivered")
      << "SCTkey" << QStringLiteral("{\"code\":0,\"data\":{\"error\":\"SUCCESS\"}}") << true;
  QTest::newRow("Turbo refused") << "SCTkey" << QStringLiteral("{\"code\":40001}") << false;
}

// The send waits for its reply off the GUI thread; the outcome comes as a box.
void ReminderWindowTest::testSend() {
  QFETCH(QString, key);
  QFETCH(QString, reply);
  QFETCH(bool, delivered);
  QVERIFY(foundation::WriteSetting(setting::kSckey, key.toStdString()));
  struct Sent {
    std::mutex mutex;
    std::string url;
    bool on_gui_thread = false;
  };
  auto sent = std::make_shared<Sent>();
  QThread* gui = QThread::currentThread();
  notify::PushEnvironment environment;
  environment.host = "127.0.0.1:9";
  environment.transport = [sent, gui,
                           body = reply.toStdString()](const http::HttpRequestArgs& args) {
    std::lock_guard<std::mutex> lock(sent->mutex);
    sent->url = args.url;
    sent->on_gui_thread = QThread::currentThread() == gui;
    return body;
  };
  notify::Notifier notifier(environment);
  env_->context.notifier = &notifier;

  ReminderWindow window(env_->context);
  auto* test = window.findChild<QPushButton*>(QStringLiteral("按钮_发送测试"));
  QTest::mouseClick(test, Qt::LeftButton);
  QTRY_COMPARE(env_->boxes.size(), std::size_t{1});
  QVERIFY(test->isEnabled());
  {
    std::lock_guard<std::mutex> lock(sent->mutex);
    QVERIFY(!sent->on_gui_thread);
    QVERIFY(sent->url.find("/" + key.toStdString() + ".send") != std::string::npos);
  }
  QCOMPARE(env_->boxes[0].title, QStringLiteral("Tips:"));
  QCOMPARE(env_->boxes[0].text, QString::fromUtf8(delivered ? notify::kTestDelivered.data()
                                                            : notify::kTestFailed.data()));
  QCOMPARE(env_->boxes[0].style,
           delivered ? widgets::BoxStyle::kInformation : widgets::BoxStyle::kAlert);
  QVERIFY(env_->boxes[0].cancel.isEmpty());
  QVERIFY(foundation::WaitForAllWorkers(std::chrono::seconds(10)));
}

// Over 提醒推送 running modal, its real boxes take the clicks and keys: the
// refusal of an empty key, the saved message and the test send's result,
// which comes in later from the send's thread. None reaches the window
// beneath, where Enter would save again and Escape would close it.
void ReminderWindowTest::realBoxesOverTheModalWindow() {
  using namespace widgets::testing;
  env_->UseRealBoxes();
  notify::PushEnvironment environment;
  environment.host = "127.0.0.1:9";
  environment.transport = [](const http::HttpRequestArgs&) {
    return std::string("{\"errmsg\":\"success\"}");
  };
  notify::Notifier notifier(environment);
  env_->context.notifier = &notifier;
  ReminderWindow window(env_->context);
  auto* key = window.findChild<QLineEdit*>(QStringLiteral("编辑框1"));
  auto* save = window.findChild<QPushButton*>(QStringLiteral("按钮_保存"));
  auto* test = window.findChild<QPushButton*>(QStringLiteral("按钮_发送测试"));
  const QString texts[] = {QStringLiteral("您还未输入的SCKEY无法保存!"),
                           QStringLiteral("保存成功,请点击下方 发送测试 进行测试可行性!"),
                           QString::fromUtf8(notify::kTestDelivered.data())};

  const int code = WhileModal(window, [&] {
    const auto answer = [&](QPushButton* button, const QString& how) {
      OpenAndAnswer([&] { ClickOnScreen(button); }, [&](QWidget* box) { AnswerBox(box, how); });
    };
    answer(save, QStringLiteral("确定按钮"));
    key->setText(QStringLiteral("SCU123abc"));
    key->setFocus();
    answer(save, QStringLiteral("Enter"));
    answer(test, QStringLiteral("Escape"));
    QVERIFY(foundation::WaitForAllWorkers(std::chrono::seconds(10)));
    QCoreApplication::processEvents();
    QVERIFY(window.isVisible());
  });
  QCOMPARE(code, -1);
  QCOMPARE(env_->boxes.size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) QCOMPARE(env_->boxes[i].text, texts[i]);
  QCOMPARE(foundation::ReadSetting(setting::kSckey), std::string("SCU123abc"));
}

}  // namespace tavirel::shell

QTEST_MAIN(tavirel::shell::ReminderWindowTest)
#include "reminder_window_test.moc"
