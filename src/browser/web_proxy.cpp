/*
 * Sets the process-wide proxy that every web view uses and answers the proxy's credential
 * requests. AnswerProxyAuthentication reads back whatever SetWebProxy last stored in the
 * application proxy, so the two share that one global value.
 */
#include "browser/web_proxy.h"

#include <QAuthenticator>
#include <QUrl>

namespace tavirel::browser {

bool SetWebProxy(QNetworkProxy::ProxyType type, const QString& host, int port, const QString& user,
                 const QString& password) {
  // The range check comes before any change, so a false return leaves the current application
  // proxy in place.
  if (port < 0 || port > 65535) return false;
  // A host of only blanks counts as empty, and port 0 alike means no proxy.
  if (host.trimmed().isEmpty() || port == 0) {
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    return true;
  }
  QNetworkProxy::setApplicationProxy(
      QNetworkProxy(type, host.trimmed(), static_cast<quint16>(port), user, password));
  return true;
}

void AnswerProxyAuthentication(const QUrl&, QAuthenticator* authenticator,
                               const QString& proxy_host) {
  const QNetworkProxy proxy = QNetworkProxy::applicationProxy();
  // Never hand the credentials to a host other than the proxy they belong to.
  if (proxy.type() == QNetworkProxy::NoProxy || proxy.user().isEmpty() ||
      proxy_host.compare(proxy.hostName(), Qt::CaseInsensitive) != 0) {
    *authenticator = QAuthenticator();  // a null authenticator cancels
    return;
  }
  authenticator->setUser(proxy.user());
  authenticator->setPassword(proxy.password());
}

}  // namespace tavirel::browser
