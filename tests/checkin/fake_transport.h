#pragma once

// Stands in for the network in unit tests of the check-ins: replies are
// scripted per path, every request is recorded with the cookie text it carried.

#include <deque>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "checkin/run_context.h"
#include "fake_clock.h"
#include "foundation/run_log.h"

namespace tavirel::checkin {

// Failed expectations name the class instead of dumping its bytes.
inline void PrintTo(OutcomeClass cls, std::ostream* out) {
  constexpr const char* kNames[] = {"kNone",          "kSignedIn",    "kAlreadySigned", "kFailed",
                                    "kCookieExpired", "kNotLoggedIn", "kNetworkError"};
  *out << kNames[static_cast<int>(cls)];
}

}  // namespace tavirel::checkin

namespace tavirel::testing {

struct SentRequest {
  int method;
  std::string url;
  std::string body;
  std::string headers;
  bool cookies_given;
  std::string cookies;
};

class FakeTransport {
 public:
  // Replies for URLs that contain `path_part`, used in order; the last one repeats.
  void Script(std::string path_part, std::vector<std::string> replies) {
    scripts_[std::move(path_part)] = std::deque<std::string>(replies.begin(), replies.end());
  }

  std::string operator()(const http::PageRequest& request) {
    sent_.push_back({request.method, request.url, request.body_text, request.extra_headers,
                     request.cookies != nullptr, request.cookies ? *request.cookies : ""});
    // The longest matching script wins, so "/a/b" can be told from "/a".
    std::deque<std::string>* best = nullptr;
    std::size_t best_length = 0;
    for (auto& [part, replies] : scripts_) {
      if (request.url.find(part) != std::string::npos && part.size() >= best_length) {
        best = &replies;
        best_length = part.size();
      }
    }
    if (!best || best->empty()) return {};
    std::string reply = best->front();
    if (best->size() > 1) best->pop_front();
    return reply;
  }

  const std::vector<SentRequest>& Sent() const { return sent_; }
  std::vector<std::string> SentUrls() const {
    std::vector<std::string> urls;
    for (const auto& request : sent_) urls.push_back(request.url);
    return urls;
  }

 private:
  std::map<std::string, std::deque<std::string>> scripts_;
  std::vector<SentRequest> sent_;
};

// A run environment wired to a fake transport, a fake clock and a captured log.
class CheckinFixture {
 public:
  CheckinFixture() {
    environment.clock = &clock;
    environment.transport = [this](const http::PageRequest& request) { return transport(request); };
    environment.status_cell = [this](checkin::Account cell, std::string_view text) {
      cells[static_cast<int>(cell)] = std::string(text);
    };
    foundation::LogPrefix::Set("");
    previous_sink_ =
        foundation::SetLogSink([this](std::string_view line) { log.emplace_back(line); });
  }
  ~CheckinFixture() { foundation::SetLogSink(std::move(previous_sink_)); }

  // A context for calling one service routine directly.
  checkin::RunContext& Run() {
    if (!run_) run_ = std::make_unique<checkin::RunContext>(environment, std::stop_token{});
    return *run_;
  }

  FakeClock clock;
  FakeTransport transport;
  checkin::RunEnvironment environment;
  std::vector<std::string> log;
  std::map<int, std::string> cells;

 private:
  foundation::LogSink previous_sink_;
  std::unique_ptr<checkin::RunContext> run_;
};

}  // namespace tavirel::testing
