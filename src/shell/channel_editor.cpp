/*
 * A dialog that adds or edits one push channel and writes it through the ChannelStore it was
 * given. The constructor builds a fixed top part: the address import row, the kind box and the
 * name box. BuildRows then fills the form below with one box per field of the chosen kind, and it
 * runs again each time the kind changes. Text typed into a field is kept in typed_ under the
 * field's key, so it carries over between kinds. Import fills the boxes from a parsed address.
 * Save checks the name and the required fields, merges them with the original channel, writes it,
 * and accepts the dialog.
 */
#include "shell/channel_editor.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "foundation/text.h"
#include "notify/channel_url.h"
#include "shell/push_channels_window.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {

namespace {

// The length is passed explicitly, so a view that is not null-terminated converts correctly.
QString Text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

void Alert(const QString& text) {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = text,
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kAlert});
}

// The sizes must be equal and FindNoCase must match at offset 0, so two names that differ only in
// letter case, such as "Home" and "home", count as the same section.
bool SameNameInFile(std::string_view a, std::string_view b) {
  return a.size() == b.size() && foundation::FindNoCase(a, b) == 0;
}

// The kind's row in the 类型 box, which lists the kinds in their order.
int KindIndex(notify::ChannelKind kind) {
  // This is the pointer distance from the start of Kinds() to the kind's entry, so it relies on
  // InfoOf returning a reference into that same array; the third entry gives row 2.
  return static_cast<int>(&notify::InfoOf(kind) - notify::Kinds().data());
}

// What an empty box stands for, shown in it.
QString Placeholder(const notify::FieldInfo& field) {
  // The checks run in this order, so security and from always get their own text, and a field with
  // a fallback shows "默认: " plus the fallback before the server and proxy texts are considered.
  if (field.key == "security") return QStringLiteral("ssl、starttls 或 none,默认 ssl");
  if (field.key == "from") return QStringLiteral("不填则用用户名");
  if (!field.fallback.empty()) return QStringLiteral("默认: ") + Text(field.fallback);
  if (field.key == "server") return QStringLiteral("留空则用默认服务器");
  if (field.key == "proxy") return QStringLiteral("不填则直连,如 socks5://127.0.0.1:1080");
  return {};
}

}  // namespace

ChannelEditor::ChannelEditor(notify::ChannelStore store, std::optional<notify::Channel> original,
                             QWidget* parent)
    : QDialog(parent), store_(std::move(store)), original_(std::move(original)) {
  // original_ decides between edit mode and add mode for the whole dialog.
  setWindowTitle(original_ ? QStringLiteral("编辑推送渠道") : QStringLiteral("添加推送渠道"));

  auto* layout = new QVBoxLayout(this);
  // The dialog takes the size its rows need, growing and shrinking with the kind.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  auto* import_row = new QHBoxLayout;
  auto* url_label = new QLabel(QStringLiteral("从地址导入:"), this);
  url_ = new QLineEdit(this);
  url_->setObjectName(QStringLiteral("编辑框_地址"));
  url_->setPlaceholderText(QStringLiteral("粘贴推送地址,如 tgram://BotToken/ChatID"));
  url_->setAccessibleName(QStringLiteral("从地址导入"));
  url_label->setBuddy(url_);
  // The address box gets the same width as the field boxes BuildRows creates.
  url_->setMinimumWidth(FieldWidth());
  auto* import = new QPushButton(QStringLiteral("导入"), this);
  import->setObjectName(QStringLiteral("按钮_导入"));
  import->setAutoDefault(false);
  import_row->addWidget(url_label);
  import_row->addWidget(url_, 1);
  import_row->addWidget(import);
  layout->addLayout(import_row);

  auto* rule = new QFrame(this);
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  layout->addWidget(rule);

  form_ = new QFormLayout;
  form_->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("组合框_类型"));
  kind_->setAccessibleName(QStringLiteral("类型"));
  // The items follow Kinds() order, which KindIndex and Kind() both depend on.
  for (const notify::KindInfo& info : notify::Kinds()) kind_->addItem(Text(info.display));
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("编辑框_名称"));
  name_->setAccessibleName(QStringLiteral("名称"));
  name_->setPlaceholderText(QStringLiteral("如 家里的TG,各渠道不能重名"));
  form_->addRow(QStringLiteral("类型:"), kind_);
  // Kind and name are form rows 0 and 1; BuildRows removes only the rows after them.
  form_->addRow(QStringLiteral("<span style=\"color:#d00000\">*</span>名称:"), name_);
  layout->addLayout(form_);

  auto* hint =
      new QLabel(QStringLiteral("带<span style=\"color:#d00000\">*</span>的为必填项"), this);
  hint->setObjectName(QStringLiteral("标签_必填"));
  layout->addWidget(hint);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* save = new QPushButton(QStringLiteral("保存"), this);
  save->setObjectName(QStringLiteral("按钮_保存"));
  save->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("取消"), this);
  cancel->setObjectName(QStringLiteral("按钮_取消"));
  cancel->setAutoDefault(false);
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  // The index is set before currentIndexChanged is connected, so this does not trigger BuildRows;
  // the call below builds the first rows once. A new channel starts as Telegram.
  kind_->setCurrentIndex(KindIndex(original_ ? original_->kind : notify::ChannelKind::kTelegram));
  if (original_) name_->setText(QString::fromStdString(original_->name));
  BuildRows();

  // Connected after the first build, so only a later change of kind rebuilds the rows.
  connect(kind_, &QComboBox::currentIndexChanged, this, [this] { BuildRows(); });
  connect(import, &QPushButton::clicked, this, &ChannelEditor::Import);
  connect(save, &QPushButton::clicked, this, &ChannelEditor::Save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

int ChannelEditor::FieldWidth() const {
  // Long tokens and addresses stay readable in full.
  return fontMetrics().horizontalAdvance(QString(52, QLatin1Char('0')));
}

const notify::KindInfo& ChannelEditor::Kind() const {
  // std::max turns the -1 of an empty selection into row 0, so the index into Kinds() never goes
  // negative.
  return notify::Kinds()[static_cast<std::size_t>(std::max(0, kind_->currentIndex()))];
}

void ChannelEditor::BuildRows() {
  // First the outgoing rows' text is saved by key. Rows that still stand for a stored secret are
  // skipped. An emptied box erases its key so an older text does not come back.
  for (const FieldRow& row : rows_) {
    if (row.keeps_stored) continue;
    if (row.edit->text().isEmpty()) {
      typed_.erase(std::string(row.info->key));
    } else {
      typed_[std::string(row.info->key)] = row.edit->text();
    }
  }
  while (form_->rowCount() > 2) form_->removeRow(2);
  rows_.clear();

  const notify::KindInfo& kind = Kind();
  // Stored values are used only while the chosen kind matches the original's kind; any other kind
  // starts from typed_ alone.
  const bool stored_kind = original_ && original_->kind == kind.kind;
  const int width = FieldWidth();
  for (const notify::FieldInfo& field : kind.fields) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("编辑框_") + Text(field.key));
    edit->setAccessibleName(Text(field.label));
    edit->setMinimumWidth(width);
    edit->setPlaceholderText(Placeholder(field));
    std::string stored;
    if (stored_kind) {
      if (const auto it = original_->fields.find(field.key); it != original_->fields.end()) {
        stored = it->second;
      }
    }
    bool keeps_stored = false;
    if (field.secret) {
      edit->setEchoMode(QLineEdit::Password);
      // A stored secret is never shown back; left untouched, it stays.
      keeps_stored = !stored.empty();
      // The box stays empty, and only its placeholder says a value is stored.
      if (keeps_stored) edit->setPlaceholderText(QString::fromUtf8(kStoredSecret));
    } else {
      edit->setText(QString::fromStdString(stored));
    }
    // Typed text overrides both the stored value and the stored secret. For example, a token typed
    // under one kind reappears under another kind that has a "token" field.
    if (const auto it = typed_.find(field.key); it != typed_.end()) {
      edit->setText(it->second);
      keeps_stored = false;
    }
    // The cursor goes to the start so a long value shows its beginning.
    edit->setCursorPosition(0);
    const QString mark =
        field.required ? QStringLiteral("<span style=\"color:#d00000\">*</span>") : QString();
    // The label is HTML-escaped because the row label is rich text with the red mark in front.
    form_->addRow(mark + Text(field.label).toHtmlEscaped() + QStringLiteral(":"), edit);
    rows_.push_back({&field, edit, keeps_stored});
    // Editing a secret box by hand drops keeps_stored, so Save writes the new text, or erases the
    // key if the box ends up empty.
    connect(edit, &QLineEdit::textEdited, this, [this, edit] {
      for (FieldRow& row : rows_) {
        if (row.edit == edit) row.keeps_stored = false;
      }
    });
  }
  // The rows are new widgets, so the tab order is rebuilt: kind, name, each field in order, then
  // 保存 and 取消.
  setTabOrder(kind_, name_);
  QWidget* previous = name_;
  for (const FieldRow& row : rows_) {
    setTabOrder(previous, row.edit);
    previous = row.edit;
  }
  // The buttons are locals of the constructor, so they are found again by object name.
  auto* save = findChild<QWidget*>(QStringLiteral("按钮_保存"));
  setTabOrder(previous, save);
  setTabOrder(save, findChild<QWidget*>(QStringLiteral("按钮_取消")));
}

void ChannelEditor::keyPressEvent(QKeyEvent* event) {
  // Enter in the address box imports it rather than saving the dialog.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && url_->hasFocus()) {
    Import();
    return;
  }
  QDialog::keyPressEvent(event);
}

void ChannelEditor::Import() {
  std::string error;
  const std::string url = url_->text().trimmed().toStdString();
  const std::optional<notify::Channel> channel =
      notify::ChannelFromUrl(url, name_->text().toStdString(), error);
  if (!channel) {
    Alert(QStringLiteral("无法从地址导入:") + QString::fromStdString(error));
    return;
  }
  const notify::KindInfo& info = notify::InfoOf(channel->kind);
  // Every field comes from the address, those it leaves out empty.
  for (FieldRow& row : rows_) row.edit->clear();
  // Clearing typed_ here, along with the boxes above, keeps BuildRows from restoring text typed
  // before the import.
  typed_.clear();
  {
    const QSignalBlocker once(kind_);  // the rows are built below, whether the kind changed or not
    kind_->setCurrentIndex(KindIndex(channel->kind));
  }
  // BuildRows may refill stored values when the kind matches the original; the loop below
  // overwrites every row anyway.
  BuildRows();
  for (FieldRow& row : rows_) {
    const auto it = channel->fields.find(row.info->key);
    // A field the address lacks becomes empty, and with keeps_stored false, Save erases it even if
    // it was a stored secret.
    row.edit->setText(it != channel->fields.end() ? QString::fromStdString(it->second) : QString());
    row.edit->setCursorPosition(0);
    row.keeps_stored = false;
  }
  // The name falls back to the kind's display text only when the box is empty.
  if (name_->text().isEmpty()) name_->setText(Text(info.display));
}

void ChannelEditor::Save() {
  const std::string name = name_->text().toStdString();
  // This rejects an empty name, spaces at either end, "]", commas and line breaks, as the alert
  // says.
  if (!notify::UsableChannelName(name)) {
    Alert(QStringLiteral("请填写名称!名称首尾不能有空格,也不能含有 ] 、逗号或换行."));
    return;
  }
  const bool renamed = original_ && original_->name != name;
  const bool same_section = original_ && SameNameInFile(original_->name, name);
  // The duplicate check applies to a new channel or a rename, but not to a change of letter case
  // alone. Renaming "Home" to "home" skips Has; renaming "Home" to "Work" fails when "Work"
  // exists.
  if ((!original_ || renamed) && !same_section && store_.Has(name)) {
    Alert(QStringLiteral("已有名为\"%1\"的推送渠道,请换一个名称!").arg(name_->text()));
    return;
  }

  notify::Channel channel;
  channel.name = name;
  channel.kind = Kind().kind;
  if (original_) {
    // The enabled flag always carries over; the field map carries over only when the kind is
    // unchanged.
    channel.enabled = original_->enabled;
    // Keys a user added to push.ini by hand stay with their kind.
    if (original_->kind == channel.kind) channel.fields = original_->fields;
  }
  for (const FieldRow& row : rows_) {
    const std::string key(row.info->key);
    // The value copied from the original fields stays for an untouched stored secret.
    if (row.keeps_stored) continue;
    const std::string value = row.edit->text().trimmed().toStdString();
    if (value.empty()) {
      channel.fields.erase(key);
    } else {
      channel.fields[key] = value;
    }
  }
  // A non-empty result names the key of a required field with no value; the matching row gets the
  // alert and the focus.
  const std::string missing = notify::MissingField(channel);
  if (!missing.empty()) {
    for (const FieldRow& row : rows_) {
      if (row.info->key != missing) continue;
      Alert(QStringLiteral("请填写%1!").arg(Text(row.info->label)));
      row.edit->setFocus();
    }
    return;
  }

  bool stored = false;
  if (renamed && same_section) {
    // One section either way: the old spelling goes, the new one is written.
    stored = store_.Remove(original_->name) && store_.Save(channel);
    // If the remove or the write failed, the original is written back under its old name.
    if (!stored) store_.Save(*original_);
  } else {
    // The new section is written before the old one is removed, so a failed write leaves the old
    // channel in place.
    stored = store_.Save(channel) && (!renamed || store_.Remove(original_->name));
  }
  if (!stored) {
    ShowChannelWriteFailure(store_);
    return;
  }
  // Saved() reads this copy once the dialog returns Accepted.
  saved_ = std::move(channel);
  accept();
}

}  // namespace tavirel::shell
