/*
 * Maps each login service to its wire code and cookie service, and turns a web event into a line
 * of the form "<kind word> <service code>" and back, so kCaptured for kJd becomes "captured jd".
 * Formatting looks entries up by position; parsing searches the tables.
 */
#include "shell/web_protocol.h"

#include <array>
#include <mutex>

namespace tavirel::shell {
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

// Indexes by the enum's value, so kServices must stay in the enum's order; FormatWebEvent indexes
// kKinds the same way.
const ServiceRow& Row(LoginService service) {
  return kServices[static_cast<std::size_t>(service)];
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
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // The service is everything after the first space, so "captured jd\r\n" parses, while "captured
  // jd x" or a line without a space gives nullopt.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<LoginService> service = FindLoginService(line.substr(space + 1));
  if (!service) return std::nullopt;
  for (const KindRow& row : kKinds) {
    if (row.word == line.substr(0, space)) return WebEvent{row.kind, *service};
  }
  return std::nullopt;
}

void WriteWebEvent(std::FILE* out, const WebEvent& event) {
  // One mutex for all callers, so lines written from several threads never interleave; the flush
  // sends each line to the reader at once.
  static std::mutex mutex;
  const std::string line = FormatWebEvent(event) + '\n';
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace tavirel::shell
