/*
 * Verifies a server chain with OpenSSL against the extra CA bundle named by TAVIREL_CA_BUNDLE.
 * Each Qt certificate is re-parsed from DER into an X509. The leaf goes in as the target and the
 * rest as untrusted intermediates. The chain is checked as a TLS server for the host name or
 * address. The bundle is read again on every call, and the deleters below free each OpenSSL object
 * on every return path.
 */
#include "browser/web_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <QByteArray>
#include <QHostAddress>
#include <memory>

namespace tavirel::browser {

namespace {

// Deleters that let unique_ptr own OpenSSL objects, so every early return frees them.
struct StoreFree {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct ContextFree {
  void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct StackFree {
  // Frees the stack together with every certificate pushed onto it.
  void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};

// Converts through DER; the result is null when OpenSSL cannot parse the bytes.
std::unique_ptr<X509, CertificateFree> FromDer(const QSslCertificate& certificate) {
  const QByteArray der = certificate.toDer();
  // d2i_X509 advances the pointer it is given, so a separate pointer is passed, never der's own
  // data.
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
  return std::unique_ptr<X509, CertificateFree>(d2i_X509(nullptr, &bytes, der.size()));
}

// The bundle's CAs; null when there is no bundle or it cannot be read.
std::unique_ptr<X509_STORE, StoreFree> BundleStore() {
  // Read on every call, so a changed variable takes effect on the next verification.
  const QByteArray bundle = qgetenv("TAVIREL_CA_BUNDLE");
  if (bundle.isEmpty()) return nullptr;
  std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
  struct stat info {};
  // A directory is loaded as a hashed CA folder, anything else as a PEM file.
  const bool directory = ::stat(bundle.constData(), &info) == 0 && S_ISDIR(info.st_mode);
  // When X509_STORE_new fails the count stays 0, and the bundle is reported unreadable like a
  // failed load.
  const int loaded = !store           ? 0
                     : directory ? X509_STORE_load_path(store.get(), bundle.constData())
                                 : X509_STORE_load_file(store.get(), bundle.constData());
  if (loaded != 1) {
    // Clears OpenSSL's error queue so the failed load leaves nothing behind for later OpenSSL
    // calls.
    ERR_clear_error();
    qWarning("web view: the CA bundle %s cannot be read", bundle.constData());
    return nullptr;
  }
  return store;
}

}  // namespace

bool VerifiesAgainstCaBundle(const QList<QSslCertificate>& chain, const QString& host) {
  // An empty chain or host is rejected before the bundle is even read.
  if (chain.isEmpty() || host.isEmpty()) return false;
  const std::unique_ptr<X509_STORE, StoreFree> store = BundleStore();
  if (!store) return false;
  // The first certificate is the one verified; every later one is only offered to build the path.
  const std::unique_ptr<X509, CertificateFree> leaf = FromDer(chain.front());
  const std::unique_ptr<STACK_OF(X509), StackFree> sent(sk_X509_new_null());
  if (!leaf || !sent) return false;
  for (qsizetype i = 1; i < chain.size(); ++i) {
    std::unique_ptr<X509, CertificateFree> certificate = FromDer(chain[i]);
    // When the push fails the unique_ptr still owns the certificate and frees it on return.
    if (!certificate || sk_X509_push(sent.get(), certificate.get()) == 0) return false;
    certificate.release();  // the stack owns it now
  }
  const std::unique_ptr<X509_STORE_CTX, ContextFree> context(X509_STORE_CTX_new());
  if (!context || X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), sent.get()) != 1) {
    ERR_clear_error();
    return false;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  const QByteArray name = host.toUtf8();
  const bool named = QHostAddress(host).isNull()
                         ? X509_VERIFY_PARAM_set1_host(param, name.constData(),
                                                       static_cast<std::size_t>(name.size())) == 1
                         : X509_VERIFY_PARAM_set1_ip_asc(param, name.constData()) == 1;
  // When the name or address could not be set, verification is skipped and the result is false.
  const bool verified = named && X509_verify_cert(context.get()) == 1;
  // Cleared whether or not verification succeeded, so no error outlives this call.
  ERR_clear_error();
  return verified;
}

}  // namespace tavirel::browser
