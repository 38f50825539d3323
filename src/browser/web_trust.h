#pragma once

// The CAs the helper trusts besides the engine's own: TAVIREL_CA_BUNDLE, a PEM
// file or a hashed CA directory, the same bundle the check-ins trust
// (http/curl_easy.cpp). The engine itself knows nothing of it, so a server
// certificate it reports as issued by an unknown CA is checked here.

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace tavirel::browser {

// Whether `chain` (the server's certificate first, then what the server sent
// along) verifies as a server certificate for `host` (a name or an address)
// against the bundle TAVIREL_CA_BUNDLE names. False when it names nothing or
// nothing readable (logged).
bool VerifiesAgainstCaBundle(const QList<QSslCertificate>& chain, const QString& host);

}  // namespace tavirel::browser
