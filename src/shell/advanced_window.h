#pragma once

// The 高级 window: the daily check-in time with 开始挂机 / 取消挂机, start at
// login with 开机自启 / 关闭自启, the log colours, and the random delay of the
// daily check-in (stored with the time by 开始挂机). The two buttons keep
// their state in their captions.

#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace tavirel::shell {

class MainWindow;

class AdvancedWindow : public QDialog {
  Q_OBJECT

 public:
  // Shows the stored time and states; pauses 200 ms with the windows responsive.
  explicit AdvancedWindow(MainWindow& main_window, QWidget* parent = nullptr);

 private:
  void BuildControls();
  void ScheduleClicked();
  void AutostartClicked();

  MainWindow& main_window_;
  QLineEdit* hour_ = nullptr;
  QLineEdit* minute_ = nullptr;
  QLineEdit* second_ = nullptr;
  QLineEdit* delay_ = nullptr;
  QPushButton* schedule_button_ = nullptr;
  QPushButton* autostart_button_ = nullptr;
  QGroupBox* colours_ = nullptr;
};

}  // namespace tavirel::shell
