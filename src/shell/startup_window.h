#pragma once

// The first window of the program: creates config.ini, asks for the terms
// once and checks that the web engine is installed, then offers the button
// that opens the main window. With autostart on it only checks the engine and
// opens the main window without a click. 服务条款 asks for the terms through
// termsRequested(); the program's wiring opens them (application.h).
//
// Deletes itself when it closes; there is one at a time.

#include <QColor>
#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>

class QLabel;
class QPushButton;
class QTimer;

namespace tavirel::shell {

struct ShellContext;
class StatusStrip;

class StartupWindow : public QDialog {
  Q_OBJECT

 public:
  explicit StartupWindow(ShellContext& context, QWidget* parent = nullptr);
  ~StartupWindow() override;

  // Captions of 超级按钮_进入: they are the window's outcome.
  static constexpr char kEnter[] = "进 入";
  static constexpr char kTerms[] = "服务条款";
  static constexpr char kExit[] = "退 出";

 signals:
  // 服务条款 was pressed; the window closes next.
  void termsRequested();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Autostart();
  void CheckTick();
  void Check(std::stop_token stop);
  // From the worker: queued to the GUI thread, dropped once the window is gone.
  void Post(std::function<void()> task);
  void SetStatus(const QString& text, std::optional<QColor> colour = std::nullopt);
  void ShowFailure(const QString& missing);
  void ShowOutcome(const QString& caption);
  void EnterClicked();

  ShellContext& context_;
  QLabel* status_ = nullptr;
  QPushButton* enter_ = nullptr;
  QLabel* close_ = nullptr;
  StatusStrip* strip_ = nullptr;
  QTimer* check_timer_ = nullptr;
  std::jthread check_;  // joined in the destructor, before any widget goes
};

}  // namespace tavirel::shell
