#pragma once

// The terms of use, shown after the start-up window until they are accepted.
// 我已知晓 stores the consent and reports termsAccepted() (the program's
// wiring then starts the start-up check over); 现在退出 ends the program.
// Deletes itself when it closes.

#include <QDialog>

namespace tavirel::shell {

struct ShellContext;

class TermsWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TermsWindow(ShellContext& context, QWidget* parent = nullptr);

  static const QString& TermsText();

 signals:
  // The consent is stored; the window closes next.
  void termsAccepted();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Accept();

  ShellContext& context_;
};

}  // namespace tavirel::shell
