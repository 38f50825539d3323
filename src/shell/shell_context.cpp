/*
 * Opens a page through the context's browser action, or shows the address in a selectable box when
 * that action reports failure.
 */
#include "shell/shell_context.h"

#include "widgets/shadow_box.h"

namespace tavirel::shell {

void OpenInBrowser(const ShellContext& context, const QUrl& url) {
  // Without an open_url action nothing happens.
  if (url.isEmpty() || !context.open_url || context.open_url(url)) return;
  widgets::ShadowBox(
      {.title = QStringLiteral("Tips:"),
       .text = QStringLiteral("无法打开浏览器，请复制以下地址访问：\r\n") + url.toString(),
       .ok = QStringLiteral("确定"),
       .style = widgets::BoxStyle::kInformation,
       .modal = true,
       .on_top = false,
       .selectable = true});
}

}  // namespace tavirel::shell
