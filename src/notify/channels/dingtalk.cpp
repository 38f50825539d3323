// A DingTalk group bot: Markdown to its webhook, signed when the bot asks for
// signing (the "SEC…" secret).

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "foundation/url_codec.h"
#include "notify/channels/channels.h"
#include "notify/channels/group_bot.h"

namespace tavirel::notify::channels {

Delivery SendDingTalk(const Channel& channel, const PushText& text, const ChannelContext& context) {
  HttpCall call;
  call.url = ChannelServer(channel, context) +
             "/robot/send?access_token=" + foundation::UrlEncode(channel.Field("access_token"));
  if (const std::string secret = channel.Field("secret"); !secret.empty()) {
    // The bot refuses a timestamp more than an hour away from its own time.
    const std::string timestamp = foundation::TimestampMs(*context.clock);
    const std::string sign = HmacSha256Base64(secret, timestamp + "\n" + secret);
    call.url += "&timestamp=" + timestamp + "&sign=" + foundation::UrlEncode(sign);
  }
  // The title only shows in the chat list; the message itself starts with it.
  const nlohmann::json body = {
      {"msgtype", "markdown"},
      {"markdown",
       {{"title", text.title}, {"text", "#### " + text.title + "\n\n" + text.markdown}}},
  };
  call.headers = {"Content-Type: application/json;charset=utf-8"};
  call.body = JsonBody(body);
  call.proxy = channel.Field("proxy");
  call.limit = context.limit;
  return CodedAnswer(context.http(call), {{"errcode", "errmsg"}});
}

}  // namespace tavirel::notify::channels
