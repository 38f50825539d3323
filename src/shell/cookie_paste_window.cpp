/*
 * Helpers that the cookie entry windows share: reading a service's cookie from Cookies.ini,
 * writing it, and the standard alert and information boxes. CookiePasteWindow looks up the paste
 * service named by the 登录聚合 setting when it is built, and uses it to set the title and prefill the
 * box. Save checks for an empty box, looks the service up again, writes the cookie, and only after
 * a successful write logs the save and shows the service's message.
 */
#include "shell/cookie_paste_window.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <filesystem>
#include <optional>

#include "checkin/paste_services.h"
#include "foundation/profile.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "widgets/shadow_box.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {

namespace {

// The setting is read afresh on each call; nullopt when FindPasteService finds no paste service
// for its value.
std::optional<checkin::PasteService> ChosenService() {
  return checkin::FindPasteService(foundation::ReadSetting(foundation::setting::kLoginService));
}

QString Path(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace

QString ReadCookie(checkin::ServiceId id) {
  // Info gives the section and key under which this service's cookie lives in Cookies.ini.
  const auto& info = checkin::Info(id);
  return QString::fromStdString(
      foundation::ProfileFile(foundation::CookieFilePath()).Read(info.section, info.key));
}

bool StoreCookieOrAlert(checkin::ServiceId id, const QString& cookie) {
  // Each run reads Cookies.ini afresh, so the file is the only copy to update.
  const auto file = foundation::CookieFilePath();
  if (checkin::StoreCookie(file, id, cookie.toStdString())) return true;
  // The alert is shown here, so callers only need to stop on false.
  ShowCookieSaveFailed();
  return false;
}

void ShowCookieSaveFailed() {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = QStringLiteral("Cookies保存失败,请确认文件可写后重试:\r\n%1")
                                  .arg(Path(foundation::CookieFilePath())),
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kAlert});
}

void ShowEmptyCookieAlert() {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = QStringLiteral("请输入需要替换的Cookies值！"),
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kAlert});
}

void ShowCookieSaved(const QString& message) {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = message,
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kInformation});
}

void CookieEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // The base handler runs first and places the cursor; selectAll then replaces that with a full
  // selection.
  if (event->button() == Qt::LeftButton) selectAll();
}

CookiePasteWindow::CookiePasteWindow(ShellContext&, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Cookies登录聚合"));
  setFixedSize(widgets::ClientSizeFor(QSize(310, 107)));

  auto* hint = new QLabel(QStringLiteral("请在编辑框内粘贴您抓取的Cookies值并保存"), this);
  hint->setObjectName(QStringLiteral("透明标签1"));
  hint->setGeometry(32, 5, 240, 24);
  hint->setAlignment(Qt::AlignCenter);

  edit_ = new CookieEdit(this);
  edit_->setObjectName(QStringLiteral("编辑框_登录聚合"));
  edit_->setGeometry(5, 39, 220, 25);
  // The hint text doubles as the box's accessible name.
  edit_->setAccessibleName(hint->text());

  auto* save = new QPushButton(QStringLiteral("提交保存"), this);
  save->setObjectName(QStringLiteral("按钮_聚合保存"));
  save->setGeometry(227, 38, 73, 25);
  connect(save, &QPushButton::clicked, this, &CookiePasteWindow::Save);

  // Without a chosen service the window keeps its generic title and an empty box.
  if (const auto service = ChosenService()) {
    setWindowTitle(QString::fromStdString(checkin::PasteWindowCaption(*service)));
    edit_->setText(ReadCookie(service->id));
    edit_->setCursorPosition(0);
  }
}

void CookiePasteWindow::Save() {
  const QString cookie = edit_->text();
  if (cookie.isEmpty()) {
    ShowEmptyCookieAlert();
    return;
  }
  const auto service = ChosenService();
  // The service is looked up again, so a setting that no longer names a paste service makes Save
  // write nothing and show no box.
  if (!service) return;
  if (!StoreCookieOrAlert(service->id, cookie)) return;
  // The log line and the success box come only after the file write succeeded.
  foundation::RunLog(checkin::PasteSavedLogLine(*service));
  ShowCookieSaved(QString::fromStdString(checkin::PasteSavedMessage(*service)));
}

}  // namespace tavirel::shell
