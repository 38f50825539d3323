/*
 * Builds the 推送渠道 dialog: a four-column table of the channels in push.ini, a column of action
 * buttons, a red label for sections the store reported as problems, and two radio buttons for when
 * pushes go out. Add, Edit, Toggle and Delete each go through store_ and then call Reload, which
 * reads the file again and rebuilds every row. So the table shows what push.ini holds, not what
 * was edited in memory. The selection drives UpdateButtons, and the selected channel is found
 * again by the text of its name cell. A test send runs on a worker held in test_send_ and hands
 * its result back to the GUI thread.
 */
#include "shell/push_channels_window.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <optional>

#include "foundation/settings.h"
#include "notify/channel_url.h"
#include "notify/serverchan.h"
#include "shell/channel_editor.h"
#include "shell/shell_context.h"
#include "widgets/gui_thread.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {

namespace {

// kColumns is the count, used both to size the table and the per-row cell array in Reload, so a
// new column must go before it.
enum Column { kKindColumn, kNameColumn, kStateColumn, kUrlColumn, kColumns };

// Uses the view's explicit length, so the view need not end in a NUL.
QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// setAutoDefault(false) keeps Enter in the dialog from pressing whichever button has focus.
QPushButton* Button(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

// The outcome of a test send; shown even when its window has closed meanwhile.
void ShowTestResult(const std::string& label, const notify::Delivery& delivery) {
  // Builds its text only from copied values and never from the dialog, which is why it can still
  // run after the window is gone; delivery.reason appears only on failure.
  const QString text =
      delivery.delivered
          ? QStringLiteral("测试消息已发送到%1,请查看是否收到!").arg(QString::fromStdString(label))
          : QStringLiteral("发送到%1失败:%2")
                .arg(QString::fromStdString(label), QString::fromStdString(delivery.reason));
  widgets::ShadowBox(
      {.title = QStringLiteral("Tips:"),
       .text = text,
       .ok = QStringLiteral("确定"),
       .style = delivery.delivered ? widgets::BoxStyle::kInformation : widgets::BoxStyle::kAlert});
}

}  // namespace

// Names the store's file path so the user knows which file to make writable; Toggle, Delete and
// StoreWhen use it here.
void ShowChannelWriteFailure(const notify::ChannelStore& store) {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = QStringLiteral("推送渠道保存失败,请确认文件可写后重试:\r\n%1")
                                  .arg(QString::fromStdString(store.Path().string())),
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kAlert});
}

PushChannelsWindow::PushChannelsWindow(ShellContext& context, QWidget* parent)
    : QDialog(parent),
      context_(context),
      store_(notify::ChannelFilePath(foundation::DataDirectory())) {
  setWindowTitle(QStringLiteral("推送渠道"));
  resize(720, 330);

  // The table starts with no rows; Reload sets the count. NoEditTriggers keeps cells read-only, so
  // every change goes through the editor or the buttons.
  list_ = new QTableWidget(0, kColumns, this);
  list_->setObjectName(QStringLiteral("列表_渠道"));
  list_->setAccessibleName(QStringLiteral("推送渠道"));
  list_->setHorizontalHeaderLabels({QStringLiteral("类型"), QStringLiteral("名称"),
                                    QStringLiteral("状态"), QStringLiteral("地址")});
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  // With wrapping off, a long address loses its middle; Reload puts the full text in the cell's
  // tooltip.
  list_->setTextElideMode(Qt::ElideMiddle);
  list_->verticalHeader()->hide();
  list_->horizontalHeader()->setHighlightSections(false);
  // Only the last column, the address, takes the spare width; the other three shrink to their
  // contents.
  list_->horizontalHeader()->setStretchLastSection(true);
  list_->horizontalHeader()->setSectionResizeMode(kKindColumn, QHeaderView::ResizeToContents);
  list_->horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::ResizeToContents);
  list_->horizontalHeader()->setSectionResizeMode(kStateColumn, QHeaderView::ResizeToContents);

  auto* add = Button(QStringLiteral("添加…"), QStringLiteral("按钮_添加"), this);
  edit_ = Button(QStringLiteral("编辑…"), QStringLiteral("按钮_编辑"), this);
  toggle_ = Button(QStringLiteral("停用"), QStringLiteral("按钮_启用停用"), this);
  test_ = Button(QStringLiteral("测试"), QStringLiteral("按钮_测试"), this);
  delete_ = Button(QStringLiteral("删除"), QStringLiteral("按钮_删除"), this);
  auto* close = Button(QStringLiteral("关闭"), QStringLiteral("按钮_关闭"), this);

  auto* buttons = new QVBoxLayout;
  for (QPushButton* button : {add, edit_, toggle_, test_, delete_}) buttons->addWidget(button);
  // The stretch pushes 关闭 to the bottom, away from the five actions.
  buttons->addStretch(1);
  buttons->addWidget(close);

  auto* top = new QHBoxLayout;
  top->addWidget(list_, 1);
  top->addLayout(buttons);

  // Sections of push.ini the list cannot show, said rather than hidden.
  problems_ = new QLabel(this);
  problems_->setObjectName(QStringLiteral("标签_问题"));
  problems_->setWordWrap(true);
  problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = problems_->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  problems_->setPalette(palette);
  // Hidden until Reload gets at least one problem from the store.
  problems_->hide();

  auto* when_label = new QLabel(QStringLiteral("推送时机:"), this);
  every_run_ = new QRadioButton(QString::fromUtf8(kEveryRun), this);
  every_run_->setObjectName(QStringLiteral("单选框_每次"));
  when_needed_ = new QRadioButton(QString::fromUtf8(kWhenNeeded), this);
  when_needed_->setObjectName(QStringLiteral("单选框_需要时"));
  // The group makes the two choices exclusive.
  auto* when_group = new QButtonGroup(this);
  when_group->addButton(every_run_);
  when_group->addButton(when_needed_);
  auto* when_row = new QHBoxLayout;
  when_row->addWidget(when_label);
  when_row->addWidget(every_run_);
  when_row->addWidget(when_needed_);
  when_row->addStretch(1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addWidget(problems_);
  layout->addLayout(when_row);

  (store_.When() == notify::PushWhen::kWhenNeeded ? when_needed_ : every_run_)->setChecked(true);

  // Edit takes no cell arguments and reads the selection instead, which the double-click has
  // already set to that row.
  connect(list_, &QTableWidget::itemSelectionChanged, this, &PushChannelsWindow::UpdateButtons);
  connect(list_, &QTableWidget::cellDoubleClicked, this, &PushChannelsWindow::Edit);
  connect(add, &QPushButton::clicked, this, &PushChannelsWindow::Add);
  connect(edit_, &QPushButton::clicked, this, &PushChannelsWindow::Edit);
  connect(toggle_, &QPushButton::clicked, this, &PushChannelsWindow::Toggle);
  connect(test_, &QPushButton::clicked, this, &PushChannelsWindow::SendTest);
  connect(delete_, &QPushButton::clicked, this, &PushChannelsWindow::Delete);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  // Stored at once: the choice is the radio button a click leaves ticked.
  connect(every_run_, &QRadioButton::clicked, this,
          [this] { StoreWhen(notify::PushWhen::kEveryRun); });
  // clicked, not toggled: the setChecked calls in the constructor and StoreWhen do not emit it, so
  // putting back the stored choice never writes it again.
  connect(when_needed_, &QRadioButton::clicked, this,
          [this] { StoreWhen(notify::PushWhen::kWhenNeeded); });

  // An empty name selects the first row, if there is one.
  Reload({});
}

// Only asks the worker to stop; the pending result callback checks its QPointer before touching
// the window.
PushChannelsWindow::~PushChannelsWindow() {
  test_send_.RequestStop();
}

// setRowCount drops rows for channels gone from the file, and every remaining cell is replaced.
// Selection goes to the last row whose name equals select, else the first row: with channels a, b,
// c, "b" selects row 1, "x" selects row 0, and an empty file selects nothing.
void PushChannelsWindow::Reload(const std::string& select) {
  std::vector<std::string> problems;
  const std::vector<notify::Channel> channels = store_.Load(&problems);
  list_->setRowCount(static_cast<int>(channels.size()));
  int selected = channels.empty() ? -1 : 0;
  for (int row = 0; row < static_cast<int>(channels.size()); ++row) {
    const notify::Channel& channel = channels[static_cast<std::size_t>(row)];
    // The second argument to ChannelUrl is true here; the header says the list shows the masked
    // address.
    const QString cells[kColumns] = {
        Text(notify::InfoOf(channel.kind).display), QString::fromStdString(channel.name),
        channel.enabled ? QStringLiteral("启用") : QStringLiteral("停用"),
        QString::fromStdString(notify::ChannelUrl(channel, true))};
    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (column == kUrlColumn) item->setToolTip(cells[column]);
      if (column == kStateColumn && !channel.enabled) item->setForeground(QColor(128, 128, 128));
      list_->setItem(row, column, item);
    }
    if (channel.name == select) selected = row;
  }
  // UpdateButtons is also called below because an empty list selects nothing, and the buttons must
  // still be switched off then.
  if (selected >= 0) list_->selectRow(selected);

  QStringList lines;
  for (const std::string& problem : problems) lines << QString::fromStdString(problem);
  problems_->setText(lines.join(QLatin1Char('\n')));
  problems_->setVisible(!lines.isEmpty());
  UpdateButtons();
}

// SelectRows selects every cell of one row, so the first selected item gives the row. Returns
// empty when nothing is selected or the name cell is missing.
std::string PushChannelsWindow::Selected() const {
  const QList<QTableWidgetItem*> items = list_->selectedItems();
  if (items.isEmpty()) return {};
  const QTableWidgetItem* name = list_->item(items.first()->row(), kNameColumn);
  return name != nullptr ? name->text().toStdString() : std::string();
}

// The test button stays off while test_send_ is running, even with a row selected. The toggle
// caption is the opposite of the row's state text: a row showing 停用 offers 启用, and anything else
// offers 停用, including having no selection.
void PushChannelsWindow::UpdateButtons() {
  const std::string name = Selected();
  const bool any = !name.empty();
  edit_->setEnabled(any);
  toggle_->setEnabled(any);
  delete_->setEnabled(any);
  test_->setEnabled(any && !test_send_.Running());
  const QList<QTableWidgetItem*> items = list_->selectedItems();
  const QTableWidgetItem* state =
      items.isEmpty() ? nullptr : list_->item(items.first()->row(), kStateColumn);
  toggle_->setText(state != nullptr && state->text() == QStringLiteral("停用")
                       ? QStringLiteral("启用")
                       : QStringLiteral("停用"));
}

// std::nullopt opens the editor for a new channel. On acceptance the list is rebuilt with the
// saved name selected; otherwise nothing reloads.
void PushChannelsWindow::Add() {
  ChannelEditor editor(store_, std::nullopt, this);
  if (editor.exec() == QDialog::Accepted) Reload(editor.Saved().name);
}

// Reads the channel fresh from the store by name; if it has left push.ini since the last Reload,
// nothing opens.
void PushChannelsWindow::Edit() {
  const std::optional<notify::Channel> channel = store_.Find(Selected());
  if (!channel) return;
  ChannelEditor editor(store_, channel, this);
  if (editor.exec() == QDialog::Accepted) Reload(editor.Saved().name);
}

// Flips enabled on a copy from the store and saves it whole. It reloads even after a failed write,
// so the list shows what the file still holds.
void PushChannelsWindow::Toggle() {
  std::optional<notify::Channel> channel = store_.Find(Selected());
  if (!channel) return;
  channel->enabled = !channel->enabled;
  if (!store_.Save(*channel)) ShowChannelWriteFailure(store_);
  Reload(channel->name);
}

// The worker gets the notifier pointer and a copy of the channel, never a bare pointer to the
// window. The QPointer turns null once the dialog is destroyed, and the result box is shown either
// way.
void PushChannelsWindow::SendTest() {
  const std::optional<notify::Channel> channel = store_.Find(Selected());
  if (!channel || context_.notifier == nullptr) return;
  // The reply may take up to the request's time-out: wait for it off the GUI
  // thread, one send at a time.
  test_->setEnabled(false);
  const notify::Notifier* notifier = context_.notifier;
  const QPointer<PushChannelsWindow> self(this);
  // A second send cannot start while one runs: test_ is switched off here, and UpdateButtons keeps
  // it off while test_send_ is running.
  test_send_ =
      foundation::Worker::Start([notifier, self, channel = *channel](std::stop_token stop) {
        const notify::Delivery delivery = notifier->TestChannel(channel);
        widgets::RunOnGuiThread(
            [self, label = channel.Label(), delivery] {
              // Switched back on only if a row is still selected, the same rule as in
              // UpdateButtons.
              if (self) self->test_->setEnabled(!self->Selected().empty());
              ShowTestResult(label, delivery);
            },
            stop);
      });
}

// Only an answer of 1 deletes; any other answer returns without touching push.ini. After deletion,
// the first remaining row is selected.
void PushChannelsWindow::Delete() {
  const std::optional<notify::Channel> channel = store_.Find(Selected());
  if (!channel) return;
  const int answer = widgets::ShadowBox(
      {.title = QStringLiteral("Tips:"),
       .text =
           QStringLiteral("确定要删除推送渠道%1吗?").arg(QString::fromStdString(channel->Label())),
       .ok = QStringLiteral("删除"),
       .cancel = QStringLiteral("取消"),
       .style = widgets::BoxStyle::kAlert,
       .modal = true});
  if (answer != 1) return;
  if (!store_.Remove(channel->name)) ShowChannelWriteFailure(store_);
  Reload({});
}

// After a failed write, the ticked button is set back to whatever store_.When() then reports, so
// the click the user made does not stay shown.
void PushChannelsWindow::StoreWhen(notify::PushWhen when) {
  if (store_.SetWhen(when)) return;
  ShowChannelWriteFailure(store_);
  (store_.When() == notify::PushWhen::kWhenNeeded ? when_needed_ : every_run_)->setChecked(true);
}

}  // namespace tavirel::shell
