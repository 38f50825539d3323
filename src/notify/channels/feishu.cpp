// A Feishu (or Lark, by its server) group bot: a rich-text post with the
// title, signed in the body when the bot asks for signing.

#include <chrono>
#include <nlohmann/json.hpp>

#include "foundation/url_codec.h"
#include "notify/channels/channels.h"
#include "notify/channels/group_bot.h"

namespace tavirel::notify::channels {
namespace {

// One paragraph per line: a post's text runs are laid out by paragraph.
nlohmann::json Paragraphs(std::string_view text) {
  nlohmann::json paragraphs = nlohmann::json::array();
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end - start);
    paragraphs.push_back({{{"tag", "text"}, {"text", std::string(line)}}});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return paragraphs;
}

}  // namespace

Delivery SendFeishu(const Channel& channel, const PushText& text, const ChannelContext& context) {
  nlohmann::json body = {
      {"msg_type", "post"},
      {"content",
       {{"post", {{"zh_cn", {{"title", text.title}, {"content", Paragraphs(text.plain)}}}}}}},
  };
  if (const std::string secret = channel.Field("secret"); !secret.empty()) {
    // Seconds, as a string; the key is the signed text and the message empty.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(context.clock->Now().time_since_epoch());
    const std::string timestamp = std::to_string(seconds.count());
    body["timestamp"] = timestamp;
    body["sign"] = HmacSha256Base64(timestamp + "\n" + secret, "");
  }
  HttpCall call;
  call.url = ChannelServer(channel, context) + "/open-apis/bot/v2/hook/" +
             foundation::UrlEncode(channel.Field("token"));
  call.headers = {"Content-Type: application/json; charset=utf-8"};
  call.body = JsonBody(body);
  call.proxy = channel.Field("proxy");
  call.limit = context.limit;
  // Today's replies carry "code"; older bots answer "StatusCode" alone.
  return CodedAnswer(context.http(call), {{"code", "msg"}, {"StatusCode", "StatusMessage"}});
}

}  // namespace tavirel::notify::channels
