// The console window 动态代码调试工具 with its real editor, and a run against
// a real web view on a real X server (xvfb-run in CI). Without DISPLAY the
// editor cases run offscreen and the engine case is skipped.

#include "console/script_console.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>

#include "browser/browser_view.h"
#include "browser/web_environment.h"
#include "console/fill_commands.h"
#include "console/pinyin_initials.h"
#include "web_test_wait.h"

namespace tavirel::console {
namespace {

// Shared 30-second bound: page loads, the script that reads the page back and the fallback that
// closes an unexpected dialog all use it.
constexpr int kLoadTimeoutMs = 30'000;
// Marks the caret in the texts of the tables below.
constexpr QChar kCaret(u'|');

// The engine waits, with this file's bound unless a call names its own.
template <typename Done>
bool WaitFor(Done done, int timeout_ms = kLoadTimeoutMs) {
  // Only supplies the default bound; the polling itself is the shared test helper's.
  return tavirel::testing::WaitFor(done, timeout_ms);
}

// Scintilla reports the caret as a byte offset into the editor's UTF-8 text, not as a QChar index,
// which is why the helpers below convert through UTF-8.
long CaretOf(QsciScintilla* editor) {
  return editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
}

// Puts `marked` into the editor with the caret where the marker stands, and
// lets the editor report the change, as typing would.
void SetMarkedText(ScriptConsole& console, const QString& marked) {
  // The marker's position in QChar units; the marked text must contain a marker, and only the
  // first one is taken out.
  const qsizetype at = marked.indexOf(kCaret);
  QString text = marked;
  text.remove(at, 1);
  console.Editor()->setText(text);
  // GOTOPOS wants a byte offset, so the text before the marker is measured in UTF-8: for "a填|表b"
  // that is 1 + 3 = 4 bytes, not 2 characters.
  console.Editor()->SendScintilla(QsciScintilla::SCI_GOTOPOS,
                                  static_cast<unsigned long>(marked.left(at).toUtf8().size()));
  // Delivers the editor's change and caret signals now, so the completion list and hint have
  // reacted before the test looks at them.
  QCoreApplication::processEvents();
}

// The editor's text with the caret marked.
QString MarkedText(ScriptConsole& console) {
  // The inverse of SetMarkedText: the UTF-8 bytes are split at the caret's byte offset and the
  // marker goes between them, so a caret at byte 4 of "a填表b" reads back as "a填|表b".
  const QByteArray bytes = console.Editor()->text().toUtf8();
  const auto caret = static_cast<qsizetype>(CaretOf(console.Editor()));
  return QString::fromUtf8(bytes.left(caret)) + kCaret + QString::fromUtf8(bytes.mid(caret));
}

// A page of the test's own in a real view, shown in a window.
struct HostedPage {
  QTemporaryDir dir;
  QWidget host;
  browser::BrowserView view;

  // Writes `html` as the page and loads it in a view with the profile `name`.
  bool Load(const QString& name, const QByteArray& html) {
    QFile page(dir.filePath(QStringLiteral("page.html")));
    // Fails on a file that cannot be opened or on a short write, before any view is created.
    if (!page.open(QIODevice::WriteOnly) || page.write(html) != html.size()) return false;
    page.close();
    host.resize(400, 300);
    bool loaded = false;
    // The callback keeps the last result; a load that reports failure leaves `loaded` false, so
    // the wait runs to its bound and Load returns false.
    view.OnLoadingFinish([&loaded](bool ok) { loaded = ok; });
    view.Create(&host, name, QUrl::fromLocalFile(page.fileName()).toString(), QString());
    host.show();
    const bool done = WaitFor([&] { return loaded; });
    // The callback holds a reference to the local `loaded`, so it is cleared before this frame
    // ends.
    view.OnLoadingFinish({});
    return done;
  }
};

// Every command with the full initials a user types for it: the customary
// readings (弹 dàn, 行 xíng, 地 dì), Latin letters and "_" as they are.
const QList<std::pair<QString, QString>>& NamesByInitials() {
  // Built once, on first use. Its order must match the command table's, because
  // everyCharacterHasAnInitial compares the two name lists as ordered lists; Latin parts stay as
  // they are, so "填表操作_取canvas图片" becomes "tbcz_qcanvastp".
  static const QList<std::pair<QString, QString>> names = {
      {"填表_跳转地址", "tb_tzdz"},
      {"填表操作_取元素绝对位置", "tbcz_qysjdwz"},
      {"填表操作_判断元素是否存在", "tbcz_pdyssfcz"},
      {"填表操作_取选中状态", "tbcz_qxzzt"},
      {"填表操作_取canvas图片", "tbcz_qcanvastp"},
      {"填表操作_置选中状态", "tbcz_zxzzt"},
      {"填表操作_置组合框索引", "tbcz_zzhksy"},
      {"填表操作_取组合框索引信息", "tbcz_qzhksyxx"},
      {"填表操作_置组合框内容", "tbcz_zzhknr"},
      {"填表操作_置组合框按内容选中", "tbcz_zzhkanrxz"},
      {"填表操作_枚举组合框内容", "tbcz_mjzhknr"},
      {"填表操作_取内容", "tbcz_qnr"},
      {"填表操作_取源码", "tbcz_qym"},
      {"填表操作_上传文件", "tbcz_scwj"},
      {"填表操作_写内容", "tbcz_xnr"},
      {"填表操作_写源码", "tbcz_xym"},
      {"填表操作_取图片地址", "tbcz_qtpdz"},
      {"填表操作_写属性", "tbcz_xsx"},
      {"填表操作_取属性", "tbcz_qsx"},
      {"填表事件_点击", "tbsj_dj"},
      {"填表事件_置焦点", "tbsj_zjd"},
      {"填表事件_失去焦点", "tbsj_sqjd"},
      {"填表事件_改变内容", "tbsj_gbnr"},
      {"填表事件_键盘弹起", "tbsj_jpdq"},
      {"填表事件_键盘按住", "tbsj_jpaz"},
      {"填表事件_键盘按下", "tbsj_jpax"},
      {"填表事件_滑动", "tbsj_hd"},
      {"填表事件_方法", "tbsj_ff"},
      {"填表事件_普通事件", "tbsj_ptsj"},
      {"填表事件_鼠标事件", "tbsj_sbsj"},
      {"填表事件_触摸事件", "tbsj_cmsj"},
      {"填表_取网址", "tb_qwz"},
      {"填表_取页面属性", "tb_qymsx"},
      {"填表_取页面文本", "tb_qymwb"},
      {"填表_取页面源码", "tb_qymym"},
      {"填表_控制滚动条", "tb_kzgdt"},
      {"填表_取滚动条位置", "tb_qgdtwz"},
      {"填表_屏蔽信息框", "tb_pbxxk"},
      {"填表_坐标点击", "tb_zbdj"},
      {"填表_取网页来路", "tb_qwyll"},
      {"填表_遍历元素", "tb_blys"},
      {"内部_构造对象代码", "nb_gzdxdm"},
      {"填表_执行框架内JS代码", "tb_zxkjnJSdm"},
      {"填表_执行自定义JS代码", "tb_zxzdyJSdm"},
      {"填表操作_执行自定义代码_返回值", "tbcz_zxzdydm_fhz"},
      {"填表操作_写自定义属性", "tbcz_xzdysx"},
      {"填表操作_取自定义属性", "tbcz_qzdysx"},
  };
  return names;
}

// The row texts in list order, so comparisons check the order of the entries as well.
QStringList Entries(const QListWidget* list) {
  QStringList entries;
  for (int row = 0; row < list->count(); ++row) entries.append(list->item(row)->text());
  return entries;
}

}  // namespace

// Qt Test calls each *_data slot to fill a table, then runs the matching slot once per row, with
// init and cleanup around every run.
class ScriptConsoleTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void parseLine_data();
  void parseLine();
  void completion_data();
  void completion();
  void everyCharacterHasAnInitial();
  void completionByAllInitials_data();
  void completionByAllInitials();
  void keys_data();
  void keys();
  void hint_data();
  void hint();
  void runLogsEveryLine();
  void pageDialogStopsTheClock();

 private:
  // Recreated by init for every row and destroyed by cleanup, so no text, log or popup carries
  // over.
  std::unique_ptr<ScriptConsole> console_;
};

void ScriptConsoleTest::init() {
  console_ = std::make_unique<ScriptConsole>();
  // The visibility checks on the completion list and the hint only mean something once the top
  // level is shown and exposed.
  console_->show();
  QVERIFY(QTest::qWaitForWindowExposed(console_.get()));
  console_->activateWindow();
  console_->Editor()->setFocus();
}

void ScriptConsoleTest::cleanup() {
  console_.reset();
}

void ScriptConsoleTest::parseLine_data() {
  // for_run chooses the parse used to run a line, which strips quotes, over the one used for the
  // hint, which keeps them.
  QTest::addColumn<QString>("line");
  QTest::addColumn<bool>("for_run");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QStringList>("arguments");

  QTest::newRow("ascii") << "填表_坐标点击(10,20)" << true << "填表_坐标点击"
                         << QStringList{"10", "20"};
  QTest::newRow("full-width brackets and comma")
      << "填表_坐标点击（10，20）" << true << "填表_坐标点击" << QStringList{"10", "20"};
  QTest::newRow("full-width quotes removed for the run")
      << "填表_跳转地址(“http://127.0.0.1/a”)" << true << "填表_跳转地址"
      << QStringList{"http://127.0.0.1/a"};
  QTest::newRow("quotes kept for the hint")
      << "填表_跳转地址(\"a\")" << false << "填表_跳转地址" << QStringList{"\"a\""};
  QTest::newRow("spaces and full-width spaces trimmed")
      << "　 填表_坐标点击( 10 ,　20 ) 　" << true << "填表_坐标点击" << QStringList{"10", "20"};
  QTest::newRow("empty parentheses give no argument")
      << "填表_取页面文本()" << true << "填表_取页面文本" << QStringList{};
  // Six commas give seven fields, and the empty ones are kept, so positions still line up with the
  // command's parameters.
  QTest::newRow("empty arguments kept")
      << "填表操作_取内容(input,user,0,,,,)" << true << "填表操作_取内容"
      << QStringList{"input", "user", "0", "", "", "", ""};
  // The name ends at the first bracket and the arguments end at the last one, so "f(1)" keeps its
  // own brackets and the trailing comma adds an empty second argument.
  QTest::newRow("last bracket closes") << "填表_执行自定义JS代码(f(1),)" << true
                                       << "填表_执行自定义JS代码" << QStringList{"f(1)", ""};
  // Without an opening bracket the line yields no name at all, even when it spells a whole
  // command.
  QTest::newRow("no bracket, no name") << "填表_取页面文本" << true << "" << QStringList{};
  QTest::newRow("blank line") << "" << true << "" << QStringList{};
}

void ScriptConsoleTest::parseLine() {
  QFETCH(QString, line);
  QFETCH(bool, for_run);
  const ParsedLine parsed = ParseConsoleLine(line, for_run);
  QTEST(parsed.name, "name");
  QTEST(parsed.arguments, "arguments");
}

void ScriptConsoleTest::completion_data() {
  QTest::addColumn<QString>("text");  // typed into a line of its own
  QTest::addColumn<QStringList>("entries");

  // Every command whose name starts with "填表操作_取", in table order, which is the order the list is
  // expected to show.
  const QStringList take_commands = {
      "填表操作_取元素绝对位置",   "填表操作_取选中状态", "填表操作_取canvas图片",
      "填表操作_取组合框索引信息", "填表操作_取内容",     "填表操作_取源码",
      "填表操作_取图片地址",       "填表操作_取属性",     "填表操作_取自定义属性"};
  QTest::newRow("Chinese prefix") << "填表操作_取" << take_commands;
  // "tb_qw" is a prefix of the initials "tb_qwz" and "tb_qwyll" but not of "tb_qymsx", so only two
  // commands come up.
  QTest::newRow("initials and underscore")
      << "tb_qw" << QStringList{"填表_取网址", "填表_取网页来路"};
  QTest::newRow("initials then Chinese") << "tbcz_取" << take_commands;
  QTest::newRow("initials then Latin letters of the name")
      << "tbcz_qcan" << QStringList{"填表操作_取canvas图片"};
  QTest::newRow("initials mixed") << "tbsj_dj" << QStringList{"填表事件_点击"};
  // A Latin letter after Chinese text also matches as an initial: "a" stands for 按, so only the
  // command with 按 after 置组合框 is offered.
  QTest::newRow("a is the initial of 按")
      << "填表操作_置组合框a" << QStringList{"填表操作_置组合框按内容选中"};
  QTest::newRow("after a space") << "x tb_qwz" << QStringList{"填表_取网址"};
  // A name typed out in full gets no list, and neither does a caret inside the brackets (the last
  // row).
  QTest::newRow("the whole name is not offered") << "填表_跳转地址" << QStringList{};
  QTest::newRow("wrong initial") << "tbzd" << QStringList{};
  QTest::newRow("inside the arguments") << "填表_坐标点击(tb" << QStringList{};
}

void ScriptConsoleTest::completion() {
  QFETCH(QString, text);
  QFETCH(QStringList, entries);
  // The text goes on a second line, after "第一行", so only the caret's own line is looked at.
  SetMarkedText(*console_, QStringLiteral("第一行\n") + text + kCaret);
  if (entries.isEmpty()) {
    // QTRY_ retries for a while, since the list may update only after the change is reported.
    QTRY_VERIFY(!console_->CompletionList()->isVisible());
    QCOMPARE(console_->CompletionList()->count(), 0);
  } else {
    QTRY_VERIFY(console_->CompletionList()->isVisible());
    QCOMPARE(Entries(console_->CompletionList()), entries);
  }
}

// A command added later is caught here too, not only the names listed above.
void ScriptConsoleTest::everyCharacterHasAnInitial() {
  QStringList names;
  // Uses the command table the console itself uses, so a command added there whose Han characters
  // lack an initial fails here.
  for (const CommandInfo& command : console_->Table().Commands()) {
    names.append(command.name);
    for (const QChar ch : command.name) {
      // Only Han characters need an initial; Latin letters and "_" are typed as they stand.
      if (ch.script() != QChar::Script_Han) continue;
      QVERIFY2(PinyinInitial(ch) >= 'a' && PinyinInitial(ch) <= 'z',
               qPrintable(QStringLiteral("no initial for %1 of %2").arg(ch).arg(command.name)));
    }
  }
  QStringList listed;
  for (const auto& [name, initials] : NamesByInitials()) listed.append(name);
  // A new command also fails here until it is added to NamesByInitials at the same place in the
  // order.
  QCOMPARE(listed, names);
}

void ScriptConsoleTest::completionByAllInitials_data() {
  QTest::addColumn<QString>("initials");
  QTest::addColumn<QString>("name");
  for (const auto& [name, initials] : NamesByInitials()) {
    // Each row is named after its command, so a failure names the command.
    QTest::newRow(qPrintable(name)) << initials << name;
  }
}

// Typed into the editor, then Enter: the whole name with its brackets.
void ScriptConsoleTest::completionByAllInitials() {
  QFETCH(QString, initials);
  QFETCH(QString, name);
  // Completion inserts the brackets with count - 1 separators: a count of 3 gives "name(, , )",
  // and a count of 0 or 1 gives "name()".
  const int count = console_->Table().CountOf(name);
  QString completed = name + QLatin1Char('(');
  for (int i = 1; i < count; ++i) completed += QStringLiteral(", ");
  completed += QLatin1Char(')');
  // The caret starts on an empty second line, so only the typed initials are on that line.
  SetMarkedText(*console_, QStringLiteral("第一行\n|"));
  QTest::keyClicks(console_->Editor(), initials);
  QTRY_VERIFY(Entries(console_->CompletionList()).contains(name));
  // Enter takes the list's entry, which replaces the typed initials and leaves the caret after the
  // closing bracket.
  QTest::keyClick(console_->Editor(), Qt::Key_Return);
  QCOMPARE(MarkedText(*console_), QStringLiteral("第一行\n") + completed + kCaret);
}

void ScriptConsoleTest::keys_data() {
  QTest::addColumn<QString>("before");   // the caret at the marker
  QTest::addColumn<QString>("typed");    // then typed
  QTest::addColumn<QList<int>>("keys");  // then pressed
  QTest::addColumn<QString>("after");

  // "tb" matches every command; Space takes the first of them, 填表_跳转地址, whose single argument
  // leaves the brackets empty.
  QTest::newRow("Space takes the first entry")
      << "|"
      << "tb" << QList<int>{Qt::Key_Space} << "填表_跳转地址()|";
  // The first Down from no selection lands on the second entry.
  QTest::newRow("Down then Enter") << "|"
                                   << "tbcz" << QList<int>{Qt::Key_Down, Qt::Key_Return}
                                   << "填表操作_判断元素是否存在(, , , , , , , )|";
  // The "tbcz" entries run from 取元素绝对位置 to 取自定义属性 in table order; Up from no selection wraps to
  // that last one.
  QTest::newRow("Up from no selection takes the last")
      << "|"
      << "tbcz" << QList<int>{Qt::Key_Up, Qt::Key_Return}
      << "填表操作_取自定义属性(, , , , , , , )|";
  QTest::newRow("Enter completes a whole match, second line")
      << "第一行\n|"
      << "tb_qwz" << QList<int>{Qt::Key_Return} << "第一行\n填表_取网址(, , , , , )|";
  // The leading full-width space, the full-width brackets and comma and the trailing space are all
  // rewritten, and Enter then inserts no line break.
  QTest::newRow("Enter normalises full-width punctuation")
      << "　填表_坐标点击（10，20） |"
      << "" << QList<int>{Qt::Key_Return} << "填表_坐标点击(10,20)|";
  // A line already in ASCII form gets an ordinary line break.
  QTest::newRow("Enter on a plain line breaks it")
      << "填表_坐标点击(10,20)|"
      << "" << QList<int>{Qt::Key_Return} << "填表_坐标点击(10,20)\n|";
  // The caret steps over whole characters, never into the middle of a three-byte UTF-8 sequence.
  QTest::newRow("Right over a Chinese character") << "a|填表b"
                                                  << "" << QList<int>{Qt::Key_Right} << "a填|表b";
  QTest::newRow("Left over a Chinese character")
      << "a填表|b"
      << "" << QList<int>{Qt::Key_Left, Qt::Key_Left} << "a|填表b";
  QTest::newRow("Left over ASCII") << "ab|c"
                                   << "" << QList<int>{Qt::Key_Left} << "a|bc";
  QTest::newRow("Backspace takes a whole character")
      << "a填表|b"
      << "" << QList<int>{Qt::Key_Backspace} << "a填|b";
  // The full-width comma counts as one step, so two presses of Right from after "1" pass "，" and
  // "2".
  QTest::newRow("full-width comma, then Right")
      << "(1|，2)"
      << "" << QList<int>{Qt::Key_Right, Qt::Key_Right} << "(1，2|)";
}

void ScriptConsoleTest::keys() {
  QFETCH(QString, before);
  QFETCH(QString, typed);
  QFETCH(QList<int>, keys);
  SetMarkedText(*console_, before);
  QTest::keyClicks(console_->Editor(), typed);
  // Up, Down and Space act on the list only while it is shown, so the test waits for it first;
  // without the list, Space would just insert a space.
  const bool to_list =
      keys.contains(Qt::Key_Down) || keys.contains(Qt::Key_Up) || keys.contains(Qt::Key_Space);
  if (to_list) QTRY_VERIFY(console_->CompletionList()->isVisible());
  for (const int key : keys) QTest::keyClick(console_->Editor(), static_cast<Qt::Key>(key));
  QTEST(MarkedText(*console_), "after");
}

void ScriptConsoleTest::hint_data() {
  QTest::addColumn<QString>("line");
  QTest::addColumn<QString>("hint");  // "" when hidden

  // The hint names the argument under the caret: its name, its type and, where there is one, a
  // remark.
  QTest::newRow("first argument") << "填表_坐标点击(1|0,20)"
                                  << "   X坐标,整数型,";
  // A caret right after the bracket already counts as inside the first argument.
  QTest::newRow("just after the bracket") << "填表_坐标点击(|10,20)"
                                          << "   X坐标,整数型,";
  QTest::newRow("second argument") << "填表_坐标点击(10,|20)"
                                   << "   Y坐标,整数型,";
  // Full-width commas separate arguments for the hint as well.
  QTest::newRow("full-width comma") << "填表_坐标点击（10，2|0）"
                                    << "   Y坐标,整数型,";
  QTest::newRow("remark") << "填表操作_判断元素是否存在(input,user,|3,0,,,,)"
                          << "   判断次数,整数型, 至少1次，每500毫秒自动判断1次";
  QTest::newRow("on the second line") << "填表_取页面文本()\n填表_控制滚动条(1, |)"
                                      << "   竖坐标,整数型, 留空不变";
  // No hint appears outside the brackets, past the command's last parameter, for an unknown name,
  // or without a closing bracket.
  QTest::newRow("before the bracket") << "填表_坐标点击|(10,20)"
                                      << "";
  QTest::newRow("after the closing bracket") << "填表_坐标点击(10,20)|"
                                             << "";
  QTest::newRow("more arguments than the command has") << "填表_坐标点击(10,20,|3)"
                                                       << "";
  QTest::newRow("unknown command") << "填表_不存在(|)"
                                   << "";
  QTest::newRow("no closing bracket") << "填表_坐标点击(10|"
                                      << "";
}

void ScriptConsoleTest::hint() {
  QFETCH(QString, line);
  QFETCH(QString, hint);
  SetMarkedText(*console_, line);
  if (hint.isEmpty()) {
    QTRY_VERIFY(!console_->Hint()->isVisible());
  } else {
    QTRY_VERIFY(console_->Hint()->isVisible());
    QCOMPARE(console_->Hint()->text(), hint);
    // Below the caret, not over the line being typed.
    const long caret = CaretOf(console_->Editor());
    const int caret_y = static_cast<int>(
        console_->Editor()->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, caret));
    // Both values are taken from the editor's top edge, so the hint's top must lie lower than the
    // top of the caret's line.
    QVERIFY(console_->Hint()->y() > console_->Editor()->y() + caret_y);
  }
}

// Every line is logged in one of the three forms; commands reach the page.
void ScriptConsoleTest::runLogsEveryLine() {
  // The web view needs a real X server; without DISPLAY this case is skipped.
  REQUIRE_DISPLAY();
  HostedPage hosted;
  // The page has the title "测试页" and two inputs, "user" holding "abc" and an empty "pass", for the
  // lines below to read and write.
  QVERIFY2(hosted.Load(QStringLiteral("console-test"),
                       "<html><head><meta charset=\"utf-8\"><title>测试页</title></head><body>"
                       "<input id=\"user\" value=\"abc\"><input id=\"pass\" value=\"\"></body>"
                       "</html>"),
           "the page did not load");
  browser::BrowserView& view = hosted.view;

  // Without a view first: the lines are still checked, nothing is run.
  console_->Editor()->setText(QStringLiteral("填表_取页面文本()\nabc"));
  console_->Run();
  // The log is not cleared between runs, so the expected list holds both runs.
  console_->SetView(&view);
  console_->Editor()->setText(
      QStringLiteral("填表_取页面属性(title)\n"
                     "填表_跳转地址()\n"
                     "hello\n"
                     "填表_坐标点击（10，20）\n"
                     "填表操作_取内容(input,user,0,,,,)\n"
                     "  填表操作_写内容(input, “pass”, 新值, 0,,,,)\n"));
  console_->Run();
  const QStringList expected = {
      "第1行：错误，没有可操作的网页",
      "第2行：错误，不存在的命令",
      "第1行：测试页",
      "第2行：错误，参数不对，实际需要1个参数，你只提供0个参数",
      "第3行：错误，不存在的命令",
      "第4行：success",
      "第5行：abc",
      "第6行：success",
      "第7行：错误，不存在的命令",  // the empty line after the last line break
  };
  // Empty log lines are dropped before comparing.
  QCOMPARE(console_->Log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
  QCOMPARE(view.RunScriptAndWait(QStringLiteral("return document.getElementById('pass').value;"),
                                 kLoadTimeoutMs),
           QStringLiteral("新值"));
  // After a run with a view, the button with this object name is expected to be enabled.
  QVERIFY(
      console_->findChild<QPushButton*>(QStringLiteral("超级按钮_动态填表_读取源码"))->isEnabled());
}

// The limit is cut short here; a confirm stays open well beyond it, and the
// line gets the user's answer. A script that keeps running is cut, and its
// line says so.
void ScriptConsoleTest::pageDialogStopsTheClock() {
  REQUIRE_DISPLAY();
  constexpr int kLimitMs = 1'000;
  const int before = SetFillScriptTimeout(kLimitMs);
  // Restores the previous limit on every way out, including a failed check that returns early.
  const auto restore = qScopeGuard([before] { SetFillScriptTimeout(before); });
  HostedPage hosted;
  QVERIFY2(hosted.Load(QStringLiteral("console-dialog-test"),
                       "<html><head><title>对话框</title></head><body></body></html>"),
           "the page did not load");
  console_->SetView(&hosted.view);
  console_->Editor()->setText(
      QStringLiteral("填表_执行自定义JS代码(text = confirm('继续吗') ? '确定' : '取消',)\n"
                     "填表_执行自定义JS代码(var end = Date.now() + %1; while (Date.now() < end) {} "
                     "text = 'late',)")
          .arg(8 * kLimitMs));

  // The run waits inside; the user answers the confirm three limits later,
  // with a click on its OK button.
  QString asked;
  QTimer look;
  // Polls every 20 ms for a modal message box; `asked` records the first box's text, and later
  // ticks do nothing.
  connect(&look, &QTimer::timeout, this, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !asked.isEmpty()) return;
    asked = box->text();
    // With the box as context, the click is dropped if the box is gone by then. It comes 3,000 ms
    // later, three times the limit, so "确定" in the log shows the limit does not run while the
    // dialog is open.
    QTimer::singleShot(3 * kLimitMs, box, [box] {
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      QVERIFY(ok != nullptr);
      QTest::mouseClick(ok, Qt::LeftButton);
    });
  });
  look.start(20);
  // Should the dialog not be one the test knows, the run must not wait for good.
  QTimer give_up;
  give_up.setSingleShot(true);
  connect(&give_up, &QTimer::timeout, this, [&] {
    // Closes only a modal the poll did not recognise; once a confirm has been asked, its own timer
    // answers it.
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && asked.isEmpty()) {
      modal->close();
    }
  });
  give_up.start(kLoadTimeoutMs);
  // Blocks until both lines are done; the two timers can fire only because the run keeps
  // processing events while it waits.
  console_->Run();
  look.stop();

  QCOMPARE(asked, QStringLiteral("继续吗"));
  const QStringList expected = {"第1行：确定", "第2行：错误，执行超时"};
  QCOMPARE(console_->Log()->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts), expected);
}

}  // namespace tavirel::console

int main(int argc, char** argv) {
  // With an X server the real xcb platform is used; without one, the offscreen platform.
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
  qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
  // Profiles of the run in a folder of their own.
  QTemporaryDir data;
  // Profiles go into a temporary data folder that is deleted after the run; it is declared before
  // the application, so it outlives it.
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  // Runs before QApplication is constructed; the environment variables above must also be in place
  // by then.
  tavirel::browser::PrepareWebEngineEnvironment();
  QApplication app(argc, argv);
  tavirel::console::ScriptConsoleTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "script_console_test.moc"
