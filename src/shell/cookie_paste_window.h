#pragma once

// Cookies登录聚合: the small window in which the cookie of one of the twelve
// hand-pasted services is entered. The service comes from 登录聚合 in
// config.ini, read when the window opens and again when it saves.

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include "checkin/services.h"

namespace tavirel::shell {

struct ShellContext;

// A cookie box: releasing the left button over it selects the whole text,
// so that a paste replaces the stored cookie.
class CookieEdit : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// Shared by the entry windows.
// The stored cookie of `id` in Cookies.ini; empty when absent.
QString ReadCookie(checkin::ServiceId id);
// Stores the cookie; a failed write gets an alert box instead of the success
// box, and false.
bool StoreCookieOrAlert(checkin::ServiceId id, const QString& cookie);
// The alert after Cookies.ini could not be written.
void ShowCookieSaveFailed();
// "请输入需要替换的Cookies值！"
void ShowEmptyCookieAlert();
// The information box after a save.
void ShowCookieSaved(const QString& message);

class CookiePasteWindow : public QDialog {
  Q_OBJECT

 public:
  explicit CookiePasteWindow(ShellContext& context, QWidget* parent = nullptr);

 private:
  void Save();

  CookieEdit* edit_ = nullptr;
};

}  // namespace tavirel::shell
