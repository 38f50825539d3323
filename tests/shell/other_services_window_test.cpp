/*
 * Tests the 其他服务 window, which lists shipped and user check-in recipes with their origin and saves
 * a cookie for each at its recipe's Cookies.ini slot. init gives every case a new WindowTestEnv
 * showing real boxes, and cleanup drops it. Helpers write user recipe TOML files into the data
 * directory's recipe folder, type into line edits with real key events, and press 保存, answering
 * the box it brings up. StoredFor reads a cookie back through the same catalogue lookup a run
 * uses. The cases cover opening from 账号登录, saving, refused saves, a broken recipe, the recipe
 * folder, scrolling, and 账号登录's layout.
 */
#include "shell/other_services_window.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "checkin/recipe_catalogue.h"
#include "checkin/recipe_run.h"
#include "checkin/services.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "real_box.h"
#include "shell/account_login_window.h"
#include "widgets/window_frame.h"
#include "window_test_env.h"

namespace tavirel::shell {

namespace fs = std::filesystem;
using namespace widgets::testing;
using testing::WindowTestEnv;

namespace {

// The nine shipped recipe ids. opensFromAccountLogin expects an origin label for each, with kafan
// shown as replaced by a user recipe.
constexpr const char* kShippedIds[] = {"wuai",     "yuanjing", "jingyi", "piaoyunge", "houdao",
                                       "haozhuan", "enshan",   "huafen", "kafan"};

// A new service with a cookie of its own.
std::string ForumRecipe(const std::string& id, const std::string& name) {
  // Builds a minimal recipe: one GET step to a sign URL carrying the id, and one outcome matched
  // on 签到成功 with the service name in its log and summary. In savesAtRecipeSlot, the own-slot row
  // reads such a cookie back under a section named after the id, with key Cookies.
  return "id = \"" + id + "\"\nname = \"" + name +
         "\"\nhosts = [\"bbs.example.org\"]\ncookie = \"own\"\n\n"
         "[[step]]\nmethod = \"GET\"\nurl = \"https://bbs.example.org/sign?id=" +
         id +
         "\"\n\n[[outcome]]\ncontains = \"签到成功\"\nclass = \"signed_in\"\n"
         "log = \"" +
         name + ":签到成功!\"\nsummary = \"" + name + ":签到成功!\"\n";
}

// Line 7, column 7: the placeholder a typing slip made of {formhash}.
constexpr char kBrokenRecipe[] =
    "id = \"broken\"\nname = \"坏配方\"\nhosts = [\"bbs.example.org\"]\ncookie = \"own\"\n\n"
    "[[step]]\nurl = \"https://bbs.example.org/?h={formhsah}\"\nmethod = \"GET\"\n\n"
    "[[outcome]]\ncontains = \"成功\"\nclass = \"signed_in\"\nlog = \"x\"\nsummary = \"x\"\n";

// Creates the folder first, since a test's data directory starts without it. Binary mode writes
// the text byte for byte, so line numbers in load errors match the source text.
void WriteUserRecipe(const std::string& file, const std::string& text) {
  const fs::path dir = checkin::UserRecipeDirectory(foundation::DataDirectory());
  fs::create_directories(dir);
  std::ofstream(dir / file, std::ios::binary) << text;
}

// What Cookies.ini holds at the recipe's slot, found as a run finds it.
QString StoredFor(const std::string& id) {
  // Loads the shipped and user folders together, as a run does, so a user recipe with a shipped id
  // is the one found.
  const checkin::RecipeCatalogue catalogue = checkin::LoadRecipeCatalogue(
      checkin::ShippedRecipeDirectory(), checkin::UserRecipeDirectory(foundation::DataDirectory()));
  const checkin::CatalogueEntry* entry = catalogue.Find(id);
  // A missing recipe yields marker text naming the id, so the QCOMPARE fails readably instead of
  // reading through a null entry.
  if (entry == nullptr) return QStringLiteral("<no recipe %1>").arg(QString::fromStdString(id));
  const checkin::CookieSlot slot = checkin::RecipeCookieSlot(entry->recipe);
  return QString::fromStdString(
      foundation::ProfileFile(foundation::CookieFilePath()).Read(slot.section, slot.key));
}

// Looks a control up by object name and logs the name when it is absent, so a failure points at
// the missing control.
template <typename T>
T* Child(QWidget* window, const QString& name) {
  T* child = window->findChild<T*>(name);
  if (child == nullptr) qWarning("no control %s", qPrintable(name));
  return child;
}

QString LabelText(QWidget* window, const QString& name) {
  auto* label = Child<QLabel>(window, name);
  return label != nullptr ? label->text() : QString();
}

// Clicks into the box (which selects what it holds) and types over it.
void Type(QLineEdit* edit, const QString& text) {
  // Clicking selects the box's text and Delete removes it, so an empty text leaves the box
  // cleared.
  ClickOnScreen(edit);
  QTest::keyClick(edit, Qt::Key_Delete);
  // Each character goes as its own press and release carrying that text, so non-ASCII characters
  // such as 名 reach the box as typed.
  for (const QChar ch : text) {
    QTest::sendKeyEvent(QTest::Press, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Release, edit, Qt::Key_unknown, QString(ch), Qt::NoModifier);
  }
}

// Clicks 保存 and closes the box it brings up with 确定按钮; its text.
QString SaveAndAnswer(QWidget* window) {
  QString text;
  // Presses 保存 on screen, records the box's text, and closes it with 确定按钮 before returning.
  OpenAndAnswer([&] { ClickOnScreen(Child<QPushButton>(window, QStringLiteral("按钮_保存"))); },
                [&](QWidget* box) {
                  text = BoxText(box);
                  AnswerBox(box, QStringLiteral("确定按钮"));
                });
  return text;
}

}  // namespace

class OtherServicesWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Every case starts with new environment state and real boxes. cleanup destroys them after the
  // case.
  void init() {
    env_ = std::make_unique<WindowTestEnv>();
    env_->UseRealBoxes();
  }
  void cleanup() { env_.reset(); }
  void opensFromAccountLogin();
  void savesAtRecipeSlot_data();
  void savesAtRecipeSlot();
  void refusedSaves_data();
  void refusedSaves();
  void brokenRecipeIsNamed();
  void opensRecipeFolder();
  void manyRecipesScroll();
  void accountLoginLayoutKept();

 private:
  std::unique_ptr<WindowTestEnv> env_;
};

// 账号登录's 其他服务… opens the window modal over it: the shipped forums and
// the user's own service, each with its origin; a cookie typed and saved
// lands at the recipe's slot in Cookies.ini.
void OtherServicesWindowTest::opensFromAccountLogin() {
  WriteUserRecipe("example.toml", ForumRecipe("exampleforum", "示例论坛"));
  WriteUserRecipe("kafan.toml", ForumRecipe("kafan", "卡饭论坛(自改)"));
  // A cookie is stored for wuai beforehand, so the window must show it and saving another service
  // must leave it alone.
  QVERIFY(foundation::ProfileFile(foundation::CookieFilePath())
              .Write("吾爱论坛Cookies值", "Cookies", "wuai=kept"));
  AccountLoginWindow login(env_->context);
  bool checked = false;
  // The login window runs modally. InNextModalLoop waits until the services window is the active
  // modal widget, then runs the checks inside its loop.
  const int code = WhileModal(login, [&] {
    InNextModalLoop(
        &login,
        [] { return qobject_cast<OtherServicesWindow*>(QApplication::activeModalWidget()); },
        [&] {
          // QPointer turns null if the window is deleted, so the later checks never touch a freed
          // widget.
          QPointer<QWidget> window = QApplication::activeModalWidget();
          // The checks sit in their own lambda so a failed QVERIFY returns only from it. The
          // window is then still closed and the nested loop ends, instead of the test hanging.
          [&] {
            QVERIFY(QTest::qWaitForWindowActive(window));
            QCOMPARE(window->windowTitle(), QStringLiteral("其他服务"));
            QCOMPARE(window->parentWidget(), &login);
            QVERIFY(window->isModal());
            QVERIFY(!Child<QLabel>(window, QStringLiteral("标签_配方错误"))->isVisible());
            for (const char* id : kShippedIds) {
              const QString origin = LabelText(window, QStringLiteral("标签_来源_") + id);
              QCOMPARE(origin, QString(id) == QStringLiteral("kafan")
                                   ? QStringLiteral("用户配方(替换内置)")
                                   : QStringLiteral("内置配方"));
            }
            QCOMPARE(LabelText(window, QStringLiteral("标签_名称_wuai")),
                     QStringLiteral("吾爱论坛"));
            QCOMPARE(LabelText(window, QStringLiteral("标签_名称_kafan")),
                     QStringLiteral("卡饭论坛(自改)"));
            QCOMPARE(LabelText(window, QStringLiteral("标签_名称_exampleforum")),
                     QStringLiteral("示例论坛"));
            QCOMPARE(LabelText(window, QStringLiteral("标签_ID_exampleforum")),
                     QStringLiteral("exampleforum"));
            QCOMPARE(LabelText(window, QStringLiteral("标签_来源_exampleforum")),
                     QStringLiteral("用户配方"));
            QCOMPARE(Child<QLineEdit>(window, QStringLiteral("编辑框_wuai"))->text(),
                     QStringLiteral("wuai=kept"));

            Type(Child<QLineEdit>(window, QStringLiteral("编辑框_exampleforum")),
                 QStringLiteral("sid=42; 名=值"));
            // The message names the saved service, and the window stays open after saving.
            QCOMPARE(SaveAndAnswer(window), QStringLiteral("新的示例论坛Cookies已经替换成功!"));
            QVERIFY(window->isVisible());
            ClickOnScreen(Child<QPushButton>(window, QStringLiteral("按钮_关闭")));
            QTRY_VERIFY(!window || !window->isVisible());
          }();
          if (window && window->isVisible()) window->close();
          checked = true;
        });
    ClickOnScreen(Child<QPushButton>(&login, QStringLiteral("按钮_其他服务")));
    QVERIFY(checked);
    QVERIFY(login.isVisible());
  });
  // WhileModal's result for the login window is expected to be -1.
  QCOMPARE(code, -1);
  QCOMPARE(StoredFor("exampleforum"), QStringLiteral("sid=42; 名=值"));
  QCOMPARE(StoredFor("wuai"), QStringLiteral("wuai=kept"));
  // Saving a new service's cookie logs one 账号添加成功 line for it.
  QCOMPARE(env_->Logged("示例论坛:账号添加成功!"), 1);
}

void OtherServicesWindowTest::savesAtRecipeSlot_data() {
  QTest::addColumn<QStringList>("ids");  // typed into, in this order
  QTest::addColumn<QString>("message");
  // Rows give the ids typed into in order, the expected save message, and the ServiceId whose slot
  // the first id shares, or -1 for a slot of its own.
  QTest::addColumn<int>("builtin");  // the ServiceId whose slot the first one shares; -1: its own
  QTest::newRow("own slot") << QStringList{QStringLiteral("exampleforum")}
                            << QStringLiteral("新的示例论坛Cookies已经替换成功!") << -1;
  QTest::newRow("built-in slot") << QStringList{QStringLiteral("houdao")}
                                 << QStringLiteral("新的猴岛论坛Cookies已经替换成功!")
                                 << static_cast<int>(checkin::ServiceId::Houdao);
  // Both names appear in one message, joined by 、.
  QTest::newRow("two at once") << QStringList{QStringLiteral("enshan"),
                                              QStringLiteral("exampleforum")}
                               << QStringLiteral("新的恩山论坛、示例论坛Cookies已经替换成功!")
                               << static_cast<int>(checkin::ServiceId::Enshan);
}

// Only the boxes typed into are written, each at its recipe's slot, blanks
// around the text dropped; other cookies keep theirs.
void OtherServicesWindowTest::savesAtRecipeSlot() {
  QFETCH(QStringList, ids);
  QFETCH(QString, message);
  QFETCH(int, builtin);
  WriteUserRecipe("example.toml", ForumRecipe("exampleforum", "示例论坛"));
  // A kafan cookie stored beforehand must survive a save that touches other boxes.
  QVERIFY(checkin::StoreCookie(foundation::CookieFilePath(), checkin::ServiceId::Kafan, "kafan=1"));
  OtherServicesWindow window(env_->context);
  WhileModal(window, [&] {
    for (const QString& id : ids) {
      Type(Child<QLineEdit>(&window, QStringLiteral("编辑框_") + id),
           QStringLiteral("  c=") + id + QStringLiteral("  "));
    }
    QCOMPARE(SaveAndAnswer(&window), message);
    // Nothing changed since: nothing written again.
    QCOMPARE(SaveAndAnswer(&window), QStringLiteral("Cookies没有改动,无需保存。"));
  });
  const foundation::ProfileFile cookies(foundation::CookieFilePath());
  // Reads the slot directly, by section and key, to check where the first cookie landed
  // independently of StoredFor's lookup.
  const std::string stored =
      builtin < 0 ? cookies.Read(ids.first().toStdString(), "Cookies")
                  : cookies.Read(checkin::Info(static_cast<checkin::ServiceId>(builtin)).section,
                                 checkin::Info(static_cast<checkin::ServiceId>(builtin)).key);
  QCOMPARE(QString::fromStdString(stored), QStringLiteral("c=") + ids.first());
  for (const QString& id : ids) QCOMPARE(StoredFor(id.toStdString()), QStringLiteral("c=") + id);
  QCOMPARE(StoredFor("kafan"), QStringLiteral("kafan=1"));
  // wuai was never typed into, so nothing is written for it.
  QCOMPARE(StoredFor("wuai"), QString());
}

void OtherServicesWindowTest::refusedSaves_data() {
  // Each row gives the typed text, whether the cookie file cannot be written, and how the single
  // box's text must start.
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("unwritable");
  QTest::addColumn<QString>("message");  // how the box starts
  // Empty text and blanks-only text are both refused with a prompt naming the service.
  QTest::newRow("cleared") << QString() << false
                           << QStringLiteral("请输入需要替换的Cookies值！\r\n吾爱论坛");
  QTest::newRow("blanks only") << QStringLiteral("   ") << false
                               << QStringLiteral("请输入需要替换的Cookies值！\r\n吾爱论坛");
  QTest::newRow("file unwritable")
      << QStringLiteral("new=1") << true << QStringLiteral("Cookies保存失败,请确认文件可写后重试:");
}

// A save that cannot or should not happen says so and writes nothing.
void OtherServicesWindowTest::refusedSaves() {
  QFETCH(QString, typed);
  QFETCH(bool, unwritable);
  QFETCH(QString, message);
  const fs::path file = foundation::CookieFilePath();
  if (!unwritable) {
    // Writable rows start from a stored cookie, so unchanged file contents prove nothing was
    // written.
    QVERIFY(checkin::StoreCookie(file, checkin::ServiceId::Wuai, "old=1"));
  }
  const std::string before = unwritable ? std::string() : WindowTestEnv::ReadFile(file);
  OtherServicesWindow window(env_->context);
  // A directory takes the cookie file's path after the window is built, so the window loads
  // normally and only the write fails.
  if (unwritable) fs::create_directory(file);
  WhileModal(window, [&] {
    auto* edit = Child<QLineEdit>(&window, QStringLiteral("编辑框_wuai"));
    Type(edit, typed);
    SaveAndAnswer(&window);
    // A refused save leaves the typed text in the box.
    QCOMPARE(edit->text(), typed);
  });
  // Exactly one box, in alert style, reports the refusal.
  QCOMPARE(env_->boxes.size(), std::size_t{1});
  QVERIFY2(env_->boxes[0].text.startsWith(message), qPrintable(env_->boxes[0].text));
  QCOMPARE(env_->boxes[0].style, widgets::BoxStyle::kAlert);
  if (unwritable) {
    QVERIFY(fs::is_directory(file));
  } else {
    QCOMPARE(WindowTestEnv::ReadFile(file), before);
  }
}

// A user recipe that does not load is named in red by file, line and column;
// the others are still listed.
void OtherServicesWindowTest::brokenRecipeIsNamed() {
  // The broken recipe must not load. The window lists its error in red while still offering the
  // example and shipped services.
  WriteUserRecipe("broken.toml", kBrokenRecipe);
  WriteUserRecipe("example.toml", ForumRecipe("exampleforum", "示例论坛"));
  OtherServicesWindow window(env_->context);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* errors = Child<QLabel>(&window, QStringLiteral("标签_配方错误"));
  QVERIFY(errors->isVisible());
  // Two lines: a heading, then the file name with line number, and the text around the mistyped
  // placeholder.
  const QStringList lines = errors->text().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 2);
  QCOMPARE(lines[0], QStringLiteral("配方加载出错:"));
  QVERIFY2(lines[1].startsWith(QStringLiteral("broken.toml:7:")), qPrintable(lines[1]));
  QVERIFY2(lines[1].contains(QStringLiteral("{formhsah}")), qPrintable(lines[1]));
  QCOMPARE(errors->palette().color(QPalette::WindowText), QColor(200, 0, 0));
  QVERIFY(window.findChild<QLineEdit*>(QStringLiteral("编辑框_broken")) == nullptr);
  QVERIFY(Child<QLineEdit>(&window, QStringLiteral("编辑框_exampleforum")) != nullptr);
  QVERIFY(Child<QLineEdit>(&window, QStringLiteral("编辑框_wuai")) != nullptr);
}

// The user's recipe folder, created when missing, opens as a local folder;
// where nothing can open it, its address is shown to copy.
void OtherServicesWindowTest::opensRecipeFolder() {
  const fs::path dir = checkin::UserRecipeDirectory(foundation::DataDirectory());
  // The user folder is absent at the start, so the click must create it.
  QVERIFY(!fs::exists(dir));
  OtherServicesWindow window(env_->context);
  WhileModal(window, [&] {
    ClickOnScreen(Child<QPushButton>(&window, QStringLiteral("按钮_打开配方文件夹")));
    QVERIFY(fs::is_directory(dir));
    QCOMPARE(env_->opened_urls.size(), 1);
    // The folder opens as a local file URL.
    QCOMPARE(env_->opened_urls[0], QUrl::fromLocalFile(QString::fromStdString(dir.string())));

    // With opening now failing, a second click shows a box ending with the folder's path instead.
    env_->browser_opens = false;
    OpenAndAnswer(
        [&] { ClickOnScreen(Child<QPushButton>(&window, QStringLiteral("按钮_打开配方文件夹"))); },
        [&](QWidget* box) {
          QVERIFY(BoxText(box).endsWith(QString::fromStdString(dir.string())));
          AnswerBox(box, QStringLiteral("确定按钮"));
        });
  });
}

// Many recipes scroll inside a window that stays on the screen; every label
// shows whole.
void OtherServicesWindowTest::manyRecipesScroll() {
  // Forty user recipes, many100 to many139, with long names, so the list outgrows the screen.
  for (int i = 0; i < 40; ++i) {
    const std::string id = "many" + std::to_string(100 + i);
    WriteUserRecipe(id + ".toml", ForumRecipe(id, "一个名字相当长的论坛" + std::to_string(i)));
  }
  OtherServicesWindow window(env_->context);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // The window stays shorter than the screen's available height, so the list must scroll inside
  // it.
  QVERIFY(window.height() < window.screen()->availableGeometry().height());
  auto* scroll = Child<QScrollArea>(&window, QStringLiteral("滚动区_配方"));
  QVERIFY(scroll->verticalScrollBar()->isVisible());
  // Only vertical scrolling: the rows must fit the width.
  QVERIFY(!scroll->horizontalScrollBar()->isVisible());
  for (QLabel* label : window.findChildren<QLabel*>()) {
    // Word-wrapping and hidden labels are skipped. Every other label must be at least as wide as
    // its size hint, so no text is cut.
    if (!label->isVisibleTo(&window) || label->wordWrap()) continue;
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
  }
  for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
    QVERIFY2(edit->width() >= edit->minimumSizeHint().width(), qPrintable(edit->objectName()));
  }
}

// 其他服务… takes the free place after the twelve service buttons: every
// other control of 账号登录 and the window itself keep their places and sizes.
void OtherServicesWindowTest::accountLoginLayoutKept() {
  // An expected geometry, in the coordinates of the control's parent.
  struct Place {
    const char* name;
    QRect at;  // in its parent
  };
  // The exact places of the 账号登录 controls that must not move now that 其他服务… is added.
  const Place places[] = {
      {"分组框_登录分组", {8, 7, 385, 50}},
      {"按钮_腾讯登录", {7, 16, 80, 24}},
      {"按钮_奇异登录", {91, 16, 80, 24}},
      {"按钮_京东登录", {177, 16, 80, 24}},
      {"透明标签_登录_提示2", {278, 15, 80, 24}},
      {"分组框_Cookies分组", {8, 60, 385, 124}},
      {"透明标签_tx", {9, 15, 31, 24}},
      {"编辑框_txc", {40, 18, 280, 20}},
      {"按钮_腾讯登录_保存", {325, 17, 50, 20}},
      {"透明标签_qy", {9, 39, 31, 24}},
      {"编辑框_qyc", {40, 41, 280, 20}},
      {"按钮_奇异登录_保存", {325, 40, 50, 20}},
      {"透明标签_jd", {9, 61, 31, 24}},
      {"编辑框_jdc", {40, 64, 280, 20}},
      {"按钮_京东登录_保存", {325, 63, 50, 20}},
      {"透明标签_登录_提示", {24, 90, 336, 32}},
      {"分组框1", {8, 185, 385, 92}},
      {"按钮_网易云", {7, 17, 70, 20}},
      {"按钮_吾爱论坛", {82, 17, 70, 20}},
      {"按钮_远景论坛", {157, 17, 70, 20}},
      {"按钮_精易论坛", {232, 17, 70, 20}},
      {"按钮_猴岛论坛", {307, 17, 70, 20}},
      {"按钮_什么值得买", {7, 40, 70, 20}},
      {"按钮_恩山论坛", {82, 40, 70, 20}},
      {"按钮_飘云阁", {157, 40, 70, 20}},
      {"按钮_好赚网", {232, 40, 70, 20}},
      {"按钮_B站直播", {307, 40, 70, 20}},
      {"按钮_花粉俱乐部", {7, 64, 70, 20}},
      {"按钮_卡饭论坛", {82, 64, 70, 20}},
  };
  AccountLoginWindow login(env_->context);
  login.show();
  QVERIFY(QTest::qWaitForWindowExposed(&login));
  // The window keeps a fixed client size of 405 by 315, and its minimum and maximum sizes are
  // equal.
  QCOMPARE(login.size(), widgets::ClientSizeFor(QSize(405, 315)));
  QCOMPARE(login.minimumSize(), login.maximumSize());
  for (const Place& place : places) {
    auto* widget = Child<QWidget>(&login, QString::fromUtf8(place.name));
    QVERIFY2(widget != nullptr, place.name);
    QCOMPARE(widget->geometry(), place.at);
  }
  auto* others = Child<QPushButton>(&login, QStringLiteral("按钮_其他服务"));
  QCOMPARE(others->text(), QStringLiteral("其他服务…"));
  QVERIFY(others->isVisible());
  // The new button must sit in 分组框1, inside its contents rectangle, overlapping no direct child of
  // the group.
  QWidget* group = others->parentWidget();
  QCOMPARE(group->objectName(), QStringLiteral("分组框1"));
  QVERIFY(group->contentsRect().contains(others->geometry()));
  for (QWidget* sibling : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (sibling == others) continue;
    QVERIFY2(!sibling->geometry().intersects(others->geometry()),
             qPrintable(sibling->objectName()));
  }
  // Its caption shows whole.
  QVERIFY(others->width() >= others->fontMetrics().horizontalAdvance(others->text()) + 4);
}

}  // namespace tavirel::shell

// QTEST_MAIN provides main and runs every private slot, with init and cleanup around each case.
QTEST_MAIN(tavirel::shell::OtherServicesWindowTest)
#include "other_services_window_test.moc"
