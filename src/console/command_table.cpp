/*
 * Keeps the console's form-fill commands as one ordered list of rows, each with a name, an
 * argument count and a descriptor text. It flattens that list into three CR LF-joined texts and
 * then rebuilds the table from them. The constructor splits each text back into lines by position,
 * so line i of every text describes the same command, and it parses each "|"-separated piece into
 * a ParamDescriptor. Commands() holds one table built on first use, and lookups by name scan it in
 * order.
 */
#include "console/command_table.h"

#include <functional>

namespace tavirel::console {

namespace {

// Descriptor pieces shared by many commands.
constexpr char kHead[] =
    "标签名,文本型,|ID_名称_索引,文本型, 支持 ID、value、Class、Text、href、索引|";
// The five trailing parameters of an element command, in the order the dispatcher's locator reads
// them: skip count, frame path, attribute name, relation, GBK flag.
constexpr char kTail[] =
    "跳过次数,整数型,|穿透框架,文本型, 支持 ID、value、Class、Text、href、索引|"
    "自定义属性名,文本型,|父子操作,文本型,|是否GBK编码,逻辑型,|";
// The same five parameters as kTail; only the attribute name's remark differs, for the commands
// that locate by a custom attribute.
constexpr char kTailByAttribute[] =
    "跳过次数,整数型,|穿透框架,文本型, 支持 ID、value、Class、Text、href、索引|"
    "自定义属性名,文本型, 可以指定自定义属性名来定位|父子操作,文本型,|是否GBK编码,逻辑型,|";
// The remark points at a public reference of DOM event names.
constexpr char kEventName[] =
    "执行事件名,文本型, 事件参考：https://developer.mozilla.org/zh-CN/docs/Web/Events|";
// Two boolean parameters shared by the mouse and touch event rows and by 填表_取网址.
constexpr char kBubbleCancel[] =
    "是否冒泡,逻辑型, 表示事件是否应该冒泡，针对鼠标事件模拟，该值应该被设置为true。|"
    "是否能取消,逻辑型, 表示该事件是否能够被取消，针对鼠标事件模拟，该值应该被设置为true。|";

// One command as written: `count` is the number of arguments a console line must give, and
// `descriptors` concatenates its "name,type,remark|" pieces.
struct Row {
  const char* name;
  int count;
  QString descriptors;
};

// Rebuilt on every call. Element rows follow head, own parameters, tail, which is the layout the
// dispatcher's argument offsets assume. A row's count should match its pieces, e.g. 填表操作_置选中状态 has
// 2 + 1 + 5 = 8.
QList<Row> Rows() {
  const QString h = QString::fromUtf8(kHead);
  const QString t = QString::fromUtf8(kTail);
  const QString ta = QString::fromUtf8(kTailByAttribute);
  const QString ev = QString::fromUtf8(kEventName);
  const QString bc = QString::fromUtf8(kBubbleCancel);
  auto own = [](const char* text) { return QString::fromUtf8(text); };
  return {
      {"填表_跳转地址", 1, own("跳转地址,文本型,|")},
      {"填表操作_取元素绝对位置", 7, h + t},
      {"填表操作_判断元素是否存在", 8,
       h + own("判断次数,整数型, 至少1次，每500毫秒自动判断1次|") + t},
      {"填表操作_取选中状态", 7, h + t},
      {"填表操作_取canvas图片", 7, h + t},
      {"填表操作_置选中状态", 8, h + own("是否选中,逻辑型,|") + t},
      {"填表操作_置组合框索引", 8, h + own("索引,整数型,|") + t},
      {"填表操作_取组合框索引信息", 10,
       h + own("返回当前索引,整数型,|返回当前value,文本型,|返回当前文本,文本型,|") + t},
      {"填表操作_置组合框内容", 8, h + own("value内容,文本型,|") + t},
      {"填表操作_置组合框按内容选中", 8, h + own("匹配内容,文本型,|") + t},
      {"填表操作_枚举组合框内容", 9, h + own("存放返回文本,文本型,|存放返回value,文本型,|") + t},
      {"填表操作_取内容", 7, h + t},
      {"填表操作_取源码", 7, h + t},
      {"填表操作_上传文件", 8, h + own("文件路径,文本型,|") + t},
      {"填表操作_写内容", 8, h + own("写入的内容,文本型,|") + t},
      {"填表操作_写源码", 8, h + own("写入的内容,文本型,|") + t},
      {"填表操作_取图片地址", 7, h + t},
      {"填表操作_写属性", 9, h + own("属性名,文本型,|写入内容,文本型,|") + t},
      {"填表操作_取属性", 8, h + own("读取属性,文本型,|") + t},
      {"填表事件_点击", 7, h + t},
      {"填表事件_置焦点", 7, h + t},
      {"填表事件_失去焦点", 7, h + t},
      {"填表事件_改变内容", 7, h + t},
      {"填表事件_键盘弹起", 7, h + t},
      {"填表事件_键盘按住", 7, h + t},
      {"填表事件_键盘按下", 7, h + t},
      {"填表事件_滑动", 11,
       h + own("起始坐标x,整数型,|起始坐标y,整数型,|结束坐标x,整数型,|结束坐标y,整数型,|") + t},
      {"填表事件_方法", 8, h + own("执行方法名,文本型,|") + t},
      {"填表事件_普通事件", 8, h + ev + t},
      {"填表事件_鼠标事件", 14,
       h + ev + bc +
           own("screenX,整数型, 屏幕里的x坐标|screenY,整数型, 屏幕里的y坐标|"
               "clientX,整数型, 浏览器里的X坐标|clientY,整数型, 浏览器里的y坐标|") +
           t},
      {"填表事件_触摸事件", 10, h + ev + bc + t},
      {"填表_取网址", 6, h + ev + bc + own("是否GBK编码,逻辑型,|")},
      {"填表_取页面属性", 1, own("属性名称,文本型,|")},
      {"填表_取页面文本", 0, {}},
      {"填表_取页面源码", 0, {}},
      {"填表_控制滚动条", 2, own("横坐标,整数型, 留空不变|竖坐标,整数型, 留空不变|")},
      {"填表_取滚动条位置", 2, own("返回横坐标,整数型,|返回竖坐标,整数型,|")},
      {"填表_屏蔽信息框", 0, {}},
      {"填表_坐标点击", 2, own("X坐标,整数型,|Y坐标,整数型,|")},
      {"填表_取网页来路", 0, {}},
      {"填表_遍历元素", 4,
       own("遍历的标签,文本型,|指定特征字,文本型, "
           "可指定ID、class、Name、value、innerText遍历，留空则不指定|"
           "是否标记,逻辑型, 是否在元素上面标记内容|是否GBK编码,逻辑型,|")},
      {"内部_构造对象代码", 6,
       own("标签名,文本型,|ID_名称_索引,文本型,|跳过次数,整数型,|自定义属性名,文本型,|"
           "穿透框架,文本型,|父子操作,文本型,|")},
      {"填表_执行框架内JS代码", 2, own("穿透框架,文本型,|JS代码语句,文本型,|")},
      {"填表_执行自定义JS代码", 2, own("JavaScript,文本型,|是否GBK编码,逻辑型,|")},
      {"填表操作_执行自定义代码_返回值", 8, h + own("执行语句,文本型, dom.执行语句;|") + ta},
      {"填表操作_写自定义属性", 9, h + own("属性名,文本型,|写入内容,文本型,|") + ta},
      {"填表操作_取自定义属性", 8, h + own("读取属性,文本型,|") + ta},
  };
}

// Maps each row to one line and joins the lines with CR LF; an empty field still yields an empty
// line, so line i stays row i.
QString JoinRows(const std::function<QString(const Row&)>& field) {
  QStringList lines;
  for (const Row& row : Rows()) lines << field(row);
  return lines.join(QStringLiteral("\r\n"));
}

ParamDescriptor ParseDescriptor(const QString& text) {
  ParamDescriptor d;
  d.text = text;
  // Remarks hold only full-width commas, so the first two ASCII commas split.
  const qsizetype first = text.indexOf(u',');
  // Example: "判断次数,整数型, 至少1次，每500毫秒自动判断1次" splits at its two ASCII commas into name 判断次数, type 整数型
  // and the remark after the second comma.
  const qsizetype second = first < 0 ? -1 : text.indexOf(u',', first + 1);
  // A piece with no comma at all is all name; its type and remark stay empty.
  d.name = first < 0 ? text : text.left(first);
  d.type_name = first < 0 ? QString() : text.mid(first + 1, second < 0 ? -1 : second - first - 1);
  d.remark = second < 0 ? QString() : text.mid(second + 1);
  // Any type name other than these two keeps the default kText.
  if (d.type_name == QStringLiteral("整数型")) {
    d.type = ParamType::kInteger;
  } else if (d.type_name == QStringLiteral("逻辑型")) {
    d.type = ParamType::kBoolean;
  }
  return d;
}

}  // namespace

QString CommandTable::NamesText() {
  return JoinRows([](const Row& r) { return QString::fromUtf8(r.name); });
}

QString CommandTable::CountsText() {
  return JoinRows([](const Row& r) { return QString::number(r.count); });
}

QString CommandTable::DescriptorsText() {
  return JoinRows([](const Row& r) { return r.descriptors; });
}

// The three texts are split by position, and QString::split keeps empty parts by default, so
// commands without parameters keep their place.
CommandTable::CommandTable() {
  const QString crlf = QStringLiteral("\r\n");
  const QStringList names = NamesText().split(crlf);
  const QStringList counts = CountsText().split(crlf);
  const QStringList descriptors = DescriptorsText().split(crlf);
  // 填表操作_判断元素是否存在, 填表操作_枚举组合框内容, 填表_遍历元素, 内部_构造对象代码.
  const QStringList not_called = {
      QStringLiteral("填表操作_判断元素是否存在"), QStringLiteral("填表操作_枚举组合框内容"),
      QStringLiteral("填表_遍历元素"), QStringLiteral("内部_构造对象代码")};
  for (qsizetype i = 0; i < names.size(); ++i) {
    CommandInfo info;
    info.name = names.at(i);
    // A missing or non-numeric count line reads as 0 through value() and toInt().
    info.count = counts.value(i).toInt();
    // SkipEmptyParts drops the empty piece after the final "|", so "a,b,|c,d,|" gives two
    // descriptors and an empty line gives none.
    for (const QString& piece : descriptors.value(i).split(u'|', Qt::SkipEmptyParts)) {
      info.params << ParseDescriptor(piece);
    }
    // Flags the four commands whose dispatcher entry only returns an empty string.
    info.accepted_not_called = not_called.contains(info.name);
    commands_ << info;
  }
}

// A linear scan, so with duplicate names the earlier row wins.
int CommandTable::IndexOf(const QString& name) const {
  for (qsizetype i = 0; i < commands_.size(); ++i) {
    if (commands_.at(i).name == name) return static_cast<int>(i);
  }
  return -1;
}

int CommandTable::CountOf(const QString& name) const {
  const int index = IndexOf(name);
  return index < 0 ? -1 : commands_.at(index).count;
}

// Both bounds are checked first, so an out-of-range index or t gives an empty string instead of
// reaching at().
QString CommandTable::DescriptorText(int index, int t) const {
  if (index < 0 || index >= Size()) return {};
  const QList<ParamDescriptor>& params = commands_.at(index).params;
  if (t < 1 || t > params.size()) return {};
  return params.at(t - 1).text;
}

// A function-local static: the table is built on the first call and shared by every later one.
const CommandTable& Commands() {
  static const CommandTable table;
  return table;
}

}  // namespace tavirel::console
