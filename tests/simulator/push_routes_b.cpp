// DingTalk and Feishu group bots, and two self-hosted services on the ntfy
// server: Gotify and a webhook receiver. The bots recompute the signature
// from their secret and refuse a timestamp more than an hour off, as the
// real ones do.

#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "foundation/url_codec.h"
#include "push_routes.h"

namespace tavirel::testing {
namespace {

using nlohmann::json;
namespace credentials = push_credentials;

// The `push` value for which each service here accepts a valid request.
constexpr std::string_view kSuccess = "success";

// Takes the body already serialized, so callers can send fixed texts verbatim.
Reply JsonReply(std::string body, int status = 200, std::string reason = "OK") {
  Reply reply;
  reply.status = status;
  reply.reason = std::move(reason);
  reply.headers = {{"Server", "sim"}, {"Content-Type", "application/json; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

// Query parameters decoded as a servlet container does: "+" is a blank.
std::map<std::string, std::string, std::less<>> QueryOf(std::string_view target) {
  std::map<std::string, std::string, std::less<>> query;
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return query;
  std::string_view rest = target.substr(question + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    std::string pair(rest.substr(0, amp));
    for (char& c : pair) {
      if (c == '+') c = ' ';
    }
    const std::size_t equals = pair.find('=');
    std::string name = pair.substr(0, equals);
    std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
    query.emplace(foundation::UrlDecode(name, true), foundation::UrlDecode(value, true));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return query;
}

// A missing key reads as empty.
std::string Find(const std::map<std::string, std::string, std::less<>>& query,
                 std::string_view key) {
  const auto it = query.find(key);
  return it == query.end() ? std::string() : it->second;
}

// One-shot HMAC-SHA256 of `data` under `key`, as padded standard Base64. A 32-byte digest becomes
// 4 * 11 = 44 characters, plus one byte for the terminator EVP_EncodeBlock writes. On failure the
// result is "?", which no Base64 signature equals, so the check fails.
std::string HmacSha256Base64(std::string_view key, std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  std::size_t length = 0;
  if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest,
                sizeof digest, &length) == nullptr) {
    return "?";
  }
  std::string text(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), digest,
                                      static_cast<int>(length));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// A whole number of at most 18 digits, else nullopt.
std::optional<long long> Digits(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Wall-clock milliseconds since the epoch; the Feishu check divides this by 1000 to compare
// seconds.
long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A case-sensitive prefix test: "application/json; charset=utf-8" passes, "Application/JSON" does
// not.
bool IsJsonRequest(const ReceivedRequest& request) {
  const std::string type = request.Header("Content-Type");
  return type.rfind("application/json", 0) == 0;
}

bool IsString(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// ---- DingTalk: POST /robot/send?access_token=…[&timestamp=…&sign=…] ----

Reply DingTalkError(int code, std::string_view message) {
  return JsonReply(json{{"errcode", code}, {"errmsg", message}}.dump());
}

// msgtype names the member with the payload. A text message needs a string content, a markdown
// message needs a string title and text, and any other type is refused.
bool IsDingTalkMessage(const json& body) {
  if (!body.is_object() || !IsString(body, "msgtype")) return false;
  const std::string type = body["msgtype"];
  const auto part = body.find(type);
  if (part == body.end() || !part->is_object()) return false;
  if (type == "markdown") return IsString(*part, "title") && IsString(*part, "text");
  if (type == "text") return IsString(*part, "content");
  return false;
}

std::optional<Reply> DingTalk(const ReceivedRequest& request, const std::string& push) {
  if (request.Path() != "/robot/send") return std::nullopt;
  // The method is checked before the token, so a GET with a bad token still gets 43002.
  if (request.method != "POST") return DingTalkError(43002, "需要POST请求");
  const auto query = QueryOf(request.target);
  if (Find(query, "access_token") != credentials::kDingTalkToken) {
    return DingTalkError(300001, "token is not exist");
  }
  // This bot's security is a keyword list plus signing: a request that
  // carries a signature has it checked.
  if (query.contains("timestamp") || query.contains("sign")) {
    constexpr std::string_view kMore =
        ", more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]";
    const std::string timestamp = Find(query, "timestamp");
    const auto when = Digits(timestamp);
    // The timestamp is in milliseconds and must lie within 3,600,000 ms, one hour, of now either
    // way. A missing or non-digit value fails the same way.
    if (!when || *when < NowMs() - 3'600'000 || *when > NowMs() + 3'600'000) {
      return DingTalkError(310000, "invalid timestamp" + std::string(kMore));
    }
    const std::string secret(credentials::kDingTalkSecret);
    // The signed text is the timestamp, a newline and the secret, keyed by the secret itself. The
    // sign is compared after QueryOf decoding, so a '+' in the Base64 must arrive as %2B;
    // otherwise it becomes a blank and the match fails.
    if (Find(query, "sign") != HmacSha256Base64(secret, timestamp + "\n" + secret)) {
      return DingTalkError(310000, "sign not match" + std::string(kMore));
    }
  }
  // The signature is checked before the content type, so a signing fault is reported first.
  if (!IsJsonRequest(request)) return DingTalkError(43004, "无效的HTTP HEADER Content-Type");
  // Text that does not parse gives a discarded value, which IsDingTalkMessage refuses as a
  // non-object.
  if (!IsDingTalkMessage(json::parse(request.body, nullptr, false))) {
    return DingTalkError(40035, "缺少参数 json");
  }
  if (push != kSuccess) return DingTalkError(130101, "send too fast, exceed 20 times per minute");
  // Success uses the error shape with errcode 0.
  return DingTalkError(0, "ok");
}

// ---- Feishu: POST /open-apis/bot/v2/hook/<token> ----

Reply FeishuError(int code, std::string_view message, int status = 200, std::string reason = "OK") {
  return JsonReply(json{{"code", code}, {"data", json::object()}, {"msg", message}}.dump(), status,
                   std::move(reason));
}

// A post maps each language to an object with an optional string title and a content array of
// paragraphs, each paragraph an array of runs. Every run needs a string tag, and text runs also
// need a string text. An empty map is refused.
bool IsFeishuPost(const json& post) {
  if (!post.is_object() || post.empty()) return false;
  for (const auto& [language, body] : post.items()) {
    if (!body.is_object() || !body.contains("content") || !body["content"].is_array()) return false;
    if (body.contains("title") && !body["title"].is_string()) return false;
    for (const json& paragraph : body["content"]) {
      if (!paragraph.is_array()) return false;
      for (const json& run : paragraph) {
        if (!run.is_object() || !IsString(run, "tag")) return false;
        if (run["tag"] == "text" && !IsString(run, "text")) return false;
      }
    }
  }
  return true;
}

bool IsFeishuMessage(const json& body) {
  if (!body.is_object() || !IsString(body, "msg_type")) return false;
  const auto content = body.find("content");
  if (content == body.end() || !content->is_object()) return false;
  // msg_type decides what content must hold: a string text, or a post object checked by
  // IsFeishuPost.
  if (body["msg_type"] == "text") return IsString(*content, "text");
  if (body["msg_type"] == "post")
    return content->contains("post") && IsFeishuPost((*content)["post"]);
  return false;
}

std::optional<Reply> Feishu(const ReceivedRequest& request, const std::string& push) {
  constexpr std::string_view kHook = "/open-apis/bot/v2/hook/";
  const std::string path = request.Path();
  // Other paths and non-POST methods fall through to the simulator's 404.
  if (path.rfind(kHook, 0) != 0 || request.method != "POST") return std::nullopt;
  // The token is the whole decoded rest of the path.
  if (foundation::UrlDecode(path.substr(kHook.size()), true) != credentials::kFeishuToken) {
    return FeishuError(19001, "param invalid: incoming webhook access token invalid");
  }
  const json body = json::parse(request.body, nullptr, false);
  // Unlike the token error, a body fault comes back as HTTP 400.
  if (!IsJsonRequest(request) || !body.is_object()) {
    return FeishuError(9499, "Bad Request", 400, "Bad Request");
  }
  // Signing is optional; either field switches the check on, and then both must be valid.
  if (body.contains("timestamp") || body.contains("sign")) {
    const json& stamp = body.contains("timestamp") ? body["timestamp"] : json();
    // timestamp counts seconds and may be a digit string or an unsigned number. A negative,
    // fractional or missing value gives nullopt and fails the check.
    const std::optional<long long> seconds = stamp.is_string() ? Digits(stamp.get<std::string>())
                                             : stamp.is_number_unsigned()
                                                 ? std::optional<long long>(stamp.get<long long>())
                                                 : std::nullopt;
    const long long now = NowMs() / 1000;
    // The HMAC key is "timestamp\nsecret" and the message signed is empty, which is why the data
    // argument below is "".
    const std::string signed_text =
        seconds ? std::to_string(*seconds) + "\n" + std::string(credentials::kFeishuSecret) : "";
    // The window is 3600 seconds either way, and the sign must be a string equal to the computed
    // Base64.
    if (!seconds || *seconds < now - 3600 || *seconds > now + 3600 || !IsString(body, "sign") ||
        body["sign"] != HmacSha256Base64(signed_text, "")) {
      return FeishuError(19021,
                         "sign match fail or timestamp is not within one hour from current time");
    }
  }
  if (!IsFeishuMessage(body)) return FeishuError(9499, "Bad Request", 400, "Bad Request");
  if (push != kSuccess) {
    return FeishuError(11232, "frequency limited psm[lark.oapi.app_platform_runtime]appID[1]");
  }
  // Success carries both the StatusCode pair and the code pair.
  return JsonReply(
      R"({"StatusCode":0,"StatusMessage":"success","code":0,"data":{},"msg":"success"})");
}

// ---- Gotify: POST /message with an application token ----

Reply GotifyError(int status, std::string reason, std::string_view description) {
  // The reason text doubles as the error field.
  json body = {{"error", reason}, {"errorCode", status}, {"errorDescription", description}};
  return JsonReply(body.dump(), status, std::move(reason));
}

std::string GotifyToken(const ReceivedRequest& request) {
  // The key header wins even when empty, then a Bearer Authorization header, then the token query
  // parameter.
  if (request.HasHeader("X-Gotify-Key")) return request.Header("X-Gotify-Key");
  if (const std::string authorization = request.Header("Authorization");
      authorization.rfind("Bearer ", 0) == 0) {
    return authorization.substr(7);
  }
  return Find(QueryOf(request.target), "token");
}

Reply Gotify(const ReceivedRequest& request, const std::string& push) {
  // `push` is checked first, so a failed push answers with a proxy's HTML 502 page before any
  // token or body check.
  if (push != kSuccess) {
    // The server behind the user's reverse proxy is down.
    Reply reply;
    reply.status = 502;
    reply.reason = "Bad Gateway";
    reply.headers = {{"Server", "nginx"}, {"Content-Type", "text/html"}};
    reply.body =
        "<html><head><title>502 Bad Gateway</title></head><body>"
        "<center><h1>502 Bad Gateway</h1></center></body></html>\r\n";
    return reply;
  }
  if (GotifyToken(request) != credentials::kGotifyToken) {
    return GotifyError(401, "Unauthorized",
                       "you need to provide a valid access token or user credentials to access "
                       "this api");
  }
  const json body = json::parse(request.body, nullptr, false);
  if (!IsJsonRequest(request) || !body.is_object()) {
    return GotifyError(400, "Bad Request", "invalid character looking for beginning of value");
  }
  // A priority must be a JSON integer when present; a quoted number is refused.
  if (body.contains("priority") && !body["priority"].is_number_integer()) {
    return GotifyError(400, "Bad Request",
                       "json: cannot unmarshal string into Go struct field "
                       "MessageExternal.priority of type int");
  }
  if ((body.contains("title") && !body["title"].is_string()) ||
      (body.contains("extras") && !body["extras"].is_object())) {
    return GotifyError(400, "Bad Request", "json: cannot unmarshal into MessageExternal");
  }
  if (!IsString(body, "message") || body["message"].get<std::string>().empty()) {
    return GotifyError(400, "Bad Request", "Field 'message' is required");
  }
  // The stored message echoes message, title (empty by default), priority (0 by default) and any
  // extras.
  json stored = {{"id", 1},
                 {"appid", 1},
                 {"message", body["message"]},
                 {"title", body.value("title", "")},
                 {"priority", body.value("priority", 0)},
                 {"date", "2024-05-01T08:00:00.000000000+08:00"}};
  if (body.contains("extras")) stored["extras"] = body["extras"];
  // The replace handler keeps invalid UTF-8 in echoed strings from throwing during serialization.
  return JsonReply(stored.dump(-1, ' ', false, json::error_handler_t::replace));
}

// ---- a webhook receiver: any method under /webhook/ ----

Reply Webhook(const ReceivedRequest& request, const std::string& push) {
  // Paths under /webhook/private/ need the exact bearer header, while other paths take any
  // request. The auth check comes before `push`, and `push` before the body check.
  if (request.Path().rfind("/webhook/private/", 0) == 0 &&
      request.Header("Authorization") != "Bearer " + std::string(credentials::kWebhookBearer)) {
    return JsonReply(R"({"error":"unauthorized"})", 401, "Unauthorized");
  }
  if (push != kSuccess)
    return JsonReply(R"({"error":"database unavailable"})", 500, "Internal Server Error");
  // Only a body declared as JSON is parsed; any other body is accepted as it is.
  if (IsJsonRequest(request) && json::parse(request.body, nullptr, false).is_discarded()) {
    return JsonReply(R"({"error":"invalid JSON"})", 400, "Bad Request");
  }
  return JsonReply(R"({"ok":true})");
}

}  // namespace

std::optional<Reply> PushRouteB(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                const std::string& push) {
  switch (endpoint) {
    case checkin::Endpoint::DingTalk:
      return DingTalk(request, push);
    case checkin::Endpoint::Feishu:
      return Feishu(request, push);
    case checkin::Endpoint::Ntfy:
      // Gotify answers only POST /message, and the webhook receiver takes any method under
      // /webhook/. Everything else on the ntfy server gets nullopt.
      if (request.Path() == "/message" && request.method == "POST") return Gotify(request, push);
      if (request.Path().rfind("/webhook/", 0) == 0) return Webhook(request, push);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace tavirel::testing
