// Telegram: a bot's sendMessage with the title, a blank line and the plain
// text; delivered when the reply says "ok": true. Often reached through a
// proxy, which the call takes from the channel.

#include "notify/channels/channel_reply.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {
namespace {

// sendMessage takes 1-4096 characters; Telegram counts them in UTF-16 units.
constexpr std::size_t kMaxText = 4096;

}  // namespace

Delivery SendTelegram(const Channel& channel, const PushText& text,
                      const ChannelContext& context) {
  std::string message = text.title;
  if (!text.plain.empty()) message.append("\n\n").append(text.plain);

  // "123:ABC" stays as it is; whatever could end the path segment is escaped.
  const std::string url = ChannelServer(channel, context) + "/bot" +
                          PercentEncoded(channel.Field("bot_token"), ":") + "/sendMessage";
  const HttpAnswer answer =
      PostJson(channel, context, url,
               "{\"chat_id\":" + JsonString(channel.Field("chat_id")) +
                   ",\"text\":" + JsonString(FitUtf16Units(message, kMaxText)) + "}");
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const nlohmann::json reply = ReplyJson(answer);
  if (reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean()) {
    if (reply["ok"].get<bool>()) return {true, {}};
    // A wrong bot token: the status line says it best.
    if (answer.status == 401) return {false, TransportFailure(answer)};
    if (const auto code = IntegerAt(reply, "error_code")) {
      return {false, CodedReason(StringAt(reply, "description").value_or(""), *code)};
    }
  }
  return NotUnderstood(answer);
}

}  // namespace tavirel::notify::channels
