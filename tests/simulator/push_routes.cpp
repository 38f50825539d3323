/*
 * Picks the simulated service for an endpoint. PushPlus, Bark, Telegram and WeCom use route A,
 * DingTalk and Feishu use route B, and Ntfy tries both.
 */
#include "push_routes.h"

namespace tavirel::testing {

std::optional<Reply> PushChannelRoute(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                      const std::string& push) {
  switch (endpoint) {
    case checkin::Endpoint::PushPlus:
    case checkin::Endpoint::Bark:
    case checkin::Endpoint::Telegram:
    case checkin::Endpoint::WeCom:
      return PushRouteA(endpoint, request, push);
    case checkin::Endpoint::DingTalk:
    case checkin::Endpoint::Feishu:
      return PushRouteB(endpoint, request, push);
    case checkin::Endpoint::Ntfy:
      // ntfy's own publish first; Gotify and the webhook receiver share its server.
      if (std::optional<Reply> reply = PushRouteA(endpoint, request, push)) return reply;
      return PushRouteB(endpoint, request, push);
    // Any other endpoint has no push service, so its requests fall through.
    default:
      return std::nullopt;
  }
}

}  // namespace tavirel::testing
