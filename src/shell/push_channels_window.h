#pragma once

// 推送渠道: the user's push channels of push.ini (a list with their state and
// masked address, add, edit, switch on or off, test, delete) and when pushes
// go out. Opened from 提醒推送. The channels and their sends are the core's;
// this window only shows them and passes the user's choices on.

#include <QDialog>
#include <string>

#include "foundation/worker.h"
#include "notify/channel_store.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QTableWidget;

namespace tavirel::shell {

struct ShellContext;

class PushChannelsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit PushChannelsWindow(ShellContext& context, QWidget* parent = nullptr);
  // A test send may still be waiting for its reply; it ends on its own.
  ~PushChannelsWindow() override;

  static constexpr char kEveryRun[] = "每次签到后推送";
  static constexpr char kWhenNeeded[] = "仅在签到失败或Cookies失效时推送";

 private:
  // Fills the list from push.ini, keeping the row of `select` selected.
  void Reload(const std::string& select);
  // The name of the selected channel, "" when none is.
  std::string Selected() const;
  void UpdateButtons();
  void Add();
  void Edit();
  void Toggle();
  void SendTest();
  void Delete();
  void StoreWhen(notify::PushWhen when);

  ShellContext& context_;
  notify::ChannelStore store_;
  QTableWidget* list_ = nullptr;
  QLabel* problems_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* toggle_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* delete_ = nullptr;
  QRadioButton* every_run_ = nullptr;
  QRadioButton* when_needed_ = nullptr;
  foundation::Worker test_send_;
};

// The box shown when push.ini could not be written.
void ShowChannelWriteFailure(const notify::ChannelStore& store);

}  // namespace tavirel::shell
