#pragma once

// 账号登录: the stored cookies of Tencent Video, iQiyi and JD, editable and
// saved by hand, the three login buttons (each opens its login window in the
// web helper), the buttons that open Cookies登录聚合 for the twelve
// services whose cookie is pasted, and 其他服务… for the recipes' services.

#include <QDialog>
#include <array>
#include <cstddef>
#include <string_view>

#include "checkin/services.h"

namespace tavirel::shell {

struct ShellContext;
class CookieEdit;
class WebHelper;

class AccountLoginWindow : public QDialog {
  Q_OBJECT

 public:
  // Without `web` the login buttons show their tips only.
  explicit AccountLoginWindow(ShellContext& context, QWidget* parent = nullptr,
                              WebHelper* web = nullptr);
  ~AccountLoginWindow() override;  // ends the waiting helper

 private:
  void Fill();
  void SaveRow(std::size_t row);
  void OpenPasteWindow(std::string_view tag);
  void ShowCaptured(checkin::ServiceId id);

  ShellContext& context_;
  WebHelper* web_ = nullptr;
  std::array<CookieEdit*, 3> edits_{};
};

}  // namespace tavirel::shell
