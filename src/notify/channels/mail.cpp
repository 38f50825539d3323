// Mail over SMTP: implicit TLS (smtps), STARTTLS that never falls back to
// clear text, or plain SMTP for a relay on this machine.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encoding.h"
#include "foundation/text.h"
#include "http/curl_easy.h"
#include "notify/channels/channels.h"
#include "notify/curl_errors.h"

namespace tavirel::notify::channels {
namespace {

constexpr std::size_t kLineLimit = 76;      // RFC 2047 and RFC 2045 line length
constexpr std::size_t kMaxAddress = 254;    // RFC 5321 path limit less the brackets
constexpr std::size_t kMaxReplyText = 200;  // of a refusal, in the reason
constexpr std::string_view kCrLf = "\r\n";

enum class Security { kSsl, kStartTls, kNone };

struct Settings {
  std::string host;
  long port = 0;
  Security security = Security::kSsl;
  std::string user;
  std::string password;
  std::string from;
  std::vector<std::string> to;
};

// A reason that shows what the user typed without letting it break the line.
std::string Shown(std::string_view value) {
  return foundation::OneLine(foundation::SanitizeUtf8(value.substr(0, kMaxAddress)));
}

// A bare address in ASCII: one "@", nothing that could close the angle
// brackets of the envelope, end a header line or list another address.
bool IsAddress(std::string_view address) {
  if (address.empty() || address.size() > kMaxAddress) return false;
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == address.size() ||
      address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  constexpr std::string_view kSpecials = "<>()[]\\,;:\"";
  for (const char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F || kSpecials.find(c) != std::string_view::npos) return false;
  }
  const std::string_view domain = address.substr(at + 1);
  return !domain.starts_with('.') && !domain.ends_with('.') &&
         domain.find("..") == std::string_view::npos;
}

std::string_view Unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host.remove_prefix(1);
    host.remove_suffix(1);
  }
  return host;
}

bool IsIpv6(std::string_view text, in6_addr& address) {
  return ::inet_pton(AF_INET6, std::string(text).c_str(), &address) == 1;
}

// A host name, an IPv4 address or an IPv6 one (bracketed or not): nothing
// that would change the URL's meaning, and no port ("host:25").
bool IsHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  in6_addr v6{};
  if (host.find(':') != std::string_view::npos) return IsIpv6(Unbracketed(host), v6);
  return std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.';
  });
}

// Decided on the text as written and never by a lookup, so what is checked
// is what curl connects to: "localhost" (curl resolves it to loopback
// itself), 127.0.0.0/8 and ::1.
bool IsLoopbackHost(std::string_view host) {
  if (foundation::ToLowerAscii(host) == "localhost") return true;
  const std::string literal(Unbracketed(host));
  in_addr v4{};
  if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return IsIpv6(literal, v6) && std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
}

// The settings, or why they cannot be used (nothing has been sent then).
std::optional<std::string> ReadSettings(const Channel& channel, Settings& settings) {
  settings.host = foundation::Trim(channel.Field("host"));
  if (!IsHost(settings.host)) return "SMTP服务器地址无效(" + Shown(settings.host) + ")";

  const std::string security =
      foundation::ToLowerAscii(foundation::Trim(channel.Field("security")));
  if (security == "ssl") {
    settings.security = Security::kSsl;
    settings.port = 465;
  } else if (security == "starttls") {
    settings.security = Security::kStartTls;
    settings.port = 587;
  } else if (security == "none") {
    settings.security = Security::kNone;
    settings.port = 25;
  } else {
    return "加密方式无效(" + Shown(security) + ")，应为 ssl、starttls 或 none";
  }
  if (const std::string port = foundation::Trim(channel.Field("port")); !port.empty()) {
    long value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      return "端口无效(" + Shown(port) + ")";
    }
    settings.port = value;
  }

  settings.user = channel.Field("user");
  settings.password = channel.Field("password");
  if (settings.user.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::string("用户名无效");
  }
  if (settings.security == Security::kNone && !settings.password.empty() &&
      !IsLoopbackHost(settings.host)) {
    return std::string(
        "不经明文连接发送密码：加密方式为 none 时只能连接本机的SMTP服务器，"
        "请改用 ssl 或 starttls");
  }

  settings.from = foundation::Trim(channel.Field("from"));
  if (settings.from.empty()) settings.from = foundation::Trim(settings.user);
  if (settings.from.empty()) return std::string("缺少设置项from");
  if (!IsAddress(settings.from)) return "发件人地址无效(" + Shown(settings.from) + ")";

  for (const std::string& piece : foundation::Split(channel.Field("to"), ",")) {
    std::string address = foundation::Trim(piece);
    if (address.empty()) continue;
    if (!IsAddress(address)) return "收件人地址无效(" + Shown(address) + ")";
    settings.to.push_back(std::move(address));
  }
  if (settings.to.empty()) return std::string("缺少设置项to");
  return std::nullopt;
}

// "Mon, 14 Dec 2026 01:50:06 +0000"
std::string MailDate(foundation::Clock::TimePoint when) {
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000",
                kDays[static_cast<std::size_t>(utc.tm_wday % 7)], utc.tm_mday,
                kMonths[static_cast<std::size_t>(utc.tm_mon % 12)], utc.tm_year + 1900, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return text;
}

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// "Subject: =?UTF-8?B?…?=" folded into lines of at most 76 characters, each
// encoded word holding whole characters.
std::string SubjectHeader(std::string_view title) {
  std::string text = foundation::OneLine(foundation::SanitizeUtf8(title));
  text = foundation::Trim(text);
  std::string header = "Subject:";
  constexpr std::string_view kOpen = "=?UTF-8?B?";
  constexpr std::string_view kClose = "?=";
  std::size_t start = 0;
  while (start < text.size()) {
    // Bytes whose Base64 fits after " " on this line; every word after the
    // first starts a line of its own.
    const std::size_t used = start == 0 ? header.size() : 0;
    const std::size_t room = kLineLimit - used - 1 - kOpen.size() - kClose.size();
    const std::size_t capacity = room / 4 * 3;
    std::size_t end = start;
    while (end < text.size()) {
      const std::size_t next =
          std::min(text.size(), end + Utf8SequenceLength(static_cast<unsigned char>(text[end])));
      if (next - start > capacity) break;
      end = next;
    }
    const std::string word =
        std::string(kOpen) +
        foundation::Base64Encode(std::string_view(text).substr(start, end - start)) +
        std::string(kClose);
    if (start != 0) header.append(kCrLf);
    header.append(" ").append(word);
    start = end;
  }
  return header;
}

// "To: a@x, b@y", folded before an address that would pass 76 characters.
std::string ToHeader(const std::vector<std::string>& addresses) {
  std::string header = "To:";
  std::size_t line_length = header.size();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    if (i != 0) header.append(",");
    if (i != 0 && line_length + 2 + address.size() > kLineLimit) {
      header.append(kCrLf);
      line_length = 0;
    } else {
      line_length += i != 0 ? 1 : 0;
    }
    header.append(" ").append(address);
    line_length += 1 + address.size();
  }
  return header;
}

// Line breaks in the canonical CR LF form of text/plain, then Base64 in lines of 76.
std::string BodyBase64(std::string_view plain) {
  const std::string text = foundation::SanitizeUtf8(plain);
  std::string canonical;
  canonical.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' && (i == 0 || text[i - 1] != '\r')) canonical.push_back('\r');
    canonical.push_back(c);
    if (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) canonical.push_back('\n');
  }
  const std::string encoded = foundation::Base64Encode(canonical);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kLineLimit * 2 + 2);
  for (std::size_t i = 0; i < encoded.size(); i += kLineLimit) {
    out.append(encoded, i, kLineLimit).append(kCrLf);
  }
  return out;
}

std::string MessageId(const std::string& from, const foundation::Clock& clock) {
  std::random_device random;
  char unique[17];
  std::snprintf(unique, sizeof unique, "%08x%08x", random(), random());
  return "<" + foundation::TimestampMs(clock) + "." + unique + from.substr(from.find('@')) + ">";
}

std::string Message(const Settings& settings, const PushText& text,
                    const foundation::Clock& clock) {
  std::string message;
  for (const std::string& line :
       {"Date: " + MailDate(clock.Now()), "From: " + settings.from, ToHeader(settings.to),
        SubjectHeader(text.title), "Message-ID: " + MessageId(settings.from, clock),
        std::string("MIME-Version: 1.0"), std::string("Content-Type: text/plain; charset=UTF-8"),
        std::string("Content-Transfer-Encoding: base64"), std::string()}) {
    message.append(line).append(kCrLf);
  }
  message.append(BodyBase64(text.plain));
  return message;
}

struct Upload {
  std::string_view rest;
};

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  Upload& upload = *static_cast<Upload*>(user);
  const std::size_t length = std::min(size * count, upload.rest.size());
  std::memcpy(buffer, upload.rest.data(), length);
  upload.rest.remove_prefix(length);
  return length;
}

// The server's replies arrive as header lines. The last 4xx or 5xx one
// explains a refusal; curl's QUIT may still be answered after it.
std::size_t OnReply(char* data, std::size_t size, std::size_t count, void* user) {
  std::string& refusal = *static_cast<std::string*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  if (line.size() >= 3 && (line[0] == '4' || line[0] == '5') &&
      std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
    refusal.assign(line.substr(0, 512));
  }
  return length;
}

// Holds the whole send to its time limit. curl's own limits stop short of
// two waits: for the reply to the final "." and for the reply to QUIT, both
// bounded only by the server response timeout (two minutes). At the deadline
// the connection is shut, which ends any wait at once.
class Deadline {
 public:
  explicit Deadline(std::chrono::steady_clock::time_point when)
      : thread_([this, when](std::stop_token stop) { Run(stop, when); }) {}
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  bool passed() const {
    std::lock_guard lock(mutex_);
    return passed_;
  }

  // For CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION: the
  // sockets are known, and one closed is never shut later under a reused number.
  static curl_socket_t Open(void* self, curlsocktype, curl_sockaddr* address) {
    auto& deadline = *static_cast<Deadline*>(self);
    std::lock_guard lock(deadline.mutex_);
    if (deadline.passed_) return CURL_SOCKET_BAD;
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) deadline.sockets_.push_back(fd);
    return fd >= 0 ? fd : CURL_SOCKET_BAD;
  }
  static int Close(void* self, curl_socket_t fd) {
    auto& deadline = *static_cast<Deadline*>(self);
    std::lock_guard lock(deadline.mutex_);
    std::erase(deadline.sockets_, fd);
    return ::close(fd);
  }

 private:
  void Run(std::stop_token stop, std::chrono::steady_clock::time_point when) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, stop, when, [] { return false; });
    if (stop.stop_requested()) return;
    passed_ = true;
    for (const curl_socket_t fd : sockets_) ::shutdown(fd, SHUT_RDWR);
  }

  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<curl_socket_t> sockets_;
  bool passed_ = false;
  std::jthread thread_;  // last: it uses the members above
};

// "SMTP 535 5.7.8 Authentication credentials invalid"
std::string RefusalText(long code, const std::string& refusal, const char* error,
                        const std::string& password) {
  const std::string number = std::to_string(code);
  std::string text;
  if (refusal.starts_with(number) && refusal.size() > number.size()) {
    text = refusal.substr(number.size() + 1);
  } else {
    text = error;
  }
  text = foundation::Trim(foundation::OneLine(foundation::SanitizeUtf8(text)));
  // A server echoing what it was sent must not put the password into a log line.
  if (!password.empty()) text = foundation::ReplaceAll(text, password, "***");
  if (text.size() > kMaxReplyText) text = foundation::SanitizeUtf8(text.substr(0, kMaxReplyText));
  return text.empty() ? "SMTP " + number : "SMTP " + number + " " + text;
}

}  // namespace

Delivery SendMail(const Channel& channel, const PushText& text, const ChannelContext& context) {
  Settings settings;
  if (const std::optional<std::string> refused = ReadSettings(channel, settings)) {
    return {false, *refused};
  }
  const std::string message = Message(settings, text, *context.clock);

  const auto limit = std::max<long>(1, static_cast<long>(context.limit.count()));
  Deadline deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limit));

  std::string host(Unbracketed(settings.host));
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string url =
      std::string(settings.security == Security::kSsl ? "smtps://" : "smtp://") + host + ":" +
      std::to_string(settings.port);
  const std::string envelope_from = "<" + settings.from + ">";
  http::internal::CurlSlist recipients;
  for (const std::string& address : settings.to) {
    curl_slist* head = curl_slist_append(recipients.get(), ("<" + address + ">").c_str());
    if (head == nullptr) return {false, CurlErrorText(CURLE_OUT_OF_MEMORY)};
    if (!recipients) recipients.reset(head);
  }
  Upload upload{message};
  std::string refusal;
  char error[CURL_ERROR_SIZE] = {};
  // Declared after all it points to: closing it closes sockets, and may say
  // QUIT and read the reply first.
  const http::internal::CurlEasy handle = http::internal::NewCurlEasy();
  if (!handle) return {false, CurlErrorText(CURLE_FAILED_INIT)};
  CURL* curl = handle.get();

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_ERRORBUFFER, error);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // STARTTLS with CURLUSESSL_ALL fails rather than going on in clear text.
  set(CURLOPT_USE_SSL,
      static_cast<long>(settings.security == Security::kNone ? CURLUSESSL_NONE : CURLUSESSL_ALL));
  if (code == CURLE_OK) code = http::internal::SetTrustOptions(curl);
  // No proxy field for mail: the environment's proxy variables stay out too.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_CONNECTTIMEOUT_MS, limit);
  set(CURLOPT_TIMEOUT_MS, limit);
  set(CURLOPT_OPENSOCKETFUNCTION, &Deadline::Open);
  set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&deadline));
  set(CURLOPT_CLOSESOCKETFUNCTION, &Deadline::Close);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&deadline));
  if (!settings.user.empty()) {
    set(CURLOPT_USERNAME, settings.user.c_str());
    set(CURLOPT_PASSWORD, settings.password.c_str());
  }
  set(CURLOPT_MAIL_FROM, envelope_from.c_str());
  set(CURLOPT_MAIL_RCPT, recipients.get());
  set(CURLOPT_UPLOAD, 1L);
  set(CURLOPT_READFUNCTION, &OnRead);
  set(CURLOPT_READDATA, static_cast<void*>(&upload));
  set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  set(CURLOPT_HEADERFUNCTION, &OnReply);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&refusal));
  if (code != CURLE_OK) return {false, CurlErrorText(code)};

  code = curl_easy_perform(curl);
  if (code == CURLE_OK) return {true, {}};
  if (deadline.passed()) return {false, CurlErrorText(CURLE_OPERATION_TIMEDOUT)};
  if (code == CURLE_USE_SSL_FAILED) return {false, "安全连接失败(服务器不支持STARTTLS)"};
  long reply = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
  if (reply >= 400) return {false, RefusalText(reply, refusal, error, settings.password)};
  if (code == CURLE_LOGIN_DENIED) return {false, "登录失败(服务器没有可用的认证方式)"};
  return {false, CurlErrorText(code)};
}

}  // namespace tavirel::notify::channels
