/*
 * Builds the fixed-size 提醒推送 dialog: a Server酱 SCKEY field, three checkboxes for the reminder
 * switch and what it reports, save and test buttons, and a button that opens PushChannelsWindow
 * modally. The constructor fills the controls from settings and passes a stored key to
 * notify::SetCurrentSckey. Save writes the three flags and the key, then passes the typed key on
 * in the same way. SendTest runs Notifier::TestPush on a worker thread and shows the result from
 * the GUI thread.
 */
#include "shell/reminder_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <string>

#include "foundation/settings.h"
#include "notify/serverchan.h"
#include "shell/push_channels_window.h"
#include "shell/shell_context.h"
#include "widgets/gui_thread.h"
#include "widgets/shadow_box.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {

namespace setting = foundation::setting;

namespace {

// Anything other than exactly setting::kTrue, including a missing or empty value, counts as false.
bool IsTrue(std::string_view key) {
  return foundation::ReadSetting(key) == setting::kTrue;
}

// The inverse of IsTrue: the setting word written for a box's state.
std::string_view Word(const QCheckBox* box) {
  return box->isChecked() ? setting::kTrue : setting::kFalse;
}

QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The outcome of a test send; shown even when its window has closed meanwhile.
void ShowTestResult(bool delivered) {
  widgets::ShadowBox(
      {.title = QStringLiteral("Tips:"),
       .text = Text(delivered ? notify::kTestDelivered : notify::kTestFailed),
       .ok = QStringLiteral("确定"),
       .style = delivered ? widgets::BoxStyle::kInformation : widgets::BoxStyle::kAlert});
}

}  // namespace

ReminderWindow::ReminderWindow(ShellContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
  setWindowTitle(QStringLiteral("提醒推送"));
  // Taller than the key alone needs: 更多推送渠道… sits below the first controls.
  setFixedSize(widgets::ClientSizeFor(QSize(265, 177)));

  auto* label = new QLabel(QStringLiteral("请输入您的Server酱SCKEY值："), this);
  label->setObjectName(QStringLiteral("透明标签1"));
  label->setGeometry(17, 5, 225, 24);

  key_ = new QLineEdit(this);
  key_->setObjectName(QStringLiteral("编辑框1"));
  key_->setGeometry(24, 36, 211, 24);
  // A real placeholder: the hint never ends up stored as the key.
  key_->setPlaceholderText(QString::fromUtf8(kPlaceholder));
  // Fixed colors: a light grey hint on a white base with black text.
  QPalette palette = key_->palette();
  palette.setColor(QPalette::PlaceholderText, QColor(192, 192, 192));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::Text, Qt::black);
  key_->setPalette(palette);
  key_->setAccessibleName(label->text());
  label->setBuddy(key_);

  enabled_ = new QCheckBox(QStringLiteral("启用"), this);
  enabled_->setObjectName(QStringLiteral("选择框_启用"));
  enabled_->setGeometry(24, 65, 44, 16);
  checkin_status_ = new QCheckBox(QStringLiteral("签到状态"), this);
  checkin_status_->setObjectName(QStringLiteral("选择框_签到状态"));
  checkin_status_->setGeometry(75, 65, 72, 16);
  cookie_status_ = new QCheckBox(QStringLiteral("Cookies状态"), this);
  cookie_status_->setObjectName(QStringLiteral("选择框_ck状态"));
  cookie_status_->setGeometry(151, 65, 93, 16);

  auto* save = new QPushButton(QStringLiteral("保存应用"), this);
  save->setObjectName(QStringLiteral("按钮_保存"));
  save->setGeometry(22, 89, 98, 25);
  test_ = new QPushButton(QStringLiteral("发送测试"), this);
  test_->setObjectName(QStringLiteral("按钮_发送测试"));
  test_->setGeometry(139, 88, 96, 25);
  auto* channels = new QPushButton(QStringLiteral("更多推送渠道…"), this);
  channels->setObjectName(QStringLiteral("按钮_推送渠道"));
  channels->setGeometry(22, 119, 213, 24);

  // 启用 is ticked exactly when one of the two choices is, as far as clicks go.
  connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
    checkin_status_->setChecked(on);
    cookie_status_->setChecked(on);
  });
  // Makes the handler for one choice box. Ticking it ticks 启用; unticking it clears 启用 only when
  // other is unticked too. With both ticked, unticking 签到状态 leaves 启用 on; unticking Cookies状态 next
  // turns it off.
  auto follow = [this](QCheckBox* other) {
    return [this, other](bool on) {
      if (on) {
        enabled_->setChecked(true);
      } else if (!other->isChecked()) {
        enabled_->setChecked(false);
      }
    };
  };
  connect(checkin_status_, &QCheckBox::clicked, this, follow(cookie_status_));
  connect(cookie_status_, &QCheckBox::clicked, this, follow(checkin_status_));
  connect(save, &QPushButton::clicked, this, &ReminderWindow::Save);
  connect(test_, &QPushButton::clicked, this, &ReminderWindow::SendTest);
  // A new window each time, run with exec and destroyed on return; its destructor then asks any
  // test send of its own to stop.
  connect(channels, &QPushButton::clicked, this, [this] {
    PushChannelsWindow window(context_, this);
    window.exec();
  });

  // An empty stored key leaves the field empty so the placeholder shows, and does not call
  // SetCurrentSckey.
  const std::string key = foundation::ReadSetting(setting::kSckey);
  if (!key.empty()) {
    key_->setText(QString::fromStdString(key));
    key_->setCursorPosition(0);  // the key's start, as the user pasted it
    notify::SetCurrentSckey(key);
  }
  // setChecked does not emit clicked, so the stored flags are shown as they are, even when they
  // break the 启用 rule the click handlers keep.
  enabled_->setChecked(IsTrue(setting::kReminderEnabled));
  checkin_status_->setChecked(IsTrue(setting::kReminderCheckinStatus));
  cookie_status_->setChecked(IsTrue(setting::kReminderCookieStatus));
}

// Only asks the worker to stop; the result callback checks its QPointer before touching the
// window.
ReminderWindow::~ReminderWindow() {
  test_send_.RequestStop();
}

// An empty key is refused before any setting is written.
void ReminderWindow::Save() {
  const QString key = key_->text();
  if (key.isEmpty()) {
    widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                        .text = QStringLiteral("您还未输入的SCKEY无法保存!"),
                        .ok = QStringLiteral("确定"),
                        .style = widgets::BoxStyle::kAlert});
    return;
  }
  // In this order; every key is tried even when one fails.
  bool stored = foundation::WriteSetting(setting::kReminderEnabled, Word(enabled_));
  // Each write stands left of &&, so short-circuiting never skips it; stored ends false if any of
  // the four failed.
  stored =
      foundation::WriteSetting(setting::kReminderCheckinStatus, Word(checkin_status_)) && stored;
  stored = foundation::WriteSetting(setting::kReminderCookieStatus, Word(cookie_status_)) && stored;
  stored = foundation::WriteSetting(setting::kSckey, key.toStdString()) && stored;
  // The test send uses the key typed here, stored or not.
  notify::SetCurrentSckey(key.toStdString());
  // After a failed write the typed key is still passed on for tests, but no success box is shown.
  if (!stored) {
    widgets::ShadowBox(
        {.title = QStringLiteral("Tips:"),
         .text = QStringLiteral("设置保存失败,请确认文件可写后重试:\r\n%1")
                     .arg(QString::fromStdString(foundation::ConfigFilePath().string())),
         .ok = QStringLiteral("确定"),
         .style = widgets::BoxStyle::kAlert});
    return;
  }
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = QStringLiteral("保存成功,请点击下方 发送测试 进行测试可行性!"),
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kInformation});
}

// Nothing is read from the field here; TestPush takes no key argument.
void ReminderWindow::SendTest() {
  if (context_.notifier == nullptr) return;
  // The reply may take up to the request's time-out: wait for it off the GUI
  // thread, one send at a time.
  test_->setEnabled(false);
  const notify::Notifier* notifier = context_.notifier;
  const QPointer<ReminderWindow> self(this);
  test_send_ = foundation::Worker::Start([notifier, self](std::stop_token stop) {
    const bool delivered = notifier->TestPush();
    widgets::RunOnGuiThread(
        [self, delivered] {
          // Switched back on with no further condition, since this dialog has no selection to
          // depend on, and only while the window still exists.
          if (self) self->test_->setEnabled(true);
          ShowTestResult(delivered);
        },
        stop);
  });
}

}  // namespace tavirel::shell
