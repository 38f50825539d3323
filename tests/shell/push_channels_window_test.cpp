#include "shell/push_channels_window.h"

#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include "checkin/engine.h"
#include "foundation/profile.h"
#include "foundation/worker.h"
#include "notify/channel_store.h"
#include "notify/serverchan.h"
#include "real_box.h"
#include "shell/channel_editor.h"
#include "shell/reminder_window.h"
#include "simulator.h"
#include "window_test_env.h"

namespace tavirel::shell {

using namespace widgets::testing;
using testing::WindowTestEnv;

namespace {

constexpr char kToken[] = "123456789:AAHsimTelegramBotTokenLongEnough_x";

QLineEdit* Edit(QWidget& window, const QString& name) {
  auto* edit = window.findChild<QLineEdit*>(name);
  if (edit == nullptr) qWarning("no box %s", qPrintable(name));
  return edit;
}

QPushButton* ButtonOf(QWidget& window, const QString& name) {
  return window.findChild<QPushButton*>(name);
}

// Clicks into the box and types, as a user replaces what it held. Characters
// beyond ASCII come as key events that carry only their text.
void Type(QLineEdit* edit, const QString& text) {
  ClickOnScreen(edit);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  for (const QChar ch : text) {
    if (ch.unicode() < 0x80) {
      QTest::keyClick(edit, static_cast<char>(ch.unicode()));
    } else {
      QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
      QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
  }
}

// Clicks `opener` and runs `inside` in the dialog that click opens modal;
// closes the dialog afterwards if `inside` left it open.
void InDialogOf(QWidget* opener, const std::function<void(QDialog&)>& inside) {
  QWidget* below = QApplication::activeModalWidget();
  bool ran = false;
  InNextModalLoop(
      opener,
      [below] {
        QWidget* modal = QApplication::activeModalWidget();
        return modal != below && qobject_cast<QDialog*>(modal) != nullptr;
      },
      [&] {
        QPointer<QDialog> dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        [&] {
          QVERIFY(QTest::qWaitForWindowActive(dialog));
          inside(*dialog);
        }();
        if (dialog && dialog->isVisible()) dialog->done(-1);
        ran = true;
      });
  ClickOnScreen(opener);
  QVERIFY2(ran, "no dialog came up");
}

// A click on the row's name cell.
void ClickRow(QTableWidget* list, int row) {
  const QRect cell = list->visualRect(list->model()->index(row, 1));
  QWidget* top = list->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                    list->viewport()->mapTo(top, cell.center()));
}

QStringList RowTexts(QTableWidget* list, int row) {
  QStringList texts;
  for (int column = 0; column < list->columnCount(); ++column) {
    texts << list->item(row, column)->text();
  }
  return texts;
}

notify::Channel Telegram(const std::string& name, const std::string& token,
                         const std::string& chat) {
  notify::Channel channel;
  channel.name = name;
  channel.kind = notify::ChannelKind::kTelegram;
  channel.fields = {{"bot_token", token}, {"chat_id", chat}};
  return channel;
}

}  // namespace

class PushChannelsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // Before the first request: the sends trust the simulator's CA only.
    simulator_ = std::make_unique<tavirel::testing::Simulator>();
    const std::filesystem::path ca =
        simulator_->WriteCaPem(std::filesystem::path(scratch_.path().toStdString()) / "ca.pem");
    ::setenv("TAVIREL_CA_BUNDLE", ca.c_str(), 1);
  }
  void init() {
    env_ = std::make_unique<WindowTestEnv>();
    env_->UseRealBoxes();
  }
  void cleanup() {
    QVERIFY(foundation::WaitForAllWorkers(std::chrono::seconds(10)));
    env_.reset();
  }
  void addFromReminderWindow();
  void importFromAddress_data();
  void importFromAddress();
  void editorFollowsKind();
  void editKeepsUntouchedSecret_data();
  void editKeepsUntouchedSecret();
  void toggle();
  void deleteAsksFirst();
  void pushWhenStored();
  void refusedOnSave_data();
  void refusedOnSave();
  void unknownKindsShown();
  void testSend_data();
  void testSend();

 private:
  notify::ChannelStore Store() const {
    return notify::ChannelStore(notify::ChannelFilePath(env_->Dir()));
  }
  QStringList BoxTexts() const {
    QStringList texts;
    for (const auto& box : env_->boxes) texts << box.text;
    return texts;
  }

  QTemporaryDir scratch_;
  std::unique_ptr<tavirel::testing::Simulator> simulator_;
  std::unique_ptr<WindowTestEnv> env_;
};

// 提醒推送 → 更多推送渠道… → 添加…: a Telegram channel typed in lands in
// push.ini and in the list, its token masked.
void PushChannelsWindowTest::addFromReminderWindow() {
  ReminderWindow reminder(env_->context);
  auto* more = ButtonOf(reminder, QStringLiteral("按钮_推送渠道"));
  QVERIFY(more != nullptr);
  QCOMPARE(more->text(), QStringLiteral("更多推送渠道…"));
  // Below everything that was there before, inside the window.
  for (QWidget* control : reminder.findChildren<QWidget*>()) {
    if (control != more && control->parentWidget() == &reminder) {
      QVERIFY2(control->geometry().bottom() < more->geometry().top(),
               qPrintable(control->objectName()));
    }
  }
  QVERIFY(reminder.rect().contains(more->geometry()));

  WhileModal(reminder, [&] {
    InDialogOf(more, [&](QDialog& window) {
      QCOMPARE(window.windowTitle(), QStringLiteral("推送渠道"));
      QCOMPARE(window.parentWidget(), &reminder);
      auto* list = window.findChild<QTableWidget*>(QStringLiteral("列表_渠道"));
      QCOMPARE(list->rowCount(), 0);
      QVERIFY(!ButtonOf(window, QStringLiteral("按钮_测试"))->isEnabled());

      InDialogOf(ButtonOf(window, QStringLiteral("按钮_添加")), [&](QDialog& editor) {
        QCOMPARE(editor.windowTitle(), QStringLiteral("添加推送渠道"));
        QCOMPARE(editor.findChild<QComboBox*>()->currentText(), QStringLiteral("Telegram"));
        QCOMPARE(Edit(editor, QStringLiteral("编辑框_bot_token"))->echoMode(), QLineEdit::Password);
        Type(Edit(editor, QStringLiteral("编辑框_名称")), QStringLiteral("家里的TG"));
        Type(Edit(editor, QStringLiteral("编辑框_bot_token")), QString::fromUtf8(kToken));
        Type(Edit(editor, QStringLiteral("编辑框_chat_id")), QStringLiteral("-100200300"));
        ClickOnScreen(ButtonOf(editor, QStringLiteral("按钮_保存")));
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Accepted));
      });

      QCOMPARE(list->rowCount(), 1);
      const QStringList row = RowTexts(list, 0);
      QCOMPARE(row, QStringList({QStringLiteral("Telegram"), QStringLiteral("家里的TG"),
                                 QStringLiteral("启用"),
                                 QStringLiteral("tgram://12****_x/-100200300")}));
      QVERIFY(!row.join(u' ').contains(QStringLiteral("simTelegramBotToken")));
      QVERIFY(ButtonOf(window, QStringLiteral("按钮_测试"))->isEnabled());
      ClickOnScreen(ButtonOf(window, QStringLiteral("按钮_关闭")));
      QVERIFY(!window.isVisible());
    });
    QVERIFY(reminder.isVisible());
  });

  const std::optional<notify::Channel> stored = Store().Find("家里的TG");
  QVERIFY(stored.has_value());
  QVERIFY(stored->kind == notify::ChannelKind::kTelegram);
  QVERIFY(stored->enabled);
  QCOMPARE(stored->Field("bot_token"), std::string(kToken));
  QCOMPARE(stored->Field("chat_id"), std::string("-100200300"));
  QVERIFY(BoxTexts().isEmpty());
}

void PushChannelsWindowTest::importFromAddress_data() {
  QTest::addColumn<QString>("url");
  QTest::addColumn<QString>("how");  // Enter in the box, or a click on 导入
  QTest::addColumn<QString>("box");  // "" when it imports
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QStringList>("fields");  // key=value, as stored
  QTest::newRow("Telegram") << "tgram://123456789:simTok/-100200300"
                            << "Enter" << QString() << "Telegram"
                            << QStringList{"bot_token=123456789:simTok", "chat_id=-100200300"};
  QTest::newRow("mail over TLS") << "mailtos://me:pa55word@smtp.example.org:465?to=a@example.org"
                                 << "导入" << QString() << "邮件"
                                 << QStringList{"host=smtp.example.org", "port=465",
                                                "security=ssl",          "user=me",
                                                "password=pa55word",     "to=a@example.org"};
  QTest::newRow("unknown scheme") << "foo://x"
                                  << "Enter"
                                  << "无法从地址导入:不认识的推送地址类型:foo"
                                  << "" << QStringList();
  QTest::newRow("a field short") << "tgram://123456789:simTok"
                                 << "导入"
                                 << "无法从地址导入:推送地址缺少chat_id"
                                 << "" << QStringList();
  QTest::newRow("no address") << ""
                              << "Enter"
                              << "无法从地址导入:不是推送地址"
                              << "" << QStringList();
}

// The fields come from the address; a bad one is said in a box, the editor
// stays open and nothing is stored.
void PushChannelsWindowTest::importFromAddress() {
  QFETCH(QString, url);
  QFETCH(QString, how);
  QFETCH(QString, box);
  QFETCH(QString, kind);
  QFETCH(QStringList, fields);
  PushChannelsWindow window(env_->context);
  WhileModal(window, [&] {
    InDialogOf(ButtonOf(window, QStringLiteral("按钮_添加")), [&](QDialog& editor) {
      auto* address = Edit(editor, QStringLiteral("编辑框_地址"));
      Type(address, url);
      const auto import = [&] {
        if (how == QLatin1String("Enter")) {
          TypeKey(Qt::Key_Return);
        } else {
          ClickOnScreen(ButtonOf(editor, QStringLiteral("按钮_导入")));
        }
      };
      if (!box.isEmpty()) {
        OpenAndAnswer(import, [](QWidget* shown) { AnswerBox(shown, QStringLiteral("确定按钮")); });
        QVERIFY(editor.isVisible());
        return;
      }
      import();
      // Enter in the address box imports; it does not save.
      QVERIFY(editor.isVisible());
      QCOMPARE(editor.findChild<QComboBox*>()->currentText(), kind);
      QCOMPARE(Edit(editor, QStringLiteral("编辑框_名称"))->text(), kind);
      ClickOnScreen(ButtonOf(editor, QStringLiteral("按钮_保存")));
      QVERIFY(!editor.isVisible());
    });
  });
  QCOMPARE(BoxTexts(), box.isEmpty() ? QStringList() : QStringList{box});
  const std::vector<notify::Channel> stored = Store().Load();
  QCOMPARE(stored.size(), std::size_t(fields.isEmpty() ? 0 : 1));
  if (fields.isEmpty()) return;
  QCOMPARE(QString::fromUtf8(notify::InfoOf(stored[0].kind).display.data()), kind);
  QStringList got;
  for (const auto& [key, value] : stored[0].fields) {
    got << QString::fromStdString(key + "=" + value);
  }
  got.sort();
  fields.sort();
  QCOMPARE(got, fields);
}

// Keys on the 类型 box: one row per field of the kind, the dialog as tall as
// they need; what was typed in a field both kinds have stays.
void PushChannelsWindowTest::editorFollowsKind() {
  PushChannelsWindow window(env_->context);
  WhileModal(window, [&] {
    InDialogOf(ButtonOf(window, QStringLiteral("按钮_添加")), [&](QDialog& editor) {
      const auto rows = [&] {
        QStringList keys;
        for (QLineEdit* edit : editor.findChildren<QLineEdit*>()) {
          if (edit->isVisible() && edit->objectName() != QStringLiteral("编辑框_地址") &&
              edit->objectName() != QStringLiteral("编辑框_名称")) {
            keys << edit->objectName().mid(4);
          }
        }
        keys.sort();
        return keys;
      };
      auto* kind = editor.findChild<QComboBox*>();
      QCOMPARE(rows(), QStringList({"bot_token", "chat_id", "proxy", "server"}));
      const int telegram_height = editor.height();
      Type(Edit(editor, QStringLiteral("编辑框_proxy")), QStringLiteral("socks5://127.0.0.1:1080"));

      ClickOnScreen(kind);  // the list opens; keys go to it
      TypeKey(Qt::Key_Escape);
      QTest::keyClick(kind, Qt::Key_Home);
      QCOMPARE(kind->currentText(), QStringLiteral("Server酱"));
      QTRY_COMPARE(rows(), QStringList({"sendkey"}));
      QTRY_VERIFY(editor.height() < telegram_height);

      QTest::keyClick(kind, Qt::Key_End);
      QCOMPARE(kind->currentText(), QStringLiteral("Webhook"));
      QTRY_COMPARE(rows(),
                   QStringList({"body", "content_type", "headers", "method", "proxy", "url"}));
      QTRY_VERIFY(editor.height() > telegram_height);
      QCOMPARE(Edit(editor, QStringLiteral("编辑框_proxy"))->text(),
               QStringLiteral("socks5://127.0.0.1:1080"));
      QVERIFY(Edit(editor, QStringLiteral("编辑框_url"))->text().isEmpty());
    });
  });
}

void PushChannelsWindowTest::editKeepsUntouchedSecret_data() {
  QTest::addColumn<QString>("token");  // typed into the token box; "-" leaves it alone
  QTest::addColumn<QString>("name");   // typed as the new name; "-" leaves it alone
  QTest::addColumn<QString>("stored_token");
  QTest::addColumn<QString>("stored_name");
  QTest::newRow("untouched") << "-"
                             << "-" << QString::fromUtf8(kToken) << "TG";
  QTest::newRow("typed anew") << "999:newToken"
                              << "-"
                              << "999:newToken"
                              << "TG";
  QTest::newRow("renamed") << "-"
                           << "办公室TG" << QString::fromUtf8(kToken) << "办公室TG";
  QTest::newRow("renamed in case only") << "-"
                                        << "tg" << QString::fromUtf8(kToken) << "tg";
}

// A stored secret is never shown back; left untouched it stays, typed anew it
// is replaced. A renamed channel leaves no section of its old name.
void PushChannelsWindowTest::editKeepsUntouchedSecret() {
  QFETCH(QString, token);
  QFETCH(QString, name);
  QFETCH(QString, stored_token);
  QFETCH(QString, stored_name);
  notify::ChannelStore store = Store();
  notify::Channel channel = Telegram("TG", kToken, "-1001");
  channel.fields["added_by_hand"] = "kept";
  QVERIFY(store.Save(channel));

  PushChannelsWindow window(env_->context);
  auto* list = window.findChild<QTableWidget*>();
  WhileModal(window, [&] {
    ClickRow(list, 0);
    InDialogOf(ButtonOf(window, QStringLiteral("按钮_编辑")), [&](QDialog& editor) {
      QCOMPARE(editor.windowTitle(), QStringLiteral("编辑推送渠道"));
      auto* secret = Edit(editor, QStringLiteral("编辑框_bot_token"));
      QVERIFY(secret->text().isEmpty());
      QCOMPARE(secret->placeholderText(), QStringLiteral("已保存(不显示)"));
      QCOMPARE(secret->echoMode(), QLineEdit::Password);
      QCOMPARE(Edit(editor, QStringLiteral("编辑框_chat_id"))->text(), QStringLiteral("-1001"));
      Type(Edit(editor, QStringLiteral("编辑框_chat_id")), QStringLiteral("-1002"));
      if (token != QLatin1String("-")) Type(secret, token);
      if (name != QLatin1String("-")) Type(Edit(editor, QStringLiteral("编辑框_名称")), name);
      ClickOnScreen(ButtonOf(editor, QStringLiteral("按钮_保存")));
      QVERIFY(!editor.isVisible());
    });
    QCOMPARE(list->rowCount(), 1);
    QCOMPARE(list->item(0, 1)->text(), stored_name);
  });
  QVERIFY(BoxTexts().isEmpty());
  const std::vector<notify::Channel> stored = store.Load();
  QCOMPARE(stored.size(), std::size_t{1});
  QCOMPARE(QString::fromStdString(stored[0].name), stored_name);
  QCOMPARE(QString::fromStdString(stored[0].Field("bot_token")), stored_token);
  QCOMPARE(stored[0].Field("chat_id"), std::string("-1002"));
  QCOMPARE(stored[0].Field("added_by_hand"), std::string("kept"));
}

void PushChannelsWindowTest::toggle() {
  notify::ChannelStore store = Store();
  QVERIFY(store.Save(Telegram("TG", kToken, "1")));
  QVERIFY(store.Save(Telegram("TG2", kToken, "2")));
  PushChannelsWindow window(env_->context);
  auto* list = window.findChild<QTableWidget*>();
  auto* toggle = ButtonOf(window, QStringLiteral("按钮_启用停用"));
  WhileModal(window, [&] {
    ClickRow(list, 1);
    QCOMPARE(toggle->text(), QStringLiteral("停用"));
    ClickOnScreen(toggle);
    QVERIFY(!store.Find("TG2")->enabled);
    QVERIFY(store.Find("TG")->enabled);
    QCOMPARE(list->item(1, 2)->text(), QStringLiteral("停用"));
    QCOMPARE(toggle->text(), QStringLiteral("启用"));
    ClickOnScreen(toggle);
    QVERIFY(store.Find("TG2")->enabled);
    QCOMPARE(list->item(1, 2)->text(), QStringLiteral("启用"));
  });
}

// 删除 asks first: 取消 keeps the channel, 删除 removes it.
void PushChannelsWindowTest::deleteAsksFirst() {
  notify::ChannelStore store = Store();
  QVERIFY(store.Save(Telegram("TG", kToken, "1")));
  PushChannelsWindow window(env_->context);
  auto* list = window.findChild<QTableWidget*>();
  auto* remove = ButtonOf(window, QStringLiteral("按钮_删除"));
  WhileModal(window, [&] {
    ClickRow(list, 0);
    OpenAndAnswer([&] { ClickOnScreen(remove); },
                  [](QWidget* box) { AnswerBox(box, QStringLiteral("取消按钮")); });
    QVERIFY(store.Find("TG").has_value());
    QCOMPARE(list->rowCount(), 1);
    OpenAndAnswer([&] { ClickOnScreen(remove); },
                  [](QWidget* box) { AnswerBox(box, QStringLiteral("确定按钮")); });
    QVERIFY(!store.Find("TG").has_value());
    QCOMPARE(list->rowCount(), 0);
    QVERIFY(!remove->isEnabled());
  });
  const QString question = QStringLiteral("确定要删除推送渠道Telegram(TG)吗?");
  QCOMPARE(BoxTexts(), QStringList({question, question}));
  QCOMPARE(env_->boxes[0].ok, QStringLiteral("删除"));
  QCOMPARE(env_->boxes[0].cancel, QStringLiteral("取消"));
}

void PushChannelsWindowTest::pushWhenStored() {
  {
    PushChannelsWindow window(env_->context);
    auto* every = window.findChild<QRadioButton*>(QStringLiteral("单选框_每次"));
    auto* needed = window.findChild<QRadioButton*>(QStringLiteral("单选框_需要时"));
    QCOMPARE(every->text(), QStringLiteral("每次签到后推送"));
    QCOMPARE(needed->text(), QStringLiteral("仅在签到失败或Cookies失效时推送"));
    QVERIFY(every->isChecked());
    WhileModal(window, [&] {
      ClickOnScreen(needed);
      QVERIFY(Store().When() == notify::PushWhen::kWhenNeeded);
    });
  }
  PushChannelsWindow again(env_->context);
  auto* every = again.findChild<QRadioButton*>(QStringLiteral("单选框_每次"));
  QVERIFY(again.findChild<QRadioButton*>(QStringLiteral("单选框_需要时"))->isChecked());
  WhileModal(again, [&] {
    ClickOnScreen(every);
    QVERIFY(Store().When() == notify::PushWhen::kEveryRun);
  });
}

void PushChannelsWindowTest::refusedOnSave_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("chat");
  QTest::addColumn<QString>("box");
  QTest::newRow("required field empty") << "新的"
                                        << ""
                                        << "请填写Chat ID!";
  QTest::newRow("name taken") << "TG"
                              << "1"
                              << "已有名为\"TG\"的推送渠道,请换一个名称!";
  QTest::newRow("name taken in another case") << "tg"
                                              << "1"
                                              << "已有名为\"tg\"的推送渠道,请换一个名称!";
  // A section of a kind this version does not know still holds its name.
  QTest::newRow("name of an unknown kind") << "旧的"
                                           << "1"
                                           << "已有名为\"旧的\"的推送渠道,请换一个名称!";
  QTest::newRow("no name") << ""
                           << "1"
                           << "请填写名称!名称首尾不能有空格,也不能含有 ] 、逗号或换行.";
  QTest::newRow("unusable name") << "a]b"
                                 << "1"
                                 << "请填写名称!名称首尾不能有空格,也不能含有 ] 、逗号或换行.";
}

// 保存 refuses with a box; the editor stays open and push.ini is untouched.
void PushChannelsWindowTest::refusedOnSave() {
  QFETCH(QString, name);
  QFETCH(QString, chat);
  QFETCH(QString, box);
  notify::ChannelStore store = Store();
  QVERIFY(store.Save(Telegram("TG", kToken, "1")));
  QVERIFY(foundation::ProfileFile(store.Path()).Write("渠道:旧的", "类型", "pigeon"));
  const std::string before = WindowTestEnv::ReadFile(store.Path());

  PushChannelsWindow window(env_->context);
  WhileModal(window, [&] {
    InDialogOf(ButtonOf(window, QStringLiteral("按钮_添加")), [&](QDialog& editor) {
      Type(Edit(editor, QStringLiteral("编辑框_名称")), name);
      Type(Edit(editor, QStringLiteral("编辑框_bot_token")), QString::fromUtf8(kToken));
      Type(Edit(editor, QStringLiteral("编辑框_chat_id")), chat);
      OpenAndAnswer([&] { ClickOnScreen(ButtonOf(editor, QStringLiteral("按钮_保存"))); },
                    [](QWidget* shown) { AnswerBox(shown, QStringLiteral("确定按钮")); });
      QVERIFY(editor.isVisible());
    });
  });
  QCOMPARE(BoxTexts(), QStringList{box});
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  QVERIFY(WindowTestEnv::ReadFile(store.Path()) == before);
}

// A hand-edited push.ini with a kind this version does not know: the list
// shows the rest, the line under it says what was left out.
void PushChannelsWindowTest::unknownKindsShown() {
  notify::ChannelStore store = Store();
  QVERIFY(store.Save(Telegram("TG", kToken, "1")));
  QVERIFY(foundation::ProfileFile(store.Path()).Write("渠道:旧的", "类型", "pigeon"));
  PushChannelsWindow window(env_->context);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(window.findChild<QTableWidget*>()->rowCount(), 1);
  auto* problems = window.findChild<QLabel*>(QStringLiteral("标签_问题"));
  QVERIFY(problems->isVisible());
  QCOMPARE(problems->text(), QStringLiteral("推送渠道'旧的'的类型'pigeon'无法识别,已跳过"));
}

void PushChannelsWindowTest::testSend_data() {
  QTest::addColumn<QString>("push");  // the simulator's answer
  QTest::addColumn<QString>("box");
  QTest::addColumn<bool>("delivered");
  QTest::newRow("delivered") << "success"
                             << "测试消息已发送到Server酱(我的SC),请查看是否收到!" << true;
  QTest::newRow("refused") << "failure"
                           << "发送到Server酱(我的SC)失败:bad pushToken(40001)" << false;
}

// 测试 sends to the selected channel through the simulator on loopback; the
// reply comes in off the GUI thread and its outcome as a box.
void PushChannelsWindowTest::testSend() {
  QFETCH(QString, push);
  QFETCH(QString, box);
  QFETCH(bool, delivered);
  tavirel::testing::Scenario scenario;
  scenario.push = push.toStdString();
  simulator_->SetScenario(scenario);
  simulator_->ClearRequests();
  simulator_->WriteEndpointsIni(env_->Dir() / "endpoints.ini");
  notify::Notifier notifier(checkin::PushEnvironmentFor(env_->Dir()));
  env_->context.notifier = &notifier;
  notify::Channel channel;
  channel.name = "我的SC";
  channel.kind = notify::ChannelKind::kServerChan;
  channel.fields["sendkey"] = "SCT123simKey";
  QVERIFY(Store().Save(channel));

  PushChannelsWindow window(env_->context);
  auto* test = ButtonOf(window, QStringLiteral("按钮_测试"));
  WhileModal(window, [&] {
    ClickRow(window.findChild<QTableWidget*>(), 0);
    OpenAndAnswer([&] { ClickOnScreen(test); },
                  [](QWidget* shown) { AnswerBox(shown, QStringLiteral("确定按钮")); });
    QVERIFY(window.isVisible());
    QVERIFY(test->isEnabled());
  });
  QCOMPARE(BoxTexts(), QStringList{box});
  QCOMPARE(env_->boxes[0].style,
           delivered ? widgets::BoxStyle::kInformation : widgets::BoxStyle::kAlert);
  const auto requests = simulator_->Requests(checkin::Endpoint::ServerChanTurbo);
  QCOMPARE(requests.size(), std::size_t{1});
  QCOMPARE(requests[0].Path(), std::string("/SCT123simKey.send"));
}

}  // namespace tavirel::shell

QTEST_MAIN(tavirel::shell::PushChannelsWindowTest)
#include "push_channels_window_test.moc"
