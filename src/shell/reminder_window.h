#pragma once

// 提醒推送: the ServerChan key and the reminder switches, stored in
// config.ini, the test send, and the way to the other push channels.

#include <QDialog>

#include "foundation/worker.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace tavirel::shell {

struct ShellContext;

class ReminderWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ReminderWindow(ShellContext& context, QWidget* parent = nullptr);
  // The test send may still be waiting for its reply; it ends on its own.
  ~ReminderWindow() override;

  static constexpr char kPlaceholder[] = "此处粘贴您的SCKEY值";

 private:
  void Save();
  void SendTest();

  ShellContext& context_;
  QLineEdit* key_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QCheckBox* checkin_status_ = nullptr;
  QCheckBox* cookie_status_ = nullptr;
  QPushButton* test_ = nullptr;
  foundation::Worker test_send_;
};

}  // namespace tavirel::shell
