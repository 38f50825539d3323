#pragma once

// What the loopback test servers (HTTP and SMTP) share: a listening socket on
// an ephemeral port with a thread per connection, an OpenSSL server context
// holding a test certificate, and threads that survive a peer going away
// mid-write.

#include <openssl/ssl.h>

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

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

// Up to `size` bytes from the socket, through `ssl` when it is not null;
// <= 0 on EOF or error.
long ReceiveSome(int fd, SSL* ssl, char* buffer, std::size_t size);
// All of `data`, through `ssl` when it is not null; false when the peer is gone.
bool SendAll(int fd, SSL* ssl, std::string_view data);

// Accepts connections on `address` (IPv4, ephemeral port) and runs `serve`
// for each on a thread of its own, SIGPIPE blocked; the socket is closed when
// `serve` returns.
class Acceptor {
 public:
  using Serve = std::function<void(int fd, int connection_id)>;  // ids count from 1

  Acceptor(const std::string& address, Serve serve);  // throws when it cannot listen
  ~Acceptor();                                        // Stop()
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  std::uint16_t Port() const { return port_; }
  int ConnectionCount() const;  // accepted so far
  // Shuts every open connection (waking reads and writes blocked in `serve`),
  // then joins every thread. Whatever else `serve` waits for must be woken
  // by its owner first.
  void Stop();

 private:
  struct Connection {
    int fd = -1;  // guarded by mutex_; -1 once closed
    bool done = false;
    std::thread thread;
  };
  void Listen();
  void ReapFinished();

  Serve serve_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  int connection_count_ = 0;
  std::list<Connection> connections_;
  std::thread listener_;
};

}  // namespace internal
}  // namespace tavirel::testing
