#pragma once

// Push channels beyond the reminder window's ServerChan key: what kinds there
// are, what each takes from the user, and what one send to a channel yields.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "notify/channel_http.h"

namespace tavirel::notify {

enum class ChannelKind {
  kServerChan,
  kPushPlus,
  kBark,
  kTelegram,
  kWeCom,
  kDingTalk,
  kFeishu,
  kNtfy,
  kGotify,
  kMail,
  kWebhook,
};

struct FieldInfo {
  std::string_view key;    // key in push.ini and for `push set`
  std::string_view label;  // shown in the window
  bool secret = false;     // masked wherever shown; `push add` reads it from stdin
  bool required = false;
  std::string_view fallback;  // the value when unset or empty
};

// Every channel has the field "server" ahead of its own (see ChannelServer),
// except mail and webhook, which name their own address.
struct KindInfo {
  ChannelKind kind;
  std::string_view id;       // "telegram": 类型 in push.ini, KIND of `push add`
  std::string_view display;  // "Telegram": log lines and the window
  std::span<const FieldInfo> fields;
  bool markdown = false;  // renders Markdown
};

std::span<const KindInfo> Kinds();
const KindInfo& InfoOf(ChannelKind kind);
// By id, ASCII case-insensitively; null when unknown.
const KindInfo* FindKind(std::string_view id);

struct Channel {
  std::string name;  // the user's, unique among channels
  ChannelKind kind = ChannelKind::kServerChan;
  bool enabled = true;
  std::map<std::string, std::string, std::less<>> fields;

  // The value of `key`, or the kind's fallback when unset or empty.
  std::string Field(std::string_view key) const;
  // "Telegram", or "Telegram(NAME)" when the name is not the kind's own.
  std::string Label() const;
};

// The first required field that is empty, or "" when the channel is complete.
std::string MissingField(const Channel& channel);

struct PushText {
  std::string title;     // one line
  std::string markdown;  // for channels that render Markdown
  std::string plain;     // for the rest
};

// A title and a body as the reminder pushes build them ("\r\n\r\n" between
// lines, "***" rules), in both forms.
PushText TextFromSummary(std::string_view title, std::string_view body);

struct Delivery {
  bool delivered = false;
  // Why not, one line: "HTTP 401 Unauthorized", "连接超时", "回复无法识别",
  // or the service's own error message and code.
  std::string reason;
};

inline constexpr std::string_view kUnrecognisedReply = "回复无法识别";

// What one send needs besides the channel and the text.
struct ChannelContext {
  // Public servers by endpoint id ("telegram", "serverchan_turbo", …) as
  // "host[:port]" or "scheme://host[:port]" (from endpoints.ini); a kind's
  // own id names its default server, used when the channel names none.
  std::map<std::string, std::string, std::less<>> servers;
  HttpTransport http = CurlCall;
  foundation::Clock* clock = &foundation::SystemClock();
  std::chrono::milliseconds limit{15000};
};

// The default server of `id`, "" when there is none.
std::string DefaultServer(const ChannelContext& context, std::string_view id);

// "https://host[:port]" without a final slash, from the channel's "server"
// field or else the kind's default server; "" when neither is set. A path the user
// gave with the server is kept ("https://example.org/ntfy").
std::string ChannelServer(const Channel& channel, const ChannelContext& context);

// One send to one channel of any kind.
Delivery SendToChannel(const Channel& channel, const PushText& text, const ChannelContext& context);

}  // namespace tavirel::notify
