#pragma once

// What the loopback test servers (HTTP and SMTP) share: a listening socket on
// an ephemeral port, an OpenSSL server context holding a test certificate,
// and connection threads that survive a peer going away mid-write.

#include <openssl/ssl.h>

#include <cstdint>
#include <string>

namespace tavirel::testing {

class TestCertificate;

namespace internal {

// A TLS 1.2+ server context with `certificate` and its key; throws when they do not load.
SSL_CTX* MakeServerContext(const TestCertificate& certificate);

// Binds `address` (IPv4) on an ephemeral port and listens; throws on failure.
int OpenListener(const std::string& address, std::uint16_t& port);

// Connection threads must not die of SIGPIPE when a peer goes away mid-write (OpenSSL writes
// with plain write()). Blocking it per thread leaves the process's disposition alone.
void BlockSigpipe();

}  // namespace internal
}  // namespace tavirel::testing
