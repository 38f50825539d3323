#pragma once

// What the channels share: the JSON POST, reading the service's JSON reply,
// escaping a secret for a URL, and fitting text into a service's length limit.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "notify/channel.h"

namespace tavirel::notify::channels {

// POSTs the JSON `body` to `url` through the channel's proxy, within the context's time limit.
HttpAnswer PostJson(const Channel& channel, const ChannelContext& context, std::string url,
                    std::string body, std::vector<std::string> more_headers = {});

// For a reply that holds neither the service's success nor its own error:
// the status line when it is not 2xx, else kUnrecognisedReply.
Delivery NotUnderstood(const HttpAnswer& answer);

// The reply body as JSON; a discarded value when it is not JSON.
nlohmann::json ReplyJson(const HttpAnswer& answer);

// The member `key` of an object when it is an integer / a string.
std::optional<long long> IntegerAt(const nlohmann::json& json, std::string_view key);
std::optional<std::string> StringAt(const nlohmann::json& json, std::string_view key);

// Every byte but letters, digits, "-._~" and those of `bare` as "%XX", for a
// secret that goes into a URL's path or query.
std::string PercentEncoded(std::string_view text, std::string_view bare = "");

// "message(code)", the way a service's own refusal is reported.
std::string CodedReason(std::string_view message, long long code);

// `text` with every occurrence of `secret` masked, for services that echo it.
std::string WithoutSecret(std::string text, std::string_view secret);

// Valid UTF-8 of at most `max_bytes` bytes (UTF-8) or `max_units` UTF-16 code
// units: cut before a whole character, ending in "…" when cut. Invalid bytes
// become "?" first, so the count is that of the text the service receives.
std::string FitUtf8Bytes(std::string_view text, std::size_t max_bytes);
std::string FitUtf16Units(std::string_view text, std::size_t max_units);

}  // namespace tavirel::notify::channels
