#pragma once

// A throw-away certificate authority made at test time, and server
// certificates it signs for 127.0.0.1 / localhost.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavirel::testing {

class TestCertificate {
 public:
  ~TestCertificate();
  TestCertificate(TestCertificate&&) noexcept;
  TestCertificate& operator=(TestCertificate&&) noexcept;

  const std::string& CertificatePem() const;
  const std::string& PrivateKeyPem() const;

 private:
  friend class TestCa;
  TestCertificate();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "Tavirel Test CA");
  ~TestCa();
  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;

  const std::string& CertificatePem() const;
  // Writes the CA certificate as a PEM file (for TAVIREL_CA_BUNDLE) and returns its path.
  std::filesystem::path WritePem(const std::filesystem::path& file) const;
  // A leaf certificate for IPs 127.0.0.1 and 127.0.0.2, DNS localhost and
  // `more_names`, valid now, signed by this CA.
  TestCertificate IssueServerCertificate(const std::vector<std::string>& more_names = {}) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavirel::testing
