/*
 * Shows the terms of use in a frameless white dialog and records consent. The terms are one static
 * string whose lines TermsLabel draws itself, indenting leading spaces by half a CJK width each.
 * 我已知晓 writes the consent setting and, only when that write succeeds, signals termsAccepted and
 * closes; 现在退出 calls the context's quit action.
 */
#include "shell/terms_window.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

#include "foundation/settings.h"
#include "shell/shell_context.h"
#include "widgets/shadow_box.h"

namespace tavirel::shell {

namespace setting = foundation::setting;

namespace {

// Draws the terms line by line. Leading blanks count half a CJK character
// each, as in the fixed-pitch font the signature was laid out in, so that it
// still stands at the right.
class TermsLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Each \r\n-separated line is drawn one lineSpacing below the last, the first with its baseline
  // at the font's ascent; no wrapping is done.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    const qreal blank = metrics.horizontalAdvance(QChar(0x4E2D)) / 2;
    qreal baseline = metrics.ascent();
    for (const QString& line : text().split(QStringLiteral("\r\n"))) {
      qsizetype lead = 0;
      while (lead < line.size() && line[lead] == u' ') ++lead;
      // A line with 50 leading spaces starts 50 × blank, the width of 25 CJK characters, from the
      // left; the spaces themselves are not drawn.
      p.drawText(QPointF(static_cast<qreal>(lead) * blank, baseline), line.mid(lead));
      baseline += metrics.lineSpacing();
    }
  }
};

}  // namespace

// Built once on first use; lines end in \r\n, the separator TermsLabel splits on, and the last two
// lines are pushed right by 50 and 48 leading spaces.
const QString& TermsWindow::TermsText() {
  static const QString text = QStringLiteral(
                                  "1.此程序仅用于学习交流,禁止恶意转载倒卖!\r\n"
                                  "2.此程序未包含任何病毒,请放心使用。\r\n"
                                  "3.此程序运行中不会收集与上传您的信息。\r\n"
                                  "4.使用中请保护好您的凭证,若出现泄露与本人无关!\r\n"
                                  "5.未经授权请勿进行恶意修改!若出现问题自行承担!\r\n"
                                  "6.感谢您的使用,希望您能遵守以上条款!\r\n"
                                  "\r\n") +
                              QString(50, u' ') + QStringLiteral("Norwen\r\n") + QString(48, u' ') +
                              QStringLiteral("2020.05.10");
  return text;
}

TermsWindow::TermsWindow(ShellContext& context, QWidget* parent)
    : QDialog(parent, Qt::FramelessWindowHint), context_(context) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString());
  setFixedSize(380, 250);

  auto* title = new QLabel(QStringLiteral("服务条款"), this);
  title->setObjectName(QStringLiteral("透明标签1"));
  title->setGeometry(143, 5, 88, 32);
  title->setAlignment(Qt::AlignCenter);
  QFont big = title->font();
  big.setPixelSize(18);
  big.setBold(true);
  title->setFont(big);

  auto* terms = new TermsLabel(this);
  terms->setObjectName(QStringLiteral("透明标签2"));
  terms->setGeometry(24, 44, 320, 156);
  terms->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  terms->setTextFormat(Qt::PlainText);
  terms->setText(TermsText());
  QFont text_font = terms->font();
  text_font.setPixelSize(11);
  terms->setFont(text_font);
  terms->setAccessibleName(QStringLiteral("服务条款"));

  auto* accept = new QPushButton(QStringLiteral("我已知晓"), this);
  accept->setObjectName(QStringLiteral("按钮_知晓"));
  accept->setGeometry(-1, 204, 185, 40);
  connect(accept, &QPushButton::clicked, this, &TermsWindow::Accept);

  auto* quit = new QPushButton(QStringLiteral("现在退出"), this);
  quit->setObjectName(QStringLiteral("按钮_退出"));
  quit->setGeometry(190, 204, 185, 40);
  connect(quit, &QPushButton::clicked, this, [this] {
    if (context_.quit) context_.quit();
  });
  // Keyboard focus starts on 我已知晓.
  accept->setFocus();
}

void TermsWindow::Accept() {
  // When the write fails, the window stays open, shows the data directory and signals nothing.
  if (!foundation::WriteSetting(setting::kTerms, setting::kTermsAccepted)) {
    // A fresh start-up window would ask again and again: say why instead.
    widgets::ShadowBox(
        {.title = QStringLiteral("Tips:"),
         .text = QStringLiteral("无法保存服务条款授权,请确认目录可写后重新运行:\r\n%1")
                     .arg(QString::fromStdString(foundation::DataDirectory().string())),
         .ok = QStringLiteral("确定"),
         .style = widgets::BoxStyle::kAlert});
    return;
  }
  // Emitted before close(), which with WA_DeleteOnClose leads to the window's deletion.
  emit termsAccepted();
  close();
}

void TermsWindow::keyPressEvent(QKeyEvent* event) {
  // QDialog would reject on Escape and close the window with neither consent nor exit.
  if (event->key() == Qt::Key_Escape) return;
  QDialog::keyPressEvent(event);
}

// No title bar: a left press on free surface starts a system move.
void TermsWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) {
    windowHandle()->startSystemMove();
  }
  QDialog::mousePressEvent(event);
}

void TermsWindow::paintEvent(QPaintEvent*) {
  // No frame of its own: a white card with a thin border.
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QColor(0x9a, 0xa4, 0xb5));
  // Shrunk by one pixel so the right and bottom border lines fall inside the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace tavirel::shell
