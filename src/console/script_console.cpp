/*
 * Implements the form-fill console window and the pure helpers behind it: line normalization,
 * parsing of name(arg, ...) lines and command-name matching by prefix or pinyin initials. Every
 * editor update calls Refresh, which parses the caret's line to show a parameter hint and rebuilds
 * the completion list from the word before the caret. Key presses reach the editor only after the
 * event filter has offered them to HandleKey, which can consume Enter, arrows and Space for
 * completion and whole-character moves. Editor positions are UTF-8 byte offsets from Scintilla,
 * while parsed indexes are QString characters, so the code converts between them where they meet.
 * Run reads a snapshot of every line and logs one result per line, guarding against re-entry and
 * against the window being deleted mid-run.
 */
#include "console/script_console.h"

#include <Qsci/qsciscintilla.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <algorithm>

#include "browser/browser_view.h"
#include "console/fill_commands.h"
#include "console/pinyin_initials.h"
#include "widgets/window_frame.h"

namespace tavirel::console {
namespace {

// The window's outer size, turned into a client size by the frame helper before it is fixed.
constexpr QSize kOuterSize(822, 660);
constexpr QChar kFullWidthSpace(0x3000);
// Below the caret's top, where the list and the hint appear (at least).
constexpr int kBelowCaret = 15;

// Plain and full-width spaces count as trimmable; tabs and other whitespace are kept.
bool IsTrimmed(QChar ch) {
  return ch == QLatin1Char(' ') || ch == kFullWidthSpace;
}

// Each replacement maps one character to one character, so indexes into the result line up with
// the raw line; the full-width space is not replaced here but trimmed by IsTrimmed.
QString ReplaceFullWidth(QString text) {
  text.replace(QChar(0x201C), QLatin1Char('"'));  // “
  text.replace(QChar(0x201D), QLatin1Char('"'));  // ”
  text.replace(QChar(0xFF0C), QLatin1Char(','));  // ，
  text.replace(QChar(0xFF08), QLatin1Char('('));  // （
  text.replace(QChar(0xFF09), QLatin1Char(')'));  // ）
  return text;
}

// [first, last) of `text` without the spaces at both ends.
std::pair<qsizetype, qsizetype> TrimRange(const QString& text) {
  // Example: "  ab " gives {2, 4}; an all-space line gives an empty range with first == last.
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && IsTrimmed(text[first])) ++first;
  while (last > first && IsTrimmed(text[last - 1])) --last;
  return {first, last};
}

// A trailing space is found at last - 1, so the loop cannot read past the end; an empty input
// yields an empty string.
QString Trim(const QString& text) {
  const auto [first, last] = TrimRange(text);
  return text.mid(first, last - first);
}

// Produces the call skeleton with count - 1 separators: count 3 gives "name(, , )", while count 0
// or 1 gives "name()".
QString CompletionText(const QString& name, int count) {
  QString text = name + QLatin1Char('(');
  for (int i = 1; i < count; ++i) text += QStringLiteral(", ");
  return text + QLatin1Char(')');
}

// Prefixes a 1-based line number in the log's own wording.
QString LineLog(int line, const QString& text) {
  return QStringLiteral("第%1行：").arg(line) + text;
}

}  // namespace

// Used by Enter to rewrite a line in place; quotes are kept, unlike the run's parse.
QString NormalizeConsoleLine(const QString& line) {
  return Trim(ReplaceFullWidth(line));
}

// Example: "  填表（a， b）" becomes "  填表(a, b)", first 2, open 4, close 9 and arguments ["a", "b"].
ParsedLine ParseConsoleLine(const QString& line, bool for_run) {
  QString text = ReplaceFullWidth(line);
  // Removing quotes shifts later characters, so open and close are only meaningful for the caret
  // when for_run is false.
  if (for_run) text.remove(QLatin1Char('"'));
  const auto [first, last] = TrimRange(text);
  const QString trimmed = text.mid(first, last - first);

  ParsedLine parsed;
  // The name is everything before the first "(", and the arguments lie up to the last ")", so
  // nested brackets stay inside the arguments.
  const qsizetype open = trimmed.indexOf(QLatin1Char('('));
  const qsizetype close = trimmed.lastIndexOf(QLatin1Char(')'));
  if (open >= 0) {
    parsed.name = trimmed.left(open);
    // Adding first turns an index in the trimmed text back into one in the line as given.
    parsed.open = static_cast<int>(first + open);
  }
  if (close >= 0) parsed.close = static_cast<int>(first + close);
  // With ")" missing or before "(", the arguments stay empty. "()" also gives none, but "(,)"
  // gives two empty arguments.
  if (open >= 0 && close > open) {
    const QString inner = trimmed.mid(open + 1, close - open - 1);
    if (!inner.isEmpty()) {
      // Quotes are already gone in a run, so a comma inside quoted text still splits an argument.
      for (const QString& argument : inner.split(QLatin1Char(','))) {
        parsed.arguments.append(Trim(argument));
      }
    }
  }
  return parsed;
}

bool MatchCommandName(const QString& word, const QString& name, NameMatch mode) {
  // The name typed out in full is not offered again.
  if (mode == NameMatch::kPrefix && word.toUtf8().size() == name.toUtf8().size()) return false;
  // A literal prefix passes in prefix mode; in whole mode it passes only if it covers the whole
  // name.
  if (name.startsWith(word)) return mode == NameMatch::kPrefix || word.size() == name.size();
  qsizetype at = 0;
  // Each character of the word consumes one character of the name: with 填表操作, "tb" matches as a
  // prefix and "tbcz" as the whole name.
  for (const QChar ch : word) {
    if (at >= name.size()) return false;
    const char initial = PinyinInitial(name[at]);
    // Only lower-case ASCII letters stand for initials; upper-case letters, digits and Chinese
    // characters must match exactly.
    const bool letter = ch >= QLatin1Char('a') && ch <= QLatin1Char('z');
    // A name character without an initial, such as a Latin letter, falls through to the exact
    // comparison.
    if (letter && initial != '\0') {
      if (ch != QLatin1Char(initial)) return false;
    } else if (ch != name[at]) {
      return false;
    }
    ++at;
  }
  // Prefix mode accepts once the word is used up; whole mode also needs the name used up.
  return mode == NameMatch::kPrefix || at == name.size();
}

ScriptConsole::ScriptConsole(QWidget* parent) : QWidget(parent) {
  BuildControls();
}

ScriptConsole::~ScriptConsole() = default;

void ScriptConsole::BuildControls() {
  setWindowTitle(QStringLiteral("动态代码调试工具"));
  // Geometry throughout is absolute pixels inside this fixed size; nothing is managed by layouts.
  setFixedSize(widgets::ClientSizeFor(kOuterSize));

  run_button_ = new QPushButton(QStringLiteral("运行代码"), this);
  run_button_->setObjectName(QStringLiteral("超级按钮_动态填表_读取源码"));
  run_button_->setGeometry(6, 4, 90, 40);
  run_button_->setAccessibleName(run_button_->text());
  connect(run_button_, &QPushButton::clicked, this, &ScriptConsole::Run);

  note_ = new QLabel(QStringLiteral("只支持填表命令，目前尚不支持其它基础命令"), this);
  note_->setObjectName(QStringLiteral("标签1"));
  note_->setGeometry(120, 26, 248, 16);
  note_->setAccessibleName(note_->text());

  editor_ = new QsciScintilla(this);
  editor_->setObjectName(QStringLiteral("代码编辑框1"));
  editor_->setGeometry(6, 51, 804, 418);
  editor_->setAccessibleName(QStringLiteral("填表命令"));
  editor_->setUtf8(true);
  QFont code_font(QStringLiteral("Noto Sans Mono CJK SC"));
  code_font.setPointSize(10);
  editor_->setFont(code_font);
  editor_->SendScintilla(QsciScintilla::SCI_SETMARGINTYPEN, 1UL, 2L);
  editor_->SendScintilla(QsciScintilla::SCI_SETMARGINWIDTHN, 1UL, 15L);
  // Lets eventFilter see the editor's key presses before the editor handles them.
  editor_->installEventFilter(this);
  // SCN_UPDATEUI fires on text, caret and scroll changes, so the hint and list follow every
  // keystroke and caret move.
  connect(editor_, &QsciScintilla::SCN_UPDATEUI, this, [this](int) { Refresh(); });

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("选择夹1"));
  tabs_->setGeometry(-1, 472, 819, 161);
  log_page_ = new QWidget;
  tabs_->addTab(log_page_, QStringLiteral("代码日志"));
  tabs_->setAccessibleName(QStringLiteral("代码日志"));
  log_ = new QPlainTextEdit(log_page_);
  log_->setObjectName(QStringLiteral("编辑框1"));
  log_->setAccessibleName(QStringLiteral("代码日志"));
  log_->setLineWrapMode(QPlainTextEdit::NoWrap);

  // Over the editor, shown by the refresh; they never take the focus, so
  // typing goes on in the editor while they are up.
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("列表框1"));
  list_->setGeometry(184, 128, 264, 152);
  list_->setAccessibleName(QStringLiteral("命令补全"));
  list_->setFocusPolicy(Qt::NoFocus);
  list_->hide();

  // The placeholder text is replaced by Refresh before the hint is ever shown.
  hint_ = new QLabel(QStringLiteral("  参数名：读取属性  类型：文本型  备注：xxxxx"), this);
  hint_->setObjectName(QStringLiteral("标签2"));
  hint_->setGeometry(184, 288, 536, 40);
  hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  hint_->setWordWrap(true);
  hint_->setAutoFillBackground(true);
  hint_->setBackgroundRole(QPalette::ToolTipBase);
  hint_->setForegroundRole(QPalette::ToolTipText);
  // Clicks pass through the hint to the editor beneath it.
  hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
  hint_->hide();

  setTabOrder(run_button_, editor_);
  setTabOrder(editor_, tabs_);
  setTabOrder(tabs_, log_);
  editor_->setFocus();
}

void ScriptConsole::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The log's place is measured from the tab control's corner; the page
  // below the tab bar has its place only once the tab control is laid out.
  const QPoint page = log_page_->mapTo(tabs_, QPoint(0, 0));
  // Subtracting the page's offset in the tab widget places the log at (6, 29) of the tab control.
  log_->setGeometry(6 - page.x(), 29 - page.y(), 808, 123);
}

// The document is UTF-8, so this is one byte of a possibly multi-byte character.
unsigned char ScriptConsole::ByteAt(long position) const {
  return static_cast<unsigned char>(
      editor_->SendScintilla(QsciScintilla::SCI_GETCHARAT, static_cast<unsigned long>(position)));
}

QString ScriptConsole::LineText(int line) const {
  const long start = editor_->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, line);
  const long end = editor_->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, line);
  return editor_->text(static_cast<int>(start), static_cast<int>(end));
}

// Line lengths include line ends. With lines "ab\n" and "cd", caret 3 gives {0, 3} rather than {1,
// 0}. The fallback is reached only if the caret lies past every line.
ScriptConsole::CaretPlace ScriptConsole::CaretLineColumn() const {
  const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const long lines = editor_->SendScintilla(QsciScintilla::SCI_GETLINECOUNT);
  long sum = 0;
  for (long line = 0; line < lines; ++line) {
    const long length = editor_->SendScintilla(QsciScintilla::SCI_LINELENGTH, line);
    sum += length;
    if (sum >= caret) {
      return {static_cast<int>(line), static_cast<int>(caret - (sum - length))};
    }
  }
  return {static_cast<int>(lines - 1), 0};
}

// Scans back byte by byte to a line feed or ASCII space. UTF-8 continuation bytes are never
// either, so the start is a character boundary. "(" and full-width spaces do not stop the scan.
int ScriptConsole::WordStart() const {
  long at = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  while (at > 0) {
    const unsigned char byte = ByteAt(at - 1);
    if (byte == '\n' || byte == ' ') break;
    --at;
  }
  return static_cast<int>(at);
}

void ScriptConsole::PlaceAtCaret(QWidget* widget) {
  const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const QPoint in_view(
      static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_POINTXFROMPOSITION, 0UL, caret)),
      static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_POINTYFROMPOSITION, 0UL, caret)));
  // Just below the caret's line; the editor's CJK font makes lines taller
  // than the fixed offset.
  const long line = editor_->SendScintilla(QsciScintilla::SCI_LINEFROMPOSITION, caret);
  // The larger of the fixed offset and the real line height keeps the widget off the caret's line.
  const int below = std::max(
      kBelowCaret, static_cast<int>(editor_->SendScintilla(QsciScintilla::SCI_TEXTHEIGHT, line)));
  QPoint place = editor_->viewport()->mapTo(this, in_view) + QPoint(0, below);
  // Near the right or bottom edge it would be cut off by the window.
  place.setX(std::clamp(place.x(), 0, std::max(0, width() - widget->width())));
  place.setY(std::clamp(place.y(), 0, std::max(0, height() - widget->height())));
  widget->move(place);
  // Keeps the widget above the editor, which was created earlier.
  widget->raise();
}

void ScriptConsole::Refresh() {
  // Hidden first, so the hint stays up only while the caret is inside a known command's brackets
  // with a descriptor.
  hint_->hide();
  const CaretPlace place = CaretLineColumn();
  const long line_start = editor_->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, place.line);
  // The column in characters, to line up with the parsed line's indexes.
  const QString before_caret =
      editor_->text(static_cast<int>(line_start), static_cast<int>(line_start + place.column));
  // Bytes are turned into characters by taking the text before the caret and counting its QString
  // length.
  const auto column = before_caret.size();
  const QString line = LineText(place.line);
  const ParsedLine parsed = ParseConsoleLine(line, false);
  // The hint appears from just after "(" up to the last ")"; a line with no ")" never gets one.
  if (!parsed.name.isEmpty() && column > parsed.open && column <= parsed.close) {
    const QString between = ReplaceFullWidth(line.mid(parsed.open + 1, column - parsed.open - 1));
    // Commas before the caret give the 1-based parameter number: after "填表(a, b" one comma gives t
    // = 2.
    const int t = 1 + static_cast<int>(between.count(QLatin1Char(',')));
    const int index = table_.IndexOf(parsed.name);
    const QString descriptor = index < 0 ? QString() : table_.DescriptorText(index, t);
    if (!descriptor.isEmpty()) {
      hint_->setText(QStringLiteral("   ") + descriptor);
      hint_->setAccessibleName(hint_->text());
      PlaceAtCaret(hint_);
      hint_->show();
    }
  }

  word_start_ = WordStart();
  word_end_ = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const QString word = editor_->text(static_cast<int>(word_start_), static_cast<int>(word_end_));
  list_->clear();
  if (!word.isEmpty()) {
    for (const CommandInfo& command : table_.Commands()) {
      if (!MatchCommandName(word, command.name, NameMatch::kPrefix)) continue;
      // The parameter count is stored with each item so a completion can build the call skeleton.
      auto* item = new QListWidgetItem(command.name, list_);
      item->setData(Qt::UserRole, command.count);
    }
  }
  if (list_->count() == 0) {
    list_->hide();
  } else if (list_->isHidden()) {
    PlaceAtCaret(list_);
    list_->show();
  }
}

void ScriptConsole::InsertCompletion(int row) {
  const QListWidgetItem* item = list_->item(row);
  // Row -1 or any out-of-range row has no item and inserts nothing.
  if (!item) return;
  const QString text = CompletionText(item->text(), item->data(Qt::UserRole).toInt());
  const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  // The refresh remembers the word; taken afresh in case the editor has not
  // reported the last change yet.
  word_start_ = WordStart();
  // Replaces the bytes from the word start to the caret with the call skeleton.
  editor_->SendScintilla(QsciScintilla::SCI_SETSEL, static_cast<unsigned long>(word_start_), caret);
  editor_->replaceSelectedText(text);
}

// Returns true when Enter was consumed; false lets the editor insert a line break.
bool ScriptConsole::HandleEnter() {
  const CaretPlace place = CaretLineColumn();
  const QString line = LineText(place.line);
  const QString normalized = NormalizeConsoleLine(line);
  // A line with a name and "(" that normalization would change is rewritten, and this Enter adds
  // no new line.
  if (normalized != line && !ParseConsoleLine(line, false).name.isEmpty()) {
    const long start = editor_->SendScintilla(QsciScintilla::SCI_POSITIONFROMLINE, place.line);
    const long end = editor_->SendScintilla(QsciScintilla::SCI_GETLINEENDPOSITION, place.line);
    editor_->SendScintilla(QsciScintilla::SCI_SETSEL, static_cast<unsigned long>(start), end);
    editor_->replaceSelectedText(normalized);
    return true;
  }
  // The current row is tried first; after that, Enter tries the word itself.
  if (list_->isVisible() && list_->currentRow() > 0) {
    InsertCompletion(list_->currentRow());
    return true;
  }
  word_start_ = WordStart();
  word_end_ = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const QString word = editor_->text(static_cast<int>(word_start_), static_cast<int>(word_end_));
  if (word.isEmpty()) return false;
  for (const CommandInfo& command : table_.Commands()) {
    // Whole mode needs the word to cover the name exactly, either letter for letter or initial for
    // initial.
    if (!MatchCommandName(word, command.name, NameMatch::kWhole)) continue;
    editor_->SendScintilla(QsciScintilla::SCI_SETSEL, static_cast<unsigned long>(word_start_),
                           word_end_);
    editor_->replaceSelectedText(CompletionText(command.name, command.count));
    return true;
  }
  return false;
}

bool ScriptConsole::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
  // Shifted, Ctrl and Alt keys keep the editor's own meaning (selection,
  // word moves); keypad Enter counts as Enter.
  if ((modifiers & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  const long caret = editor_->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  const bool has_selection = editor_->hasSelectedText();
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return HandleEnter();
    case Qt::Key_Left:
      // A whole character to the left, never into the middle of one.
      if (has_selection || caret == 0 || ByteAt(caret - 1) <= 127) return false;
      editor_->SendScintilla(QsciScintilla::SCI_GOTOPOS,
                             editor_->SendScintilla(QsciScintilla::SCI_POSITIONBEFORE, caret));
      return true;
    case Qt::Key_Right:
      if (has_selection || ByteAt(caret) <= 127) return false;
      editor_->SendScintilla(QsciScintilla::SCI_GOTOPOS,
                             editor_->SendScintilla(QsciScintilla::SCI_POSITIONAFTER, caret));
      return true;
    case Qt::Key_Down:
      if (!list_->isVisible()) return false;
      // From no selection, the first Down lands on row 1, or row 0 when the list has one item.
      if (list_->currentRow() < 0) list_->setCurrentRow(0);
      list_->setCurrentRow(std::min(list_->currentRow() + 1, list_->count() - 1));
      return true;
    case Qt::Key_Up:
      if (!list_->isVisible()) return false;
      // Up from no selection goes to the last row; at row 0 it stays there.
      if (list_->currentRow() < 0) {
        list_->setCurrentRow(list_->count() - 1);
      } else if (list_->currentRow() > 0) {
        list_->setCurrentRow(list_->currentRow() - 1);
      }
      return true;
    case Qt::Key_Space:
      if (!list_->isVisible()) return false;
      // Space takes the highlighted row, or row 0, and is consumed, so no space is typed.
      if (list_->currentRow() < 0) list_->setCurrentRow(0);
      list_->hide();
      InsertCompletion(list_->currentRow());
      return true;
    default:
      // Backspace goes to the editor, which takes a multi-byte character
      // out whole.
      return false;
  }
}

bool ScriptConsole::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editor_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Returning true swallows the key before the editor sees it.
    if (HandleKey(key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ScriptConsole::AppendLog(const QString& line) {
  // Moving to the end first appends there even if the user clicked elsewhere in the log; moving
  // again scrolls to the new line.
  log_->moveCursor(QTextCursor::End);
  log_->insertPlainText(line + QLatin1Char('\n'));
  log_->moveCursor(QTextCursor::End);
}

void ScriptConsole::Run() {
  // The commands wait for the page with the event loop running: a second
  // click meanwhile must not start a second run over the first.
  if (running_) return;
  running_ = true;
  run_button_->setEnabled(false);
  const QPointer<ScriptConsole> alive(this);

  QStringList lines;
  const int count = editor_->lines();
  // The lines are copied up front, so edits made while commands wait do not change this run.
  for (int line = 0; line < count; ++line) lines.append(LineText(line));
  for (int i = 0; i < lines.size(); ++i) {
    const int number = i + 1;
    const ParsedLine parsed = ParseConsoleLine(lines[i], true);
    // Checks run in this order per line: unknown command, wrong argument count, no page, then
    // execution. Example: "填表(a)" needing 2 logs that 2 were needed and 1 given.
    const int needed = table_.CountOf(parsed.name);
    if (needed < 0) {
      AppendLog(LineLog(number, QStringLiteral("错误，不存在的命令")));
    } else if (needed != parsed.arguments.size()) {
      AppendLog(LineLog(number, QStringLiteral("错误，参数不对，实际需要%1个参数，你只提供%2个参数")
                                    .arg(needed)
                                    .arg(parsed.arguments.size())));
    } else if (view_ == nullptr || !view_->HasView()) {
      AppendLog(LineLog(number, QStringLiteral("错误，没有可操作的网页")));
    } else {
      bool timed_out = false;
      const QString result = RunFillCommand(view_, parsed.name, parsed.arguments, &timed_out);
      // The window may have been closed while the page was working.
      if (!alive) return;
      AppendLog(LineLog(number, timed_out ? QStringLiteral("错误，执行超时") : result));
    }
  }
  running_ = false;
  run_button_->setEnabled(true);
}

ScriptConsole* OpenScriptConsole(browser::BrowserView* view) {
  // WA_DeleteOnClose deletes the window on close, which resets this QPointer to null, so the next
  // call builds a fresh window.
  static QPointer<ScriptConsole> window;
  if (!window) {
    window = new ScriptConsole;
    window->setAttribute(Qt::WA_DeleteOnClose);
  }
  window->show();
  window->raise();
  window->activateWindow();
  // Called on every open, so a reused window switches to the newest view.
  window->SetView(view);
  return window;
}

}  // namespace tavirel::console
