#pragma once

// 疑难杂症: fixed questions and answers and a link to the release page.

#include <QDialog>

namespace tavirel::shell {

struct ShellContext;

class HelpWindow : public QDialog {
  Q_OBJECT

 public:
  explicit HelpWindow(ShellContext& context, QWidget* parent = nullptr);

  static const QString& HelpText();
};

}  // namespace tavirel::shell
