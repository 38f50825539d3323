#pragma once

// A small SMTP server on 127.0.0.1 for the mail channel's tests: plain,
// implicit TLS or STARTTLS with a test certificate, AUTH PLAIN and LOGIN
// against one user, every accepted message recorded, and refusals or
// silence on request.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavirel::testing {

class TestCertificate;

enum class SmtpSecurity {
  kPlain,
  kImplicitTls,  // TLS from the first byte (port 465 style)
  kStartTls,     // plain until the client sends STARTTLS; AUTH is offered only after it
};

struct SmtpServerOptions {
  SmtpSecurity security = SmtpSecurity::kPlain;
  // Needed for the TLS modes; must outlive the server.
  const TestCertificate* certificate = nullptr;
  // With kStartTls: false leaves STARTTLS out of EHLO and refuses the
  // command, as a server that cannot encrypt would, and offers AUTH in clear
  // text instead.
  bool offer_starttls = true;
  // When `user` is set, AUTH is offered and MAIL needs a login with these
  // (535 for other credentials, 530 for none).
  std::string user;
  std::string password;
  // RCPT TO for these gets 550.
  std::vector<std::string> refused_recipients;
  enum class Silence {
    kNever,
    kAtGreeting,  // accept (and handshake), then say nothing at all
    kAfterData,   // read the message, then never answer its final "."
  };
  Silence silence = Silence::kNever;
};

struct SmtpMessage {
  std::string from;                     // MAIL FROM without the angle brackets
  std::vector<std::string> recipients;  // RCPT TO in order, without the angle brackets
  std::string data;                     // after DATA, dot-unstuffed, without the final "."
  bool tls = false;                     // whether the session was encrypted by then
  std::string user;                     // who logged in; empty without AUTH
};

class SmtpServer {
 public:
  explicit SmtpServer(SmtpServerOptions options);
  ~SmtpServer();  // closes every connection, silent ones included, and joins

  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  std::uint16_t Port() const;
  std::vector<SmtpMessage> Messages() const;  // accepted ones, in order
  // Command lines as received (not message data, not AUTH continuation lines).
  std::vector<std::string> Commands() const;
  int ConnectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// RFC 4648 Base64 -> bytes; blanks and line breaks are skipped, and decoding
// stops at the first byte that is not Base64.
std::string DecodeBase64(std::string_view text);

}  // namespace tavirel::testing
