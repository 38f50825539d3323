#pragma once

// The form-fill commands: each builds a short script, runs it in the page of a
// web view behind a fixed prelude of lookup helpers, and returns a text:
// "success" when an action was done, "undefined" when the element was not
// found, the value read, or "" when the page gave no value (a failed script).
// Everything runs on the GUI thread; a run waits for the page's answer with
// the event loop running, so windows stay responsive meanwhile.

#include <QString>
#include <QStringList>
#include <optional>

namespace tavirel::browser {
class BrowserView;
}

namespace tavirel::console {

// The element parameters shared by the element commands.
struct Element {
  QString tag;         // 标签名
  QString key;         // ID_名称_索引: id, name, class, text, href, value, or a position
  int skip = 0;        // 跳过次数: matches to pass over
  QString frame_path;  // 穿透框架: frame keys joined by "|"; "" for the page itself
  QString attribute;   // 自定义属性名: when set, the key is matched against this attribute
  QString relation;    // 父子操作: a property path taken from the found element
  bool gbk = false;    // 是否GBK编码: accepted, changes nothing
};

// Texts are pasted into the scripts as JavaScript string literals, so quotes,
// backslashes and line breaks stay data. Names of properties, methods and
// statements (属性名 of 写属性/取属性, 执行方法名, 执行语句, 属性名称, 父子操作)
// are script by design and pasted as they are.
QString JsLiteral(const QString& text);

// The fixed prelude run in front of every script.
QString FillPrelude();
// 内部_构造对象代码: the locator text that sets `dom` (and `doc` with a frame path).
QString ElementLocator(const Element& element);

// 填表_执行自定义JS代码: runs prelude + `script` + " return text;" in the page
// and gives the value of `text`; "" without a view or when the script fails.
// A script still running after the time limit is given up (""); time with a
// page dialog open does not count (see BrowserView::RunScriptAndWait).
QString RunFillScript(browser::BrowserView& view, const QString& script, bool gbk = false);
// The time limit of every command's script, 10 s unless set (tests shorten
// it); gives the limit it replaces.
int SetFillScriptTimeout(int ms);

// Page commands.
QString FillGoTo(browser::BrowserView& view, const QString& url);  // 填表_跳转地址
QString FillGetPageUrl(browser::BrowserView& view);                // 填表_取网址
QString FillGetDocumentProperty(browser::BrowserView& view,
                                const QString& name);   // 填表_取页面属性
QString FillGetPageText(browser::BrowserView& view);    // 填表_取页面文本
QString FillGetPageSource(browser::BrowserView& view);  // 填表_取页面源码
// 填表_控制滚动条: an absent coordinate keeps the page's current one.
QString FillScrollTo(browser::BrowserView& view, std::optional<int> x, std::optional<int> y);
// 填表_取滚动条位置: "success" with the outputs set, else "".
QString FillGetScrollPosition(browser::BrowserView& view, int& x, int& y);
QString FillSilenceAlerts(browser::BrowserView& view);          // 填表_屏蔽信息框
QString FillClickAt(browser::BrowserView& view, int x, int y);  // 填表_坐标点击
QString FillGetReferrer(browser::BrowserView& view);            // 填表_取网页来路
// 填表_遍历元素: the number of elements of `tag` matching `text` (all when "").
int FillListElements(browser::BrowserView& view, const QString& tag, const QString& text, bool mark,
                     bool gbk = false);
// 填表_执行框架内JS代码: runs `code` in the window the frame path leads to.
QString FillRunInFrame(browser::BrowserView& view, const QString& frame_path, const QString& code);

// Element commands.
QString FillGetPosition(browser::BrowserView& view, const Element& e);  // 取元素绝对位置
// 判断元素是否存在: up to `tries` runs, each followed by a 500 ms wait with the
// event loop running; true as soon as one finds the element.
bool FillElementExists(browser::BrowserView& view, const Element& e, int tries);
QString FillGetChecked(browser::BrowserView& view, const Element& e);      // 取选中状态
QString FillGetCanvasImage(browser::BrowserView& view, const Element& e);  // 取canvas图片
QString FillSetChecked(browser::BrowserView& view, const Element& e, bool checked);  // 置选中状态
QString FillSetComboIndex(browser::BrowserView& view, const Element& e, int index);  // 置组合框索引
// 取组合框索引信息: "success" with the outputs set; "" or "undefined" unchanged.
QString FillGetComboSelection(browser::BrowserView& view, const Element& e, int& index,
                              QString& value, QString& text);
QString FillSetComboValue(browser::BrowserView& view, const Element& e, const QString& value);
QString FillSelectComboByText(browser::BrowserView& view, const Element& e, const QString& text);
// 枚举组合框内容: "success" with the options' texts and values appended.
QString FillListComboItems(browser::BrowserView& view, const Element& e, QStringList& texts,
                           QStringList& values);
QString FillGetValue(browser::BrowserView& view, const Element& e);      // 取内容
QString FillGetInnerHtml(browser::BrowserView& view, const Element& e);  // 取源码
QString FillSetUploadPath(browser::BrowserView& view, const Element& e, const QString& path);
QString FillSetValue(browser::BrowserView& view, const Element& e, const QString& text);
QString FillSetInnerHtml(browser::BrowserView& view, const Element& e, const QString& html);
QString FillGetImageSource(browser::BrowserView& view, const Element& e);  // 取图片地址
QString FillSetProperty(browser::BrowserView& view, const Element& e, const QString& name,
                        const QString& value);  // 写属性
QString FillGetProperty(browser::BrowserView& view, const Element& e, const QString& name);
QString FillClick(browser::BrowserView& view, const Element& e);
QString FillFocus(browser::BrowserView& view, const Element& e);
QString FillBlur(browser::BrowserView& view, const Element& e);
QString FillFireChange(browser::BrowserView& view, const Element& e);
QString FillFireKeyUp(browser::BrowserView& view, const Element& e);
QString FillFireKeyDown(browser::BrowserView& view, const Element& e);
QString FillFireKeyPress(browser::BrowserView& view, const Element& e);
// 填表事件_滑动: mousedown at the start, then mousemove and mouseup at the end.
QString FillSlide(browser::BrowserView& view, const Element& e, int start_x, int start_y, int end_x,
                  int end_y);
QString FillCallMethod(browser::BrowserView& view, const Element& e, const QString& method);
QString FillFireEvent(browser::BrowserView& view, const Element& e, const QString& event);
QString FillFireMouseEvent(browser::BrowserView& view, const Element& e, const QString& event,
                           bool bubbles, bool cancelable, int screen_x, int screen_y, int client_x,
                           int client_y);
QString FillFireTouchEvent(browser::BrowserView& view, const Element& e, const QString& event,
                           bool bubbles, bool cancelable);
QString FillEvalOnElement(browser::BrowserView& view, const Element& e, const QString& statement);
QString FillSetAttribute(browser::BrowserView& view, const Element& e, const QString& name,
                         const QString& value);  // 写自定义属性
QString FillGetAttribute(browser::BrowserView& view, const Element& e, const QString& name);

// The console's dispatcher: runs the first command named `name` with `args`
// converted to its parameter types (text as is; integer: the number the text
// begins with, 0 for none; boolean: true exactly for "真"). Output parameters
// go to variables of the dispatcher; only the returned text comes back. The
// four commands accepted but not called, an unknown name, a wrong number of
// arguments and a missing view give "". `timed_out`, when given, tells
// whether a script of the command was given up for running too long.
QString RunFillCommand(browser::BrowserView* view, const QString& name, const QStringList& args,
                       bool* timed_out = nullptr);

// The dispatcher's integer conversion, shared with callers that need it.
int LeadingInteger(const QString& text);

}  // namespace tavirel::console
