#pragma once

// A proxy on loopback for the channels' proxy setting: HTTP CONNECT and
// SOCKS5 without a login. Every tunnel goes to one port on 127.0.0.1 whatever
// the client asked for, so a client that names an address nobody listens on
// reaches the server only when it really goes through the proxy.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavirel::testing {

class LoopbackProxy {
 public:
  explicit LoopbackProxy(std::uint16_t target_port);
  ~LoopbackProxy();  // closes every tunnel and joins
  LoopbackProxy(const LoopbackProxy&) = delete;
  LoopbackProxy& operator=(const LoopbackProxy&) = delete;

  std::uint16_t Port() const;
  // What clients asked to reach, in order: "CONNECT host:port" or "SOCKS5 host:port".
  std::vector<std::string> Requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavirel::testing
