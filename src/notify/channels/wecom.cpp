// WeCom group bot: a markdown message to the bot's webhook, the title as a
// heading; delivered when errcode is 0 (refusals come with HTTP 200 too).

#include "notify/channels/channel_reply.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {
namespace {

// markdown.content: at most 4096 bytes of UTF-8.
constexpr std::size_t kMaxContent = 4096;

// "invalid webhook url, hint: [1700000000_6_…], from ip: …, more info at …"
// -> "invalid webhook url": the rest differs per request and names the caller's address.
std::string WithoutHint(std::string message) {
  if (const std::size_t hint = message.find(", hint:"); hint != std::string::npos) {
    message.erase(hint);
  }
  return message;
}

}  // namespace

Delivery SendWeCom(const Channel& channel, const PushText& text, const ChannelContext& context) {
  std::string content = "# " + text.title;
  if (!text.markdown.empty()) content.append("\n\n").append(text.markdown);

  const HttpAnswer answer = PostJson(
      channel, context,
      ChannelServer(channel, context) + "/cgi-bin/webhook/send?key=" +
          PercentEncoded(channel.Field("key")),
      "{\"msgtype\":\"markdown\",\"markdown\":{\"content\":" +
          JsonString(FitUtf8Bytes(content, kMaxContent)) + "}}");
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const nlohmann::json reply = ReplyJson(answer);
  if (const auto code = IntegerAt(reply, "errcode")) {
    if (*code == 0) return {true, {}};
    return {false, CodedReason(WithoutHint(StringAt(reply, "errmsg").value_or("")), *code)};
  }
  return NotUnderstood(answer);
}

}  // namespace tavirel::notify::channels
