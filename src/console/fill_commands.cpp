/*
 * Turns each form-fill command into a JavaScript snippet, runs it on the page of a BrowserView and
 * returns what the snippet left in the variable `text`. Every snippet goes through RunFillScript,
 * which prepends the prelude of lookup helpers, appends the return and waits no longer than the
 * shared timeout in ScriptLimit. Element commands first bind `dom` with ElementLocator and run
 * their body only when it was found. RunFillCommand checks the argument count against the command
 * table and picks the command's lambda from Dispatch(), which unpacks the arguments by fixed
 * offsets. It then reports whether any script of that command was cut by the timeout.
 */
#include "console/fill_commands.h"

#include <QEventLoop>
#include <QHash>
#include <QTimer>
#include <functional>
#include <limits>
#include <utility>

#include "browser/browser_view.h"
#include "console/command_table.h"

namespace tavirel::console {

namespace {

using browser::BrowserView;

// A script that hangs the page must not hang the console for good; `cut`
// notes that a script of the command being run was stopped for it.
struct ScriptLimit {
  // Applies to every script run after it is set; SetFillScriptTimeout changes it.
  int timeout_ms = 10'000;
  // Set by RunFillScript and cleared by RunFillCommand before each command, so it covers every
  // script one command runs, such as the three of FillSlide.
  bool cut = false;
};

// One instance shared by every call in the process.
ScriptLimit& Limit() {
  static ScriptLimit limit;
  return limit;
}

// 判断元素是否存在 looks again this long after each miss.
constexpr int kExistenceRetryMs = 500;

// The lookup helpers every command's script can use. `text` is declared here,
// local to the run: it starts empty every time, so nothing of an earlier run
// leaks into a script that appends to it.
constexpr char kPrelude[] = R"JS(var test_str = "";
var test_jmp = 0;
var text = "";
function between(all, left, right) {
  all = String(all);
  var from = all.indexOf(left);
  if (from < 0) return undefined;
  from += left.length;
  var to = all.indexOf(right, from);
  if (to < 0) return undefined;
  return all.substring(from, to);
}
function betweenAll(all, left, right) {
  all = String(all);
  var found = [];
  var at = 0;
  for (;;) {
    var from = all.indexOf(left, at);
    if (from < 0) break;
    from += left.length;
    var to = all.indexOf(right, from);
    if (to < 0) break;
    found.push(all.substring(from, to));
    at = to + right.length;
  }
  return found;
}
function check(dom, text) {
  return dom.id == text || (dom.getAttribute && dom.getAttribute("name") == text) ||
      dom.className == text || dom.innerText == text || dom.innerHTML == text ||
      dom.value == text || dom.href == text;
}
function find(doc, str, jmp, nick) {
  if (doc == undefined) return undefined;
  str = String(str);
  var cut = str.indexOf("==");
  var tag = cut < 0 ? str : str.substring(0, cut);
  var key = cut < 0 ? "" : str.substring(cut + 2);
  var list = doc.getElementsByTagName(tag);
  if (!nick && parseInt(key) == key) return list[parseInt(key)];
  var skip = jmp || 0;
  for (var i = 0; i < list.length; i++) {
    var hit = nick ? list[i].getAttribute(nick) == key : check(list[i], key);
    if (!hit) continue;
    if (skip <= 0) return list[i];
    skip--;
  }
  return undefined;
}
function finds(str, jmp, nick) {
  return find(document, str, jmp, nick);
}
function framesOf(doc) {
  var frames = doc.getElementsByTagName("frame");
  return frames.length > 0 ? frames : doc.getElementsByTagName("iframe");
}
function pickFrame(frames, part) {
  if (parseInt(part) == part) return frames[parseInt(part)];
  var chosen;
  for (var i = 0; i < frames.length; i++) {
    if (!check(frames[i], part)) continue;
    if (frames[i].getAttribute("name") == part) {
      console.log("符合的name:" + part + "|" + frames[i].outerHTML);
    }
    chosen = frames[i];
  }
  return chosen;
}
function x_f(path) {
  var doc = document;
  var parts = String(path).split("|");
  for (var p = 0; p < parts.length; p++) {
    var frames = framesOf(doc);
    console.log("查找指定标志符框架:" + parts[p] + ",框架数量:" + frames.length);
    var chosen = pickFrame(frames, parts[p]);
    // A frame of another origin shows no document: the path misses.
    if (!chosen || !chosen.contentDocument) return undefined;
    doc = chosen.contentDocument;
  }
  return doc;
}
function x_f2(path) {
  var win = window.top;
  var moved = false;
  var parts = String(path).split("|");
  for (var p = 0; p < parts.length; p++) {
    var frames;
    try {
      frames = win.document.getElementsByTagName("iframe");
    } catch (error) {
      break;
    }
    var chosen = pickFrame(frames, parts[p]);
    if (chosen && chosen.contentWindow) {
      win = chosen.contentWindow;
      moved = true;
    }
  }
  return moved ? win : undefined;
}
function listdom(tag, text, mark) {
  var list = document.getElementsByTagName(tag);
  var count = 0;
  for (var i = 0; i < list.length; i++) {
    if (text !== "" && !check(list[i], text)) continue;
    count++;
    if (mark == "1") {
      var label = "[" + (text === "" ? i : count) + "]";
      var html = list[i].innerHTML;
      list[i].innerText = label + list[i].innerText;
      list[i].value = label + html;
    }
  }
  return count;
}
)JS";

// The change event the setters fire after changing a control.
constexpr char kChangeEvent[] =
    "var obj = document.createEvent(\"MouseEvents\"); obj.initMouseEvent(\"change\",true,false); "
    "dom.dispatchEvent(obj);";

// Gives the JavaScript boolean literal spliced into snippets.
QString Bool(bool value) {
  return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString Num(int value) {
  return QString::number(value);
}

// The event is made with initMouseEvent("change", true, false), so it bubbles but cannot be
// cancelled.
QString Change() {
  return QString::fromUtf8(kChangeEvent);
}

// The locator declares `dom`. When no element matches, the body is skipped and the result is
// "undefined", so callers see that string for a missing element. When an element matches, `inner`
// must set `text` itself.
QString RunOnElement(BrowserView& view, const Element& e, const QString& inner) {
  return RunFillScript(view,
                       ElementLocator(e) +
                           QStringLiteral("if(dom == undefined){text = \"undefined\";}else{") +
                           inner + QStringLiteral("}"),
                       e.gbk);
}

// The event name goes through JsLiteral, so quotes in it cannot end the string early.
QString FireNamedEvent(BrowserView& view, const Element& e, const QString& event) {
  return RunOnElement(
      view, e,
      QStringLiteral("var obj = document.createEvent(\"MouseEvents\"); obj.initMouseEvent(") +
          JsLiteral(event) +
          QStringLiteral(",true,false); dom.dispatchEvent(obj);  text = \"success\";"));
}

// Waits `ms` with the event loop running, so the windows stay responsive.
void PumpFor(int ms) {
  // A nested local loop: other events, page events included, are processed while it waits, and the
  // loop returns when the single-shot timer quits it.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

QString JsLiteral(const QString& text) {
  QString out;
  out.reserve(text.size() + 2);
  out += u'"';
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '"':
        out += QStringLiteral("\\\"");
        break;
      case '\\':
        out += QStringLiteral("\\\\");
        break;
      case '\n':
        out += QStringLiteral("\\n");
        break;
      case '\r':
        out += QStringLiteral("\\r");
        break;
      case '\t':
        out += QStringLiteral("\\t");
        break;
      default:
        // Other controls and the two Unicode line separators, as \uXXXX.
        if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029) {
          out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
          out += c;
        }
    }
  }
  out += u'"';
  return out;
}

// A fresh copy of the prelude is put in front of each script run.
QString FillPrelude() {
  return QString::fromUtf8(kPrelude);
}

// Example: tag "input", key "user", skip 0, no attribute, no relation gives var dom =
// finds("input==user",0,""); followed by CR LF. In find, an integer key with an empty (falsy)
// attribute name picks list[key]. Otherwise it takes the skip-th element whose id, name, class,
// text, HTML, value or href equals the key.
QString ElementLocator(const Element& e) {
  // A non-empty relation is read as a property of the found element, e.g. "parentNode" gives
  // find(...).parentNode.
  const QString relation = (e.relation.isEmpty() ? QString() : u'.' + e.relation) + u';';
  const QString key = JsLiteral(e.tag + QStringLiteral("==") + e.key);
  // A frame path is "|"-separated and walked by x_f. When a step misses, doc is undefined and find
  // returns undefined, so the command reports "undefined".
  if (!e.frame_path.isEmpty()) {
    return QStringLiteral("var doc = x_f(") + JsLiteral(e.frame_path) + QStringLiteral(");\r\n") +
           QStringLiteral("var dom = find(doc,") + key + u',' + Num(e.skip) + u',' +
           JsLiteral(e.attribute) + u')' + relation + QStringLiteral("\r\n");
  }
  return QStringLiteral("var dom = finds(") + key + u',' + Num(e.skip) + u',' +
         JsLiteral(e.attribute) + u')' + relation + QStringLiteral("\r\n");
}

// The gbk flag is accepted but not used here.
QString RunFillScript(BrowserView& view, const QString& script, bool /*gbk*/) {
  // The line break keeps "return" out of a trailing comment and apart from a
  // last statement without its semicolon.
  bool cut = false;
  // The result is the string RunScriptAndWait gives back for the script's returned `text`.
  QString text = view.RunScriptAndWait(FillPrelude() + script + QStringLiteral("\n return text;"),
                                       Limit().timeout_ms, &cut);
  // Only sets the flag and never clears it, so one cut script marks the whole command.
  if (cut) Limit().cut = true;
  return text;
}

// Returns the previous timeout, so a caller can restore it later.
int SetFillScriptTimeout(int ms) {
  return std::exchange(Limit().timeout_ms, ms);
}

// ---- Page commands ----

QString FillGoTo(BrowserView& view, const QString& url) {
  return RunFillScript(view, QStringLiteral("window.location.href = ") + JsLiteral(url) +
                                 QStringLiteral(";\r\ntext = 'success';\r\n"));
}

QString FillGetPageUrl(BrowserView& view) {
  return RunFillScript(view, QStringLiteral("text = window.location.href;\r\n"));
}

// `name` goes in unquoted and is read as a property expression of document, e.g. "title" gives
// document.title.
QString FillGetDocumentProperty(BrowserView& view, const QString& name) {
  return RunFillScript(view, QStringLiteral("text = document.") + name + QStringLiteral(";\r\n"));
}

QString FillGetPageText(BrowserView& view) {
  return RunFillScript(view, QStringLiteral("text = document.body.outerText;\r\n"));
}

QString FillGetPageSource(BrowserView& view) {
  return RunFillScript(view, QStringLiteral("text = document.body.outerHTML;\r\n"));
}

// The page's scroll offsets come from the window: document.body.scrollLeft
// stays 0 on every page with a doctype.
QString FillScrollTo(BrowserView& view, std::optional<int> x, std::optional<int> y) {
  // Starts from the current offsets, so a coordinate left out keeps its current value. Example: x
  // = 100 and no y scrolls to (100, current y).
  QString script = QStringLiteral("var x = window.pageXOffset;var y = window.pageYOffset;");
  if (x) script += QStringLiteral("x = ") + Num(*x) + u';';
  if (y) script += QStringLiteral("y = ") + Num(*y) + u';';
  script += QStringLiteral("window.scrollTo(x,y); text = 'success';");
  return RunFillScript(view, script);
}

// Example: "120,340" sets x = 120 and y = 340 and returns "success". A result without a comma
// returns an empty string and leaves x and y unchanged.
QString FillGetScrollPosition(BrowserView& view, int& x, int& y) {
  const QString result = RunFillScript(
      view,
      QStringLiteral("var x = window.pageXOffset;var y = window.pageYOffset;text = x+','+y;"));
  const QStringList parts = result.split(u',');
  if (parts.size() < 2) return {};
  x = LeadingInteger(parts.at(0));
  y = LeadingInteger(parts.at(1));
  return QStringLiteral("success");
}

// Replaces alert on the page's current window, logging the message instead; a newly loaded page
// has its own window with the standard alert.
QString FillSilenceAlerts(BrowserView& view) {
  return RunFillScript(
      view, QStringLiteral("window.alert = function(str){console.log('拦截信息框:'+str) }; "
                           "text='success';\r\n"));
}

// elementFromPoint takes viewport coordinates, so the click depends on the current scroll
// position.
QString FillClickAt(BrowserView& view, int x, int y) {
  return RunFillScript(view, QStringLiteral("document.elementFromPoint(") + Num(x) + u',' + Num(y) +
                                 QStringLiteral(").click(); text='success'"));
}

QString FillGetReferrer(BrowserView& view) {
  return RunFillScript(view, QStringLiteral("text = document.referrer;\r\n"));
}

// `mark` is passed as the string "1" or "0" because listdom compares it with "1". The returned
// count is read with LeadingInteger, so an empty result gives 0.
int FillListElements(BrowserView& view, const QString& tag, const QString& text, bool mark,
                     bool gbk) {
  const QString script =
      QStringLiteral("text = listdom(") + JsLiteral(tag) + u',' + JsLiteral(text) + u',' +
      JsLiteral(mark ? QStringLiteral("1") : QStringLiteral("0")) + QStringLiteral(");");
  return LeadingInteger(RunFillScript(view, script, gbk));
}

// x_f2 walks iframes from window.top. The code is wrapped as "var text;" + code + ";text;" so the
// frame's eval yields the frame-local `text` as its completion value.
QString FillRunInFrame(BrowserView& view, const QString& frame_path, const QString& code) {
  // The code is handed to the frame's eval as one string literal.
  const QString script = QStringLiteral("var doc_window = x_f2(") + JsLiteral(frame_path) +
                         QStringLiteral(");\r\n") +
                         QStringLiteral("var text; text = doc_window.eval(") +
                         JsLiteral(QStringLiteral("var text;") + code + QStringLiteral(";text;")) +
                         QStringLiteral(" );");
  return RunFillScript(view, script);
}

// ---- Element commands ----

QString FillGetPosition(BrowserView& view, const Element& e) {
  // The bounding rectangle plus the page's scroll offset gives document coordinates, truncated by
  // parseInt to "x,y".
  return RunOnElement(
      view, e,
      QStringLiteral("var sizeObj = dom.getBoundingClientRect();var bodyOffset = {top: "
                     "window.pageYOffset, left: window.pageXOffset};text = parseInt(sizeObj.left + "
                     "bodyOffset.left) + \",\" + parseInt(sizeObj.top + bodyOffset.top);"));
}

// Runs the check up to `tries` times and waits 500 ms after each miss, the last one included.
// Example: three misses take three scripts and about 1500 ms. A `tries` of zero or less returns
// false without running anything.
bool FillElementExists(BrowserView& view, const Element& e, int tries) {
  const QString script =
      ElementLocator(e) +
      QStringLiteral("if(dom == undefined){text = \"false\";}else{text = \"true\";}");
  for (int i = 0; i < tries; ++i) {
    if (RunFillScript(view, script, e.gbk) == QStringLiteral("true")) return true;
    PumpFor(kExistenceRetryMs);
  }
  return false;
}

QString FillGetChecked(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("text = dom.checked;"));
}

// Returns the canvas content as a PNG data URL.
QString FillGetCanvasImage(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("text = dom.toDataURL(\"image/png\");"));
}

// The change event fires after the new state is set, so the page's listeners see the changed
// value.
QString FillSetChecked(BrowserView& view, const Element& e, bool checked) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.checked = ") + Bool(checked) + u';' + Change() +
                          QStringLiteral(" text = \"success\";"));
}

QString FillSetComboIndex(BrowserView& view, const Element& e, int index) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.selectedIndex = ") + Num(index) + u';' + Change() +
                          QStringLiteral(" text = \"success\";"));
}

// Example: "2|v1|Label" sets index 2, value "v1" and text "Label". An empty or "undefined" result
// comes back as it is. Any other result gives "success", even when fewer than three pieces leave
// the outputs untouched; only the third piece is kept as text.
QString FillGetComboSelection(BrowserView& view, const Element& e, int& index, QString& value,
                              QString& text) {
  const QString result = RunOnElement(
      view, e,
      QStringLiteral(
          "text =  dom.selectedIndex + \"|\" + dom.item(dom.selectedIndex).value + \"|\" + "
          "dom.item(dom.selectedIndex).innerText;"));
  if (result.isEmpty() || result == QStringLiteral("undefined")) return result;
  const QStringList parts = result.split(u'|');
  if (parts.size() > 2) {
    index = LeadingInteger(parts.at(0));
    value = parts.at(1);
    text = parts.at(2);
  }
  return QStringLiteral("success");
}

QString FillSetComboValue(BrowserView& view, const Element& e, const QString& value) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.value = ") + JsLiteral(value) + u';' + Change() +
                          QStringLiteral(" text = \"success\";"));
}

// `text` starts as 'undefined' and becomes 'success' only at the first option whose innerText
// equals `text`, so a miss looks the same as a missing element.
QString FillSelectComboByText(BrowserView& view, const Element& e, const QString& text) {
  return RunOnElement(
      view, e,
      QStringLiteral("text='undefined';for(var i=0;i<dom.length;i++){if(dom.item(i)."
                     "innerText==") +
          JsLiteral(text) + QStringLiteral("){dom.selectedIndex=i; ") + Change() +
          QStringLiteral(" text='success';break;}}"));
}

// Each option adds "innerText|value" plus CR LF to `text`, which the prelude starts empty. The
// empty line after the last break is skipped by the two-piece check.
QString FillListComboItems(BrowserView& view, const Element& e, QStringList& texts,
                           QStringList& values) {
  const QString result =
      RunOnElement(view, e,
                   QStringLiteral("for(var i=0;i<dom.length;i++){text = text + "
                                  "dom.item(i).innerText+\"|\"+dom.item(i).value+\"\\r\\n\";}"));
  // An empty select leaves `text` empty, and that empty string is returned instead of "success".
  if (result.isEmpty() || result == QStringLiteral("undefined")) return result;
  for (const QString& line : result.split(QStringLiteral("\r\n"))) {
    const QStringList parts = line.split(u'|');
    if (parts.size() < 2) continue;
    texts << parts.at(0);
    values << parts.at(1);
  }
  return QStringLiteral("success");
}

QString FillGetValue(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("text = dom.value;"));
}

QString FillGetInnerHtml(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("text = dom.innerHTML;"));
}

QString FillSetUploadPath(BrowserView& view, const Element& e, const QString& path) {
  return RunOnElement(
      view, e,
      QStringLiteral("dom.value=") + JsLiteral(path) + QStringLiteral("; text = \"success\";"));
}

QString FillSetValue(BrowserView& view, const Element& e, const QString& text) {
  return RunOnElement(
      view, e,
      QStringLiteral("dom.value=") + JsLiteral(text) + QStringLiteral("; text = \"success\";"));
}

QString FillSetInnerHtml(BrowserView& view, const Element& e, const QString& html) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.innerHTML = ") + JsLiteral(html) +
                          QStringLiteral("; text = \"success\";"));
}

QString FillGetImageSource(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("text = dom.src;"));
}

// `name` goes in raw after "dom.", so it may be a property path; only the value is quoted.
QString FillSetProperty(BrowserView& view, const Element& e, const QString& name,
                        const QString& value) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.") + name + u'=' + JsLiteral(value) +
                          QStringLiteral("; text = \"success\";"));
}

QString FillGetProperty(BrowserView& view, const Element& e, const QString& name) {
  return RunOnElement(view, e, QStringLiteral("text = dom.") + name + u';');
}

QString FillClick(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("dom.click(); text = \"success\";"));
}

QString FillFocus(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("dom.focus(); text = \"success\";"));
}

QString FillBlur(BrowserView& view, const Element& e) {
  return RunOnElement(view, e, QStringLiteral("dom.blur(); text = \"success\";"));
}

QString FillFireChange(BrowserView& view, const Element& e) {
  return FireNamedEvent(view, e, QStringLiteral("change"));
}

QString FillFireKeyUp(BrowserView& view, const Element& e) {
  return FireNamedEvent(view, e, QStringLiteral("keyup"));
}

QString FillFireKeyDown(BrowserView& view, const Element& e) {
  return FireNamedEvent(view, e, QStringLiteral("keydown"));
}

QString FillFireKeyPress(BrowserView& view, const Element& e) {
  return FireNamedEvent(view, e, QStringLiteral("keypress"));
}

// Fires mousedown at the start point, then mousemove and mouseup at the end point, all with screen
// coordinates 1,1. The mousemove result is ignored; only a failed mousedown stops the sequence
// early.
QString FillSlide(BrowserView& view, const Element& e, int start_x, int start_y, int end_x,
                  int end_y) {
  QString result =
      FillFireMouseEvent(view, e, QStringLiteral("mousedown"), true, true, 1, 1, start_x, start_y);
  if (result != QStringLiteral("success")) return result;
  FillFireMouseEvent(view, e, QStringLiteral("mousemove"), true, true, 1, 1, end_x, end_y);
  return FillFireMouseEvent(view, e, QStringLiteral("mouseup"), true, true, 1, 1, end_x, end_y);
}

// `method` is spliced in raw and called with no arguments.
QString FillCallMethod(BrowserView& view, const Element& e, const QString& method) {
  return RunOnElement(view, e,
                      QStringLiteral("dom.") + method + QStringLiteral("(); text = \"success\";"));
}

QString FillFireEvent(BrowserView& view, const Element& e, const QString& event) {
  return FireNamedEvent(view, e, event);
}

// The arguments follow initMouseEvent's order: type, bubbles, cancelable, view, detail 0, screen x
// and y, client x and y, four modifier keys off, button 0 and no related target.
QString FillFireMouseEvent(BrowserView& view, const Element& e, const QString& event, bool bubbles,
                           bool cancelable, int screen_x, int screen_y, int client_x,
                           int client_y) {
  return RunOnElement(
      view, e,
      QStringLiteral("var obj = document.createEvent(\"MouseEvents\"); obj.initMouseEvent(") +
          JsLiteral(event) + QStringLiteral(", ") + Bool(bubbles) + QStringLiteral(", ") +
          Bool(cancelable) + QStringLiteral(", document.defaultView, 0 ,") + Num(screen_x) +
          QStringLiteral(", ") + Num(screen_y) + QStringLiteral(", ") + Num(client_x) +
          QStringLiteral(", ") + Num(client_y) +
          QStringLiteral(",false, false, false, false, 0, null); dom.dispatchEvent(obj);  text = "
                         "\"success\";"));
}

// initEvent sets only type, bubbles and cancelable, so the event carries no touch points.
QString FillFireTouchEvent(BrowserView& view, const Element& e, const QString& event, bool bubbles,
                           bool cancelable) {
  return RunOnElement(
      view, e,
      QStringLiteral("var obj = document.createEvent(\"TouchEvent\"); obj.initEvent(") +
          JsLiteral(event) + QStringLiteral(", ") + Bool(bubbles) + QStringLiteral(", ") +
          Bool(cancelable) + QStringLiteral(");dom.dispatchEvent(obj);  text = \"success\";"));
}

// The statement follows "dom." as written, e.g. "value.length" gives text = dom.value.length.
QString FillEvalOnElement(BrowserView& view, const Element& e, const QString& statement) {
  return RunOnElement(view, e, QStringLiteral(" text = dom.") + statement + u';');
}

QString FillSetAttribute(BrowserView& view, const Element& e, const QString& name,
                         const QString& value) {
  // Name and value both go through JsLiteral, unlike FillSetProperty.
  return RunOnElement(view, e,
                      QStringLiteral("dom.setAttribute(") + JsLiteral(name) + u',' +
                          JsLiteral(value) + QStringLiteral("); text = \"success\";"));
}

QString FillGetAttribute(BrowserView& view, const Element& e, const QString& name) {
  return RunOnElement(
      view, e, QStringLiteral("text = dom.getAttribute(") + JsLiteral(name) + QStringLiteral(");"));
}

// ---- Dispatcher ----

int LeadingInteger(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && text.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
    negative = text.at(i) == u'-';
    ++i;
  }
  long long value = 0;
  for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
    value = value * 10 + (text.at(i).unicode() - u'0');
    // Stopping once the value exceeds INT_MAX keeps the long long from overflowing, and the clamp
    // below still applies. "-2147483648" breaks at 2147483648, is negated and returns INT_MIN
    // exactly.
    if (value > std::numeric_limits<int>::max()) break;  // clamped below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(value);
}

namespace {

// Only the exact text 真 counts as true; anything else, the empty string included, is false.
bool IsTrue(const QString& text) {
  return text == QStringLiteral("真");
}

// The arguments of an element command: head, `own` own ones, then the tail.
struct ElementArgs {
  // A reference to the caller's list: an ElementArgs must not outlive it.
  const QStringList& a;
  int own;
  Element Locator() const {
    Element e;
    e.tag = a.at(0);
    e.key = a.at(1);
    // Example with own = 1 (填表操作_写内容): the arguments are tag, key, content, skip, frame,
    // attribute, relation, GBK, which is eight, the table's count.
    e.skip = LeadingInteger(a.at(2 + own));
    e.frame_path = a.at(3 + own);
    e.attribute = a.at(4 + own);
    e.relation = a.at(5 + own);
    e.gbk = IsTrue(a.at(6 + own));
    return e;
  }
  // Own parameter i sits right after the tag and key, at position 2 + i.
  const QString& Text(int i) const { return a.at(2 + i); }
  int Int(int i) const { return LeadingInteger(a.at(2 + i)); }
  bool Flag(int i) const { return IsTrue(a.at(2 + i)); }
};

using Command = std::function<QString(BrowserView&, const QStringList&)>;

// Element commands without own parameters.
Command Plain(QString (*run)(BrowserView&, const Element&)) {
  // own = 0: the tail starts at the third argument.
  return [run](BrowserView& v, const QStringList& a) {
    return run(v, ElementArgs{a, 0}.Locator());
  };
}

// Element commands with one own text parameter.
Command OneText(QString (*run)(BrowserView&, const Element&, const QString&)) {
  // The single own text is the third argument.
  return [run](BrowserView& v, const QStringList& a) {
    const ElementArgs ea{a, 1};
    return run(v, ea.Locator(), ea.Text(0));
  };
}

// Built once on first use. The keys must match the table's names exactly: a name the table accepts
// but that is absent here makes RunFillCommand return an empty string.
const QHash<QString, Command>& Dispatch() {
  static const QHash<QString, Command> table = [] {
    QHash<QString, Command> t;
    const auto add = [&t](const char* name, Command command) {
      t.insert(QString::fromUtf8(name), std::move(command));
    };
    // Used for the four names the table flags accepted_not_called.
    const Command not_called = [](BrowserView&, const QStringList&) { return QString(); };
    add("填表_跳转地址", [](BrowserView& v, const QStringList& a) { return FillGoTo(v, a.at(0)); });
    add("填表操作_取元素绝对位置", Plain(FillGetPosition));
    add("填表操作_判断元素是否存在", not_called);
    add("填表操作_取选中状态", Plain(FillGetChecked));
    add("填表操作_取canvas图片", Plain(FillGetCanvasImage));
    add("填表操作_置选中状态", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 1};
      return FillSetChecked(v, ea.Locator(), ea.Flag(0));
    });
    add("填表操作_置组合框索引", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 1};
      return FillSetComboIndex(v, ea.Locator(), ea.Int(0));
    });
    add("填表操作_取组合框索引信息", [](BrowserView& v, const QStringList& a) {
      int index = 0;
      QString value;
      QString text;
      // The outputs are local and dropped, so only the status string reaches the caller.
      return FillGetComboSelection(v, ElementArgs{a, 3}.Locator(), index, value, text);
    });
    add("填表操作_置组合框内容", OneText(FillSetComboValue));
    add("填表操作_置组合框按内容选中", OneText(FillSelectComboByText));
    add("填表操作_枚举组合框内容", not_called);
    add("填表操作_取内容", Plain(FillGetValue));
    add("填表操作_取源码", Plain(FillGetInnerHtml));
    add("填表操作_上传文件", OneText(FillSetUploadPath));
    add("填表操作_写内容", OneText(FillSetValue));
    add("填表操作_写源码", OneText(FillSetInnerHtml));
    add("填表操作_取图片地址", Plain(FillGetImageSource));
    add("填表操作_写属性", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 2};
      return FillSetProperty(v, ea.Locator(), ea.Text(0), ea.Text(1));
    });
    add("填表操作_取属性", OneText(FillGetProperty));
    add("填表事件_点击", Plain(FillClick));
    add("填表事件_置焦点", Plain(FillFocus));
    add("填表事件_失去焦点", Plain(FillBlur));
    add("填表事件_改变内容", Plain(FillFireChange));
    add("填表事件_键盘弹起", Plain(FillFireKeyUp));
    add("填表事件_键盘按住", Plain(FillFireKeyDown));
    add("填表事件_键盘按下", Plain(FillFireKeyPress));
    add("填表事件_滑动", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 4};
      return FillSlide(v, ea.Locator(), ea.Int(0), ea.Int(1), ea.Int(2), ea.Int(3));
    });
    add("填表事件_方法", OneText(FillCallMethod));
    add("填表事件_普通事件", OneText(FillFireEvent));
    add("填表事件_鼠标事件", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 7};
      return FillFireMouseEvent(v, ea.Locator(), ea.Text(0), ea.Flag(1), ea.Flag(2), ea.Int(3),
                                ea.Int(4), ea.Int(5), ea.Int(6));
    });
    add("填表事件_触摸事件", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 3};
      return FillFireTouchEvent(v, ea.Locator(), ea.Text(0), ea.Flag(1), ea.Flag(2));
    });
    // Six arguments are taken; none of them changes what is read.
    add("填表_取网址", [](BrowserView& v, const QStringList&) { return FillGetPageUrl(v); });
    add("填表_取页面属性",
        [](BrowserView& v, const QStringList& a) { return FillGetDocumentProperty(v, a.at(0)); });
    add("填表_取页面文本", [](BrowserView& v, const QStringList&) { return FillGetPageText(v); });
    add("填表_取页面源码", [](BrowserView& v, const QStringList&) { return FillGetPageSource(v); });
    // Both coordinates are passed as given: an empty one scrolls to 0.
    add("填表_控制滚动条", [](BrowserView& v, const QStringList& a) {
      // LeadingInteger always yields a number, so both optionals are always engaged.
      return FillScrollTo(v, LeadingInteger(a.at(0)), LeadingInteger(a.at(1)));
    });
    add("填表_取滚动条位置", [](BrowserView& v, const QStringList&) {
      int x = 0;
      int y = 0;
      // The position read into x and y is discarded; the caller gets "success" or an empty string.
      return FillGetScrollPosition(v, x, y);
    });
    add("填表_屏蔽信息框", [](BrowserView& v, const QStringList&) { return FillSilenceAlerts(v); });
    add("填表_坐标点击", [](BrowserView& v, const QStringList& a) {
      return FillClickAt(v, LeadingInteger(a.at(0)), LeadingInteger(a.at(1)));
    });
    add("填表_取网页来路", [](BrowserView& v, const QStringList&) { return FillGetReferrer(v); });
    add("填表_遍历元素", not_called);
    add("内部_构造对象代码", not_called);
    add("填表_执行框架内JS代码",
        [](BrowserView& v, const QStringList& a) { return FillRunInFrame(v, a.at(0), a.at(1)); });
    add("填表_执行自定义JS代码", [](BrowserView& v, const QStringList& a) {
      // The script runs after the prelude, so it can use its helpers; whatever it assigns to
      // `text` is the result.
      return RunFillScript(v, a.at(0), IsTrue(a.at(1)));
    });
    add("填表操作_执行自定义代码_返回值", OneText(FillEvalOnElement));
    add("填表操作_写自定义属性", [](BrowserView& v, const QStringList& a) {
      const ElementArgs ea{a, 2};
      return FillSetAttribute(v, ea.Locator(), ea.Text(0), ea.Text(1));
    });
    add("填表操作_取自定义属性", OneText(FillGetAttribute));
    return t;
  }();
  return table;
}

}  // namespace

// Returns an empty string without running anything when the view is null, the name is unknown or
// the argument count differs from the table's. Example: 填表_坐标点击 with three arguments fails the
// count of 2.
QString RunFillCommand(BrowserView* view, const QString& name, const QStringList& args,
                       bool* timed_out) {
  if (timed_out != nullptr) *timed_out = false;
  if (view == nullptr) return {};
  const int count = Commands().CountOf(name);
  if (count < 0 || count != args.size()) return {};
  const auto it = Dispatch().constFind(name);
  if (it == Dispatch().constEnd()) return {};
  // Cleared before the run so a cut from an earlier command does not carry over into this
  // command's report.
  Limit().cut = false;
  QString result = it.value()(*view, args);
  if (timed_out != nullptr) *timed_out = Limit().cut;
  return result;
}

}  // namespace tavirel::console
