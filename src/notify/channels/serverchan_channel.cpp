// A ServerChan channel of push.ini: the same three services as the reminder
// window's key, chosen by the key's shape.

#include <nlohmann/json.hpp>

#include "foundation/encoding.h"
#include "foundation/url_codec.h"
#include "notify/channels/channels.h"
#include "notify/serverchan.h"

namespace tavirel::notify::channels {

// Posts the title and Markdown as a form. The key's shape picks the legacy push URL or the send
// API, on hosts from the context's defaults.
Delivery SendServerChan(const Channel& channel, const PushText& text,
                        const ChannelContext& context) {
  const std::string key = channel.Field("sendkey");
  PushEnvironment hosts;
  hosts.host = DefaultServer(context, "serverchan");
  hosts.turbo_host = DefaultServer(context, "serverchan_turbo");
  hosts.serverchan3_host = DefaultServer(context, "serverchan3");
  // A legacy key names the title field "text"; the other services name it "title".
  const bool legacy = KindOfSckey(key) == SckeyKind::kLegacy;

  HttpCall call;
  call.url = legacy ? PushUrl(hosts.host, key) : SendApiUrl(hosts, key);
  call.headers = {"Content-Type: application/x-www-form-urlencoded"};
  call.body = (legacy ? "text=" : "title=") + foundation::UrlEncode(text.title) +
              "&desp=" + foundation::UrlEncode(text.markdown);
  call.limit = context.limit;
  const HttpAnswer answer = context.http(call);
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const std::string reply = foundation::ReplyBytesToText(answer.body);
  if (legacy) {
    // For a legacy key, a reply containing "success" counts as delivered whatever the status. A
    // 2xx reply without it goes on to the JSON code check shared with the newer services.
    if (reply.find("success") != std::string::npos) return {true, {}};
    if (!IsSuccessStatus(answer.status)) return {false, TransportFailure(answer)};
  }
  const nlohmann::json json = nlohmann::json::parse(reply, nullptr, false);
  if (json.is_object() && json.contains("code") && json["code"].is_number_integer()) {
    const long long code = json["code"].get<long long>();
    // Any other code is reported with its message. For example, {"code":40001,"message":"bad key"}
    // gives "bad key(40001)".
    if (code == 0) return {true, {}};
    const auto message = json.find("message");
    std::string reason = message != json.end() && message->is_string()
                             ? message->get<std::string>()
                             : std::string("错误");
    return {false, reason + "(" + std::to_string(code) + ")"};
  }
  // Without an integer code, a non-2xx status explains the failure; otherwise the reply is
  // unrecognised.
  if (!IsSuccessStatus(answer.status)) return {false, TransportFailure(answer)};
  return {false, std::string(kUnrecognisedReply)};
}

}  // namespace tavirel::notify::channels
