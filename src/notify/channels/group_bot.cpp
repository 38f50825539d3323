/*
 * Computes a Base64 HMAC-SHA256 signature, turns JSON replies that carry an integer code into a
 * Delivery, and serializes request bodies. CodedAnswer parses the reply, tries each CodeShape in
 * the order given, and hands the first integer code it finds to FromCode, which reports success on
 * zero and otherwise a one-line reason ending in the code. A zero code under a non-2xx status
 * never counts as delivered.
 */
#include "notify/channels/group_bot.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "foundation/encoding.h"

namespace tavirel::notify::channels {

std::string HmacSha256Base64(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // An empty key or message still signs: HMAC() wants non-null pointers.
  static const unsigned char kNothing = 0;
  const auto* key_bytes =
      key.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(key.data());
  const auto* data_bytes =
      data.empty() ? &kNothing : reinterpret_cast<const unsigned char*>(data.data());
  // If HMAC() fails, the result is an empty string rather than a signature.
  if (HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), data_bytes, data.size(), digest,
           &length) == nullptr) {
    return {};
  }
  return foundation::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

namespace {

Delivery FromCode(const nlohmann::json& reply, const nlohmann::json& code,
                  std::string_view message_key) {
  const long long value = code.get<long long>();
  if (value == 0) return Delivery{true, {}};
  const auto message = reply.find(message_key);
  std::string reason = message != reply.end() && message->is_string() ? message->get<std::string>()
                                                                      : std::string("错误");
  // One line of sane length, whatever the service put in its message.
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  constexpr std::size_t kMaxMessage = 300;
  if (reason.size() > kMaxMessage) {
    std::size_t cut = kMaxMessage;
    while (cut > 0 && (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80) --cut;
    reason.resize(cut);
    reason.append("…");
  }
  return Delivery{false, reason + "(" + std::to_string(value) + ")"};
}

}  // namespace

Delivery CodedAnswer(const HttpAnswer& answer, std::initializer_list<CodeShape> shapes) {
  if (answer.status == 0) return {false, TransportFailure(answer)};
  const nlohmann::json reply =
      nlohmann::json::parse(foundation::ReplyBytesToText(answer.body), nullptr, false);
  if (reply.is_object()) {
    for (const CodeShape& shape : shapes) {
      const auto code = reply.find(shape.code);
      if (code == reply.end() || !code->is_number_integer()) continue;
      Delivery delivery = FromCode(reply, *code, shape.message);
      // A code of 0 under a non-2xx status is not taken as delivery. The loop stops, and the
      // status line below gives the reason.
      if (delivery.delivered && !IsSuccessStatus(answer.status)) break;
      return delivery;
    }
  }
  // Reached when the body is not a JSON object or no shape has an integer code.
  if (!IsSuccessStatus(answer.status)) return {false, TransportFailure(answer)};
  return {false, std::string(kUnrecognisedReply)};
}

std::string JsonBody(const nlohmann::json& body) {
  // The replace handler turns invalid UTF-8 into U+FFFD instead of letting dump() throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavirel::notify::channels
