#pragma once

// The capture worker of a login window: once a second it asks the GUI thread
// for the view's cookie text until the service's login marker shows up in it,
// reads once more, stores that text and reports. It never touches the view
// itself, and once stopped it stores nothing.

#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "foundation/clock.h"
#include "foundation/worker.h"

namespace tavirel::web {

class CookieCapture {
 public:
  struct Options {
    std::string marker;  // a plain, case-sensitive substring
    // Runs on the GUI thread: the view's cookie text, nullopt once the view is gone.
    std::function<std::optional<QString>()> read;
    // On the worker, once: stores the captured text; false when it could not.
    std::function<bool(const std::string& cookie)> store;
    // On the worker, after the store: whether it succeeded.
    std::function<void(bool stored)> done;
    foundation::Clock* clock = nullptr;  // the pauses; the system clock when null
  };

  static constexpr int kPollMs = 1000;

  explicit CookieCapture(Options options);
  ~CookieCapture();  // Stop()
  CookieCapture(const CookieCapture&) = delete;
  CookieCapture& operator=(const CookieCapture&) = delete;

  void Start();
  // Ends the polling and waits for the worker (GUI thread; the worker's
  // question to it is abandoned, so this cannot deadlock). Nothing is stored
  // after it returns.
  void Stop();
  bool Running() const;

 private:
  void Run(std::stop_token stop);
  std::optional<QString> Read(std::stop_token stop);

  Options options_;
  foundation::Worker worker_;
};

}  // namespace tavirel::web
