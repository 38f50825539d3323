/*
 * Turns login services and helper events into the pipe's text lines and back, and cuts incoming
 * bytes into lines. Both directions look words up in two constant tables whose row order must
 * follow the enums' declaration order, because Row and FormatWebEvent index them by enum value.
 * Every write goes through one mutex-guarded function, so an event line and the ready line never
 * interleave.
 */
#include "widgets/web_protocol.h"

#include <array>
#include <mutex>

namespace tavirel::widgets {
namespace {

struct ServiceRow {
  LoginService service;
  std::string_view code;
  checkin::ServiceId cookie;
};

constexpr std::array<ServiceRow, 3> kServices = {{
    {LoginService::kTencentVideo, "tencent", checkin::ServiceId::TencentVideo},
    {LoginService::kJd, "jd", checkin::ServiceId::Jd},
    {LoginService::kIqiyi, "iqiyi", checkin::ServiceId::Iqiyi},
}};

struct KindRow {
  WebEventKind kind;
  std::string_view word;
};

constexpr std::array<KindRow, 4> kKinds = {{
    {WebEventKind::kCaptured, "captured"},
    {WebEventKind::kUnsaved, "unsaved"},
    {WebEventKind::kPainted, "painted"},
    {WebEventKind::kClosed, "closed"},
}};

const ServiceRow& Row(LoginService service) {
  return kServices[static_cast<std::size_t>(service)];
}

constexpr std::string_view kOpenWord = "open ";

std::string_view WithoutLineBreak(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// Whole and at once, even when several threads report.
void WriteLine(std::FILE* out, std::string line) {
  static std::mutex mutex;
  line += '\n';
  // The newline is added before locking, so the whole line leaves in one fwrite under the lock,
  // and the flush sends it to the reader at once.
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace

std::string_view LoginServiceCode(LoginService service) {
  return Row(service).code;
}

std::optional<LoginService> FindLoginService(std::string_view code) {
  for (const ServiceRow& row : kServices) {
    if (row.code == code) return row.service;
  }
  return std::nullopt;
}

checkin::ServiceId CookieService(LoginService service) {
  return Row(service).cookie;
}

std::string FormatWebEvent(const WebEvent& event) {
  std::string line(kKinds[static_cast<std::size_t>(event.kind)].word);
  line += ' ';
  line += LoginServiceCode(event.service);
  return line;
}

std::optional<WebEvent> ParseWebEvent(std::string_view line) {
  line = WithoutLineBreak(line);
  // Splits at the first space: "captured jd" gives "captured" and "jd", while "captured  jd" gives
  // the service " jd", which matches none.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<LoginService> service = FindLoginService(line.substr(space + 1));
  if (!service) return std::nullopt;
  for (const KindRow& row : kKinds) {
    if (row.word == line.substr(0, space)) return WebEvent{row.kind, *service};
  }
  return std::nullopt;
}

std::string FormatOpenCommand(LoginService service) {
  return std::string(kOpenWord) + std::string(LoginServiceCode(service));
}

std::optional<LoginService> ParseOpenCommand(std::string_view line) {
  line = WithoutLineBreak(line);
  if (!line.starts_with(kOpenWord)) return std::nullopt;
  return FindLoginService(line.substr(kOpenWord.size()));
}

std::vector<std::string> LineReader::Feed(std::string_view data) {
  std::vector<std::string> lines;
  while (!data.empty()) {
    const std::size_t end = data.find('\n');
    const std::string_view piece = data.substr(0, end);
    // A piece joins the held line only while the total stays within kMaxLine, so 256 bytes are
    // kept and one more starts dropping and empties what was held.
    if (!dropping_ && partial_.size() + piece.size() <= kMaxLine) {
      partial_ += piece;
    } else if (!dropping_) {
      dropping_ = true;
      partial_.clear();
    }
    if (end == std::string_view::npos) break;
    // E.g. "abc\nde" yields "abc" and keeps "de", and a later "f\n" yields "def"; a bare "\n"
    // yields an empty string.
    if (dropping_) {
      ++dropped_;
    } else {
      lines.push_back(std::move(partial_));
    }
    partial_.clear();
    dropping_ = false;
    data.remove_prefix(end + 1);
  }
  return lines;
}

void WriteWebEvent(std::FILE* out, const WebEvent& event) {
  WriteLine(out, FormatWebEvent(event));
}

void WriteWebReady(std::FILE* out) {
  WriteLine(out, std::string(kWebReadyLine));
}

}  // namespace tavirel::widgets
