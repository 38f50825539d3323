/*
 * Serves the recipe test site. Each request the loopback server receives goes to Answer. Answer
 * copies the current Behaviour under the mutex, then picks a reply from the path, the method and
 * the request's cookies. Set replaces the behaviour for later requests. BaseUrl, Requests and
 * ClearRequests simply forward to the server.
 */
#include "recipe_routes.h"

#include "foundation/encoding.h"
#include "foundation/text.h"

namespace tavirel::testing {
namespace {

// The value of `name` in the request's Cookie header; empty when absent.
std::string CookieValue(const ReceivedRequest& request, std::string_view name) {
  // The header is split on ';' and each side of a pair is trimmed, so "sid=html-user; theme=dark"
  // yields "html-user" for sid. A pair without '=' is skipped, and the first pair whose name
  // matches wins.
  for (const std::string& pair : foundation::Split(request.Header("Cookie"), ";")) {
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && foundation::Trim(pair.substr(0, equals)) == name) {
      return foundation::Trim(pair.substr(equals + 1));
    }
  }
  return {};
}

Reply Text(std::string content_type, std::string body) {
  Reply reply;
  reply.headers = {{"Content-Type", std::move(content_type)}};
  reply.body = std::move(body);
  return reply;
}

Reply NotFound() {
  Reply reply;
  reply.status = 404;
  reply.reason = "Not Found";
  reply.body = "no such page";
  return reply;
}

}  // namespace

RecipeSite::RecipeSite() : server_([this](const ReceivedRequest& request) { return Answer(request); }) {}

void RecipeSite::Set(Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  behaviour_ = std::move(behaviour);
}

std::string RecipeSite::BaseUrl() const {
  return server_.BaseUrl();
}

std::vector<ReceivedRequest> RecipeSite::Requests() const {
  return server_.Requests();
}

void RecipeSite::ClearRequests() {
  server_.ClearRequests();
}

Reply RecipeSite::Answer(const ReceivedRequest& request) const {
  // The behaviour is copied under the lock, so one reply is built from a single consistent setting
  // even if Set runs on another thread meanwhile.
  Behaviour behaviour;
  {
    std::lock_guard lock(mutex_);
    behaviour = behaviour_;
  }
  const std::string path = request.Path();
  if (path == "/html/sign") {
    const bool signed_on = CookieValue(request, "sid") == "html-user";
    if (request.method == "GET") {
      if (!signed_on || behaviour.html == "expired") {
        return Text("text/html; charset=utf-8",
                    "<html><body><p>请先登录后再签到</p><a href=\"/login\">登录</a></body></html>");
      }
      return Text("text/html; charset=utf-8",
                  "<html><body><form method=\"post\">\n"
                  "<input type=\"hidden\" name=\"token\" value=\"" +
                      std::string(kHtmlToken) +
                      "\" />\n<input type=\"submit\" value=\"签到\"></form></body></html>");
    }
    if (request.method != "POST") return NotFound();
    std::string text = "登录已过期,请重新登录";
    // The token must be the whole body, or the first field followed by '&'. A body such as
    // "token=a1b2c3x" matches neither form, so it keeps the expiry text.
    const bool token = request.body.starts_with("token=" + std::string(kHtmlToken) + "&") ||
                       request.body == "token=" + std::string(kHtmlToken);
    // Without a session and a matching token, or with html set to "expired", the expiry text
    // chosen above is what gets sent.
    if (signed_on && token && behaviour.html == "success") text = "签到成功!获得5积分";
    if (signed_on && token && behaviour.html == "already") text = "您今天已经签到过了,请明天再来";
    return behaviour.html_gbk ? Text("text/plain; charset=gbk", foundation::Utf8ToGbk(text))
                              : Text("text/plain; charset=utf-8", text);
  }
  if (path == "/json/checkin" && request.method == "GET") {
    // All three must hold: both cookies and uid=7 somewhere in the target. A missing or wrong one
    // falls to code 401.
    const bool signed_on = CookieValue(request, "token") == "json-token" &&
                           CookieValue(request, "uid") == "7" &&
                           request.target.find("uid=7") != std::string::npos;
    std::string body;
    if (!signed_on || behaviour.json == "expired") {
      body = R"({"code":401,"msg":"登录已失效"})";
    } else if (behaviour.json == "success") {
      body = R"({"code":0,"data":{"days":)" + std::to_string(behaviour.days) + "}}";
    } else {
      body = R"({"code":500,"msg":"系统繁忙"})";
    }
    return Text("application/json", body);
  }
  return NotFound();
}

}  // namespace tavirel::testing
