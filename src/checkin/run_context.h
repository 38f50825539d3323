#pragma once

// Everything one check-in run (or account watch) owns: its account table,
// account states, summary lines and latest reply. Nothing here is global, so
// a run and a watch never share state.

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/endpoints.h"
#include "checkin/history.h"
#include "checkin/services.h"
#include "foundation/clock.h"
#include "http/page_request.h"
#include "notify/serverchan.h"

namespace tavirel::checkin {

// How a reply's bytes become the text that markers are searched in.
enum class Decoding {
  kUtf8,           // UTF-8 reply, ends at a NUL
  kGbk,            // a GBK page taken as it is
  kUnescapeUtf8,   // \u-escaped UTF-8 reply
  kUnescapeGbk,    // \u-escaped GBK reply
  kUrlDecodeUtf8,  // percent-encoded UTF-8 reply
};

std::string DecodeReply(std::string_view bytes, Decoding decoding);

// The three accounts whose login is checked before a run; their status cells are 1..3.
enum class Account { kTencentVideo = 1, kIqiyi = 2, kJd = 3 };

struct RecipeCatalogue;
class RunRecorder;

struct RunEnvironment {
  foundation::Clock* clock = &foundation::SystemClock();
  EndpointConfig endpoints;
  std::filesystem::path cookie_file;
  // The recipes of this run, read afresh for each; null: none (the forums
  // say so and are skipped).
  std::shared_ptr<const RecipeCatalogue> recipes;
  // Status bar cells 1..3 ("腾讯有效", ...), for whoever shows them.
  std::function<void(Account cell, std::string_view text)> status_cell;
  // Sends one request; replaced in unit tests.
  std::function<std::string(const http::PageRequest&)> transport = http::HttpPageRequest;
  // Run-end steps, after the closing banner.
  std::function<void(const SummaryLines&, std::stop_token)> run_end;
  // Starts the cookie-expiry push of the account watch with what it found;
  // false when nothing was news (every expiry already pushed).
  std::function<bool(const std::vector<notify::AccountFinding>&)> expiry_push;
  // The last step of a run's or a watch's worker, also after a stop.
  std::function<void()> worker_end;
  // Where the run's record, its pushes and the watch's findings go; null: nowhere.
  std::shared_ptr<RunRecorder> recorder;
  RunTrigger trigger = RunTrigger::kButton;
};

// Thrown by a pause when the worker is asked to stop, so that nothing of the
// run happens after the stop.
struct RunStopped {};

struct Request {
  int method = http::kGet;
  std::string url;
  std::string body;
  std::optional<ServiceId> cookies;  // the account entry sent as cookie text and refreshed
  std::string_view headers;          // extra header lines
  Decoding decoding = Decoding::kUtf8;
  // Without `cookies`: this text is sent and refreshed instead (a recipe's own cookie).
  std::string* cookie_text = nullptr;
  // The reply is cut here before decoding.
  std::size_t reply_limit = std::string::npos;
};

// One row of a marker table. Rows are tested in order and the first whose
// marker the reply holds decides; an empty marker matches any reply, so it stands last.
struct Outcome {
  std::string_view marker;
  std::string_view log;
  std::string_view summary;
  OutcomeClass cls;
};

class RunContext {
 public:
  RunContext(const RunEnvironment& environment, std::stop_token stop);

  AccountTable accounts;
  SummaryLines summary;

  // Sends the request and keeps its decoded reply as the current reply.
  const std::string& Send(const Request& request);
  const std::string& Reply() const { return reply_; }
  bool ReplyHas(std::string_view marker) const;

  // The first row of `rows` that matches the reply, or null.
  const Outcome* Match(std::span<const Outcome> rows) const;
  // Logs and stores the first matching row of `rows` in `line`; false when none matched.
  bool Classify(std::span<const Outcome> rows, SummaryLine line);
  // The class of a row that matched the current reply. Only a row that takes
  // any reply can meet an empty one, and whatever that row guesses, no reply
  // at all is a failed request.
  OutcomeClass ClassFor(OutcomeClass row_class) const {
    return reply_.empty() ? OutcomeClass::kFailed : row_class;
  }

  void Log(std::string_view text) const;
  // A fixed pause; throws RunStopped when the worker is asked to stop.
  void Wait(int milliseconds);
  std::string Timestamp() const;
  foundation::Clock::TimePoint Now() const { return environment_.clock->Now(); }
  void SetCell(Account cell, std::string_view text) const;

  std::string Url(Endpoint endpoint, std::string_view scheme, std::string_view path) const {
    return environment_.endpoints.Url(endpoint, scheme, path);
  }
  const EndpointConfig& Endpoints() const { return environment_.endpoints; }
  const std::string& Value(FixedValue value) const { return environment_.endpoints.Value(value); }
  std::stop_token StopToken() const { return stop_; }

 private:
  const RunEnvironment& environment_;
  std::stop_token stop_;
  std::string reply_;
};

}  // namespace tavirel::checkin
