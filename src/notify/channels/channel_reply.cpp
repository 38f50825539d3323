#include "notify/channels/channel_reply.h"

#include "foundation/encoding.h"

namespace tavirel::notify::channels {
namespace {

constexpr std::string_view kEllipsis = "…";  // 3 bytes, 1 UTF-16 unit

// Length in bytes of the character starting with `lead` (valid UTF-8).
std::size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  return 2;
}

// Whole characters of `raw` while their cost (`measure` of their byte length) fits `limit`.
template <typename Measure>
std::string Fit(std::string_view raw, std::size_t limit, std::size_t ellipsis_cost,
                Measure measure) {
  const std::string text = foundation::SanitizeUtf8(raw);
  std::size_t total = 0;
  for (std::size_t i = 0; i < text.size(); i += SequenceLength(static_cast<unsigned char>(text[i]))) {
    total += measure(SequenceLength(static_cast<unsigned char>(text[i])));
  }
  if (total <= limit) return text;
  if (limit < ellipsis_cost) return {};
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = SequenceLength(static_cast<unsigned char>(text[end]));
    const std::size_t cost = measure(length);
    if (used + cost + ellipsis_cost > limit) break;
    used += cost;
    end += length;
  }
  return text.substr(0, end) + std::string(kEllipsis);
}

}  // namespace

HttpAnswer PostJson(const Channel& channel, const ChannelContext& context, std::string url,
                    std::string body, std::vector<std::string> more_headers) {
  HttpCall call;
  call.url = std::move(url);
  call.headers = {"Content-Type: application/json; charset=utf-8"};
  for (std::string& header : more_headers) call.headers.push_back(std::move(header));
  call.body = std::move(body);
  call.proxy = channel.Field("proxy");
  call.limit = context.limit;
  return context.http(call);
}

Delivery NotUnderstood(const HttpAnswer& answer) {
  if (!IsSuccessStatus(answer.status)) return {false, TransportFailure(answer)};
  return {false, std::string(kUnrecognisedReply)};
}

nlohmann::json ReplyJson(const HttpAnswer& answer) {
  return nlohmann::json::parse(foundation::ReplyBytesToText(answer.body), nullptr, false);
}

std::optional<long long> IntegerAt(const nlohmann::json& json, std::string_view key) {
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<long long>();
}

std::optional<std::string> StringAt(const nlohmann::json& json, std::string_view key) {
  if (!json.is_object()) return std::nullopt;
  const auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string PercentEncoded(std::string_view text, std::string_view bare) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved || bare.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string CodedReason(std::string_view message, long long code) {
  std::string reason(message.empty() ? std::string_view("错误") : message);
  // One line: a service's message may hold breaks.
  for (char& c : reason) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return reason + "(" + std::to_string(code) + ")";
}

std::string WithoutSecret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::string FitUtf8Bytes(std::string_view text, std::size_t max_bytes) {
  return Fit(text, max_bytes, kEllipsis.size(), [](std::size_t bytes) { return bytes; });
}

std::string FitUtf16Units(std::string_view text, std::size_t max_units) {
  // Characters beyond the BMP take a surrogate pair.
  return Fit(text, max_units, 1, [](std::size_t bytes) -> std::size_t { return bytes == 4 ? 2 : 1; });
}

}  // namespace tavirel::notify::channels
