#pragma once

// What tavirel-cli tells systemd when it runs as a service: readiness and
// status over $NOTIFY_SOCKET, and each output line's priority when its
// output goes straight into the journal.

#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace tavirel::cli {

// Syslog priorities of the lines written to the journal.
inline constexpr int kPriorityError = 3;
inline constexpr int kPriorityWarning = 4;
inline constexpr int kPriorityInfo = 6;

// True when `fd` is the journal's stream that systemd named in
// $JOURNAL_STREAM ("device:inode"); a copy of that variable inherited by a
// program whose output goes elsewhere does not count.
bool IsJournalStream(int fd);

// The priority of one line of the run log or of a diagnostic: failures
// (a failed check-in or push, an expired cookie, a fault) are errors.
int LinePriority(std::string_view line);

// While it lives, every line written to `stream` starts with "<N>", N the
// line's priority, which journald takes off and keeps as the priority.
class JournalPriorities {
 public:
  explicit JournalPriorities(std::ostream& stream);
  ~JournalPriorities();
  JournalPriorities(const JournalPriorities&) = delete;
  JournalPriorities& operator=(const JournalPriorities&) = delete;

 private:
  class Buffer;
  std::ostream& stream_;
  std::unique_ptr<Buffer> buffer_;
  std::streambuf* previous_;
};

// The daemon is up: READY=1 with a status line for `systemctl status`.
// Nothing happens outside a Type=notify service.
void NotifyReady(std::string_view status);
// The daemon is winding down (an active run ends at its next pause).
void NotifyStopping();

}  // namespace tavirel::cli
