/*
 * Runs a small HTTP/1.x server over plain TCP, TLS, or both on one port, records each parsed
 * request and answers it through a test-supplied handler. An internal::Acceptor calls Impl::Serve
 * on its own threads for every accepted socket. Serve may peek at the first byte to choose TLS,
 * performs the handshake, and hands a Stream to ServeRequests. That keep-alive loop reads the
 * head, parses it, reads the body, records the request, calls the handler, and writes either a
 * framed reply or one of the fault behaviours. The recorded requests and the stopping flag are
 * shared under one mutex. One condition variable wakes both WaitForRequests callers and
 * connections parked by kNeverAnswer.
 */
#include "test_server.h"

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "socket_support.h"
#include "test_ca.h"

namespace tavirel::testing {
namespace {

using internal::MakeServerContext;

// A head over 1 MiB drops the connection without a reply; a body over 1 GiB gets a 413.
constexpr std::size_t kMaxHead = 1 << 20;               // larger heads close the connection
constexpr std::size_t kMaxBody = std::size_t{1} << 30;  // guards against absurd lengths
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kLingerMs = 1000;  // how long a graceful close waits for the peer's FIN
constexpr unsigned char kTlsHandshakeRecord = 0x16;  // first byte of every ClientHello

// ASCII-only lowercasing, independent of the C locale, which is all header names and tokens need.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Only spaces and tabs are trimmed, the optional whitespace HTTP allows around field values and
// list items.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// True when the comma-separated header value lists `token` (e.g. "close", "chunked").
bool HasToken(std::string_view value, std::string_view token) {
  // Example: value "keep-alive, Close" with token "close" fails on "keep-alive", then trims "
  // Close" and matches case-insensitively.
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma));
    if (EqualsIgnoreCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

const std::string* FindHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::string_view name) {
  // The first matching field wins; later duplicates are ignored by every caller that goes through
  // here.
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoreCase(key, name)) return &value;
  }
  return nullptr;
}

// Covers the statuses ErrorReply is called with; anything else gets the generic "Error".
std::string_view ReasonFor(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 413:
      return "Payload Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "Error";
  }
}

// One accepted socket, plain or TLS, with a read buffer for what arrived beyond the
// current request (pipelining).
class Stream {
 public:
  // `ssl` is null for a plain connection. Stream frees neither the descriptor nor the SSL object;
  // Serve frees the SSL object.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Appends up to kReadChunk bytes to `out`; false on EOF or error.
  bool ReadSome(std::string& out) {
    std::size_t old_size = out.size();
    // The string grows by a full chunk for the receive and is then cut back to what arrived; an
    // error's negative count is treated as zero bytes.
    out.resize(old_size + kReadChunk);
    const long got = internal::ReceiveSome(fd_, ssl_, out.data() + old_size, kReadChunk);
    out.resize(old_size + static_cast<std::size_t>(std::max(got, 0L)));
    return got > 0;
  }

  bool WriteAll(std::string_view data) { return internal::SendAll(fd_, ssl_, data); }

  // Moves exactly `n` bytes (buffered first) into `out`.
  bool ReadExact(std::size_t n, std::string& out) {
    // Buffered bytes are used first. Bytes read past `n` go back into buffer_ for the next
    // request: with n = 10 and an empty buffer, a 30-byte read sends 10 to `out` and keeps 20.
    std::size_t take = std::min(n, buffer_.size());
    out.append(buffer_, 0, take);
    buffer_.erase(0, take);
    n -= take;
    std::string chunk;
    while (n > 0) {
      chunk.clear();
      if (!ReadSome(chunk)) return false;
      std::size_t use = std::min(n, chunk.size());
      out.append(chunk, 0, use);
      buffer_.append(chunk, use);
      n -= use;
    }
    return true;
  }

  // A line without its CRLF (a bare LF is tolerated); nullopt on EOF or when longer than `limit`.
  std::optional<std::string> ReadLine(std::size_t limit) {
    // `scanned` skips bytes already searched for LF. The limit is tested only while no LF is
    // buffered, so a line whose LF arrived in the same read is returned even if it is longer.
    std::size_t scanned = 0;
    for (;;) {
      std::size_t lf = buffer_.find('\n', scanned);
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (buffer_.size() > limit) return std::nullopt;
      scanned = buffer_.size();
      if (!ReadSome(buffer_)) return std::nullopt;
    }
  }

  // Exposed so ReadHead can search and consume the buffer in place.
  std::string& buffer() { return buffer_; }

 private:
  int fd_;
  SSL* ssl_;
  std::string buffer_;
};

enum class HeadResult { kOk, kClosed, kTooLarge };

// Reads up to and including the blank line; `raw_head` gets everything before that blank line.
HeadResult ReadHead(Stream& stream, std::string& raw_head) {
  // Works directly on the stream's buffer so bytes after the head stay there for the body and
  // later requests.
  std::string& buffer = stream.buffer();
  std::size_t scanned = 0;
  for (;;) {
    // Empty lines between requests are allowed and skipped.
    while (buffer.starts_with("\r\n")) buffer.erase(0, 2);
    while (buffer.starts_with("\n")) buffer.erase(0, 1);
    // Example of the restart point: a 100-byte buffer ending in "\r\n\r" sets scanned to 97, so
    // after one more "\n" arrives the terminator is found at 97.
    std::size_t end = buffer.find("\r\n\r\n", scanned);
    if (end != std::string::npos) {
      // end + 2 counts the head including the CRLF of its last line; raw_head keeps that CRLF so
      // every line in it ends in CRLF, which ParseHead relies on, and the blank line is consumed
      // as well.
      if (end + 2 > kMaxHead) return HeadResult::kTooLarge;
      raw_head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      return HeadResult::kOk;
    }
    // The extra 2 leaves room for the last line's CRLF, matching the end + 2 test above.
    if (buffer.size() > kMaxHead + 2) return HeadResult::kTooLarge;
    scanned = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    if (!stream.ReadSome(buffer)) return HeadResult::kClosed;
  }
}

// Splits raw_head into request line and header fields; false when malformed.
bool ParseHead(const std::string& raw_head, ReceivedRequest& request) {
  std::string_view rest = raw_head;
  // Lines end in CRLF only; a stray CR or LF inside a line would leak into names and values.
  for (std::size_t i = 0; i < rest.size(); ++i) {
    bool crlf = rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n';
    if (crlf) {
      ++i;
    } else if (rest[i] == '\r' || rest[i] == '\n') {
      return false;
    }
  }
  // Precondition: raw_head ends in CRLF as ReadHead produces it, so the first search always finds
  // a line end.
  std::size_t eol = rest.find("\r\n");
  std::string_view line = rest.substr(0, eol);
  rest.remove_prefix(eol + 2);

  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  // This rejects a leading space (empty method), a missing second space and an empty target; "GET
  // /a?b HTTP/1.1" splits into "GET", "/a?b" and "HTTP/1.1".
  if (sp1 == 0 || sp2 == std::string_view::npos || sp2 == sp1 + 1) return false;
  request.method = line.substr(0, sp1);
  request.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request.version = line.substr(sp2 + 1);
  if (!request.version.starts_with("HTTP/1.")) return false;

  while (!rest.empty()) {
    eol = rest.find("\r\n");
    line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    std::size_t colon = line.find(':');
    // Lines with no colon or an empty name are malformed, and so is whitespace inside a name, such
    // as "Host : x".
    if (colon == 0 || colon == std::string_view::npos) return false;
    std::string_view name = line.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return false;
    // Fields keep arrival order and duplicates, which HeaderNames and raw_head both reflect.
    request.headers.emplace_back(std::string(name), std::string(Trim(line.substr(colon + 1))));
  }
  return true;
}

enum class BodyResult { kOk, kClosed, kBad, kTooLarge };

BodyResult ReadChunkedBody(Stream& stream, std::string& body) {
  for (;;) {
    std::optional<std::string> size_line = stream.ReadLine(4096);
    if (!size_line) return BodyResult::kClosed;
    // Chunk extensions after ';' are ignored; "1a;x=y" yields the hex digits "1a", a 26-byte
    // chunk.
    std::string_view digits = Trim(std::string_view(*size_line).substr(0, size_line->find(';')));
    std::size_t size = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
    if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
      return ec == std::errc::result_out_of_range ? BodyResult::kTooLarge : BodyResult::kBad;
    }
    if (size == 0) break;
    // Written as a subtraction because body.size() never exceeds kMaxBody, so this cannot overflow
    // the way body.size() + size could.
    if (size > kMaxBody - body.size()) return BodyResult::kTooLarge;
    if (!stream.ReadExact(size, body)) return BodyResult::kClosed;
    // Each chunk's data must be followed by an empty line; anything else is a framing error.
    std::optional<std::string> crlf = stream.ReadLine(2);
    if (!crlf) return BodyResult::kClosed;
    if (!crlf->empty()) return BodyResult::kBad;
  }
  // Trailer fields are read and dropped.
  for (std::size_t total = 0;;) {
    std::optional<std::string> trailer = stream.ReadLine(kMaxHead);
    if (!trailer) return BodyResult::kClosed;
    if (trailer->empty()) return BodyResult::kOk;
    total += trailer->size();
    if (total > kMaxHead) return BodyResult::kTooLarge;
  }
}

BodyResult ReadBody(Stream& stream, const ReceivedRequest& request, std::string& body) {
  // Transfer-Encoding takes precedence over Content-Length; a Transfer-Encoding without "chunked"
  // gets a 400.
  const std::string* transfer_encoding = FindHeader(request.headers, "Transfer-Encoding");
  if (transfer_encoding != nullptr) {
    if (!HasToken(*transfer_encoding, "chunked")) return BodyResult::kBad;
    return ReadChunkedBody(stream, body);
  }
  std::optional<std::size_t> length;
  for (const auto& [name, value] : request.headers) {
    if (!EqualsIgnoreCase(name, "Content-Length")) continue;
    std::size_t parsed = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (ec == std::errc::result_out_of_range) return BodyResult::kTooLarge;
    if (value.empty() || ec != std::errc() || ptr != value.data() + value.size()) {
      return BodyResult::kBad;
    }
    // Repeated Content-Length fields must agree: "5" and "5" are accepted, "5" and "6" are
    // rejected.
    if (length && *length != parsed) return BodyResult::kBad;
    length = parsed;
  }
  // Without a length or Transfer-Encoding the request has no body.
  if (!length || *length == 0) return BodyResult::kOk;
  if (*length > kMaxBody) return BodyResult::kTooLarge;
  return stream.ReadExact(*length, body) ? BodyResult::kOk : BodyResult::kClosed;
}

std::string SerializeHead(const Reply& reply, std::size_t body_size) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  // These statuses never carry a body, so no Content-Length is added. The handler's own
  // Content-Length or Transfer-Encoding is left alone.
  bool no_body_status =
      (reply.status >= 100 && reply.status < 200) || reply.status == 204 || reply.status == 304;
  if (!no_body_status && !FindHeader(reply.headers, "Content-Length") &&
      !FindHeader(reply.headers, "Transfer-Encoding")) {
    // For HEAD, body_size is still the reply body's size, so the length matches what a GET would
    // carry while ServeRequests skips the body.
    head += "Content-Length: " + std::to_string(body_size) + "\r\n";
  }
  head += "\r\n";
  return head;
}

std::string ErrorReply(int status) {
  // Error replies always close the connection, since the rest of the input can no longer be
  // framed.
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(ReasonFor(status)) +
         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

// ---- ReceivedRequest ----

std::string ReceivedRequest::Header(std::string_view name) const {
  // A missing field and an empty value both give an empty string; HasHeader tells them apart.
  const std::string* value = FindHeader(headers, name);
  return value ? *value : std::string();
}

bool ReceivedRequest::HasHeader(std::string_view name) const {
  return FindHeader(headers, name) != nullptr;
}

std::vector<std::string> ReceivedRequest::HeaderNames() const {
  std::vector<std::string> names;
  names.reserve(headers.size());
  for (const auto& header : headers) names.push_back(header.first);
  return names;
}

std::string ReceivedRequest::Path() const {
  // Without a '?' the whole target is returned.
  return target.substr(0, target.find('?'));
}

// ---- TestServer ----

struct TestServer::Impl {
  Handler handler;
  SSL_CTX* ssl_ctx = nullptr;
  bool plain_too = false;  // with ssl_ctx: plain HTTP connections are served as well
  std::string address;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<ReceivedRequest> requests;
  // Members are destroyed in reverse order, so the acceptor is destroyed before the mutex,
  // condition variable and request list.
  std::unique_ptr<internal::Acceptor> acceptor;  // last: its threads use the members above

  void Serve(int fd, int connection_id);
  enum class Ending { kDrop, kGraceful };
  Ending ServeRequests(Stream& stream, int connection_id, bool tls);
  void CloseGracefully(int fd, SSL* ssl);
  void WaitUntilStopping();
};

TestServer::TestServer(Handler handler, const TestCertificate* certificate, TlsMode mode,
                       std::string address)
    : impl_(std::make_unique<Impl>()) {
  impl_->address = std::move(address);
  impl_->handler = std::move(handler);
  if (certificate != nullptr) impl_->ssl_ctx = MakeServerContext(*certificate);
  impl_->plain_too = certificate != nullptr && mode == TlsMode::kTlsAndPlain;
  // The raw SSL_CTX pointer is not freed by Impl's destructor, so a failing acceptor constructor
  // must release it here before rethrowing.
  try {
    impl_->acceptor = std::make_unique<internal::Acceptor>(
        impl_->address, [impl = impl_.get()](int fd, int id) { impl->Serve(fd, id); });
  } catch (...) {
    SSL_CTX_free(impl_->ssl_ctx);
    throw;
  }
}

// Setting `stopping` and notifying first releases threads parked in WaitUntilStopping; the SSL
// context is freed only after Stop.
TestServer::~TestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;  // ends the never-answer waits
  }
  impl_->changed.notify_all();
  impl_->acceptor->Stop();
  SSL_CTX_free(impl_->ssl_ctx);
}

std::uint16_t TestServer::Port() const {
  return impl_->acceptor->Port();
}

std::string TestServer::BaseUrl() const {
  // With TlsMode::kTlsAndPlain this gives the https URL; BaseUrl(false) gives the plain one on the
  // same port.
  return BaseUrl(impl_->ssl_ctx != nullptr);
}

std::string TestServer::BaseUrl(bool tls) const {
  return std::string(tls ? "https" : "http") + "://" + impl_->address + ":" +
         std::to_string(impl_->acceptor->Port());
}

std::vector<ReceivedRequest> TestServer::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy so tests can inspect it without holding the lock while connections keep
  // recording.
  return impl_->requests;
}

std::size_t TestServer::RequestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

int TestServer::ConnectionCount() const {
  return impl_->acceptor->ConnectionCount();
}

bool TestServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts requests since the last ClearRequests and returns false if the timeout passes first.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

void TestServer::ClearRequests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

void TestServer::Impl::Serve(int fd, int connection_id) {
  bool tls = ssl_ctx != nullptr;
  if (tls && plain_too) {
    // Peeked, not read: the handshake or the request line still starts with it.
    unsigned char first = 0;
    long got = 0;
    do {
      // EINTR is retried; any other error or an orderly close before the first byte ends the
      // connection.
      got = ::recv(fd, &first, 1, MSG_PEEK);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return;  // closed before a byte, or the server is stopping
    tls = first == kTlsHandshakeRecord;
  }
  SSL* ssl = nullptr;
  if (tls) {
    ssl = SSL_new(ssl_ctx);
    // SSL_free accepts a null pointer, and the error queue is cleared because the handshake
    // failure leaves entries on this thread.
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      // The client refused our certificate or spoke something else: nothing to record.
      SSL_free(ssl);
      ERR_clear_error();
      return;
    }
  }
  Stream stream(fd, ssl);
  if (ServeRequests(stream, connection_id, ssl != nullptr) == Ending::kGraceful) {
    CloseGracefully(fd, ssl);
  }
  SSL_free(ssl);
  ERR_clear_error();
}

// The keep-alive loop; says how the connection should end.
TestServer::Impl::Ending TestServer::Impl::ServeRequests(Stream& stream, int connection_id,
                                                         bool tls) {
  for (;;) {
    ReceivedRequest request;
    request.tls = tls;
    request.connection_id = connection_id;
    HeadResult head = ReadHead(stream, request.raw_head);
    // A head over the limit is dropped without a reply, the same as EOF between requests.
    if (head != HeadResult::kOk) return Ending::kDrop;  // EOF between requests, or head too large
    if (!ParseHead(request.raw_head, request)) {
      stream.WriteAll(ErrorReply(400));
      return Ending::kGraceful;
    }
    const std::string* expect = FindHeader(request.headers, "Expect");
    // The interim 100 reply goes out before the body is read, since the client may wait for it
    // before sending.
    if (expect != nullptr && EqualsIgnoreCase(*expect, "100-continue")) {
      // Saves clients their wait before sending a large body.
      if (!stream.WriteAll("HTTP/1.1 100 Continue\r\n\r\n")) return Ending::kDrop;
    }
    BodyResult body = ReadBody(stream, request, request.body);
    if (body == BodyResult::kClosed) return Ending::kDrop;
    if (body != BodyResult::kOk) {
      stream.WriteAll(ErrorReply(body == BodyResult::kTooLarge ? 413 : 400));
      return Ending::kGraceful;
    }

    const std::string* connection_header = FindHeader(request.headers, "Connection");
    // HTTP/1.1 without Connection keeps the connection open; HTTP/1.0 without it closes; "close"
    // closes for either version.
    bool close_after =
        connection_header ? HasToken(*connection_header, "close") : request.version == "HTTP/1.0";
    if (request.version == "HTTP/1.0" && connection_header &&
        HasToken(*connection_header, "keep-alive")) {
      close_after = false;
    }
    bool is_head = request.method == "HEAD";

    // Recorded before the handler runs, so a test waiting on a silent reply still sees it.
    ReceivedRequest copy_for_handler = request;
    {
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
    }
    changed.notify_all();

    Reply reply;
    try {
      // A handler exception becomes a 500 that also closes the connection.
      if (handler) reply = handler(copy_for_handler);
    } catch (...) {
      reply = Reply{};
      reply.status = 500;
      reply.reason = "Internal Server Error";
      reply.headers = {{"Connection", "close"}};
    }

    switch (reply.fault) {
      // kNeverAnswer parks this thread until the server is destroyed; kRaw sends the bytes
      // verbatim with no framing and then closes.
      case Reply::Fault::kNeverAnswer:
        WaitUntilStopping();
        return Ending::kDrop;
      case Reply::Fault::kCloseAtOnce:
        return Ending::kDrop;
      case Reply::Fault::kRaw:
        return stream.WriteAll(reply.raw) ? Ending::kGraceful : Ending::kDrop;
      case Reply::Fault::kNone:
        break;
    }
    const std::string* reply_connection = FindHeader(reply.headers, "Connection");
    // A handler can force the close by putting "close" in its own Connection field.
    if (reply_connection && HasToken(*reply_connection, "close")) close_after = true;
    if (!stream.WriteAll(SerializeHead(reply, reply.body.size()))) return Ending::kDrop;
    if (!is_head && !stream.WriteAll(reply.body)) return Ending::kDrop;
    if (close_after) return Ending::kGraceful;
  }
}

void TestServer::Impl::WaitUntilStopping() {
  std::unique_lock lock(mutex);
  // The predicate ignores wakeups meant for WaitForRequests, since both share `changed`.
  changed.wait(lock, [&] { return stopping; });
}

void TestServer::Impl::CloseGracefully(int fd, SSL* ssl) {
  // SSL_shutdown sends our close_notify without waiting for the peer's, and SHUT_WR then sends our
  // FIN while reads stay open.
  if (ssl != nullptr) SSL_shutdown(ssl);
  ::shutdown(fd, SHUT_WR);
  // Drain until the peer's FIN so unread bytes do not turn our close into a reset that
  // could destroy the reply still in flight.
  char scratch[4096];
  // The whole drain shares one 1000 ms deadline; each poll waits only for the time left, and it
  // stops on timeout, error or the peer's EOF.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLingerMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return;
    if (::recv(fd, scratch, sizeof scratch, 0) <= 0) return;
  }
}

}  // namespace tavirel::testing
