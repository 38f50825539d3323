#pragma once

// Pushes to the user's phone through ServerChan: the run summary at the end
// of a run, the cookie-expiry notice of the account watch, and a test message.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "foundation/worker.h"
#include "http/object_request.h"
#include "http/page_request.h"
#include "notify/channel.h"
#include "notify/push_router.h"

namespace tavirel::notify {

// The key every send uses. Written by push workers and the reminder window,
// read by every send: replaced and read under a lock.
std::string CurrentSckey();
void SetCurrentSckey(std::string key);

struct PushEnvironment {
  // The push service's hosts ("host[:port]", or "scheme://host[:port]" to
  // change the scheme): for legacy keys, Turbo keys (SCT…) and ServerChan³
  // keys (sctp<digits>t…, whose digits go in front of the host).
  std::string host = "sc.ftqq.com";
  std::string turbo_host = "sctapi.ftqq.com";
  std::string serverchan3_host = "push.ft07.com";
  foundation::Clock* clock = &foundation::SystemClock();
  // Sends one request; replaced in unit tests.
  std::function<std::string(const http::HttpRequestArgs&)> transport = http::HttpObjectRequest;
  // The user's other channels (push.ini) and their public servers by endpoint id.
  std::filesystem::path channel_file;
  std::map<std::string, std::string, std::less<>> channel_servers;
  HttpTransport channel_http = CurlCall;  // replaced in unit tests
};

// What a channel send needs, from the push environment.
ChannelContext ChannelContextOf(const PushEnvironment& environment);

// What one push worker sends and how it reports success.
struct PushMessage {
  std::string title;  // the title part, ending in "&desp="
  std::string body;   // the message, percent-encoded when sent
  std::string success_line;
};

inline constexpr std::string_view kSummaryTitle = "text=Tavirel-签到完成提醒&desp=";
inline constexpr std::string_view kSummarySuccess = "签到信息已成功推送到Server酱!";
inline constexpr std::string_view kExpiryTitle = "text=Tavirel-Cookies失效提醒&desp=";
inline constexpr std::string_view kExpirySuccess = "Cookies失效信息已成功推送到Server酱!";
inline constexpr std::string_view kTestDelivered =
    "测试消息发送成功,请前往微信查看是否收到测试消息!";
inline constexpr std::string_view kTestFailed =
    "发送失败!可能原因：\r\n1.您填写的SCKEY值错误或服务器原因\r\n2."
    "每个SCKEY每30分钟只能发送一次测试";

// The push URL for `key`: https://HOST/KEY.send? (the key is percent-encoded
// where it holds anything but unreserved characters, so it stays one path segment).
std::string PushUrl(std::string_view host, std::string_view key);

// Which ServerChan a key belongs to, by its shape.
enum class SckeyKind { kLegacy, kTurbo, kServerChan3 };
SckeyKind KindOfSckey(std::string_view key);

// The send URL of a Turbo or ServerChan³ key: https://HOST/KEY.send, or
// https://DIGITS.HOST/send/KEY.send for ServerChan³.
std::string SendApiUrl(const PushEnvironment& environment, std::string_view key);

// One send with CurrentSckey. A legacy key is delivered when the reply holds
// "success"; Turbo and ServerChan³ keys when the reply is JSON with code 0.
bool ServerChanPush(const PushEnvironment& environment, std::string_view title,
                    std::string_view body);

// The label of pushes to the reminder key, as the run history shows them.
inline constexpr std::string_view kServerChanLabel = "Server酱";

// The steps of every push worker: settings check, key, send, outcome line.
// What came of the send, or nothing when none was tried (reminders off, or
// stopped first).
std::optional<Delivery> PushWorker(const PushEnvironment& environment,
                                   const PushMessage& message, std::stop_token stop);

// Receives what came of a push of the summary: once per push worker, with
// the result of each channel it sent to.
using PushReport = std::function<void(const std::vector<ChannelResult>&)>;

// What the account watch found about one account it checked.
struct AccountFinding {
  std::string account;  // a stable name, kept in push.ini while its expiry stands pushed
  bool expired = false;
  std::string notice;  // the expiry text, when expired
};

// Owns the push workers of the process, one slot per kind. A newer push of a
// kind takes the slot; the older one still ends on its own and is never touched.
class Notifier {
 public:
  explicit Notifier(PushEnvironment environment);

  // The first run-end step: starts the summary push to the reminder key when
  // reminders are on, and to every channel that is on; when push.ini says to
  // push only when needed, a run that needs nothing of the user pushes nothing.
  // `report` hears from each push worker as it ends.
  void PushTrigger(std::string summary, bool needs_user, std::stop_token stop,
                   PushReport report = {});
  // Starts the cookie-expiry push for the expired accounts whose expiry has
  // not been pushed since they last worked; false when there is none.
  bool StartExpiryPush(const std::vector<AccountFinding>& findings);
  // Sends the test message with CurrentSckey; true when delivered.
  bool TestPush() const;
  // Sends the test message to one channel (switched on or not).
  Delivery TestChannel(const Channel& channel) const;

 private:
  PushEnvironment environment_;
  foundation::WorkerSlot summary_slot_;
  foundation::WorkerSlot expiry_slot_;
  foundation::WorkerSlot channel_summary_slot_;
  foundation::WorkerSlot channel_expiry_slot_;
};

}  // namespace tavirel::notify
