/*
 * A dialog listing each loaded check-in recipe with its name, ID, origin and an edit box for its
 * Cookies, with any loading errors shown in red above the list. The constructor loads the
 * catalogue from the shipped and user recipe folders, reads each recipe's slot from the cookie
 * file, and keeps one Row per recipe in rows_ as the baseline. Save compares each box with that
 * baseline and refuses when a changed box was emptied. Otherwise it writes the changed rows and
 * copies each new value into other rows sharing the slot. OpenRecipeFolder creates the user folder
 * when needed and opens it.
 */
#include "shell/other_services_window.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "checkin/recipe_catalogue.h"
#include "foundation/profile.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "shell/cookie_paste_window.h"
#include "shell/shell_context.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {

namespace {

namespace fs = std::filesystem;

QString Utf8(std::string_view text) {
  // Uses the view's size, so the text needs no terminating NUL.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString Origin(const checkin::CatalogueEntry& entry) {
  if (entry.origin == checkin::RecipeOrigin::kShipped) return QStringLiteral("内置配方");
  return entry.replaces_shipped ? QStringLiteral("用户配方(替换内置)") : QStringLiteral("用户配方");
}

// An error names its file by full path; within the two recipe folders the
// file name says enough and keeps the line short.
QString ErrorLine(const std::string& error, const std::vector<fs::path>& dirs) {
  for (const fs::path& dir : dirs) {
    // dir / "" gives the folder path with a trailing separator, so the separator is cut off too.
    // Only errors under that folder match, and the first folder that matches wins.
    const std::string prefix = (dir / "").string();
    if (error.starts_with(prefix)) return Utf8(std::string_view(error).substr(prefix.size()));
  }
  return Utf8(error);
}

// Two recipes may share a built-in service's slot.
bool SameSlot(const checkin::CookieSlot& a, const checkin::CookieSlot& b) {
  // Section and key are both compared without regard to case, so slots that differ only in case
  // count as one.
  return QString::fromStdString(a.section).compare(QString::fromStdString(b.section),
                                                   Qt::CaseInsensitive) == 0 &&
         QString::fromStdString(a.key).compare(QString::fromStdString(b.key),
                                               Qt::CaseInsensitive) == 0;
}

void Alert(const QString& text) {
  widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                      .text = text,
                      .ok = QStringLiteral("确定"),
                      .style = widgets::BoxStyle::kAlert});
}

QPushButton* Button(const QString& caption, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // With autoDefault off, Enter in a Cookies box does not press a button.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

OtherServicesWindow::OtherServicesWindow(ShellContext& context, QWidget* parent)
    : QDialog(parent), context_(context) {
  setWindowTitle(QStringLiteral("其他服务"));

  const fs::path shipped_dir = checkin::ShippedRecipeDirectory();
  const fs::path user_dir = checkin::UserRecipeDirectory(foundation::DataDirectory());
  const checkin::RecipeCatalogue catalogue = checkin::LoadRecipeCatalogue(shipped_dir, user_dir);

  auto* hint =
      new QLabel(QStringLiteral("配方服务的Cookies:请在编辑框内粘贴您抓取的Cookies值并保存"), this);
  hint->setObjectName(QStringLiteral("标签_提示"));

  // Has no parent until setWidget hands it to the scroll area below.
  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("配方列表"));
  auto* list_layout = new QVBoxLayout(list);

  // Recipes that did not load are said, never just left out.
  auto* errors = new QLabel(list);
  errors->setObjectName(QStringLiteral("标签_配方错误"));
  errors->setWordWrap(true);
  errors->setTextFormat(Qt::PlainText);
  errors->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = errors->palette();
  palette.setColor(QPalette::WindowText, QColor(200, 0, 0));
  errors->setPalette(palette);
  QStringList error_lines;
  for (const std::string& error : catalogue.errors) {
    error_lines.append(ErrorLine(error, {user_dir, shipped_dir}));
  }
  errors->setText(QStringLiteral("配方加载出错:\n") + error_lines.join(QLatin1Char('\n')));
  // The red label shows only when at least one recipe failed to load.
  errors->setVisible(!error_lines.isEmpty());
  list_layout->addWidget(errors);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  const char* headers[] = {"名称", "ID", "来源", "Cookies"};
  for (int column = 0; column < 4; ++column) {
    auto* header = new QLabel(QString::fromUtf8(headers[column]), list);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    grid->addWidget(header, 0, column);
  }
  const foundation::ProfileFile cookies(foundation::CookieFilePath());
  for (const checkin::CatalogueEntry& entry : catalogue.entries) {
    // Row 0 holds the headers, so the n-th recipe goes into grid row n; the first recipe is in row
    // 1.
    const int at = static_cast<int>(rows_.size()) + 1;
    const QString id = Utf8(entry.recipe.id);
    Row row{.name = Utf8(entry.recipe.name), .slot = checkin::RecipeCookieSlot(entry.recipe)};
    auto* name = new QLabel(row.name, list);
    name->setObjectName(QStringLiteral("标签_名称_") + id);
    auto* id_label = new QLabel(id, list);
    id_label->setObjectName(QStringLiteral("标签_ID_") + id);
    id_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* origin = new QLabel(Origin(entry), list);
    origin->setObjectName(QStringLiteral("标签_来源_") + id);
    // The value as read from the file is kept as the baseline Save compares against.
    row.stored = Utf8(cookies.Read(row.slot.section, row.slot.key));
    row.edit = new CookieEdit(row.stored, list);
    row.edit->setObjectName(QStringLiteral("编辑框_") + id);
    row.edit->setAccessibleName(row.name + QStringLiteral(" Cookies"));
    // At least about forty average characters wide.
    row.edit->setMinimumWidth(row.edit->fontMetrics().averageCharWidth() * 40);
    // Puts the cursor at the start so a long value shows its beginning.
    row.edit->setCursorPosition(0);
    name->setBuddy(row.edit);
    grid->addWidget(name, at, 0);
    grid->addWidget(id_label, at, 1);
    grid->addWidget(origin, at, 2);
    grid->addWidget(row.edit, at, 3);
    rows_.push_back(std::move(row));
  }
  // Only the Cookies column takes up the spare width.
  grid->setColumnStretch(3, 1);
  list_layout->addLayout(grid);
  if (rows_.empty()) {
    auto* none = new QLabel(QStringLiteral("没有已加载的配方。"), list);
    none->setObjectName(QStringLiteral("标签_无配方"));
    list_layout->addWidget(none);
  }
  list_layout->addStretch(1);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("滚动区_配方"));
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  // As wide as the list and as high, leaving room on the screen for the rest
  // of the window and its frame; more rows scroll.
  const QSize wanted = list->sizeHint();
  const int frame = 2 * scroll->frameWidth();
  // The list's width plus both frame edges plus a vertical scroll bar, so the list fits without
  // horizontal scrolling.
  scroll->setMinimumWidth(wanted.width() + frame + scroll->verticalScrollBar()->sizeHint().width());
  // At most the screen's free height less 200, and never under 200; 400 with no screen. A
  // 1040-pixel free area caps the height at 840.
  const int most =
      screen() != nullptr ? std::max(200, screen()->availableGeometry().height() - 200) : 400;
  scroll->setMinimumHeight(std::min(wanted.height() + frame, most));

  auto* open_folder =
      Button(QStringLiteral("打开配方文件夹"), QStringLiteral("按钮_打开配方文件夹"), this);
  connect(open_folder, &QPushButton::clicked, this, &OtherServicesWindow::OpenRecipeFolder);
  auto* save = Button(QStringLiteral("保存"), QStringLiteral("按钮_保存"), this);
  connect(save, &QPushButton::clicked, this, &OtherServicesWindow::Save);
  // With no recipes there is nothing to save.
  save->setEnabled(!rows_.empty());
  auto* close = Button(QStringLiteral("关闭"), QStringLiteral("按钮_关闭"), this);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(open_folder);
  buttons->addStretch(1);
  buttons->addWidget(save);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hint);
  layout->addWidget(scroll, 1);
  layout->addLayout(buttons);
}

void OtherServicesWindow::Save() {
  QStringList emptied;
  std::vector<Row*> changed;
  for (Row& row : rows_) {
    // Compared after trimming, so added whitespace alone does not count as a change.
    const QString text = row.edit->text().trimmed();
    if (text == row.stored) continue;
    if (text.isEmpty()) emptied.append(row.name);
    changed.push_back(&row);
  }
  // A cleared box is a slip more often than a wish; nothing is written.
  if (!emptied.isEmpty()) {
    Alert(QStringLiteral("请输入需要替换的Cookies值！\r\n%1")
              .arg(emptied.join(QStringLiteral("、"))));
    return;
  }
  if (changed.empty()) {
    widgets::ShadowBox({.title = QStringLiteral("Tips:"),
                        .text = QStringLiteral("Cookies没有改动,无需保存。"),
                        .ok = QStringLiteral("确定"),
                        .style = widgets::BoxStyle::kInformation});
    return;
  }
  QStringList saved;
  foundation::ProfileFile cookies(foundation::CookieFilePath());
  // Each row's text is read again from its box, because a row written earlier in this loop may
  // have rewritten it.
  for (Row* row : changed) {
    const QString text = row->edit->text().trimmed();
    // Rows saved before a failed write stay saved; a second 保存 writes the rest.
    if (!cookies.Write(row->slot.section, row->slot.key, text.toStdString())) {
      ShowCookieSaveFailed();
      return;
    }
    // Rows sharing the slot take the new text in both the baseline and the box, so they show what
    // the file holds. If such a row is also in changed, it writes that same text when its turn
    // comes.
    for (Row& same : rows_) {
      if (&same == row || !SameSlot(same.slot, row->slot)) continue;
      same.stored = text;
      same.edit->setText(text);
      same.edit->setCursorPosition(0);
    }
    row->stored = text;
    foundation::RunLog((row->name + QStringLiteral(":账号添加成功!")).toStdString());
    saved.append(row->name);
  }
  ShowCookieSaved(
      QStringLiteral("新的%1Cookies已经替换成功!").arg(saved.join(QStringLiteral("、"))));
}

void OtherServicesWindow::OpenRecipeFolder() {
  const fs::path dir = checkin::UserRecipeDirectory(foundation::DataDirectory());
  std::error_code error;
  // The error_code form reports failure instead of throwing, and a folder that already exists is
  // not an error.
  fs::create_directories(dir, error);
  // Also fails when the path exists but is not a folder.
  if (error || !fs::is_directory(dir, error)) {
    Alert(QStringLiteral("无法创建配方文件夹,请确认目录可写后重试:\r\n%1")
              .arg(QString::fromStdString(dir.string())));
    return;
  }
  // Opens the folder as a local file URL through OpenInBrowser.
  OpenInBrowser(context_, QUrl::fromLocalFile(QString::fromStdString(dir.string())));
}

}  // namespace tavirel::shell
