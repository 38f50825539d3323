/*
 * Builds a throw-away certificate authority with OpenSSL and issues server certificates signed by
 * it, handing everything back as PEM text. Each certificate follows one path: NewKey makes an EC
 * P-256 key, and NewCertificate fills in version, serial, validity, names and public key.
 * AddExtension then adds the v3 extensions, X509_sign signs the certificate, and CertPem or KeyPem
 * serialize it through a memory BIO. Any OpenSSL failure becomes a std::runtime_error through
 * Check and Fail. TestCa keeps its key and certificate alive so every later IssueServerCertificate
 * call signs with the same key and names the same issuer; TestCertificate holds only strings.
 */
#include "test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>
#include <utility>

namespace tavirel::testing {
namespace {

// These deleters let unique_ptr release OpenSSL objects on every exit path, including when Check
// throws halfway through building a certificate.
struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Deleter {
  void operator()(X509* p) const { X509_free(p); }
};
struct BioDeleter {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct BnDeleter {
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// Validity offsets in seconds from the moment of signing: with both applied, a certificate covers
// from one hour ago to 24 hours ahead, a 25-hour window.
constexpr long kNotBeforeSeconds = -3600;     // tolerate small clock differences
constexpr long kNotAfterSeconds = 24 * 3600;  // long enough for any test run

// Only the oldest queued OpenSSL error is appended; the whole queue is then cleared so stale
// entries cannot attach to a later, unrelated failure.
[[noreturn]] void Fail(const std::string& what) {
  std::string message = "test CA: " + what;
  if (unsigned long code = ERR_get_error(); code != 0) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    message += ": ";
    message += buffer;
  }
  ERR_clear_error();
  throw std::runtime_error(message);
}

void Check(bool ok, const char* what) {
  if (!ok) Fail(what);
}

PkeyPtr NewKey() {
  PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Check(key != nullptr, "EC key generation");
  return key;
}

// The memory BIO's contents are not NUL-terminated, so the length reported by BIO_get_mem_data
// bounds the copy.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string CertPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate PEM");
  return BioText(bio.get());
}

std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and null password arguments write the private key unencrypted, so a server can
  // load it without a passphrase.
  Check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "write key PEM");
  return BioText(bio.get());
}

// The context ties the issuer to the subject certificate, which lets values such as "hash" and
// "keyid:always" be computed from the keys; the public key must therefore already be set on
// `cert`.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  Check(ext != nullptr, "build extension");
  // X509_add_ext stores its own copy, so the built extension is freed whether or not adding it
  // succeeded.
  int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  Check(added == 1, "add extension");
}

// Everything but extensions and the signature: version, random serial, validity, names, key.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  Check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "set version");

  // Random positive serials, so two leaves of one CA never collide.
  BnPtr serial(BN_new());
  // 63 random bits give a value below 2^63; with BN_RAND_TOP_ANY the top bit may be zero, so the
  // serial can be shorter.
  Check(serial && BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1, "serial");
  Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) != nullptr, "serial");

  Check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), kNotBeforeSeconds) != nullptr,
        "notBefore");
  Check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), kNotAfterSeconds) != nullptr, "notAfter");
  Check(X509_set_pubkey(cert.get(), key) == 1, "set public key");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  Check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "subject name");
  // A null issuer means self-signed: the issuer name is the certificate's own subject.
  X509_NAME* issuer_name = issuer ? X509_get_subject_name(issuer) : subject;
  Check(X509_set_issuer_name(cert.get(), issuer_name) == 1, "issuer name");
  return cert;
}

}  // namespace

struct TestCertificate::Impl {
  std::string certificate_pem;
  std::string private_key_pem;
};

TestCertificate::TestCertificate() : impl_(std::make_unique<Impl>()) {}
TestCertificate::~TestCertificate() = default;
TestCertificate::TestCertificate(TestCertificate&&) noexcept = default;
TestCertificate& TestCertificate::operator=(TestCertificate&&) noexcept = default;

const std::string& TestCertificate::CertificatePem() const {
  return impl_->certificate_pem;
}
const std::string& TestCertificate::PrivateKeyPem() const {
  return impl_->private_key_pem;
}

// The key signs every leaf, `cert` supplies the issuer name and key identifier for leaves, and
// `pem` caches the serialized CA certificate.
struct TestCa::Impl {
  PkeyPtr key;
  X509Ptr cert;
  std::string pem;
};

TestCa::TestCa(const std::string& common_name) : impl_(std::make_unique<Impl>()) {
  impl_->key = NewKey();
  impl_->cert = NewCertificate(impl_->key.get(), common_name, nullptr);
  X509* cert = impl_->cert.get();
  // For the self-signed CA the certificate is passed as both issuer and subject of the extension
  // context.
  AddExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(cert, cert, NID_subject_key_identifier, "hash");
  // X509_sign returns the signature length, so any value above zero means success.
  Check(X509_sign(cert, impl_->key.get(), EVP_sha256()) > 0, "sign CA certificate");
  impl_->pem = CertPem(cert);
}

TestCa::~TestCa() = default;
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

const std::string& TestCa::CertificatePem() const {
  return impl_->pem;
}

// The file is truncated and rewritten; it is closed before the stream state is tested so a failed
// final flush is reported too.
std::filesystem::path TestCa::WritePem(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << impl_->pem;
  out.close();
  if (!out) throw std::runtime_error("test CA: cannot write " + file.string());
  return file;
}

TestCertificate TestCa::IssueServerCertificate(const std::vector<std::string>& more_names) const {
  PkeyPtr key = NewKey();
  X509Ptr cert = NewCertificate(key.get(), "localhost", impl_->cert.get());
  X509* leaf = cert.get();
  X509* issuer = impl_->cert.get();
  AddExtension(leaf, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf, issuer, NID_key_usage, "critical,digitalSignature");
  AddExtension(leaf, issuer, NID_ext_key_usage, "serverAuth");
  std::string names = "IP:127.0.0.1,IP:127.0.0.2,DNS:localhost";
  for (const std::string& name : more_names) names += ",DNS:" + name;
  AddExtension(leaf, issuer, NID_subject_alt_name, names.c_str());
  AddExtension(leaf, issuer, NID_subject_key_identifier, "hash");
  AddExtension(leaf, issuer, NID_authority_key_identifier, "keyid:always");
  // The leaf is signed with the CA's key, not its own, so clients trusting the CA PEM accept it.
  Check(X509_sign(leaf, impl_->key.get(), EVP_sha256()) > 0, "sign server certificate");

  // TestCertificate's constructor is private; TestCa is its friend and is the only place that
  // fills one in.
  TestCertificate result;
  result.impl_->certificate_pem = CertPem(leaf);
  result.impl_->private_key_pem = KeyPem(key.get());
  return result;
}

}  // namespace tavirel::testing
