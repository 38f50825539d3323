/*
 * Runs a loopback SMTP server for tests. The Acceptor hands each accepted socket to Impl::Serve on
 * a thread of its own. Serve wraps the socket in a Session, handshaking at once for implicit TLS,
 * then runs Converse, a line-by-line command loop. Converse keeps the login, the sender and the
 * recipients per connection, records each command line, and on a finished DATA appends an
 * SmtpMessage under Impl's mutex, which Messages and Commands copy out. The destructor must set
 * `stopping` and notify before stopping the Acceptor, because silenced sessions wait on the
 * condition variable, not on the socket.
 */
#include "smtp_server.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "socket_support.h"
#include "test_ca.h"

namespace tavirel::testing {
namespace {

// The check runs before each read, so the buffer can pass this by up to one 16 KiB chunk before
// ReadLine gives up.
constexpr std::size_t kMaxLine = 64 * 1024;  // longer lines end the session
// Serves both as the address the Acceptor binds and as the name in the greeting and the EHLO
// reply.
constexpr std::string_view kHostName = "127.0.0.1";

// Only ASCII a-z change; every other byte is kept, so comparisons against upper-case verbs and
// prefixes ignore ASCII case alone.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "MAIL FROM:<a@b> SIZE=1" with prefix "MAIL FROM:" -> "a@b"; nullopt when malformed.
std::optional<std::string> PathArgument(std::string_view line, std::string_view prefix) {
  // Only the line's head is upper-cased, so `prefix` must be given in upper case: "mail from:<x>"
  // matches "MAIL FROM:".
  if (line.size() < prefix.size() || Upper(line.substr(0, prefix.size())) != prefix) {
    return std::nullopt;
  }
  line.remove_prefix(prefix.size());
  while (line.starts_with(' ')) line.remove_prefix(1);
  // Blanks between the colon and '<' are allowed. Anything after '>' (such as SIZE=1) is ignored,
  // and "<>" yields an empty string, not nullopt.
  if (!line.starts_with('<')) return std::nullopt;
  const std::size_t close = line.find('>');
  if (close == std::string_view::npos) return std::nullopt;
  // For "<a@b>", close is 4 and substr(1, 3) gives "a@b".
  return std::string(line.substr(1, close - 1));
}

// One connection, plain until StartTls.
class Session {
 public:
  // The Session does not own `fd_`: the Acceptor closes it once Serve returns, so the destructor
  // frees only the TLS state.
  explicit Session(int fd) : fd_(fd) {}
  ~Session() {
    if (ssl_ != nullptr) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    // Clears this thread's OpenSSL error queue so entries left by a failed handshake or shutdown
    // do not show up in later OpenSSL calls on the thread.
    ERR_clear_error();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Called either right after accept (implicit TLS) or after the "220 Ready to start TLS" reply to
  // STARTTLS.
  bool StartTls(SSL_CTX* context) {
    // Bytes sent ahead of the handshake were never encrypted: they must not count.
    buffer_.clear();
    // An SSL object made here is kept even when the handshake fails, and the destructor frees it.
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  bool tls() const { return ssl_ != nullptr; }

  // A line without its CR LF; nullopt on EOF, error or an overlong line.
  std::optional<std::string> ReadLine() {
    // A buffered line is served before any read, so several pipelined commands are answered one at
    // a time from a single receive.
    for (;;) {
      const std::size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        // Only a CR right before the LF is stripped, and lines ending in a bare LF are accepted as
        // well.
        if (line.ends_with('\r')) line.pop_back();
        return line;
      }
      if (buffer_.size() > kMaxLine) return std::nullopt;
      char chunk[16 * 1024];
      // Goes through `ssl_` once StartTls has set it, and reads the raw socket before that.
      const long got = internal::ReceiveSome(fd_, ssl_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  bool Write(std::string_view data) { return internal::SendAll(fd_, ssl_, data); }
  // Single-line replies only. Multi-line ones such as the EHLO reply go through Write with their
  // own CR LFs.
  bool Reply(std::string_view line) { return Write(std::string(line) + "\r\n"); }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

// "\0user\0password" (RFC 4616), the authorisation identity ignored.
bool SplitPlain(const std::string& decoded, std::string& user, std::string& password) {
  // The part before the first NUL is the authorisation identity and is dropped. For "\0u\0p",
  // first is 0 and second is 2, giving user "u" and password "p". Later NULs stay inside the
  // password.
  const std::size_t first = decoded.find('\0');
  if (first == std::string::npos) return false;
  const std::size_t second = decoded.find('\0', first + 1);
  if (second == std::string::npos) return false;
  user = decoded.substr(first + 1, second - first - 1);
  password = decoded.substr(second + 1);
  return true;
}

}  // namespace

// Each Base64 character adds 6 bits, and a byte is emitted whenever 8 are pending. For values 16
// and 16, bits becomes 16<<6|16 = 1040 and count 12; count drops to 4 and the byte (1040>>4)&0xFF
// = 65 is output, leaving 4 bits for the next character.
std::string DecodeBase64(std::string_view text) {
  std::string out;
  unsigned int bits = 0;
  int count = 0;
  for (const char c : text) {
    int value = -1;
    if (c >= 'A' && c <= 'Z')
      value = c - 'A';
    else if (c >= 'a' && c <= 'z')
      value = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      value = c - '0' + 52;
    else if (c == '+')
      value = 62;
    else if (c == '/')
      value = 63;
    else if (c == ' ' || c == '\r' || c == '\n' || c == '\t')
      continue;
    else
      break;  // "=" padding, or the end of what is Base64
    bits = (bits << 6) | static_cast<unsigned int>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The mask keeps only the 8 bits just completed; older bits stay in `bits` but are never
      // read again.
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// State shared by every connection thread. `mutex` guards `stopping`, `messages` and `commands`;
// `options` and `ssl_context` are set before the Acceptor starts and only read after that.
struct SmtpServer::Impl {
  SmtpServerOptions options;
  SSL_CTX* ssl_context = nullptr;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  std::vector<SmtpMessage> messages;
  std::vector<std::string> commands;
  // Members are destroyed in reverse order, so the Acceptor and its threads go before the mutex
  // and vectors that those threads use.
  std::unique_ptr<internal::Acceptor> acceptor;  // last: its threads use the members above

  void Serve(int fd);
  void Converse(Session& session);
  bool Authenticate(Session& session, std::string_view arguments, std::string& user);
  void Record(std::string line) {
    std::lock_guard lock(mutex);
    commands.push_back(std::move(line));
  }
  // Used by the silence modes. It returns only once the destructor has set `stopping`, which holds
  // the connection open without a reply.
  void WaitUntilStopping() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [&] { return stopping; });
  }
};

// Options are moved in before the Acceptor exists, since connection threads read them without the
// lock.
SmtpServer::SmtpServer(SmtpServerOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  const bool tls = impl_->options.security != SmtpSecurity::kPlain;
  // Throws before any OpenSSL context is made, so nothing needs freeing on this path.
  if (tls && impl_->options.certificate == nullptr) {
    throw std::invalid_argument("smtp server: TLS needs a certificate");
  }
  if (tls) impl_->ssl_context = internal::MakeServerContext(*impl_->options.certificate);
  try {
    impl_->acceptor = std::make_unique<internal::Acceptor>(
        std::string(kHostName), [impl = impl_.get()](int fd, int) { impl->Serve(fd); });
  } catch (...) {
    // In plain mode `ssl_context` is still null, and SSL_CTX_free accepts null.
    SSL_CTX_free(impl_->ssl_context);
    throw;
  }
}

SmtpServer::~SmtpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set and notified before Acceptor::Stop, which joins every connection thread and would
    // otherwise wait forever on a thread blocked in WaitUntilStopping.
    impl_->stopping = true;  // ends the silences
  }
  impl_->stopped.notify_all();
  impl_->acceptor->Stop();
  // Freed only after Stop has joined every connection thread, so no session is still using the
  // context.
  SSL_CTX_free(impl_->ssl_context);
}

std::uint16_t SmtpServer::Port() const {
  return impl_->acceptor->Port();
}

std::vector<SmtpMessage> SmtpServer::Messages() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->messages;
}

std::vector<std::string> SmtpServer::Commands() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->commands;
}

int SmtpServer::ConnectionCount() const {
  return impl_->acceptor->ConnectionCount();
}

void SmtpServer::Impl::Serve(int fd) {
  Session session(fd);
  // In plain and STARTTLS mode the session starts in clear. A failed implicit handshake returns
  // without a greeting, and the Acceptor then closes the socket.
  const bool ready =
      options.security != SmtpSecurity::kImplicitTls || session.StartTls(ssl_context);
  if (ready) Converse(session);
}

void SmtpServer::Impl::Converse(Session& session) {
  // The client gets no greeting at all and the socket stays open until the server is destroyed.
  if (options.silence == SmtpServerOptions::Silence::kAtGreeting) {
    WaitUntilStopping();
    return;
  }
  if (!session.Reply("220 " + std::string(kHostName) + " ESMTP test server ready")) return;
  std::string user;
  std::optional<std::string> from;
  std::vector<std::string> recipients;
  // Ends on EOF, on a read error or on an overlong line. DATA lines and AUTH answers are read
  // elsewhere, so Record sees only command lines.
  while (const std::optional<std::string> line = session.ReadLine()) {
    Record(*line);
    // The verb is the text up to the first blank, upper-cased: "ehlo x" gives "EHLO", and a line
    // without a blank is taken whole.
    const std::string verb = Upper(line->substr(0, line->find(' ')));
    const std::string_view arguments = line->find(' ') == std::string::npos
                                           ? std::string_view()
                                           : std::string_view(*line).substr(line->find(' ') + 1);
    // STARTTLS is offered only once per connection; after the handshake `session.tls()` turns it
    // off.
    const bool can_starttls =
        options.security == SmtpSecurity::kStartTls && options.offer_starttls && !session.tls();
    // With kStartTls and STARTTLS offered, AUTH waits for encryption. For example, before the
    // handshake can_auth is false, and after it can_auth is true whenever a user is configured.
    const bool can_auth = !options.user.empty() && (options.security != SmtpSecurity::kStartTls ||
                                                    session.tls() || !options.offer_starttls);
    bool ok = true;
    if (verb == "EHLO") {
      // EHLO and HELO drop any transaction in progress but keep a completed login.
      from.reset();
      recipients.clear();
      // Every line but the last uses "250-", and the final one "250 " marks the end of the
      // multi-line reply.
      std::string reply = "250-" + std::string(kHostName) + "\r\n";
      if (can_starttls) reply += "250-STARTTLS\r\n";
      if (can_auth) reply += "250-AUTH PLAIN LOGIN\r\n";
      reply += "250 8BITMIME\r\n";
      ok = session.Write(reply);
    } else if (verb == "HELO") {
      from.reset();
      recipients.clear();
      ok = session.Reply("250 " + std::string(kHostName));
    } else if (verb == "STARTTLS") {
      if (!can_starttls) {
        ok = session.Reply("502 5.5.1 STARTTLS not available");
      } else {
        // If the 220 cannot be sent, no handshake is tried. A failed handshake makes `ok` false
        // and ends the session.
        ok = session.Reply("220 2.0.0 Ready to start TLS") && session.StartTls(ssl_context);
        // RFC 3207: everything learnt before the handshake is forgotten.
        user.clear();
        from.reset();
        recipients.clear();
      }
    } else if (verb == "AUTH") {
      if (!can_auth) {
        ok = session.Reply("503 5.5.1 AUTH not available");
      } else if (!user.empty()) {
        ok = session.Reply("503 5.5.1 Already authenticated");
      } else if (Authenticate(session, arguments, user)) {
        ok = session.Reply("235 2.7.0 Authentication successful");
      } else {
        ok = session.Reply("535 5.7.8 Authentication credentials invalid");
      }
    } else if (verb == "MAIL") {
      const std::optional<std::string> path = PathArgument(*line, "MAIL FROM:");
      if (!path) {
        ok = session.Reply("501 5.5.4 Syntax: MAIL FROM:<address>");
      } else if (!options.user.empty() && user.empty()) {
        ok = session.Reply("530 5.7.0 Authentication required");
      } else {
        from = *path;
        // A new MAIL starts a new transaction, so recipients from an earlier one are dropped.
        recipients.clear();
        ok = session.Reply("250 2.1.0 OK");
      }
    } else if (verb == "RCPT") {
      const std::optional<std::string> path = PathArgument(*line, "RCPT TO:");
      // The sender is checked before syntax, so a malformed RCPT without a MAIL still gets 503.
      if (!from) {
        ok = session.Reply("503 5.5.1 Need MAIL before RCPT");
      } else if (!path) {
        ok = session.Reply("501 5.5.4 Syntax: RCPT TO:<address>");
      } else if (std::find(options.refused_recipients.begin(), options.refused_recipients.end(),
                           *path) != options.refused_recipients.end()) {
        ok = session.Reply("550 5.1.1 <" + *path + ">: Recipient address rejected");
      } else {
        recipients.push_back(*path);
        ok = session.Reply("250 2.1.5 OK");
      }
    } else if (verb == "DATA") {
      if (recipients.empty()) {
        ok = session.Reply("503 5.5.1 Need RCPT before DATA");
        // `continue` skips the `ok` check at the bottom of the loop; the next ReadLine runs either
        // way.
        continue;
      }
      if (!session.Reply("354 End data with <CR><LF>.<CR><LF>")) return;
      // The sender, recipients, TLS state and login are captured at DATA time; the body fills in
      // below.
      SmtpMessage message{*from, recipients, {}, session.tls(), user};
      for (;;) {
        std::optional<std::string> data_line = session.ReadLine();
        // If the connection ends mid-message, the partial message is never recorded.
        if (!data_line) return;
        if (*data_line == ".") break;
        // Dot-unstuffing: "..x" is stored as ".x". Each line gets CR LF back, so the data ends
        // with CR LF before the final ".".
        if (data_line->starts_with('.')) data_line->erase(0, 1);
        message.data.append(*data_line).append("\r\n");
      }
      // The whole message has been read, yet it is neither recorded nor acknowledged, and the
      // client waits for a reply that never comes.
      if (options.silence == SmtpServerOptions::Silence::kAfterData) {
        WaitUntilStopping();
        return;
      }
      {
        std::lock_guard lock(mutex);
        messages.push_back(std::move(message));
      }
      // After "queued" the transaction resets, but the login stays for the next message.
      from.reset();
      recipients.clear();
      ok = session.Reply("250 2.0.0 OK queued");
    } else if (verb == "RSET") {
      from.reset();
      recipients.clear();
      ok = session.Reply("250 2.0.0 OK");
    } else if (verb == "NOOP") {
      ok = session.Reply("250 2.0.0 OK");
    } else if (verb == "QUIT") {
      // The session ends whether or not the 221 reached the client.
      session.Reply("221 2.0.0 Bye");
      return;
    } else {
      ok = session.Reply("500 5.5.2 Command not recognized");
    }
    if (!ok) return;
  }
}

// AUTH PLAIN or LOGIN, with or without an initial response; `user` is set on success.
bool SmtpServer::Impl::Authenticate(Session& session, std::string_view arguments,
                                    std::string& user) {
  // "PLAIN abc" gives mechanism "PLAIN" and initial response "abc"; "LOGIN" alone has no initial
  // response.
  const std::size_t blank = arguments.find(' ');
  const std::string mechanism = Upper(arguments.substr(0, blank));
  std::optional<std::string> initial;
  if (blank != std::string_view::npos) initial = std::string(arguments.substr(blank + 1));
  // One client answer to a "334" challenge; "*" cancels.
  const auto answer = [&](std::string_view challenge) -> std::optional<std::string> {
    if (!session.Reply("334 " + std::string(challenge))) return std::nullopt;
    std::optional<std::string> line = session.ReadLine();
    if (!line || *line == "*") return std::nullopt;
    return line;
  };
  std::string name;
  std::string password;
  if (mechanism == "PLAIN") {
    // Without an initial response the server sends "334 " with an empty challenge and takes the
    // client's next line.
    const std::optional<std::string> response = initial ? initial : answer("");
    if (!response || !SplitPlain(DecodeBase64(*response), name, password)) return false;
  } else if (mechanism == "LOGIN") {
    // An initial response is taken as the encoded user name. The password is always asked for
    // separately.
    const std::optional<std::string> encoded_name = initial ? initial : answer("VXNlcm5hbWU6");
    if (!encoded_name) return false;
    const std::optional<std::string> encoded_password = answer("UGFzc3dvcmQ6");
    if (!encoded_password) return false;
    name = DecodeBase64(*encoded_name);
    password = DecodeBase64(*encoded_password);
  } else {
    return false;
  }
  // The decoded name and password must both match the options exactly; `user` stays empty on any
  // mismatch.
  if (name != options.user || password != options.password) return false;
  user = name;
  return true;
}

}  // namespace tavirel::testing
