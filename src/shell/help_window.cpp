/*
 * The 疑难杂症 dialog: fixed question-and-answer text and a button that opens the release page.
 * HelpText builds the text once; the constructor splits it at each CRLF into paragraphs with a
 * fixed 14-pixel line height and an 11-pixel font, so all of it fits in the fixed-size window.
 */
#include "shell/help_window.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

#include "shell/shell_context.h"
#include "widgets/window_frame.h"

namespace tavirel::shell {

const QString& HelpWindow::HelpText() {
  // A function-local static, so the text is built on the first call and shared afterwards.
  static const QString text = QStringLiteral(
      "Q:都有那些签到功能？\r\n"
      "A:目前有 腾讯视频、爱奇艺、京东等项目.\r\n"
      "Q:后期会不会新增其他的签到功能？\r\n"
      "A:根据情况而定吧,毕竟某些平台的签到不是大家都需要的.\r\n"
      "Q:提示签到成功,然后去查看却未签到怎么回事？\r\n"
      "A:这是因为官方修改了签到地址,而软件未更新代码所以.\r\n"
      "Q:为什么有的时候显示签到成功获得0点成长值呢？\r\n"
      "A:因为今天你已经签到过了,只是系统没有返回今日获得的成长值.\r\n"
      "Q:腾讯账号登录为什么点不了确定？登录不上？\r\n"
      "A:输入密码后请直接按'回车键'登录，登录不上请使用本地电脑登录.\r\n"
      "Q:爱奇艺、京东等等项目登录不支持第三方账号登陆吗？\r\n"
      "A:目前来说基本上不支持,只支持手机登录建议您绑定手机号登录.\r\n"
      "Q:为什么登录成功却没有获取到Cookies？\r\n"
      "A:因为平台发送了虚假Cookies所以程序未获取到正确的,重新再登录几次就行.\r\n"
      "\r\n"
      "更多疑难杂症等待更新中····");
  return text;
}

HelpWindow::HelpWindow(ShellContext& context, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("疑难杂症"));
  setFixedSize(widgets::ClientSizeFor(QSize(380, 310)));

  auto* title = new QLabel(QStringLiteral("疑难杂症"), this);
  title->setObjectName(QStringLiteral("透明标签2"));
  title->setGeometry(143, 3, 88, 21);
  title->setAlignment(Qt::AlignCenter);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);

  auto* help = new QLabel(this);
  help->setObjectName(QStringLiteral("透明标签1"));
  help->setGeometry(8, 27, 360, 237);
  help->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Seventeen lines in 237 pixels: tighter lines than the CJK font's own.
  help->setTextFormat(Qt::RichText);
  help->setWordWrap(true);
  QString html;
  // Each CRLF-separated line becomes its own paragraph. An empty line gets &nbsp; so it still
  // takes up one line's height, and the other lines are HTML-escaped before being wrapped.
  for (const QString& line : HelpText().split(QStringLiteral("\r\n"))) {
    html += QStringLiteral("<p style=\"margin:0; -qt-line-height-type:fixed; line-height:14px\">") +
            (line.isEmpty() ? QStringLiteral("&nbsp;") : line.toHtmlEscaped()) +
            QStringLiteral("</p>");
  }
  help->setText(html);
  QFont small = help->font();
  // A pixel size rather than a point size, so the text height matches the 14-pixel lines whatever
  // the screen DPI.
  small.setPixelSize(11);
  help->setFont(small);
  help->setAccessibleName(title->text());

  auto* feedback = new QPushButton(QStringLiteral("问题反馈"), this);
  feedback->setObjectName(QStringLiteral("按钮_帮助"));
  feedback->setGeometry(190, 240, 171, 32);
  // context is captured by reference, so it must outlive this window for the button to work.
  connect(feedback, &QPushButton::clicked, this,
          [&context] { OpenInBrowser(context, QUrl(context.release_page)); });
}

}  // namespace tavirel::shell
