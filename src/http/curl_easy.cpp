#include "http/curl_easy.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "foundation/text.h"
#include "http/page_request.h"
#include "http/url.h"

namespace tavirel::http::internal {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && foundation::FindNoCase(a, b) == 0;
}

constexpr std::array<const char*, 8> kVerbs = {"GET",     "POST",   "HEAD",  "PUT",
                                               "OPTIONS", "DELETE", "TRACE", "CONNECT"};
constexpr std::string_view kCrLf = "\r\n";
constexpr const char* kWebProtocols = "http,https";

// What the callbacks collect while curl runs.
struct Sink {
  std::string head;
  bool head_complete = false;
  std::string body;
  bool body_capped = false;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
  // Every reply of the chain (1xx, a proxy's CONNECT answer, redirects) starts
  // with its status line; only the last one is kept.
  if (line.starts_with("HTTP/")) {
    sink.head.clear();
    sink.head_complete = false;
  } else if (sink.head_complete) {
    return length;  // trailers after a chunked body
  }
  sink.head.append(line);
  sink.head.append(kCrLf);
  if (line.empty()) sink.head_complete = true;
  if (sink.head.size() > kMaxReplyHeadBytes) return 0;  // aborts the transfer
  return length;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  Sink& sink = *static_cast<Sink*>(user);
  const std::size_t length = size * count;
  const std::size_t room = kMaxReplyBodyBytes - sink.body.size();
  if (length > room) {
    // Keep what fits and stop reading: curl ends the transfer with a write error.
    sink.body.append(data, room);
    sink.body_capped = true;
    return room;
  }
  sink.body.append(data, length);
  return length;
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (EqualsNoCase(foundation::HeaderName(line), name)) return true;
  }
  return false;
}

// Drops what must not reach the wire as given: lines that would smuggle
// further headers, and a Content-Length that would contradict the body.
std::vector<std::string> SafeLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const std::string& line : lines) {
    if (line.empty() || line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      continue;
    }
    if (EqualsNoCase(foundation::HeaderName(line), "Content-Length")) continue;
    out.push_back(line);
  }
  return out;
}

CurlSlist ToSlist(const std::vector<std::string>& lines, bool& ok) {
  CurlSlist list;
  curl_slist* tail = nullptr;
  for (const std::string& line : lines) {
    // Nodes are linked here: curl_slist_append walks the whole list every time.
    curl_slist* node = curl_slist_append(nullptr, line.c_str());
    if (node == nullptr) {
      ok = false;
      return list;
    }
    if (tail == nullptr) {
      list.reset(node);
    } else {
      tail->next = node;
    }
    tail = node;
  }
  return list;
}

int StatusOfHead(std::string_view head) {
  // "HTTP/1.1 302 Found"
  const std::size_t blank = head.find(' ');
  if (blank == std::string_view::npos || head.size() < blank + 4) return 0;
  int status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

bool IsRedirectWithLocation(std::string_view head) {
  const int status = StatusOfHead(head);
  if (status < 300 || status > 399) return false;
  for (const std::string& line : foundation::Split(head, kCrLf)) {
    if (EqualsNoCase(foundation::HeaderName(line), "Location")) return true;
  }
  return false;
}

// Sets options in order and remembers the first failure.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  template <typename Value>
  void Set(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(handle_, option, value);
  }
  bool ok() const { return code_ == CURLE_OK; }

 private:
  CURL* handle_;
  CURLcode code_ = CURLE_OK;
};

// Where the trusted CAs come from: a hashed directory (one file per CA, found
// by subject hash) or one bundle file.
struct Trust {
  std::string file;
  std::string directory;
};

bool IsDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A directory that `openssl rehash` has prepared: it holds "xxxxxxxx.N" names.
bool IsHashedDirectory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return false;
  bool hashed = false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() >= 10 && name[8] == '.' &&
        std::all_of(name.begin(), name.begin() + 8,
                    [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; })) {
      hashed = true;
      break;
    }
  }
  ::closedir(dir);
  return hashed;
}

// The system's CAs. A hashed directory is preferred: OpenSSL reads from it
// only the few CAs a handshake needs, where a bundle file of ~150 CAs costs
// ~20 ms of parsing per process even when curl keeps the parsed store.
// Looked up once per process; empty when nothing is found, which leaves
// curl's own defaults.
const Trust& SystemTrust() {
  static const Trust trust = [] {
    std::vector<std::string> directories;
    std::vector<std::string> files;
    if (const CurlEasy probe = NewCurlEasy()) {
      char* built_in = nullptr;
      if (curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &built_in) == CURLE_OK && built_in) {
        directories.emplace_back(built_in);
      }
      built_in = nullptr;
      if (curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &built_in) == CURLE_OK && built_in) {
        files.emplace_back(built_in);
      }
    }
    directories.emplace_back("/etc/ssl/certs");
    for (const char* path :
         {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
          "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
      files.emplace_back(path);
    }
    for (const std::string& path : directories) {
      if (IsHashedDirectory(path)) return Trust{.directory = path};
    }
    for (const std::string& path : files) {
      if (::access(path.c_str(), R_OK) == 0) return Trust{.file = path};
    }
    return Trust{};
  }();
  return trust;
}

// TAVIREL_CA_BUNDLE (a PEM file, or a hashed directory) when set, else the system's CAs.
Trust TrustedCas() {
  const char* named = std::getenv("TAVIREL_CA_BUNDLE");
  if (named == nullptr || *named == '\0') return SystemTrust();
  if (IsDirectory(named)) return Trust{.directory = named};
  return Trust{.file = named};
}

}  // namespace

CURLcode SetTrustOptions(CURL* handle) {
  CURLcode code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  if (code == CURLE_OK) code = curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Exactly one source, never curl's default of both a bundle file and a
  // directory: with both, the bundle is parsed anew for every connection.
  // With a file alone curl keeps its parsed store between connections; a
  // directory is read lazily, per CA needed.
  const Trust trust = TrustedCas();
  if (trust.file.empty() && trust.directory.empty()) return code;
  if (code == CURLE_OK) {
    code =
        curl_easy_setopt(handle, CURLOPT_CAINFO, trust.file.empty() ? nullptr : trust.file.c_str());
  }
  if (code == CURLE_OK) {
    code = curl_easy_setopt(handle, CURLOPT_CAPATH,
                            trust.directory.empty() ? nullptr : trust.directory.c_str());
  }
  return code;
}

CurlEasy NewCurlEasy() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK) return nullptr;
  return CurlEasy(curl_easy_init());
}

CURL* ThreadCurlEasy() {
  thread_local const CurlEasy handle = NewCurlEasy();
  return handle.get();
}

int EffectiveMethod(int method) {
  return method >= 0 && method <= 7 ? method : 0;
}

const char* MethodVerb(int method) {
  return kVerbs[static_cast<std::size_t>(EffectiveMethod(method))];
}

std::string ProxyUrl(std::string_view proxy) {
  if (proxy.empty() || proxy.find("://") != std::string_view::npos) return std::string(proxy);
  return "http://" + std::string(proxy);
}

Timeouts ObjectRequestTimeouts(int seconds) {
  using std::chrono::milliseconds;
  if (seconds == -1) return {.connect = milliseconds(60'000), .idle = milliseconds(30'000)};
  const milliseconds each =
      seconds > 0 ? milliseconds(std::chrono::seconds(seconds)) : milliseconds(15'000);
  return {.connect = each, .idle = each};
}

std::string HeadWithoutStatusLine(std::string_view head) {
  const std::size_t end = head.find(kCrLf);
  if (end == std::string_view::npos) return {};
  return std::string(head.substr(end + kCrLf.size()));
}

std::string EscapeUrlControls(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

TransferResult Failed(CURLcode code) {
  TransferResult result;
  result.error = code == CURLE_OK ? CURLE_RECV_ERROR : code;
  return result;
}

// One request and its reply, redirects not followed; `location` receives the
// absolute target of a redirect reply.
TransferResult PerformHop(CURL* handle, const Transfer& transfer, std::string& location) {
  curl_easy_reset(handle);

  const int method = EffectiveMethod(transfer.method);
  // POST and PUT always announce their length; the others only carry a body
  // when there is one. GET and HEAD never do (a HEAD body has no meaning, and
  // curl drops it anyway).
  const bool send_body = method == kPost || method == kPut ||
                         (method != kGet && method != kHead && !transfer.body.empty());

  std::vector<std::string> lines = SafeLines(transfer.headers);
  // Lines with nothing after the colon switch off what curl would add itself.
  if (!HasHeader(lines, "Accept")) lines.emplace_back("Accept:");
  if (send_body && !HasHeader(lines, "Content-Type")) lines.emplace_back("Content-Type:");
  lines.emplace_back("Expect:");
  const std::vector<std::string> proxy_lines = SafeLines(transfer.proxy_headers);

  bool lists_ok = true;
  const CurlSlist header_list = ToSlist(lines, lists_ok);
  const CurlSlist proxy_list = ToSlist(proxy_lines, lists_ok);
  if (!lists_ok) return Failed(CURLE_OUT_OF_MEMORY);

  const std::string url = EscapeUrlControls(transfer.url);
  const std::string proxy = ProxyUrl(transfer.proxy);
  const std::string user(transfer.user);
  const std::string password(transfer.password);
  const std::string proxy_user(transfer.proxy_user);
  const std::string proxy_password(transfer.proxy_password);
  Sink sink;

  Options options(handle);
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_URL, url.c_str());
  options.Set(CURLOPT_PROTOCOLS_STR, kWebProtocols);
  options.Set(CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
  options.Set(CURLOPT_DEFAULT_PROTOCOL, "http");
  // HTTP/2 would lower-case every reply header name, and the cookie collection
  // looks for "Set-Cookie" exactly.
  options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  options.Set(CURLOPT_FOLLOWLOCATION, 0L);
  // An empty proxy also keeps the environment's proxy variables out.
  options.Set(CURLOPT_PROXY, proxy.c_str());
  if (transfer.timeouts.connect) {
    options.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(transfer.timeouts.connect->count()));
  }
  if (transfer.timeouts.total) {
    options.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(transfer.timeouts.total->count()));
  }
  if (transfer.timeouts.idle) {
    // Below one byte a second for that long: the peer has gone quiet.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(*transfer.timeouts.idle);
    options.Set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    options.Set(CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(seconds.count())));
  }

  // Certificates are checked; login cookies must not go to whoever sits in between.
  if (const CURLcode trusted = SetTrustOptions(handle); trusted != CURLE_OK) {
    curl_easy_reset(handle);
    return Failed(trusted);
  }

  // The body buffer must never be null: curl would then read the body from stdin.
  const char* body = transfer.body.empty() ? "" : transfer.body.data();
  const auto body_size = static_cast<curl_off_t>(transfer.body.size());
  switch (method) {
    case kGet:
      options.Set(CURLOPT_HTTPGET, 1L);
      break;
    case kPost:
      options.Set(CURLOPT_POST, 1L);
      break;
    case kHead:
      options.Set(CURLOPT_NOBODY, 1L);
      break;
    default:
      options.Set(CURLOPT_CUSTOMREQUEST, MethodVerb(method));
      break;
  }
  if (send_body) {
    options.Set(CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    options.Set(CURLOPT_POSTFIELDS, body);
  }

  options.Set(CURLOPT_HTTPHEADER, header_list.get());
  options.Set(CURLOPT_PROXYHEADER, proxy_list.get());
  options.Set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  if (!user.empty()) {
    options.Set(CURLOPT_USERNAME, user.c_str());
    options.Set(CURLOPT_PASSWORD, password.c_str());
  }
  if (!proxy_user.empty()) {
    options.Set(CURLOPT_PROXYUSERNAME, proxy_user.c_str());
    options.Set(CURLOPT_PROXYPASSWORD, proxy_password.c_str());
  }

  options.Set(CURLOPT_HEADERFUNCTION, &OnHeader);
  options.Set(CURLOPT_HEADERDATA, static_cast<void*>(&sink));
  options.Set(CURLOPT_WRITEFUNCTION, &OnBody);
  options.Set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
  if (!options.ok()) {
    curl_easy_reset(handle);
    return Failed(CURLE_BAD_FUNCTION_ARGUMENT);
  }

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) {
    location = redirect;
  }
  // Nothing of this call may dangle in a handle that outlives it.
  curl_easy_reset(handle);

  const bool complete = code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.body_capped);
  // A reply cut short still counts when its head arrived whole.
  if (!complete && !(status != 0 && sink.head_complete)) return Failed(code);
  TransferResult result;
  result.status = status;
  result.head = std::move(sink.head);
  result.body = std::move(sink.body);
  return result;
}

std::vector<std::string> WithoutHeaders(std::vector<std::string> lines,
                                        std::initializer_list<std::string_view> names) {
  std::erase_if(lines, [&](const std::string& line) {
    const std::string name = foundation::HeaderName(line);
    return std::any_of(names.begin(), names.end(),
                       [&](std::string_view other) { return EqualsNoCase(name, other); });
  });
  return lines;
}

}  // namespace

// Redirects are followed here rather than by curl, so that the caller's
// cookie line goes along to the same host (an http -> https move, another
// port) and is dropped, with any credentials and the Referer, when the target
// is another host. Hosts are compared as curl parses them, which is where the
// connection goes.
TransferResult Perform(CURL* handle, const Transfer& transfer) {
  if (handle == nullptr) return Failed(CURLE_FAILED_INIT);
  std::string location;
  if (!transfer.follow_redirects) return PerformHop(handle, transfer, location);

  const bool bounded = transfer.timeouts.total.has_value();
  const auto deadline = std::chrono::steady_clock::now() +
                        transfer.timeouts.total.value_or(std::chrono::milliseconds(0));
  const std::optional<UrlTarget> first = ParseUrlTarget(EscapeUrlControls(transfer.url));
  std::optional<UrlTarget> current = first;
  Transfer hop = transfer;
  std::string url(transfer.url);
  for (long hops = 0;; ++hops) {
    if (bounded) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Failed(CURLE_OPERATION_TIMEDOUT);
      hop.timeouts.total = left;
    }
    hop.url = url;
    location.clear();
    TransferResult result = PerformHop(handle, hop, location);
    if (location.empty() || !IsRedirectWithLocation(result.head)) return result;
    if (hops == kMaxRedirects) return Failed(CURLE_TOO_MANY_REDIRECTS);

    const std::optional<UrlTarget> next = ParseUrlTarget(location);
    // No service needs a login inside a Location, and "host:port@other" is
    // how a reply would smuggle our cookies to another host.
    if (!next || next->has_userinfo) return Failed(CURLE_WEIRD_SERVER_REPLY);

    // As browsers do: 303 turns everything but HEAD into GET, 301 and 302 turn POST into GET.
    const long status = result.status;
    const int method = EffectiveMethod(hop.method);
    if ((status == 303 && method != kHead) ||
        ((status == 301 || status == 302) && method == kPost)) {
      hop.method = kGet;
      hop.body = {};
      hop.headers = WithoutHeaders(std::move(hop.headers), {"Content-Type"});
    }
    const bool other_host = !first || next->host != first->host;
    // https -> http would send the login, and the Referer's tokens, in clear text.
    const bool downgrade = current && current->scheme == "https" && next->scheme != "https";
    if (other_host || downgrade) {
      hop.headers = WithoutHeaders(std::move(hop.headers), {"Cookie", "Authorization", "Referer"});
      hop.user = {};
      hop.password = {};
    }
    current = next;
    url = std::move(location);
  }
}

}  // namespace tavirel::http::internal
