#pragma once

// The window 动态代码调试工具: form-fill commands typed one per line, as
// name(argument, ...), checked against the command table and run in the
// console view. Completion by name prefix or pinyin initials, a hint for the
// parameter under the caret, and one log line per command line.

#include <QString>
#include <QStringList>
#include <QWidget>

#include "console/command_table.h"

class QListWidget;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QsciScintilla;

namespace tavirel::browser {
class BrowserView;
}

namespace tavirel::console {

// A console line taken apart. `open` and `close` are the 0-based indexes of
// the first "(" and the last ")" in the line as given (-1 when absent), so
// they line up with the caret's column.
struct ParsedLine {
  QString name;
  QStringList arguments;
  int open = -1;
  int close = -1;
};

// Full-width quotes, comma and brackets become ASCII ones; spaces and
// full-width spaces are trimmed at both ends.
QString NormalizeConsoleLine(const QString& line);
// `for_run` also drops every double quote, as the run does before calling.
ParsedLine ParseConsoleLine(const QString& line, bool for_run);

// Prefix mode offers a name for the list while typing; whole mode decides
// whether Enter completes. A lower-case ASCII letter stands for the pinyin
// initial of a Chinese character of the name.
enum class NameMatch { kPrefix, kWhole };
bool MatchCommandName(const QString& word, const QString& name, NameMatch mode);

class ScriptConsole : public QWidget {
  Q_OBJECT

 public:
  explicit ScriptConsole(QWidget* parent = nullptr);
  ~ScriptConsole() override;

  // The view the commands go to; the console never owns it. Null: none.
  void SetView(browser::BrowserView* view) { view_ = view; }
  browser::BrowserView* View() const { return view_; }

  // Runs every line of the editor in order, logging one line each.
  void Run();

  const CommandTable& Table() const { return table_; }
  QsciScintilla* Editor() const { return editor_; }
  QListWidget* CompletionList() const { return list_; }
  QLabel* Hint() const { return hint_; }
  QPlainTextEdit* Log() const { return log_; }

  // The caret's 0-based line and its column in bytes, counted the console's
  // way: a caret at the very start of a line belongs to the end of the line
  // before it.
  struct CaretPlace {
    int line = 0;
    int column = 0;
  };
  CaretPlace CaretLineColumn() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void Refresh();
  bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
  bool HandleEnter();
  void InsertCompletion(int row);
  void PlaceAtCaret(QWidget* widget);
  // The line's text without its line end, and its start in bytes.
  QString LineText(int line) const;
  // The word before the caret: its start in bytes (the end is the caret).
  int WordStart() const;
  unsigned char ByteAt(long position) const;
  void AppendLog(const QString& line);

  CommandTable table_;
  browser::BrowserView* view_ = nullptr;
  bool running_ = false;
  // The word last found before the caret, in bytes; completion replaces it.
  long word_start_ = 0;
  long word_end_ = 0;

  QPushButton* run_button_ = nullptr;
  QLabel* note_ = nullptr;
  QsciScintilla* editor_ = nullptr;
  QListWidget* list_ = nullptr;
  QLabel* hint_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  QWidget* log_page_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
};

// Opens the console window without waiting for it (one window at a time: a
// second call brings it forward) and points it at `view`, replacing any
// earlier view. The window deletes itself when closed.
ScriptConsole* OpenScriptConsole(browser::BrowserView* view);

}  // namespace tavirel::console
