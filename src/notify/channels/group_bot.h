#pragma once

// What the group bots (DingTalk, Feishu) share: their HMAC signature and
// JSON replies with a numeric code (Gotify's errors have one too).

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "notify/channel.h"

namespace tavirel::notify::channels {

// base64(HMAC-SHA256(key, data)).
std::string HmacSha256Base64(std::string_view key, std::string_view data);

struct CodeShape {
  std::string_view code;     // "errcode"
  std::string_view message;  // "errmsg"
};

// The outcome of an answer whose JSON reply carries an integer code (the
// first of `shapes` present): delivered when it is 0 with a 2xx status, else
// the message and the code, "sign not match(310000)".
Delivery CodedAnswer(const HttpAnswer& answer, std::initializer_list<CodeShape> shapes);

// The request body as JSON text; bytes that are not UTF-8 are replaced.
std::string JsonBody(const nlohmann::json& body);

}  // namespace tavirel::notify::channels
