#pragma once

// 其他服务: every loaded recipe (shipped forums and the user's own services
// from <data dir>/services) with the cookie it runs with, editable and saved
// into the recipe's Cookies.ini slot; the recipes that failed to load, named
// by file, line and column; and the folder the user's recipes go in.

#include <QDialog>
#include <QString>
#include <string>
#include <vector>

#include "checkin/recipe_run.h"

namespace tavirel::shell {

struct ShellContext;
class CookieEdit;

class OtherServicesWindow : public QDialog {
  Q_OBJECT

 public:
  explicit OtherServicesWindow(ShellContext& context, QWidget* parent = nullptr);

 private:
  struct Row {
    QString name;
    checkin::CookieSlot slot;
    CookieEdit* edit = nullptr;
    QString stored;  // what Cookies.ini held when last read or written
  };

  void Save();
  void OpenRecipeFolder();

  ShellContext& context_;
  std::vector<Row> rows_;
};

}  // namespace tavirel::shell
