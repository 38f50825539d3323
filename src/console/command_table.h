#pragma once

// The form-fill command table of the script console: the 47 commands in their
// fixed order, with the parameter count and the parameter descriptors that
// completion, the hint and the run check against. Built from three fixed
// texts, one line per command, as the console has always kept it.

#include <QList>
#include <QString>
#include <QStringList>

namespace tavirel::console {

enum class ParamType { kText, kInteger, kBoolean };

// One parameter as the table writes it: "name,type,remark" (the remark may be
// empty; most remarks begin with a space, kept as written).
struct ParamDescriptor {
  QString name;       // "标签名"
  QString type_name;  // "文本型", "整数型" or "逻辑型"
  ParamType type = ParamType::kText;
  QString remark;  // as written, leading space included; "" when none
  QString text;    // the whole descriptor as written, without the closing "|"
};

struct CommandInfo {
  QString name;                   // "填表_跳转地址"
  int count = 0;                  // number of arguments a console line must give
  QList<ParamDescriptor> params;  // descriptors in order (size() == count)
  // Accepted by the table but not called by the dispatcher: the run gives "".
  bool accepted_not_called = false;
};

class CommandTable {
 public:
  // Builds the table from its three fixed texts.
  CommandTable();

  static constexpr int kSize = 47;

  int Size() const { return static_cast<int>(commands_.size()); }
  // `index` is 0-based (command #1 of the table is index 0).
  const CommandInfo& At(int index) const { return commands_.at(index); }
  const QList<CommandInfo>& Commands() const { return commands_; }

  // 0-based index of the first command whose name equals `name`; -1 for none.
  int IndexOf(const QString& name) const;
  // The parameter count of the first command named `name`; -1 for none.
  int CountOf(const QString& name) const;
  // The t-th (1-based) descriptor of command `index` as written
  // ("name,type,remark"); "" when the command has fewer than t.
  QString DescriptorText(int index, int t) const;

  // The three fixed texts the table is built from, lines joined by CR LF:
  // the names, the counts (decimal) and the descriptor lists ("a,b,c|...").
  static QString NamesText();
  static QString CountsText();
  static QString DescriptorsText();

 private:
  QList<CommandInfo> commands_;
};

// The table built once, for callers that do not keep their own.
const CommandTable& Commands();

}  // namespace tavirel::console
