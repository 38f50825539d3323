#pragma once

// The proxy of the web views. The engine takes one proxy for the whole
// process (the application proxy), not one per view, so setting it for one
// view sets it for all. Credentials are given to the proxy when it asks.

#include <QNetworkProxy>
#include <QString>

class QAuthenticator;
class QUrl;

namespace tavirel::browser {

// `type` is QNetworkProxy::HttpProxy or QNetworkProxy::Socks5Proxy. An empty
// host or port 0 goes back to no proxy. False (and nothing changed) for a port
// out of range.
bool SetWebProxy(QNetworkProxy::ProxyType type, const QString& host, int port, const QString& user,
                 const QString& password);

// The page's answer when the proxy asks for credentials: the ones set above,
// for that proxy host only; none cancels the request.
void AnswerProxyAuthentication(const QUrl& request_url, QAuthenticator* authenticator,
                               const QString& proxy_host);

}  // namespace tavirel::browser
