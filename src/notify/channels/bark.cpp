// Bark: the v2 JSON push to /push of the user's server (the public one by
// default); delivered when the reply's code is 200. Bark has no Markdown, so
// the body is the plain text.

#include "notify/channels/channel_reply.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {

Delivery SendBark(const Channel& channel, const PushText& text, const ChannelContext& context) {
  const std::string device_key = channel.Field("device_key");
  const HttpAnswer answer = PostJson(
      channel, context, ChannelServer(channel, context) + "/push",
      "{\"device_key\":" + JsonString(device_key) + ",\"title\":" + JsonString(text.title) +
          ",\"body\":" + JsonString(text.plain) + ",\"group\":" + JsonString(channel.Field("group")) +
          "}");
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const nlohmann::json reply = ReplyJson(answer);
  if (const auto code = IntegerAt(reply, "code")) {
    if (*code == 200) return {true, {}};
    // An unknown key comes back inside the message: "failed to get [KEY] device token …".
    const std::string message = WithoutSecret(StringAt(reply, "message").value_or(""), device_key);
    return {false, CodedReason(message, *code)};
  }
  return NotUnderstood(answer);
}

}  // namespace tavirel::notify::channels
