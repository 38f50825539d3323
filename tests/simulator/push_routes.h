#pragma once

// The simulator's push channel services. Each checks a request as the real
// service does (path, content type, JSON fields, signatures) and answers as
// it does: success when `push` is "success" and the credentials below are
// the ones sent, else the service's own error shape.

#include <optional>
#include <string>
#include <string_view>

#include "checkin/endpoints.h"
#include "test_server.h"

namespace tavirel::testing {

// Credentials the simulated services accept.
namespace push_credentials {
inline constexpr std::string_view kPushPlusToken = "simPushPlusToken0123456789abcdef";
inline constexpr std::string_view kBarkDeviceKey = "simBarkDeviceKey";
inline constexpr std::string_view kTelegramBotToken = "123456789:simTelegramBotToken";
inline constexpr std::string_view kTelegramChatId = "-100200300";
inline constexpr std::string_view kWeComKey = "00000000-sim0-wecom-0000-000000000000";
inline constexpr std::string_view kDingTalkToken = "simDingTalkAccessToken";
inline constexpr std::string_view kDingTalkSecret = "SECsimDingTalkSigningSecret";
inline constexpr std::string_view kFeishuToken = "sim-feishu-hook-token";
inline constexpr std::string_view kFeishuSecret = "simFeishuSigningSecret";
inline constexpr std::string_view kNtfyTopic = "tavirel-sim";
inline constexpr std::string_view kNtfyToken = "tk_simntfy";  // a topic that asks for it: "tavirel-private"
inline constexpr std::string_view kGotifyToken = "AsimGotifyTok";
// Webhook paths under /webhook/private/ ask for "Authorization: Bearer " and this.
inline constexpr std::string_view kWebhookBearer = "simWebhookBearer";
}  // namespace push_credentials

// PushPlus, Bark, Telegram, WeCom, and ntfy's own publish on the Ntfy endpoint.
std::optional<Reply> PushRouteA(checkin::Endpoint, const ReceivedRequest&, const std::string& push);

// The reply of the channel service behind `endpoint`, or nullopt when no
// route of it knows the path (the simulator answers 404 then).
std::optional<Reply> PushChannelRoute(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                      const std::string& push);

// DingTalk, Feishu, and on the ntfy server Gotify (POST /message) and a
// webhook receiver (/webhook/…).
std::optional<Reply> PushRouteB(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                const std::string& push);

}  // namespace tavirel::testing
