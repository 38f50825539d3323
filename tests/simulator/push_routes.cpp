#include "push_routes.h"

namespace tavirel::testing {

std::optional<Reply> PushChannelRoute(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                      const std::string& push) {
  switch (endpoint) {
    case checkin::Endpoint::DingTalk:
    case checkin::Endpoint::Feishu:
    case checkin::Endpoint::Ntfy:
      return PushRouteB(endpoint, request, push);
    default:
      return std::nullopt;
  }
}

}  // namespace tavirel::testing
