// PushPlus: one JSON message to /send, rendered from Markdown; delivered when
// the reply's code is 200 (the service answers HTTP 200 for its refusals too).
// It refuses an empty content, so a message without a body repeats its title.

#include "notify/channels/channel_reply.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {

Delivery SendPushPlus(const Channel& channel, const PushText& text,
                      const ChannelContext& context) {
  std::string body = "{\"token\":" + JsonString(channel.Field("token")) +
                     ",\"title\":" + JsonString(text.title) +
                     ",\"content\":" + JsonString(text.markdown.empty() ? text.title : text.markdown) + ",\"template\":\"markdown\"";
  if (const std::string topic = channel.Field("topic"); !topic.empty()) {
    body += ",\"topic\":" + JsonString(topic);
  }
  body += "}";

  const HttpAnswer answer =
      PostJson(channel, context, ChannelServer(channel, context) + "/send", std::move(body));
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const nlohmann::json reply = ReplyJson(answer);
  if (const auto code = IntegerAt(reply, "code")) {
    if (*code == 200) return {true, {}};
    return {false, CodedReason(StringAt(reply, "msg").value_or(""), *code)};
  }
  return NotUnderstood(answer);
}

}  // namespace tavirel::notify::channels
