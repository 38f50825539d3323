/*
 * Holds the socket and TLS plumbing shared by the loopback test servers. MakeServerContext builds
 * a TLS server context from a test certificate, and OpenListener binds an ephemeral port. The
 * Acceptor's constructor opens the listener and a wake pipe, then starts Listen, which polls both,
 * accepts connections and starts one thread per connection, joining finished ones on each later
 * accept. Stop shuts every live connection, wakes Listen through the pipe, then joins the listener
 * before the connection threads. ReceiveSome and SendAll read and write either raw or through an
 * SSL object.
 */
#include "socket_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include "test_ca.h"

namespace tavirel::testing::internal {

SSL_CTX* MakeServerContext(const TestCertificate& certificate) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr) throw std::runtime_error("test server: SSL_CTX_new failed");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);

  const std::string& cert_pem = certificate.CertificatePem();
  const std::string& key_pem = certificate.PrivateKeyPem();
  BIO* cert_bio = BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  // Each step is skipped once an earlier one failed, leaving null, and the free calls below accept
  // null.
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, key) == 1 && SSL_CTX_check_private_key(ctx) == 1;
  // The context holds its own references to the certificate and key, so the local ones are
  // released whether loading succeeded or not.
  X509_free(cert);
  EVP_PKEY_free(key);
  BIO_free(cert_bio);
  BIO_free(key_bio);
  if (!ok) {
    ERR_clear_error();
    SSL_CTX_free(ctx);
    throw std::runtime_error("test server: cannot load the server certificate");
  }
  return ctx;
}

int OpenListener(const std::string& address, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "test server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
    ::close(fd);
    throw std::invalid_argument("test server: not an IPv4 address: " + address);
  }
  // Port 0 lets the kernel pick a free port, which getsockname reads back into `port`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved first because close may overwrite it.
    int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "test server: bind/listen");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

// Connection threads must not die of SIGPIPE when a peer goes away mid-write (OpenSSL writes
// with plain write()). Blocking it per thread leaves the process's disposition alone.
void BlockSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

long ReceiveSome(int fd, SSL* ssl, char* buffer, std::size_t size) {
  if (ssl != nullptr) {
    // The length is capped at 1 MiB so it fits the int that SSL_read takes; the caller just reads
    // again for more.
    return SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
  }
  long got = 0;
  do {
    got = ::recv(fd, buffer, size, 0);
  } while (got < 0 && errno == EINTR);
  return got;
}

bool SendAll(int fd, SSL* ssl, std::string_view data) {
  while (!data.empty()) {
    long sent = 0;
    if (ssl != nullptr) {
      const int n = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
      sent = SSL_write(ssl, data.data(), n);
    } else {
      // MSG_NOSIGNAL keeps a plain send from raising SIGPIPE; writes through SSL rely on
      // BlockSigpipe instead.
      sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
    }
    // A result of 0 counts as a gone peer too, so the loop cannot spin without progress.
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

Acceptor::Acceptor(const std::string& address, Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = OpenListener(address, port_);
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    const int error = errno;
    ::close(listen_fd_);
    throw std::system_error(error, std::generic_category(), "test server: pipe");
  }
  // Started last, once the listener and the pipe both exist, because Listen polls both.
  listener_ = std::thread([this] { Listen(); });
}

Acceptor::~Acceptor() {
  Stop();
}

int Acceptor::ConnectionCount() const {
  std::lock_guard lock(mutex_);
  return connection_count_;
}

void Acceptor::Stop() {
  {
    std::lock_guard lock(mutex_);
    // A second call returns at once, so an explicit Stop followed by the destructor's Stop is
    // fine.
    if (stopping_) return;
    stopping_ = true;
    for (auto& connection : connections_) {
      // shutdown rather than close: the connection thread still owns the fd, and its blocked reads
      // and writes return at once instead of racing a reused descriptor.
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  char byte = 1;
  // One byte on the pipe wakes Listen's poll. The write is retried only on EINTR.
  while (::write(wake_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  listener_.join();
  // The listener is gone, so the list no longer grows.
  for (auto& connection : connections_) connection.thread.join();
  ::close(listen_fd_);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
}

void Acceptor::Listen() {
  BlockSigpipe();
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the pipe ends the listener, even with connections still waiting to be accepted.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;

    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the peer gave up already, or EINTR/EMFILE; keep serving
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    // Finished threads are joined here, outside `mutex_`, since a connection thread takes `mutex_`
    // on its way out.
    ReapFinished();
    std::lock_guard lock(mutex_);
    // Checked under the same lock Stop holds while shutting connections, so a socket accepted
    // during Stop is closed here and not left unserved.
    if (stopping_) {
      ::close(fd);
      return;
    }
    // std::list keeps element addresses stable, so the `c` pointer below stays valid as other
    // entries are added or spliced away.
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    // Ids start at 1 and also serve as the count returned by ConnectionCount.
    const int id = ++connection_count_;
    connection.thread = std::thread([this, c = &connection, fd, id] {
      BlockSigpipe();
      serve_(fd, id);  // fd is stable: only this thread closes it
      std::lock_guard done_lock(mutex_);
      ::close(c->fd);
      c->fd = -1;
      c->done = true;
    });
  }
}

void Acceptor::ReapFinished() {
  std::list<Connection> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // `next` is saved before the splice because splicing moves `it` into `finished`. The thread
      // object is moved with its node, not copied.
      if (it->done) finished.splice(finished.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : finished) connection.thread.join();
}

}  // namespace tavirel::testing::internal
