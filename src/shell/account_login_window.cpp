/*
 * Builds the account login dialog and saves the cookies it collects. The dialog has login buttons
 * for three services, one cookie box per row of `kRows` with its own save button, and a grid of
 * paste-service buttons that ends in an "other services" button. The boxes are filled shortly
 * after the window opens, and again for a service whenever the web helper reports a captured
 * login. The dialog holds the web engine warm for as long as it is open.
 */
#include "shell/account_login_window.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "checkin/paste_services.h"
#include "checkin/services.h"
#include "foundation/pacing.h"
#include "foundation/settings.h"
#include "shell/cookie_paste_window.h"
#include "shell/other_services_window.h"
#include "shell/shell_context.h"
#include "shell/web_helper.h"
#include "widgets/gui_thread.h"
#include "widgets/shadow_box.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {

using checkin::ServiceId;

namespace {

// One row of 手动替换Cookies.
struct CookieRow {
  // The service whose stored cookie this row shows and saves.
  ServiceId id;
  const char* label_name;
  const char* label;
  // The `_y` fields are offsets inside the group box. The label, box and button of a row each have
  // their own offset.
  int label_y;
  const char* edit_name;
  int edit_y;
  const char* save_name;
  int save_y;
  const char* saved_message;
};

// Top to bottom.
constexpr std::array<CookieRow, 3> kRows = {{
    {ServiceId::TencentVideo, "透明标签_tx", "腾讯:", 15, "编辑框_txc", 18, "按钮_腾讯登录_保存",
     17, "新的腾讯Cookies已经替换成功!"},
    {ServiceId::Iqiyi, "透明标签_qy", "奇异:", 39, "编辑框_qyc", 41, "按钮_奇异登录_保存", 40,
     "新的爱奇艺Cookies已经替换成功!"},
    {ServiceId::Jd, "透明标签_jd", "京东:", 61, "编辑框_jdc", 64, "按钮_京东登录_保存", 63,
     "新的京东Cookies已经替换成功!"},
}};

struct LoginButton {
  const char* name;
  const char* caption;
  int x;
  widgets::LoginService service;
  const char* tip;
};

constexpr std::array<LoginButton, 3> kLoginButtons = {{
    {"按钮_腾讯登录", "腾讯登录", 7, widgets::LoginService::kTencentVideo,
     "腾讯登录由于未知原因在输入密码后无法点击登录,请手动按'回车键'即可登录,还有就是云端服务器也会"
     "出现无法登录的问题,请本地登录获取Cookies替换!"},
    {"按钮_奇异登录", "奇异登录", 91, widgets::LoginService::kIqiyi,
     "只适配了手机号登录,没有适配第三方账号登录;能否第三方账号登录请自行测试!"},
    {"按钮_京东登录", "京东登录", 177, widgets::LoginService::kJd,
     "只适配了手机号登录,不支持其他方式登录;若无法登录请自行抓取Cookies替换!"},
}};

// Object names of the service buttons, in the order of checkin::PasteServices().
constexpr std::array<const char*, checkin::kPasteServiceCount> kServiceButtons = {
    "按钮_网易云",   "按钮_吾爱论坛",   "按钮_远景论坛",   "按钮_精易论坛",
    "按钮_猴岛论坛", "按钮_什么值得买", "按钮_恩山论坛",   "按钮_飘云阁",
    "按钮_好赚网",   "按钮_B站直播",    "按钮_花粉俱乐部", "按钮_卡饭论坛",
};
// The y offset of each grid row; the grid has five buttons per row and three rows.
constexpr std::array<int, 3> kServiceRowsY = {17, 40, 64};
// Since the button after the last service sits at index `kPasteServiceCount`, it needs
// `kPasteServiceCount / 5 < 3`. With 12 services, it lands at index 12.
static_assert(checkin::kPasteServiceCount < 5 * kServiceRowsY.size(),
              "其他服务… needs a free place");

QString Text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

}  // namespace

AccountLoginWindow::AccountLoginWindow(ShellContext& context, QWidget* parent, WebHelper* web)
    : QDialog(parent), context_(context), web_(web) {
  setWindowTitle(QStringLiteral("账号登录"));
  setFixedSize(widgets::ClientSizeFor(QSize(405, 315)));
  setStyleSheet(widgets::GroupBoxStyle());

  auto* login = new QGroupBox(QStringLiteral("登录自动获取Cookies"), this);
  login->setObjectName(QStringLiteral("分组框_登录分组"));
  login->setGeometry(8, 7, 385, 50);
  for (const auto& button : kLoginButtons) {
    auto* push = new QPushButton(Text(button.caption), login);
    push->setObjectName(Text(button.name));
    push->setGeometry(button.x, 16, 80, 24);
    // The tip and service are captured as copies, because `button` points into a static table that
    // the lambda must not depend on.
    connect(push, &QPushButton::clicked, this,
            [this, tip = Text(button.tip), service = button.service] {
              widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                                  .text = tip,
                                  .ok = QStringLiteral("确定"),
                                  .style = widgets::BoxStyle::kInformation,
                                  .on_top = true});
              // The tip is modeless; the login window opens beside it.
              if (web_) web_->Open(service);
            });
  }
  auto* waiting = new QLabel(QStringLiteral("等待添加中~"), login);
  waiting->setObjectName(QStringLiteral("透明标签_登录_提示2"));
  waiting->setGeometry(278, 15, 80, 24);

  auto* manual = new QGroupBox(QStringLiteral("手动替换Cookies"), this);
  manual->setObjectName(QStringLiteral("分组框_Cookies分组"));
  manual->setGeometry(8, 60, 385, 124);
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const CookieRow& row = kRows[i];
    auto* label = new QLabel(Text(row.label), manual);
    label->setObjectName(Text(row.label_name));
    label->setGeometry(9, row.label_y, 31, 24);
    auto* edit = new CookieEdit(manual);
    edit->setObjectName(Text(row.edit_name));
    edit->setGeometry(40, row.edit_y, 280, 20);
    // The row label doubles as the box's accessible name and buddy, so the box can be reached
    // through the label.
    edit->setAccessibleName(label->text());
    label->setBuddy(edit);
    auto* save = new QPushButton(QStringLiteral("保存"), manual);
    save->setObjectName(Text(row.save_name));
    save->setGeometry(325, row.save_y, 50, 20);
    // The row index is captured, and `SaveRow` uses it to find both the `kRows` entry and
    // `edits_[i]`.
    connect(save, &QPushButton::clicked, this, [this, i] { SaveRow(i); });
    // `edits_` is filled in `kRows` order, and `Fill`, `ShowCaptured` and `SaveRow` rely on that
    // order.
    edits_[i] = edit;
  }
  auto* note = new QLabel(
      QStringLiteral("网易云、吾爱、值得买等账号不提供自动抓取Cookies,请自行抓取粘贴替换!"
                     "而且不提供CK时效检测,自行判断是否过期!"),
      manual);
  note->setObjectName(QStringLiteral("透明标签_登录_提示"));
  note->setGeometry(24, 90, 336, 32);
  note->setWordWrap(true);

  auto* paste = new QGroupBox(QStringLiteral("Cookies登录聚合 - 需要自行手动抓取后粘贴替换"), this);
  paste->setObjectName(QStringLiteral("分组框1"));
  paste->setGeometry(8, 185, 385, 92);
  const auto& services = checkin::PasteServices();
  for (std::size_t i = 0; i < services.size(); ++i) {
    auto* button =
        new QPushButton(QString::fromUtf8(services[i].caption.data(),
                                          static_cast<qsizetype>(services[i].caption.size())),
                        paste);
    button->setObjectName(Text(kServiceButtons[i]));
    // Index i goes to column i % 5 and row i / 5. For example, i = 6 gives x = 82 and y = 40.
    button->setGeometry(7 + 75 * static_cast<int>(i % 5), kServiceRowsY[i / 5], 70, 20);
    connect(button, &QPushButton::clicked, this,
            [this, tag = services[i].tag] { OpenPasteWindow(tag); });
  }
  // The next free place in the grid, so every other control keeps its place.
  auto* others = new QPushButton(QStringLiteral("其他服务…"), paste);
  others->setObjectName(QStringLiteral("按钮_其他服务"));
  const int next = static_cast<int>(services.size());
  // With 12 services, `next` is 12, which gives x = 157 on the third row (y = 64).
  others->setGeometry(7 + 75 * (next % 5), kServiceRowsY[next / 5], 70, 20);
  connect(others, &QPushButton::clicked, this, [this] {
    // Shown modally, so this call returns only when that window closes.
    OtherServicesWindow window(context_, this);
    window.exec();
  });

  if (web_) {
    // `CookieService` maps the login service to the service ID of its row. A service with no row
    // changes nothing in `ShowCaptured`.
    connect(web_, &WebHelper::captured, this, [this](widgets::LoginService service) {
      ShowCaptured(widgets::CookieService(service));
    });
    // A login window asked for from here opens on a web engine already up.
    web_->KeepWarm(this, true);
    // The hold is also released in the destructor, so it ends however the dialog goes away.
    connect(this, &QDialog::finished, web_, [this] { web_->KeepWarm(this, false); });
  }

  // The boxes are filled once the window is up.
  QTimer::singleShot(0, this, [this] {
    // `PumpWait` processes events, and the dialog can be closed and deleted during that wait. The
    // guard stops `Fill` from running on a deleted window.
    const QPointer<AccountLoginWindow> self(this);
    foundation::PumpWait(200);
    if (self) Fill();
  });
}

AccountLoginWindow::~AccountLoginWindow() {
  if (web_) web_->KeepWarm(this, false);
}

void AccountLoginWindow::Fill() {
  // Tencent, JD, iQiyi: the order the boxes have always been filled in.
  for (std::size_t i : {std::size_t{0}, std::size_t{2}, std::size_t{1}}) {
    edits_[i]->setText(ReadCookie(kRows[i].id));
    edits_[i]->setCursorPosition(0);
  }
}

// The login window stored it first; the box shows exactly what is stored.
void AccountLoginWindow::ShowCaptured(ServiceId id) {
  // There is no early exit, so each row with this ID is refreshed.
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    if (kRows[i].id != id) continue;
    edits_[i]->setText(ReadCookie(id));
    edits_[i]->setCursorPosition(0);
  }
}

void AccountLoginWindow::SaveRow(std::size_t index) {
  const CookieRow& row = kRows[index];
  const QString cookie = edits_[index]->text();
  // An empty box stores nothing and shows the empty-cookie alert.
  if (cookie.isEmpty()) {
    ShowEmptyCookieAlert();
    return;
  }
  // The saved message appears only when storing succeeded.
  if (StoreCookieOrAlert(row.id, cookie)) ShowCookieSaved(Text(row.saved_message));
}

void AccountLoginWindow::OpenPasteWindow(std::string_view tag) {
  if (!foundation::WriteSetting(foundation::setting::kLoginService, tag)) {
    // The window would open on whatever service was chosen before.
    widgets::ShadowBox(
        {.title = QStringLiteral("Tips:"),
         .text = QStringLiteral("无法写入config.ini,请确认目录可写后重试:\r\n%1")
                     .arg(QString::fromStdString(foundation::ConfigFilePath().string())),
         .ok = QStringLiteral("确定"),
         .style = widgets::BoxStyle::kAlert});
    return;
  }
  // The same guard as in the constructor, because the 100 ms `PumpWait` can let this dialog be
  // closed before the paste window opens.
  const QPointer<AccountLoginWindow> self(this);
  foundation::PumpWait(100);
  if (!self) return;
  CookiePasteWindow window(context_, this);
  window.exec();
}

}  // namespace tavirel::shell
