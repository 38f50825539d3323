#pragma once

// 添加推送渠道 / 编辑推送渠道: one channel's kind, name and fields, typed in
// or taken from a pasted address; 保存 checks them and writes push.ini.

#include <QDialog>
#include <QString>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "notify/channel.h"
#include "notify/channel_store.h"

class QComboBox;
class QFormLayout;
class QLineEdit;

namespace tavirel::shell {

class ChannelEditor : public QDialog {
  Q_OBJECT

 public:
  // `original`: the channel being edited; nullopt adds a new one.
  ChannelEditor(notify::ChannelStore store, std::optional<notify::Channel> original,
                QWidget* parent = nullptr);

  // What a secret field shows while it keeps its stored value.
  static constexpr char kStoredSecret[] = "已保存(不显示)";

  // The channel as saved; valid once the dialog was accepted.
  const notify::Channel& Saved() const { return saved_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  struct FieldRow {
    const notify::FieldInfo* info;
    QLineEdit* edit;
    bool keeps_stored;  // an untouched secret box stands for the stored value
  };

  int FieldWidth() const;
  const notify::KindInfo& Kind() const;
  // One row per field of the chosen kind; what was typed in a field of the
  // same key, under any kind chosen meanwhile, stays.
  void BuildRows();
  void Import();
  void Save();

  notify::ChannelStore store_;
  std::optional<notify::Channel> original_;
  notify::Channel saved_;
  QLineEdit* url_ = nullptr;
  QComboBox* kind_ = nullptr;
  QLineEdit* name_ = nullptr;
  QFormLayout* form_ = nullptr;
  std::vector<FieldRow> rows_;
  std::map<std::string, QString, std::less<>> typed_;  // by field key
};

}  // namespace tavirel::shell
