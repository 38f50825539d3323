#pragma once

// 赞赏与支持: two pictures that invite the user to support the program, a
// close button that silences the window until the seventh run from now, and
// a three-minute timer that closes it without that.

#include <QDialog>
#include <stop_token>

class QTimer;

namespace tavirel::shell {

struct ShellContext;

class AppreciationWindow : public QDialog {
  Q_OBJECT

 public:
  explicit AppreciationWindow(ShellContext& context, QWidget* parent = nullptr);

  static constexpr int kAutoCloseMs = 180000;

 private:
  QTimer* auto_close_ = nullptr;
};

// The last run-end step, on the run's worker: counts the run and, while 赞赏
// is not "1", opens the window on the GUI thread and waits until it closes.
// A stop request closes the window and returns.
void AppreciationPrompt(ShellContext& context, std::stop_token stop);

}  // namespace tavirel::shell
