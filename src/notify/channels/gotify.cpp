// A self-hosted Gotify server: one message to the application whose token
// the channel holds.

#include <charconv>
#include <nlohmann/json.hpp>

#include "foundation/encoding.h"
#include "notify/channels/channels.h"
#include "notify/channels/group_bot.h"

namespace tavirel::notify::channels {

Delivery SendGotify(const Channel& channel, const PushText& text, const ChannelContext& context) {
  const std::string priority_text = channel.Field("priority");
  int priority = 0;
  const char* end = priority_text.data() + priority_text.size();
  if (const auto [rest, error] = std::from_chars(priority_text.data(), end, priority);
      error != std::errc() || rest != end) {
    return {false, "优先级应为整数: " + priority_text};
  }
  const nlohmann::json body = {
      {"title", text.title},
      {"message", text.markdown},
      {"priority", priority},
      {"extras", {{"client::display", {{"contentType", "text/markdown"}}}}},
  };
  HttpCall call;
  call.url = ChannelServer(channel, context) + "/message";
  // In a header rather than the query, so the token stays out of access logs.
  call.headers = {"Content-Type: application/json", "X-Gotify-Key: " + channel.Field("token")};
  call.body = JsonBody(body);
  call.proxy = channel.Field("proxy");
  call.limit = context.limit;
  const HttpAnswer answer = context.http(call);
  if (answer.status == 0) return {false, TransportFailure(answer)};

  if (answer.status != 200) {
    // {"error":"Unauthorized","errorCode":401,"errorDescription":"…"}
    return CodedAnswer(answer, {{"errorCode", "errorDescription"}});
  }
  // The stored message comes back, with the id the server gave it.
  const nlohmann::json reply =
      nlohmann::json::parse(foundation::ReplyBytesToText(answer.body), nullptr, false);
  if (reply.is_object() && reply.contains("id") && reply["id"].is_number_integer()) {
    return {true, {}};
  }
  return {false, std::string(kUnrecognisedReply)};
}

}  // namespace tavirel::notify::channels
