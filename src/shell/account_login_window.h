#pragma once

// 账号登录: the stored cookies of Tencent Video, iQiyi and JD, editable and
// saved by hand, the three login buttons and the buttons that open
// Cookies登录聚合 for the twelve services whose cookie is pasted.

#include <QDialog>
#include <array>
#include <cstddef>
#include <string_view>

namespace tavirel::shell {

struct ShellContext;
class CookieEdit;

class AccountLoginWindow : public QDialog {
  Q_OBJECT

 public:
  explicit AccountLoginWindow(ShellContext& context, QWidget* parent = nullptr);

 private:
  void Fill();
  void SaveRow(std::size_t row);
  void OpenPasteWindow(std::string_view tag);

  ShellContext& context_;
  std::array<CookieEdit*, 3> edits_{};
};

}  // namespace tavirel::shell
