// PushPlus, Bark, Telegram, the WeCom group bot and ntfy's JSON publish, each
// checking a request as the service does and answering in its own shape.

#include <cctype>

#include <nlohmann/json.hpp>

#include "foundation/url_codec.h"
#include "push_routes.h"

namespace tavirel::testing {
namespace {

using nlohmann::json;
namespace credentials = push_credentials;

// The `push` value that makes each service accept an otherwise valid request; any other value
// yields that service's failure reply.
constexpr std::string_view kSuccess = "success";

// Every reply carries a Server header and the given content type, with the body serialized
// compactly.
Reply JsonReply(int status, std::string reason, const json& body,
                std::string_view type = "application/json; charset=utf-8") {
  Reply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers.emplace_back("Server", "sim");
  reply.headers.emplace_back("Content-Type", std::string(type));
  reply.body = body.dump();
  return reply;
}

// The media type is compared lowercased, so "Application/JSON; charset=UTF-8" passes.
bool IsJsonRequest(const ReceivedRequest& request) {
  std::string type = request.Header("Content-Type");
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return type.starts_with("application/json");
}

// The body as a JSON object; discarded when it is not one.
json BodyObject(const ReceivedRequest& request) {
  // Parsing does not throw: bad text gives a discarded value. Valid JSON that is not an object,
  // such as an array, is turned into a discarded value too.
  json body = json::parse(request.body, nullptr, false);
  return body.is_object() ? body : json(json::value_t::discarded);
}

// Missing and non-string fields both read as empty, so callers treat them like an empty text.
std::string StringField(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Returns the first parameter named exactly `key`, decoded: "xkey=1&key=2" gives "2", and "key="
// gives an empty text. A parameter without '=' never matches.
std::string QueryValue(std::string_view target, std::string_view key) {
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::string_view pair = query.substr(0, query.find('&'));
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
      return foundation::UrlDecode(pair.substr(key.size() + 1), false);
    }
    // The last pair has no '&' after it, so its length equals what is left.
    if (pair.size() == query.size()) break;
    query.remove_prefix(pair.size() + 1);
  }
  return {};
}

// ---- PushPlus: HTTP 200 for every answer, the outcome in "code" ----

Reply PushPlusCode(int code, std::string_view message) {
  return JsonReply(200, "OK", {{"code", code}, {"msg", message}, {"data", nullptr}});
}

// Checks run in a fixed order, so a request with several faults gets the first fault's code. The
// order is method, JSON body, token, content, template, topic, then `push`.
std::optional<Reply> PushPlus(const ReceivedRequest& request, const std::string& push) {
  if (request.Path() != "/send") return std::nullopt;
  if (request.method != "POST") return PushPlusCode(405, "请求方式错误");
  const json body = BodyObject(request);
  if (!IsJsonRequest(request) || body.is_discarded()) return PushPlusCode(600, "数据异常,操作失败");
  if (StringField(body, "token") != credentials::kPushPlusToken) {
    return PushPlusCode(903, "无效的用户令牌");
  }
  if (StringField(body, "content").empty()) return PushPlusCode(600, "内容不能为空");
  const std::string template_name = StringField(body, "template");
  // "template" is optional, but once present it must be one of four names; a non-string value
  // reads as empty and fails too.
  if (body.contains("template") && template_name != "html" && template_name != "txt" &&
      template_name != "json" && template_name != "markdown") {
    return PushPlusCode(600, "模板类型错误");
  }
  if (body.contains("topic") && !body["topic"].is_string()) return PushPlusCode(600, "群组编码错误");
  if (push != kSuccess) return PushPlusCode(900, "用户账号使用受限");
  return JsonReply(200, "OK",
                   {{"code", 200}, {"msg", "请求成功"}, {"data", "7d9cf8ab5e1f4c4a8b6e0d2f1a3c5e7b"}});
}

// ---- Bark: the v2 push ----

Reply BarkReply(int status, std::string reason, int code, std::string_view message) {
  // Every Bark answer, good or bad, has the same three fields.
  return JsonReply(status, std::move(reason),
                   {{"code", code}, {"message", message}, {"timestamp", 1700000000}});
}

std::optional<Reply> Bark(const ReceivedRequest& request, const std::string& push) {
  // Other paths and methods fall through to the simulator's 404.
  if (request.Path() != "/push" || request.method != "POST") return std::nullopt;
  const json body = BodyObject(request);
  if (!IsJsonRequest(request) || body.is_discarded()) {
    return BarkReply(400, "Bad Request", 400, "request bind failed: invalid character");
  }
  const std::string key = StringField(body, "device_key");
  if (key.empty()) return BarkReply(400, "Bad Request", 400, "device key is empty");
  // The rejected key is echoed into the message.
  if (key != credentials::kBarkDeviceKey) {
    return BarkReply(400, "Bad Request", 400,
                     "failed to get device token: failed to get [" + key +
                         "] device token from database");
  }
  // These fields are optional but must be strings when given.
  for (const char* field : {"title", "body", "group"}) {
    if (body.contains(field) && !body[field].is_string()) {
      return BarkReply(400, "Bad Request", 400, "request bind failed: invalid type");
    }
  }
  if (push != kSuccess) {
    return BarkReply(500, "Internal Server Error", 500, "push failed: BadDeviceToken");
  }
  return BarkReply(200, "OK", 200, "success");
}

// ---- Telegram: /bot<token>/sendMessage ----

Reply TelegramError(int status, std::string reason, std::string_view description) {
  return JsonReply(status, std::move(reason),
                   {{"ok", false}, {"error_code", status}, {"description", description}});
}

// Telegram counts text in UTF-16 code units.
std::size_t Utf16Length(std::string_view utf8) {
  // Each UTF-8 lead byte starts one unit, and a four-byte lead adds a second. For example, "é" (C3
  // A9) counts 1, while a four-byte character starting F0 counts 2.
  std::size_t units = 0;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a character's first byte
    if (byte >= 0xF0) ++units;           // beyond the BMP: a surrogate pair
  }
  return units;
}

std::optional<Reply> Telegram(const ReceivedRequest& request, const std::string& push) {
  const std::string path = request.Path();
  const std::string_view method_suffix = "/sendMessage";
  // "/bot" and "/sendMessage" cannot overlap, so a matching path has at least 16 characters and
  // the token slice between them never has a negative length.
  if (!path.starts_with("/bot") || !path.ends_with(method_suffix)) return std::nullopt;
  const std::string token = foundation::UrlDecode(
      std::string_view(path).substr(4, path.size() - 4 - method_suffix.size()), false);
  // The token is checked before the body, so a wrong token gets 401 whatever was sent.
  if (token != credentials::kTelegramBotToken) return TelegramError(401, "Unauthorized", "Unauthorized");
  const json body = BodyObject(request);
  if (!IsJsonRequest(request) || body.is_discarded()) {
    return TelegramError(400, "Bad Request", "Bad Request: message text is empty");
  }
  const auto chat = body.find("chat_id");
  // chat_id may be a string or an integer; -100200300 sent as a number matches through its decimal
  // text.
  const bool chat_ok =
      chat != body.end() &&
      ((chat->is_string() && chat->get<std::string>() == credentials::kTelegramChatId) ||
       (chat->is_number_integer() &&
        std::to_string(chat->get<long long>()) == credentials::kTelegramChatId));
  // A missing chat_id and a wrong one get different descriptions, so presence is tested first.
  if (chat == body.end()) return TelegramError(400, "Bad Request", "Bad Request: chat_id is empty");
  if (!chat_ok) return TelegramError(400, "Bad Request", "Bad Request: chat not found");
  const std::string text = StringField(body, "text");
  if (text.empty()) return TelegramError(400, "Bad Request", "Bad Request: message text is empty");
  // The 4096 limit counts UTF-16 units, not bytes.
  if (Utf16Length(text) > 4096) {
    return TelegramError(400, "Bad Request", "Bad Request: message is too long");
  }
  if (push != kSuccess) {
    return TelegramError(403, "Forbidden", "Forbidden: bot was blocked by the user");
  }
  // The sent text is echoed back in the message result.
  return JsonReply(200, "OK",
                   {{"ok", true},
                    {"result",
                     {{"message_id", 42},
                      {"from", {{"id", 123456789}, {"is_bot", true}, {"first_name", "Tavirel"}}},
                      {"chat", {{"id", -100200300}, {"title", "Tavirel"}, {"type", "supergroup"}}},
                      {"date", 1700000000},
                      {"text", text}}}});
}

// ---- WeCom group bot: HTTP 200 for every answer, the outcome in "errcode" ----

Reply WeComCode(int code, std::string message) {
  return JsonReply(200, "OK", {{"errcode", code}, {"errmsg", std::move(message)}});
}

std::optional<Reply> WeCom(const ReceivedRequest& request, const std::string& push) {
  if (request.Path() != "/cgi-bin/webhook/send") return std::nullopt;
  // The key is checked before method and body, so a bad key wins over every other fault.
  if (QueryValue(request.target, "key") != credentials::kWeComKey) {
    return WeComCode(93000,
                     "invalid webhook url, hint: [1700000000_6_0f3c2a9b], from ip: 127.0.0.1, "
                     "more info at https://open.work.weixin.qq.com/devtool/query?e=93000");
  }
  const json body = BodyObject(request);
  // The content type is not checked here: any body that parses as a JSON object passes.
  if (request.method != "POST" || body.is_discarded()) {
    return WeComCode(40035, "invalid parameter, hint: [1700000000_6_1a2b], from ip: 127.0.0.1");
  }
  const std::string type = StringField(body, "msgtype");
  // msgtype names the member holding the payload, as in
  // {"msgtype":"text","text":{"content":"hi"}}; lacking either one gives 40008.
  const auto part = body.find(type);
  if (type.empty() || part == body.end() || !part->is_object()) {
    return WeComCode(40008, "invalid message type, hint: [1700000000_6_3c4d]");
  }
  const std::string content = StringField(*part, "content");
  if (content.empty()) return WeComCode(44004, "empty content, hint: [1700000000_6_5e6f]");
  // Only markdown has a length limit here, and it counts bytes, so multibyte text reaches 4096
  // sooner.
  if (type == "markdown" && content.size() > 4096) {
    return WeComCode(40058, "markdown.content exceed max length 4096. invalid Request Parameter");
  }
  if (push != kSuccess) return WeComCode(45009, "api freq out of limit, hint: [1700000000_6_7a8b]");
  return WeComCode(0, "ok");
}

// ---- ntfy: JSON publish to the root; "tavirel-private" wants the access token ----

constexpr std::string_view kNtfyPrivateTopic = "tavirel-private";

// The link field is added only when one is given.
Reply NtfyError(int status, std::string reason, int code, std::string_view error,
                std::string_view link = "") {
  json body = {{"code", code}, {"http", status}, {"error", error}};
  if (!link.empty()) body["link"] = link;
  return JsonReply(status, std::move(reason), body);
}

// A topic is 1 to 64 characters, each a letter, digit, '-' or '_'.
bool IsTopicName(std::string_view topic) {
  if (topic.empty() || topic.size() > 64) return false;
  for (const char c : topic) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

std::optional<Reply> Ntfy(const ReceivedRequest& request, const std::string& push) {
  // Only a JSON publish to the root, by POST or PUT, is handled; the content type is not checked.
  if (request.Path() != "/" || (request.method != "POST" && request.method != "PUT")) {
    return std::nullopt;
  }
  const json body = BodyObject(request);
  // markdown is looked up only on a parsed object and, when present, must be a boolean.
  const auto markdown = body.is_discarded() ? body.end() : body.find("markdown");
  if (body.is_discarded() || !body.contains("topic") || !body["topic"].is_string() ||
      (markdown != body.end() && !markdown->is_boolean())) {
    return NtfyError(400, "Bad Request", 40017, "invalid request: request body must be message JSON",
                     "https://ntfy.sh/docs/publish/#publish-as-json");
  }
  const std::string topic = body["topic"].get<std::string>();
  if (!IsTopicName(topic)) return NtfyError(400, "Bad Request", 40009, "invalid request: topic invalid");
  const std::string authorization = request.Header("Authorization");
  // An Authorization header, if sent, must be exactly the bearer token even for a public topic.
  // Sending no header is fine for a public topic.
  if (!authorization.empty() && authorization != "Bearer " + std::string(credentials::kNtfyToken)) {
    return NtfyError(401, "Unauthorized", 40101, "unauthorized",
                     "https://ntfy.sh/docs/publish/#authentication");
  }
  // Only the private topic demands a header; a wrong header was already refused with 401.
  if (topic == kNtfyPrivateTopic && authorization.empty()) {
    return NtfyError(403, "Forbidden", 40301, "forbidden",
                     "https://ntfy.sh/docs/publish/#authentication");
  }
  if (push != kSuccess) {
    return NtfyError(429, "Too Many Requests", 42908, "limit reached: too many messages",
                     "https://ntfy.sh/docs/publish/#limitations");
  }
  json published = {{"id", "sImNtFy0001"}, {"time", 1700000000}, {"expires", 1700043200},
                    {"event", "message"}, {"topic", topic}};
  // Only a string title and message are copied into the published event; other values are dropped.
  for (const char* field : {"title", "message"}) {
    if (body.contains(field) && body[field].is_string()) published[field] = body[field];
  }
  // A true markdown flag marks the event as text/markdown.
  if (markdown != body.end() && markdown->get<bool>()) published["content_type"] = "text/markdown";
  return JsonReply(200, "OK", published);
}

}  // namespace

// Endpoints not listed have no route here and yield nullopt.
std::optional<Reply> PushRouteA(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                const std::string& push) {
  switch (endpoint) {
    case checkin::Endpoint::PushPlus:
      return PushPlus(request, push);
    case checkin::Endpoint::Bark:
      return Bark(request, push);
    case checkin::Endpoint::Telegram:
      return Telegram(request, push);
    case checkin::Endpoint::WeCom:
      return WeCom(request, push);
    case checkin::Endpoint::Ntfy:
      return Ntfy(request, push);
    default:
      return std::nullopt;
  }
}

}  // namespace tavirel::testing
