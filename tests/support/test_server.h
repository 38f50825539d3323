#pragma once

// A small HTTP/1.1 server on loopback (127.0.0.1 unless told otherwise) for tests and the service simulator:
// plain, TLS or both on one port, an ephemeral port chosen at start, every request recorded
// exactly as it arrived, and replies (or faults) chosen by a handler.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavirel::testing {

class TestCertificate;

struct ReceivedRequest {
  std::string method;
  std::string target;   // as on the request line: path and query
  std::string version;  // "HTTP/1.1"
  // Header lines in the order received, names and values as sent (value trimmed).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string raw_head;  // request line and header lines exactly as received, up to the blank line
  std::string body;      // decoded when the request was chunked
  bool tls = false;
  int connection_id = 0;  // distinct per accepted connection, for keep-alive tests

  // First header with that name (ASCII case-insensitive); empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // Header names in order, e.g. {"Host", "Accept", ...}.
  std::vector<std::string> HeaderNames() const;
  // The target without its query.
  std::string Path() const;
};

struct Reply {
  enum class Fault {
    kNone,         // send status, headers and body
    kNeverAnswer,  // read the request, then stay silent until the server stops
    kCloseAtOnce,  // close the connection without a byte
    kRaw,          // send `raw` as it is, then close
  };

  int status = 200;
  std::string reason = "OK";
  // Sent in order; Content-Length is added unless present.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Fault fault = Fault::kNone;
  std::string raw;
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

// What a port with a certificate speaks.
enum class TlsMode {
  kTlsOnly,
  // TLS and plain HTTP on the same port: the first byte of each connection
  // decides (0x16 opens a TLS handshake), as for a service reached by both schemes.
  kTlsAndPlain,
};

class TestServer {
 public:
  // `certificate` switches TLS on; it must outlive the server. `mode` matters only with one.
  // `address` is a loopback IPv4 address: 127.0.0.2 stands for a second host.
  explicit TestServer(Handler handler, const TestCertificate* certificate = nullptr,
                      TlsMode mode = TlsMode::kTlsOnly, std::string address = "127.0.0.1");
  ~TestServer();  // closes every connection, silent ones included, and joins

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t Port() const;
  // "http://ADDRESS:PORT" or "https://ADDRESS:PORT", without a final slash.
  std::string BaseUrl() const;
  // The same with the scheme chosen, for a port that speaks both.
  std::string BaseUrl(bool tls) const;

  std::vector<ReceivedRequest> Requests() const;  // a snapshot, in arrival order
  std::size_t RequestCount() const;
  int ConnectionCount() const;  // TCP connections accepted so far
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  void ClearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavirel::testing
