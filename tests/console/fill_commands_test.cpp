// The form-fill commands with the real engine on a real X server (xvfb-run in
// CI), against a fixture page of a loopback server. Without DISPLAY only the
// command table's cases run; the engine's cases report themselves skipped.

#include "console/fill_commands.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <string>

#include "browser/browser_view.h"
#include "browser/web_environment.h"
#include "console/command_table.h"
#include "test_server.h"
#include "web_test_wait.h"

namespace tavirel::console {
namespace {

using browser::BrowserView;
using testing::ReceivedRequest;
using testing::Reply;
using testing::TestServer;

// main returns this when nothing failed but no display let the engine cases run.
constexpr int kSkipped = 77;  // ctest's SKIP_RETURN_CODE for this test
// Bounds of the waits; none is a measurement.
constexpr int kLoadTimeoutMs = 30'000;
constexpr int kEventTimeoutMs = 10'000;

// The engine waits, with this file's bound unless a call names its own.
template <typename Done>
bool WaitFor(Done done, int timeout_ms = kEventTimeoutMs) {
  // Forwards to the shared helper and only adds this file's default bound.
  return tavirel::testing::WaitFor(done, timeout_ms);
}

// (An entity for the quote in an id: moc misreads a lone quote in a raw string.)
// Inputs in a form, check boxes, a select, two elements keyed alike, an
// element placed absolutely, a canvas, an image, a same-origin frame; wide
// and tall enough to scroll both ways. Events on #user are recorded in `log`.
constexpr char kPage[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>表单</title></head>
<body style="margin:0">
<form id="login">
<input id="user" name="username" value="alice">
<input id="pass" class="pw" value="secret">
<input id="third" value="third-value">
<input id="four" data-x="2" value="by-attribute">
<input id="o&#39;neil" value="quoted-id">
<input type="checkbox" id="agree" checked>
<input type="checkbox" id="news">
</form>
<select id="fruit"><option value="a">Apple</option><option value="b" selected>Banana</option>
<option value="c">Cherry</option></select>
<div id="dup" class="dup">first</div><div id="other" class="dup">second</div>
<textarea id="note"></textarea>
<canvas id="pad" width="4" height="4"></canvas>
<img id="logo" src="/logo.png" alt="">
<button id="go" type="button" onclick="document.title='clicked'">Go</button>
<iframe id="inner" name="innerframe" src="/frame" width="200" height="50"></iframe>
<div id="spot" style="position:absolute;left:500px;top:300px;width:40px;height:40px"
     onclick="document.title='spot'"></div>
<div style="width:3000px;height:3000px"></div>
<script>
var log = [];
["change", "keyup", "keydown", "keypress", "mousedown", "mousemove", "mouseup", "custom"]
    .forEach(function (name) {
      document.getElementById("user").addEventListener(name, function (ev) {
        log.push(name.indexOf("mouse") === 0 ? name + "@" + ev.clientX + "," + ev.clientY : name);
      });
    });
</script>
</body></html>
)HTML";

// Served at /frame; init waits until its #fin input exists inside the iframe before a case starts.
constexpr char kFrame[] =
    R"HTML(<!DOCTYPE html><html><body><input id="fin" value="in-frame"></body></html>)HTML";

// A 1x1 PNG.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
    0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// "/logo.png" gets the PNG bytes and "/frame" gets the frame document; every other path, such as
// init's "/form", gets the fixture page.
Reply Serve(const ReceivedRequest& request) {
  Reply reply;
  if (request.Path() == "/logo.png") {
    reply.headers = {{"Content-Type", "image/png"}};
    // The byte count comes from sizeof, so all bytes are kept, including the zero bytes inside the
    // array.
    reply.body.assign(reinterpret_cast<const char*>(kPng), sizeof kPng);
    return reply;
  }
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
  reply.body = request.Path() == "/frame" ? kFrame : kPage;
  return reply;
}

// The arguments as a console line gives them: the text between the brackets
// split at ",".
QStringList Args(const QString& text) {
  // Splitting "" would give one empty argument, so empty text means no arguments at all. For
  // example "a,,b" gives three arguments, the middle one empty, and "," gives two empty ones.
  return text.isEmpty() ? QStringList() : text.split(u',');
}

}  // namespace

// QtTest runs initTestCase once, then init before every case and every data row, and
// cleanupTestCase at the end.
class FillCommandsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanupTestCase();

  void tableHasEveryCommandWithItsDescriptors();
  void locatorTextForOrdinaryValues();
  void integerConversion_data();
  void integerConversion();

  void commands_data();
  void commands();
  void scrollWithOneCoordinate();
  void existenceRetriesWhileEventsRun();
  void quotesAndLineBreaksStayData();
  void comboOutputsAndNoLeftoverText();
  void listElementsCountsAndMarks();
  void goToLeavesThePage();

 private:
  // Runs a script in the current page and returns its value as text, waiting at most
  // kEventTimeoutMs.
  QString Page(const QString& script) { return view_->RunScriptAndWait(script, kEventTimeoutMs); }

  // Null when there is no display, as are host_ and view_. init and the display-only cases check
  // for this.
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<QWidget> host_;
  std::unique_ptr<BrowserView> view_;
  QString base_;
  // Counts finished loads. Callers save the count before loading and wait for it to rise, so an
  // earlier load is never taken for the new one.
  int loads_ = 0;
  // Console messages from the page. init clears them so a case sees only what its own command
  // logged.
  QStringList console_;
};

void FillCommandsTest::initTestCase() {
  // Without a display nothing is built, so only the command-table cases can pass.
  if (!tavirel::testing::HasDisplay()) return;
  server_ = std::make_unique<TestServer>(Serve);
  base_ = QString::fromStdString(server_->BaseUrl());
  host_ = std::make_unique<QWidget>();
  host_->resize(800, 600);
  host_->show();
  view_ = std::make_unique<BrowserView>();
  view_->Create(host_.get(), QStringLiteral("fill"), QString(), QString());
  QVERIFY(view_->HasView());
  // Counts every finished load, whether or not it succeeded.
  view_->OnLoadingFinish([this](bool) { ++loads_; });
  view_->OnConsole([this](const browser::ConsoleMessage& m) { console_ << m.text; });
}

// A fresh fixture for every case and row, with its frame loaded.
void FillCommandsTest::init() {
  if (!view_) return;
  const int before = loads_;
  view_->LoadUrl(base_ + QStringLiteral("/form"));
  // The load count was taken before LoadUrl, so only this load can end the wait.
  QVERIFY(WaitFor([&] { return loads_ > before; }, kLoadTimeoutMs));
  // The iframe loads separately, so the wait goes on until #fin is inside its document. Otherwise
  // the frame rows would race the frame's load.
  QVERIFY(WaitFor([&] {
    return Page(QStringLiteral(
               "var f = document.getElementById('inner'); return f && "
               "f.contentDocument && f.contentDocument.getElementById('fin') ? 1 : 0;")) ==
           QStringLiteral("1");
  }));
  console_.clear();
}

// The view is released before the widget it was created in, and the server after both.
void FillCommandsTest::cleanupTestCase() {
  view_.reset();
  host_.reset();
  server_.reset();
}

// Needs no display. Each command's parameter list must match its declared count and use one of
// three type names. The list of accepted-but-not-called commands must match exactly and in order.
// CountOf gives 0 for a command with no parameters and -1 for an unknown name.
void FillCommandsTest::tableHasEveryCommandWithItsDescriptors() {
  const CommandTable table;
  QCOMPARE(table.Size(), CommandTable::kSize);
  QStringList not_called;
  for (const CommandInfo& c : table.Commands()) {
    QVERIFY2(c.params.size() == c.count, qPrintable(c.name));
    for (const ParamDescriptor& p : c.params) {
      QVERIFY2(QStringList(
                   {QStringLiteral("文本型"), QStringLiteral("整数型"), QStringLiteral("逻辑型")})
                   .contains(p.type_name),
               qPrintable(c.name + u' ' + p.text));
    }
    if (c.accepted_not_called) not_called << c.name;
  }
  QCOMPARE(not_called,
           QStringList({QStringLiteral("填表操作_判断元素是否存在"),
                        QStringLiteral("填表操作_枚举组合框内容"), QStringLiteral("填表_遍历元素"),
                        QStringLiteral("内部_构造对象代码")}));
  QCOMPARE(table.At(0).name, QStringLiteral("填表_跳转地址"));
  QCOMPARE(table.At(46).name, QStringLiteral("填表操作_取自定义属性"));
  QCOMPARE(table.CountOf(QStringLiteral("填表事件_鼠标事件")), 14);
  QCOMPARE(table.CountOf(QStringLiteral("填表_取页面文本")), 0);
  QCOMPARE(table.CountOf(QStringLiteral("填表")), -1);
  // The hint shows descriptors as written; remarks keep their leading space.
  const int exists = table.IndexOf(QStringLiteral("填表操作_判断元素是否存在"));
  // A descriptor reads as name, type and remark joined by commas. An index past the parameter list
  // gives an empty string.
  QCOMPARE(table.DescriptorText(exists, 3),
           QStringLiteral("判断次数,整数型, 至少1次，每500毫秒自动判断1次"));
  QCOMPARE(table.At(exists).params.at(2).type, ParamType::kInteger);
  QCOMPARE(table.DescriptorText(exists, 9), QString());
  const int attr = table.IndexOf(QStringLiteral("填表操作_取自定义属性"));
  QCOMPARE(table.At(attr).params.at(5).remark, QStringLiteral(" 可以指定自定义属性名来定位"));
  const int scroll = table.IndexOf(QStringLiteral("填表_控制滚动条"));
  QCOMPARE(table.At(scroll).params.at(1).name, QStringLiteral("竖坐标"));
  QCOMPARE(table.At(scroll).params.at(1).remark, QStringLiteral(" 留空不变"));
  // Empty descriptor lists survive the CR LF split.
  QCOMPARE(CommandTable::DescriptorsText().split(QStringLiteral("\r\n")).size(), 47);
}

// Without a frame path the locator calls finds with "tag==key", the skip count and the attribute,
// then reads the relation as a property. With a frame path it first gets the document from x_f and
// calls find on it; the relation was cleared here. JsLiteral escapes quotes, backslashes, CR, LF
// and U+2028 inside one double-quoted literal.
void FillCommandsTest::locatorTextForOrdinaryValues() {
  Element e;
  e.tag = QStringLiteral("input");
  e.key = QStringLiteral("user");
  e.skip = 1;
  e.relation = QStringLiteral("parentNode");
  QCOMPARE(ElementLocator(e),
           QStringLiteral("var dom = finds(\"input==user\",1,\"\").parentNode;\r\n"));
  e.relation.clear();
  e.frame_path = QStringLiteral("inner|0");
  e.attribute = QStringLiteral("data-x");
  QCOMPARE(ElementLocator(e),
           QStringLiteral("var doc = x_f(\"inner|0\");\r\n"
                          "var dom = find(doc,\"input==user\",1,\"data-x\");\r\n"));
  QCOMPARE(JsLiteral(QStringLiteral("a\"b\\c\r\n\u2028")),
           QStringLiteral("\"a\\\"b\\\\c\\r\\n\\u2028\""));
}

// LeadingInteger reads an optional minus and leading digits and ignores what follows. It gives 0
// when there is no number and clamps an overflow to INT_MAX.
void FillCommandsTest::integerConversion_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("value");
  QTest::newRow("plain") << "42" << 42;
  QTest::newRow("trailing text") << "12px" << 12;
  QTest::newRow("negative") << "-7" << -7;
  QTest::newRow("no number") << "abc" << 0;
  QTest::newRow("empty") << "" << 0;
  QTest::newRow("too large") << "99999999999" << 2147483647;
}

void FillCommandsTest::integerConversion() {
  QFETCH(QString, text);
  QFETCH(int, value);
  QCOMPARE(LeadingInteger(text), value);
}

// Each row runs one console line through the dispatcher on a fresh page.
// `result` ending in "*" matches as a prefix, one starting with "~" as a part; `after` is a script
// whose value must then be `after_value`; `console` a line the page must log.
void FillCommandsTest::commands_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("args");
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("after");
  QTest::addColumn<QString>("after_value");
  QTest::addColumn<QString>("console");

  // The last three columns default to empty, so most rows only give a tag, name, arguments and
  // result.
  const auto row = [](const char* tag, const char* name, const char* args, const char* result,
                      const char* after = "", const char* after_value = "",
                      const char* console = "") {
    QTest::newRow(tag) << QString::fromUtf8(name) << QString::fromUtf8(args)
                       << QString::fromUtf8(result) << QString::fromUtf8(after)
                       << QString::fromUtf8(after_value) << QString::fromUtf8(console);
  };
  // Finding elements.
  row("value by id", "填表操作_取内容", "input,user,0,,,,假", "alice");
  row("value by name", "填表操作_取内容", "input,username,0,,,,假", "alice");
  row("value by class", "填表操作_取内容", "input,pw,0,,,,假", "secret");
  // A numeric key is a position: 2 picks the third input ("third"). When an attribute name is
  // given, the same key matches the data-x value instead.
  row("index key is a position", "填表操作_取内容", "input,2,0,,,,假", "third-value");
  row("index key with attribute name", "填表操作_取内容", "input,2,0,,data-x,,假", "by-attribute");
  row("key with a quote", "填表操作_取内容", "input,o'neil,0,,,,假", "quoted-id");
  // The first div has id "dup" and the second has class "dup". Skipping 1 reaches the second, so
  // the first is not counted twice; skipping 2 finds nothing.
  row("id and class alike count once", "填表操作_取源码", "div,dup,1,,,,假", "second");
  row("skip past the last", "填表操作_取源码", "div,dup,2,,,,假", "undefined");
  row("no such element", "填表操作_取内容", "input,nobody,0,,,,假", "undefined");
  row("relation", "填表操作_取属性", "input,user,id,0,,,parentNode,假", "login");
  // The frame lookup logs which frame it matched, by id here and, in the next row, with the
  // matched element's markup.
  row("frame by id", "填表操作_取内容", "input,fin,0,inner,,,假", "in-frame", "", "",
      "查找指定标志符框架:inner,框架数量:1");
  row("frame by name", "填表操作_取内容", "input,fin,0,innerframe,,,假", "in-frame", "", "",
      "符合的name:innerframe|<iframe id=\"inner\" name=\"innerframe\" src=\"/frame\" width=\"200\" "
      "height=\"50\"></iframe>");
  row("frame by position", "填表操作_取内容", "input,fin,0,0,,,假", "in-frame");
  row("frame path misses", "填表操作_取内容", "input,fin,0,nowhere,,,假", "undefined");
  // "inner|0" asks for a frame inside "inner", which has none.
  row("nested frame path misses", "填表操作_写内容", "input,fin,x,0,inner|0,,,假", "undefined");
  // Reading.
  row("checked", "填表操作_取选中状态", "input,agree,0,,,,假", "true");
  row("unchecked", "填表操作_取选中状态", "input,news,0,,,,假", "false");
  // Rows ending in "*" check only a prefix, because the data or port varies.
  row("canvas", "填表操作_取canvas图片", "canvas,pad,0,,,,假", "data:image/png;base64,*");
  row("image address", "填表操作_取图片地址", "img,logo,0,,,,假", "http://127.0.0.1:*");
  row("property", "填表操作_取属性", "input,user,name,0,,,,假", "username");
  row("attribute", "填表操作_取自定义属性", "input,four,data-x,0,,,,假", "2");
  row("statement", "填表操作_执行自定义代码_返回值", "input,user,value.length,0,,,,假", "5");
  row("position", "填表操作_取元素绝对位置", "div,spot,0,,,,假", "500,300");
  // Only the status is returned here; the index, value and text outputs are checked in
  // comboOutputsAndNoLeftoverText.
  row("combo selection", "填表操作_取组合框索引信息", "select,fruit,,,,0,,,,假", "success");
  // Writing, each checked in the page.
  row("set checked", "填表操作_置选中状态", "input,news,真,0,,,,假", "success",
      "return document.getElementById('news').checked", "true");
  row("set unchecked", "填表操作_置选中状态", "input,agree,假,0,,,,假", "success",
      "return document.getElementById('agree').checked", "false");
  row("combo index", "填表操作_置组合框索引", "select,fruit,2,0,,,,假", "success",
      "return document.getElementById('fruit').value", "c");
  row("combo index leading number", "填表操作_置组合框索引", "select,fruit,0th,0,,,,假", "success",
      "return document.getElementById('fruit').value", "a");
  row("combo value", "填表操作_置组合框内容", "select,fruit,a,0,,,,假", "success",
      "return document.getElementById('fruit').value", "a");
  row("combo by text", "填表操作_置组合框按内容选中", "select,fruit,Cherry,0,,,,假", "success",
      "return document.getElementById('fruit').value", "c");
  // No option has this text: the result is "undefined" and "b" stays selected.
  row("combo by missing text", "填表操作_置组合框按内容选中", "select,fruit,Mango,0,,,,假",
      "undefined", "return document.getElementById('fruit').value", "b");
  row("write value", "填表操作_写内容", "input,user,bob,0,,,,假", "success",
      "return document.getElementById('user').value", "bob");
  row("write html", "填表操作_写源码", "div,dup,<b>x</b>,0,,,,假", "success",
      "return document.getElementById('dup').innerHTML", "<b>x</b>");
  row("write property", "填表操作_写属性", "input,user,placeholder,hint,0,,,,假", "success",
      "return document.getElementById('user').placeholder", "hint");
  row("write attribute", "填表操作_写自定义属性", "input,user,data-y,7,0,,,,假", "success",
      "return document.getElementById('user').getAttribute('data-y')", "7");
  row("write in frame", "填表操作_写内容", "input,fin,typed,0,inner,,,假", "success",
      "return document.getElementById('inner').contentDocument.getElementById('fin').value",
      "typed");
  // Events.
  row("click", "填表事件_点击", "button,go,0,,,,假", "success", "return document.title", "clicked");
  row("focus", "填表事件_置焦点", "input,pass,0,,,,假", "success",
      "return document.activeElement.id", "pass");
  row("method", "填表事件_方法", "input,pass,focus,0,,,,假", "success",
      "return document.activeElement.id", "pass");
  row("blur", "填表事件_失去焦点", "input,user,0,,,,假", "success",
      "return document.activeElement.id", "");
  row("change", "填表事件_改变内容", "input,user,0,,,,假", "success", "return log.join(' ')",
      "change");
  row("keyup", "填表事件_键盘弹起", "input,user,0,,,,假", "success", "return log.join(' ')",
      "keyup");
  row("keydown", "填表事件_键盘按住", "input,user,0,,,,假", "success", "return log.join(' ')",
      "keydown");
  row("keypress", "填表事件_键盘按下", "input,user,0,,,,假", "success", "return log.join(' ')",
      "keypress");
  row("plain event", "填表事件_普通事件", "input,user,custom,0,,,,假", "success",
      "return log.join(' ')", "custom");
  // The coordinates 5,6 come back as clientX and clientY in the page's log.
  row("mouse event", "填表事件_鼠标事件", "input,user,mousedown,真,真,1,1,5,6,0,,,,假", "success",
      "return log.join(' ')", "mousedown@5,6");
  // A slide from (10,20) to (30,40) fires mousedown at the start, then mousemove and mouseup at
  // the end.
  row("slide", "填表事件_滑动", "input,user,10,20,30,40,0,,,,假", "success", "return log.join(' ')",
      "mousedown@10,20 mousemove@30,40 mouseup@30,40");
  // The engine offers no TouchEvent on a desktop without a touch screen: the
  // script fails in the page.
  row("touch event", "填表事件_触摸事件", "input,user,touchstart,真,真,0,,,,假", "");
  // A missing element gives "undefined", while a script that fails in the page gives an empty
  // result.
  row("event on nothing", "填表事件_点击", "button,none,0,,,,假", "undefined");
  // Page commands.
  row("page url", "填表_取网址", "a,b,c,假,假,假", "http://127.0.0.1:*");
  row("page property", "填表_取页面属性", "title", "表单");
  // A "~" result is a substring check: the page text must include the selected option's label.
  row("page text", "填表_取页面文本", "", "~Banana");
  row("page source", "填表_取页面源码", "", "<body*");
  row("referrer", "填表_取网页来路", "", "");
  // "," passes two empty arguments.
  row("scroll position", "填表_取滚动条位置", ",", "success");
  // With the page reloaded at scroll 0, (510,310) falls inside #spot, which spans 500–540 by
  // 300–340.
  row("click at", "填表_坐标点击", "510,310", "success", "return document.title", "spot");
  row("click at nothing", "填表_坐标点击", "-5,-5", "");
  // Once alerts are silenced, the script's alert returns at once so it can return 1, and the
  // blocked message is logged to the console.
  row("silence alerts", "填表_屏蔽信息框", "", "success", "alert('hi'); return 1", "1",
      "拦截信息框:hi");
  // The code assigns `text`, whose value becomes the result: 6*7 gives "42". A thrown value gives
  // "".
  row("script", "填表_执行自定义JS代码", "text = 6*7,假", "42");
  row("failing script", "填表_执行自定义JS代码", "throw 1,假", "");
  // A trailing line comment must not swallow code that the command adds after the user's script.
  row("script without semicolon", "填表_执行自定义JS代码", "text = 1 // trailing comment,假", "1");
  row("script in frame", "填表_执行框架内JS代码",
      "inner,text = document.getElementById('fin').value", "in-frame");
  row("script in missing frame", "填表_执行框架内JS代码", "nowhere,text = 1", "");
  // Accepted but not called.
  row("exists not called", "填表操作_判断元素是否存在", "input,user,1,0,,,,假", "");
  row("enumerate not called", "填表操作_枚举组合框内容", "select,fruit,,,0,,,,假", "");
  row("list not called", "填表_遍历元素", "input,,假,假", "",
      "return document.getElementById('user').value", "alice");
  row("locator not called", "内部_构造对象代码", "input,user,0,,,", "");
  // Refused by the dispatcher.
  row("unknown command", "填表_不存在", "", "");
  row("wrong count", "填表操作_取内容", "input,user", "");
}

void FillCommandsTest::commands() {
  // Skips this row when there is no display.
  REQUIRE_DISPLAY();
  QFETCH(QString, name);
  QFETCH(QString, args);
  QFETCH(QString, result);
  QFETCH(QString, after);
  QFETCH(QString, after_value);
  QFETCH(QString, console);

  const QString got = RunFillCommand(view_.get(), name, Args(args));
  if (result.startsWith(u'~')) {
    QVERIFY2(got.contains(result.mid(1)), qPrintable(got.left(200)));
  } else if (result.endsWith(u'*')) {
    QVERIFY2(got.startsWith(result.chopped(1)), qPrintable(got.left(200)));
  } else {
    QCOMPARE(got, result);
  }
  // The after-script runs once the command has returned, checking its effect in the page.
  if (!after.isEmpty()) QCOMPARE(Page(after), after_value);
  if (!console.isEmpty()) {
    // Console lines are polled up to kEventTimeoutMs instead of checked once.
    QVERIFY2(WaitFor([&] { return console_.contains(console); }), qPrintable(console_.join(u'\n')));
  }
}

// FillScrollTo takes optional coordinates. Scrolling to (300,400) and then to (nullopt,50) leaves
// (300,50); the console form with "" and "60" then gives (0,60).
void FillCommandsTest::scrollWithOneCoordinate() {
  REQUIRE_DISPLAY();
  int x = -1;
  int y = -1;
  QCOMPARE(FillScrollTo(*view_, 300, 400), QStringLiteral("success"));
  QCOMPARE(FillGetScrollPosition(*view_, x, y), QStringLiteral("success"));
  QCOMPARE(QPoint(x, y), QPoint(300, 400));
  // Only the vertical one given: the horizontal position stays.
  QCOMPARE(FillScrollTo(*view_, std::nullopt, 50), QStringLiteral("success"));
  QCOMPARE(FillGetScrollPosition(*view_, x, y), QStringLiteral("success"));
  QCOMPARE(QPoint(x, y), QPoint(300, 50));
  // The position in the page does not move with the scrolling.
  Element spot;
  spot.tag = QStringLiteral("div");
  spot.key = QStringLiteral("spot");
  // Reading the position at scroll (300,50) still gives the page coordinates 500,300.
  QCOMPARE(FillGetPosition(*view_, spot), QStringLiteral("500,300"));
  // A console line passes both: an empty coordinate scrolls to 0.
  QCOMPARE(RunFillCommand(view_.get(), QStringLiteral("填表_控制滚动条"),
                          {QString(), QStringLiteral("60")}),
           QStringLiteral("success"));
  QCOMPARE(FillGetScrollPosition(*view_, x, y), QStringLiteral("success"));
  QCOMPARE(QPoint(x, y), QPoint(0, 60));
}

// The last argument of FillElementExists is the number of tries. Zero tries gives false even for
// an element that is present.
void FillCommandsTest::existenceRetriesWhileEventsRun() {
  REQUIRE_DISPLAY();
  Element late;
  late.tag = QStringLiteral("p");
  late.key = QStringLiteral("late");
  Element user;
  user.tag = QStringLiteral("input");
  user.key = QStringLiteral("user");

  QVERIFY(FillElementExists(*view_, user, 1));
  QVERIFY(!FillElementExists(*view_, user, 0));  // no try at all

  // Missing throughout: false after the last try; the program's own events
  // are handled during the waits.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(50);
  // Two tries on a missing element give false. ticks rising shows that the program's events ran
  // during the waits between tries.
  QVERIFY(!FillElementExists(*view_, late, 2));
  ticker.stop();
  QVERIFY(ticks > 0);

  // Appearing after the first try (the page's timer runs while we wait): a
  // later try finds it.
  Page(
      QStringLiteral("setTimeout(function () { var p = document.createElement('p'); p.id = 'late'; "
                     "document.body.appendChild(p); }, 200); return 1;"));
  // The page adds #late after 200 ms, and 20 tries leave enough time for a later try to find it.
  QVERIFY(FillElementExists(*view_, late, 20));
}

void FillCommandsTest::quotesAndLineBreaksStayData() {
  REQUIRE_DISPLAY();
  // Quotes, a backslash, CR LF and a fragment that would set the title if it ran as code. The
  // title checks below prove that none of it ran.
  const QString nasty = QStringLiteral("say \"hi\" \\ it's\r\nline2\";document.title='pwned';\"");
  Element note;
  note.tag = QStringLiteral("textarea");
  note.key = QStringLiteral("note");
  QCOMPARE(FillSetValue(*view_, note, nasty), QStringLiteral("success"));
  // A textarea's value normalises CR LF to LF.
  QString expected = nasty;
  expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QCOMPARE(FillGetValue(*view_, note), expected);
  // An attribute name that is not valid makes the page refuse the write, which shows as an empty
  // result.
  QCOMPARE(FillSetAttribute(*view_, note, QStringLiteral("data-'\""), QStringLiteral("x")),
           QString());  // not a valid attribute name: the page refuses it
  QCOMPARE(FillSetAttribute(*view_, note, QStringLiteral("data-q"), nasty),
           QStringLiteral("success"));
  QCOMPARE(FillGetAttribute(*view_, note, QStringLiteral("data-q")), nasty);
  QCOMPARE(Page(QStringLiteral("return document.title")), QStringLiteral("表单"));
  // Keys, frame paths and event names are data too.
  Element odd = note;
  // A key built to break out of a string literal only finds nothing.
  odd.key = QStringLiteral("\"+(document.title='pwned')+\"");
  QCOMPARE(FillGetValue(*view_, odd), QStringLiteral("undefined"));
  odd.key = QStringLiteral("note");
  // A frame path made of quote, backslash and newline characters matches no frame and gives
  // "undefined".
  odd.frame_path = QStringLiteral("'\"\\\n");
  QCOMPARE(FillGetValue(*view_, odd), QStringLiteral("undefined"));
  // The odd event name is dispatched as an ordinary name and reports success, while the title
  // stays unchanged.
  QCOMPARE(FillFireEvent(*view_, note, QStringLiteral("\");document.title=(\"pwned")),
           QStringLiteral("success"));
  QCOMPARE(Page(QStringLiteral("return document.title")), QStringLiteral("表单"));
}

// The selected option is index 1, value "b", text "Banana". Listing twice after another command
// must each time give exactly the three options, so no text from an earlier run is carried over.
void FillCommandsTest::comboOutputsAndNoLeftoverText() {
  REQUIRE_DISPLAY();
  Element fruit;
  fruit.tag = QStringLiteral("select");
  fruit.key = QStringLiteral("fruit");
  int index = -1;
  QString value;
  QString text;
  QCOMPARE(FillGetComboSelection(*view_, fruit, index, value, text), QStringLiteral("success"));
  QCOMPARE(index, 1);
  QCOMPARE(value, QStringLiteral("b"));
  QCOMPARE(text, QStringLiteral("Banana"));
  // Run twice after another command: each run starts from an empty text.
  QCOMPARE(FillGetPageUrl(*view_).isEmpty(), false);
  for (int run = 0; run < 2; ++run) {
    QStringList texts;
    QStringList values;
    QCOMPARE(FillListComboItems(*view_, fruit, texts, values), QStringLiteral("success"));
    QCOMPARE(texts, QStringList({QStringLiteral("Apple"), QStringLiteral("Banana"),
                                 QStringLiteral("Cherry")}));
    QCOMPARE(values, QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
  }
  Element none = fruit;
  none.key = QStringLiteral("vegetable");
  QStringList texts;
  QStringList values;
  // A missing select gives "undefined" from both commands and leaves the output lists empty.
  QCOMPARE(FillListComboItems(*view_, none, texts, values), QStringLiteral("undefined"));
  QCOMPARE(FillGetComboSelection(*view_, none, index, value, text), QStringLiteral("undefined"));
  QVERIFY(texts.isEmpty());
}

void FillCommandsTest::listElementsCountsAndMarks() {
  REQUIRE_DISPLAY();
  // Counts the seven inputs of the top document; the frame's #fin is not included. With marking
  // on, each matched div gets its ordinal in front of its text, so the second reads "[2]second".
  QCOMPARE(FillListElements(*view_, QStringLiteral("input"), QString(), false), 7);
  QCOMPARE(FillListElements(*view_, QStringLiteral("div"), QStringLiteral("dup"), true), 2);
  QCOMPARE(Page(QStringLiteral("return document.getElementById('other').innerText")),
           QStringLiteral("[2]second"));
}

void FillCommandsTest::goToLeavesThePage() {
  REQUIRE_DISPLAY();
  const int before = loads_;
  // The quotes in the query test how the address is encoded on loading.
  const QString target = base_ + QStringLiteral("/frame?from='x'");
  QCOMPARE(FillGoTo(*view_, target), QStringLiteral("success"));
  QVERIFY(WaitFor([&] { return loads_ > before; }, kLoadTimeoutMs));
  // The address comes back with each quote percent-encoded as %27, and the referrer is the fixture
  // page that was left.
  QCOMPARE(FillGetPageUrl(*view_), base_ + QStringLiteral("/frame?from=%27x%27"));
  QCOMPARE(FillGetReferrer(*view_), base_ + QStringLiteral("/form"));
}

}  // namespace tavirel::console

int main(int argc, char** argv) {
  const bool display = !qEnvironmentVariableIsEmpty("DISPLAY");
  // Uses the X server when DISPLAY is set, and the offscreen platform otherwise.
  qputenv("QT_QPA_PLATFORM", display ? "xcb" : "offscreen");
  QTemporaryDir data;
  // Points the engine's data at a temporary directory, which is removed when `data` goes out of
  // scope at the end of main.
  qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
  // Runs before QApplication is constructed.
  tavirel::browser::PrepareWebEngineEnvironment();
  QApplication app(argc, argv);
  tavirel::console::FillCommandsTest test;
  const int failed = QTest::qExec(&test, argc, argv);
  // Without a display, a run with no failures returns kSkipped so ctest reports a skip. Failures
  // are always returned as the failure count.
  return failed == 0 && !display ? tavirel::console::kSkipped : failed;
}

#include "fill_commands_test.moc"
