#include "loopback_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace tavirel::testing {
namespace {

constexpr int kWaitMs = 50;         // between looks at the stop flag
constexpr int kHandshakeMs = 5000;  // for each read of a handshake

// Waits for `fd` to be readable; false on time-out, stop or error.
bool WaitReadable(int fd, const std::atomic<bool>& stop, int limit_ms) {
  for (int waited = 0; waited < limit_ms && !stop; waited += kWaitMs) {
    pollfd one{fd, POLLIN, 0};
    const int ready = ::poll(&one, 1, kWaitMs);
    if (ready > 0) return true;
    if (ready < 0) return false;
  }
  return false;
}

bool ReadExact(int fd, char* out, std::size_t size, const std::atomic<bool>& stop) {
  std::size_t done = 0;
  while (done < size) {
    if (!WaitReadable(fd, stop, kHandshakeMs)) return false;
    const ssize_t got = ::recv(fd, out + done, size - done, 0);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

int ConnectLoopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies both ways until either side closes.
void Relay(int a, int b, const std::atomic<bool>& stop) {
  std::array<char, 16384> buffer{};
  while (!stop) {
    std::array<pollfd, 2> fds{{{a, POLLIN, 0}, {b, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), kWaitMs);
    if (ready < 0) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
      if (got <= 0) return;
      if (!WriteAll(fds[1 - i].fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
        return;
      }
    }
  }
}

}  // namespace

struct LoopbackProxy::Impl {
  std::uint16_t target_port = 0;
  int listen_fd = -1;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  mutable std::mutex mutex;
  std::vector<std::string> requests;
  std::vector<std::thread> threads;  // connection threads, joined at the end
  std::thread acceptor;

  void Record(std::string request) {
    std::lock_guard lock(mutex);
    requests.push_back(std::move(request));
  }
  void Accept();
  void Serve(int client);
  int HttpConnect(int client, char first);
  int Socks5(int client);
};

void LoopbackProxy::Impl::Accept() {
  while (!stop) {
    if (!WaitReadable(listen_fd, stop, kWaitMs)) continue;
    const int client = ::accept(listen_fd, nullptr, nullptr);
    if (client < 0) continue;
    std::lock_guard lock(mutex);
    threads.emplace_back([this, client] { Serve(client); });
  }
}

void LoopbackProxy::Impl::Serve(int client) {
  char first = 0;
  int upstream = -1;
  if (ReadExact(client, &first, 1, stop)) {
    upstream = first == 0x05 ? Socks5(client) : HttpConnect(client, first);
  }
  if (upstream >= 0) {
    Relay(client, upstream, stop);
    ::close(upstream);
  }
  ::close(client);
}

int LoopbackProxy::Impl::HttpConnect(int client, char first) {
  std::string head(1, first);
  char c = 0;
  while (!head.ends_with("\r\n\r\n")) {
    if (head.size() > 8192 || !ReadExact(client, &c, 1, stop)) return -1;
    head.push_back(c);
  }
  const std::string line = head.substr(0, head.find("\r\n"));
  if (!line.starts_with("CONNECT ")) {
    WriteAll(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  Record(line.substr(0, line.rfind(' ')));
  const int upstream = ConnectLoopback(target_port);
  if (upstream < 0) {
    WriteAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return -1;
  }
  WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  return upstream;
}

int LoopbackProxy::Impl::Socks5(int client) {
  // Greeting: the methods offered; "no login" (0) is the one taken.
  char count = 0;
  std::array<char, 255> methods{};
  if (!ReadExact(client, &count, 1, stop) ||
      !ReadExact(client, methods.data(), static_cast<unsigned char>(count), stop)) {
    return -1;
  }
  WriteAll(client, std::string_view("\x05\x00", 2));
  // Request: VER CMD RSV ATYP, the address, the port.
  std::array<char, 4> request{};
  if (!ReadExact(client, request.data(), request.size(), stop) || request[1] != 0x01) return -1;
  std::string host;
  if (request[3] == 0x01 || request[3] == 0x04) {
    const bool v4 = request[3] == 0x01;
    std::array<char, 16> raw{};
    if (!ReadExact(client, raw.data(), v4 ? 4 : 16, stop)) return -1;
    std::array<char, INET6_ADDRSTRLEN> text{};
    ::inet_ntop(v4 ? AF_INET : AF_INET6, raw.data(), text.data(), text.size());
    host = text.data();
  } else if (request[3] == 0x03) {
    char length = 0;
    if (!ReadExact(client, &length, 1, stop)) return -1;
    host.resize(static_cast<unsigned char>(length));
    if (!ReadExact(client, host.data(), host.size(), stop)) return -1;
  } else {
    return -1;
  }
  std::array<unsigned char, 2> wanted{};
  if (!ReadExact(client, reinterpret_cast<char*>(wanted.data()), wanted.size(), stop)) return -1;
  Record("SOCKS5 " + host + ":" + std::to_string(wanted[0] << 8 | wanted[1]));
  const int upstream = ConnectLoopback(target_port);
  // Reply: success (0) or "connection refused" (5), bound to 0.0.0.0:0.
  std::string reply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
  if (upstream < 0) reply[1] = 0x05;
  WriteAll(client, reply);
  return upstream;
}

LoopbackProxy::LoopbackProxy(std::uint16_t target_port) : impl_(std::make_unique<Impl>()) {
  impl_->target_port = target_port;
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (impl_->listen_fd < 0 ||
      ::bind(impl_->listen_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0 ||
      ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    throw std::runtime_error("loopback proxy: cannot listen");
  }
  impl_->port = ntohs(address.sin_port);
  impl_->acceptor = std::thread([impl = impl_.get()] { impl->Accept(); });
}

LoopbackProxy::~LoopbackProxy() {
  impl_->stop = true;
  impl_->acceptor.join();
  // The acceptor has ended, so no thread is added any more.
  for (std::thread& thread : impl_->threads) thread.join();
  ::close(impl_->listen_fd);
}

std::uint16_t LoopbackProxy::Port() const { return impl_->port; }

std::vector<std::string> LoopbackProxy::Requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

}  // namespace tavirel::testing
