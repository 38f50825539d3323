// ntfy: a JSON publish to the server's root (topic in the body), as Markdown;
// an access token goes as a Bearer header. Delivered on HTTP 200 with the
// published message in the reply.

#include "notify/channels/channel_reply.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {
namespace {

// Longer messages the server turns into a file attachment instead of showing them.
constexpr std::size_t kMaxMessage = 4096;

}  // namespace

Delivery SendNtfy(const Channel& channel, const PushText& text, const ChannelContext& context) {
  std::vector<std::string> headers;
  if (const std::string token = channel.Field("token"); !token.empty()) {
    headers.push_back("Authorization: Bearer " + token);
  }
  const HttpAnswer answer = PostJson(
      channel, context, ChannelServer(channel, context) + "/",
      "{\"topic\":" + JsonString(channel.Field("topic")) + ",\"title\":" + JsonString(text.title) +
          ",\"message\":" + JsonString(FitUtf8Bytes(text.markdown, kMaxMessage)) +
          ",\"markdown\":true}",
      std::move(headers));
  if (answer.status == 0) return {false, TransportFailure(answer)};

  const nlohmann::json reply = ReplyJson(answer);
  if (IsSuccessStatus(answer.status)) {
    if (answer.status == 200 && StringAt(reply, "id")) return {true, {}};
    return {false, std::string(kUnrecognisedReply)};
  }
  // {"code":40301,"http":403,"error":"forbidden","link":"…"}
  if (const auto code = IntegerAt(reply, "code"); code && StringAt(reply, "error")) {
    return {false, CodedReason(*StringAt(reply, "error"), *code)};
  }
  return {false, TransportFailure(answer)};
}

}  // namespace tavirel::notify::channels
