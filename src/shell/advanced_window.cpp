/*
 * The 高级 dialog loads the stored schedule time, delay, armed flag and autostart flag into its
 * fields and captions when built, then lets two handlers change that state. ScheduleClicked checks
 * the typed delay with TypedDelay, arms or disarms through MainWindow and writes the schedule
 * settings. AutostartClicked adds or removes the platform autostart entry first and only then
 * updates the settings and captions. Both handlers pick their branch by comparing a button's
 * current caption with the constants below, and the log colour group is built over the main
 * window's log box.
 */
#include "shell/advanced_window.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <optional>
#include <string>

#include "checkin/schedule.h"
#include "foundation/pacing.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "shell/log_colours.h"
#include "shell/main_window.h"
#include "shell/platform/autostart.h"
#include "widgets/gui_thread.h"
#include "widgets/shadow_box.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {
namespace {

namespace setting = foundation::setting;

// Taller than the time and colour groups alone: the delay's group sits below them.
constexpr QSize kClientSize = widgets::ClientSizeFor(QSize(300, 198));

// These captions are also the buttons' state: each handler compares the button text with them, so
// changing a caption changes which branch runs.
const QString kArm = QStringLiteral("开始挂机");
const QString kDisarm = QStringLiteral("取消挂机");
const QString kAutostartOn = QStringLiteral("开机自启");
const QString kAutostartOff = QStringLiteral("关闭自启");

// An empty result means nothing is stored; the callers then keep the field's default text.
QString Stored(std::string_view key) {
  return QString::fromStdString(foundation::ReadSetting(key));
}

// A modal information box titled Tips: with the given button text; timer_ms is passed through
// unchanged (3000, 10000 or 0 in this file).
void Box(const QString& text, const char* ok, int timer_ms) {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = text,
                      .timer_ms = timer_ms,
                      .ok = QString::fromUtf8(ok),
                      .style = widgets::BoxStyle::kInformation,
                      .modal = true,
                      .on_top = false});
}

void Log(const QString& text) {
  foundation::RunLog(text.toStdString());
}

// Uses the same checkin::kMaxDelayMinutes as TypedDelay, so the message and the check cannot
// disagree.
const QString kBadDelay =
    QStringLiteral("随机延迟须为0-%1之间的整数(分钟)!").arg(checkin::kMaxDelayMinutes);

// The delay as typed: whole minutes 0-120, blank for none. Anything else is
// refused rather than guessed at.
std::optional<int> TypedDelay(const QString& text) {
  const QString trimmed = text.trimmed();
  // A blank field means no delay at all, not a refusal.
  if (trimmed.isEmpty()) return 0;
  // Only digits get through, so a sign is refused even though toInt would take it: "-3" and "+3"
  // give nullopt, while " 15 " gives 15 after trimming.
  for (const QChar c : trimmed) {
    if (c < u'0' || c > u'9') return std::nullopt;
  }
  bool ok = false;
  const int minutes = trimmed.toInt(&ok);
  // ok is false when a long run of digits does not fit in an int; "121" fails the upper bound.
  if (!ok || minutes > checkin::kMaxDelayMinutes) return std::nullopt;
  return minutes;
}

}  // namespace

AdvancedWindow::AdvancedWindow(MainWindow& main_window, QWidget* parent)
    : QDialog(parent), main_window_(main_window) {
  BuildControls();
  // A key with nothing stored leaves the box at the default from BuildControls (00, 05 or 20).
  for (auto [box, key] :
       {std::pair{hour_, setting::kScheduleHour}, std::pair{minute_, setting::kScheduleMinute},
        std::pair{second_, setting::kScheduleSecond}}) {
    const QString stored = Stored(key);
    if (!stored.isEmpty()) box->setText(stored);
  }
  const QString delay = Stored(setting::kScheduleDelay);
  if (!delay.isEmpty()) delay_->setText(delay);
  foundation::PumpWait(200);
  // Any stored value other than kTrue, including none, shows 开始挂机.
  schedule_button_->setText(
      foundation::ReadSetting(setting::kScheduleArmed) == setting::kTrue ? kDisarm : kArm);
  autostart_button_->setText(foundation::ReadSetting(setting::kAutostart) == setting::kTrue
                                 ? kAutostartOff
                                 : kAutostartOn);
  // Needs colours_, so it must come after BuildControls.
  ShowLogColourChoice(*colours_);
}

void AdvancedWindow::BuildControls() {
  setWindowTitle(QStringLiteral("高级"));
  setObjectName(QStringLiteral("高级"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(kClientSize);
  setStyleSheet(widgets::GroupBoxStyle());

  auto* group = new QGroupBox(QStringLiteral("定时签到"), this);
  group->setObjectName(QStringLiteral("分组框1"));
  group->setGeometry(6, 4, 285, 50);

  // Makes one time box with its unit label 22 px to its right; the three boxes sit 36 px apart at
  // x 12, 48 and 84.
  const auto add_time = [group](const char* name, const char* text, int x, const char* label_name,
                                const char* unit) {
    auto* box = new QLineEdit(QString::fromUtf8(text), group);
    box->setObjectName(QString::fromUtf8(name));
    box->setGeometry(x, 19, 20, 20);
    box->setAlignment(Qt::AlignCenter);
    box->setTextMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromUtf8(unit), group);
    label->setObjectName(QString::fromUtf8(label_name));
    label->setGeometry(x + 22, 20, 12, 20);
    label->setBuddy(box);  // the box's accessible name
    return box;
  };
  hour_ = add_time("编辑框_时", "00", 12, "标签1", "时");
  minute_ = add_time("编辑框_分", "05", 48, "标签2", "分");
  second_ = add_time("编辑框_秒", "20", 84, "标签3", "秒");

  schedule_button_ = new QPushButton(kArm, group);
  schedule_button_->setObjectName(QStringLiteral("按钮_开始挂机"));
  schedule_button_->setGeometry(128, 17, 70, 24);
  // QDialog push buttons are auto-default, so without this Enter in a time field would press the
  // button and arm the schedule.
  schedule_button_->setAutoDefault(false);
  connect(schedule_button_, &QPushButton::clicked, this, &AdvancedWindow::ScheduleClicked);

  autostart_button_ = new QPushButton(kAutostartOn, group);
  autostart_button_->setObjectName(QStringLiteral("按钮_开机自启"));
  autostart_button_->setGeometry(204, 17, 70, 24);
  autostart_button_->setAutoDefault(false);
  connect(autostart_button_, &QPushButton::clicked, this, &AdvancedWindow::AutostartClicked);

  colours_ = CreateLogColourGroup(this, &main_window_.LogBox());

  auto* delay_group = new QGroupBox(QStringLiteral("随机延迟"), this);
  delay_group->setObjectName(QStringLiteral("分组框3"));
  // Placed at y 122, below the time group and the colour group.
  delay_group->setGeometry(6, 122, 285, 46);
  delay_ = new QLineEdit(QStringLiteral("0"), delay_group);
  delay_->setObjectName(QStringLiteral("编辑框_随机延迟"));
  delay_->setGeometry(12, 19, 32, 20);
  delay_->setAlignment(Qt::AlignCenter);
  delay_->setToolTip(QStringLiteral("每天在定时时间之后随机延迟0到这么多分钟再签到,0为准时签到"));
  auto* unit = new QLabel(QStringLiteral("分钟内随机开始(0-120,0为准时)"), delay_group);
  unit->setObjectName(QStringLiteral("标签4"));
  unit->setGeometry(48, 20, 230, 20);
  unit->setBuddy(delay_);
}

void AdvancedWindow::ScheduleClicked() {
  const QString hour = hour_->text();
  const QString minute = minute_->text();
  const QString second = second_->text();
  // A caption that matches neither constant leads to no action.
  const QString caption = schedule_button_->text();
  if (caption == kArm) {
    const std::optional<int> delay = TypedDelay(delay_->text());
    if (!delay) {
      // Nothing armed, nothing stored: the field keeps what was typed, to be put right.
      Box(kBadDelay, "OK", 3000);
      Log(kBadDelay);
      delay_->setFocus();
      delay_->selectAll();
      return;
    }
    // When ArmSchedule returns false the run log also gets kNeverDueLine below.
    const bool due = main_window_.ArmSchedule(hour, minute, second, std::chrono::minutes(*delay));
    schedule_button_->setText(kDisarm);
    // The time is stored exactly as typed; only the delay is normalised, so a typed "007" is
    // stored and shown as "7".
    const checkin::ScheduleTexts typed{hour.toStdString(), minute.toStdString(),
                                       second.toStdString(), std::to_string(*delay)};
    delay_->setText(QString::number(*delay));
    // These five writes are what the constructor reads back the next time the window opens.
    foundation::WriteSetting(setting::kScheduleArmed, setting::kTrue);
    foundation::WriteSetting(setting::kScheduleHour, typed.hour);
    foundation::WriteSetting(setting::kScheduleMinute, typed.minute);
    foundation::WriteSetting(setting::kScheduleSecond, typed.second);
    foundation::WriteSetting(setting::kScheduleDelay, typed.delay);
    Box("已开启定时签到!\r\n下次签到时间为:" +
            QString::fromStdString(checkin::ScheduleWhen(typed) + checkin::DelayWords(typed)) +
            "!\r\n挂机中不可关闭软件断开网络否则无法正常签到！",
        "OK", 10000);
    foundation::RunLog(checkin::ArmedLine(typed));
    if (!due) foundation::RunLog(checkin::kNeverDueLine);
  } else if (caption == kDisarm) {
    // Only the armed flag is cleared; the stored time and delay stay for the next arming.
    main_window_.DisarmSchedule();
    schedule_button_->setText(kArm);
    foundation::WriteSetting(setting::kScheduleArmed, setting::kFalse);
    Box(QStringLiteral("已取消定时签到!"), "OK", 3000);
    Log(QStringLiteral("已取消定时签到!"));
  }
}

// The entry is written first: a switch that fails changes neither the stored
// state nor the captions, and says so in the log.
void AdvancedWindow::AutostartClicked() {
  QString error;
  if (autostart_button_->text() == kAutostartOn) {
    // On failure EnableAutostart fills error, and the handler returns before any setting or
    // caption changes.
    if (!EnableAutostart(QCoreApplication::applicationFilePath(),
                         QString::fromStdString(foundation::DataDirectory().string()), &error)) {
      Log("开启开机自启失败,无法写入自启动项:" + error);
      return;
    }
    foundation::WriteSetting(setting::kAutostart, setting::kTrue);
    const QString done = QStringLiteral("已开启开机自启自签功能,下次开机将自动打开程序为您签到!");
    Log(done);
    // Logs the stored schedule, which may differ from what is currently typed in the fields.
    foundation::RunLog(checkin::ArmedDailyLine(checkin::StoredScheduleTexts()));
    Box(done, "了解", 0);
    // Nothing is armed until the next start; the caption says what that start will do.
    schedule_button_->setText(kDisarm);
    autostart_button_->setText(kAutostartOff);
  } else {
    // A failed removal leaves the autostart flag set and the caption unchanged.
    if (!DisableAutostart(&error)) {
      Log("关闭开机自启失败,无法删除自启动项:" + error);
      return;
    }
    foundation::WriteSetting(setting::kAutostart, setting::kFalse);
    autostart_button_->setText(kAutostartOn);
    Box(QStringLiteral("已关闭开机自启自签功能!"), "OK", 3000);
    Log(QStringLiteral("已关闭开机自启自签功能!"));
  }
}

}  // namespace tavirel::shell
