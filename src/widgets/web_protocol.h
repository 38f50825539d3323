#pragma once

// What the web helper (tavirel-web) tells tavirel over its standard output:
// one line per event, "<event> <service>", e.g. "captured jd". The cookie
// itself never crosses the pipe; tavirel reads it from Cookies.ini, which the
// helper has written before it says "captured". Plain C++, no Qt, so both
// programs share it without either pulling in the other's libraries.

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/services.h"

namespace tavirel::widgets {

// The three services with a login window.
enum class LoginService { kTencentVideo, kJd, kIqiyi };

// "tencent", "jd", "iqiyi": the helper's --login argument and the protocol's word.
std::string_view LoginServiceCode(LoginService service);
std::optional<LoginService> FindLoginService(std::string_view code);
checkin::ServiceId CookieService(LoginService service);

enum class WebEventKind {
  kCaptured,  // Cookies.ini holds the new cookie; the window is closing
  kUnsaved,   // the marker came but Cookies.ini could not be written
  kPainted,   // the login page has painted (only when a paint probe asks)
  kClosed,    // the window is gone; the helper ends next
};

struct WebEvent {
  WebEventKind kind;
  LoginService service;
  bool operator==(const WebEvent&) const = default;
};

// Without the line break.
std::string FormatWebEvent(const WebEvent& event);
// A line as read (a trailing CR or LF is allowed); nullopt for anything else.
std::optional<WebEvent> ParseWebEvent(std::string_view line);

// Writes the line and flushes at once, whole even when several threads report.
void WriteWebEvent(std::FILE* out, const WebEvent& event);

// tavirel to a helper started with --standby: "open <service>" shows that
// login window. Without the line break.
std::string FormatOpenCommand(LoginService service);
std::optional<LoginService> ParseOpenCommand(std::string_view line);

// A standby helper's one line once its web engine is up and waiting.
inline constexpr std::string_view kWebReadyLine = "ready";
// Writes kWebReadyLine as WriteWebEvent writes an event.
void WriteWebReady(std::FILE* out);

// Cuts what arrives over a pipe into lines, holding at most kMaxLine bytes of
// a line still without its end: a longer one is dropped whole, up to its end,
// so that no part of it is ever taken for a line of its own.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 256;

  // The lines `data` completes, without their line break.
  std::vector<std::string> Feed(std::string_view data);
  // Lines dropped for their length so far.
  std::size_t Dropped() const { return dropped_; }

 private:
  std::string partial_;
  bool dropping_ = false;
  std::size_t dropped_ = 0;
};

// Set in the helper's environment to tavirel's pid: a helper whose parent is
// already another process when it starts ends at once.
inline constexpr char kWebParentPidVariable[] = "TAVIREL_WEB_PARENT_PID";

}  // namespace tavirel::widgets
