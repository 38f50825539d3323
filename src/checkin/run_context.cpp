/*
 * Implements RunContext. Send builds an http::PageRequest from a Request, hands it to the
 * environment's transport and keeps the decoded reply, which ReplyHas, Match and Classify then
 * read until the next Send. Wait and Timestamp use the environment's clock, and Wait ends a run by
 * throwing RunStopped.
 */
#include "checkin/run_context.h"

#include <algorithm>

#include "foundation/encoding.h"
#include "foundation/pacing.h"
#include "foundation/run_log.h"
#include "foundation/unescape.h"
#include "foundation/url_codec.h"

namespace tavirel::checkin {

namespace {

std::string Decode(std::string_view text, Decoding decoding) {
  switch (decoding) {
    case Decoding::kUtf8:
      return foundation::ReplyBytesToText(text);
    case Decoding::kGbk:
      return foundation::GbkToUtf8(text);
    case Decoding::kUnescapeUtf8:
      return foundation::UnescapeUnicode(foundation::SanitizeUtf8(text));
    case Decoding::kUnescapeGbk:
      return foundation::UnescapeUnicode(foundation::GbkToUtf8(text));
    case Decoding::kUrlDecodeUtf8:
      return foundation::UrlDecode(text, true);
  }
  return {};
}

}  // namespace

std::string DecodeReply(std::string_view bytes, Decoding decoding) {
  // Replies are text up to their first NUL whatever their encoding, also a
  // NUL that only the decoding brings out ("%00", "\u0000").
  std::string text = Decode(bytes.substr(0, bytes.find('\0')), decoding);
  // Without a NUL, find gives npos and the whole text stays. With kUrlDecodeUtf8, "ok%00x" decodes
  // to "ok", a NUL and "x", and is cut to "ok".
  text.resize(std::min(text.size(), text.find('\0')));
  return text;
}

RunContext::RunContext(const RunEnvironment& environment, std::stop_token stop)
    : environment_(environment), stop_(std::move(stop)) {}

const std::string& RunContext::Send(const Request& request) {
  http::PageRequest page;
  page.url = request.url;
  page.method = request.method;
  page.body_text = request.body;
  page.extra_headers = std::string(request.headers);
  // An account entry takes precedence over cookie_text; a request with neither sends a null cookie
  // pointer.
  page.cookies = request.cookies ? &accounts[*request.cookies] : request.cookie_text;
  const std::string bytes = environment_.transport(page);
  // The limit cuts raw bytes before decoding, so it counts reply bytes, not decoded text; the
  // default npos keeps everything.
  reply_ = DecodeReply(std::string_view(bytes).substr(0, request.reply_limit), request.decoding);
  return reply_;
}

bool RunContext::ReplyHas(std::string_view marker) const {
  return reply_.find(marker) != std::string::npos;
}

const Outcome* RunContext::Match(std::span<const Outcome> rows) const {
  for (const Outcome& row : rows) {
    // An empty marker matches any reply, an empty one included.
    if (row.marker.empty() || ReplyHas(row.marker)) return &row;
  }
  return nullptr;
}

bool RunContext::Classify(std::span<const Outcome> rows, SummaryLine line) {
  const Outcome* row = Match(rows);
  if (row == nullptr) return false;
  Log(row->log);
  // The row's summary text replaces the line as it stands; the class goes through ClassFor, so an
  // empty reply is always kFailed.
  summary.Set(line, std::string(row->summary), ClassFor(row->cls));
  return true;
}

void RunContext::Log(std::string_view text) const {
  foundation::RunLog(text);
}

void RunContext::Wait(int milliseconds) {
  // PumpWait returning false means a stop was requested during the pause.
  if (!foundation::PumpWait(milliseconds, foundation::kMilliseconds, stop_, *environment_.clock)) {
    throw RunStopped{};
  }
}

std::string RunContext::Timestamp() const {
  return foundation::TimestampMs(*environment_.clock);
}

void RunContext::SetCell(Account cell, std::string_view text) const {
  // Without a status_cell function, the call does nothing.
  if (environment_.status_cell) environment_.status_cell(cell, text);
}

}  // namespace tavirel::checkin
