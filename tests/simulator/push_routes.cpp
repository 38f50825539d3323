#include "push_routes.h"

namespace tavirel::testing {

std::optional<Reply> PushChannelRoute(checkin::Endpoint endpoint, const ReceivedRequest& request,
                                      const std::string& push) {
  (void)endpoint;
  (void)request;
  (void)push;
  return std::nullopt;
}

}  // namespace tavirel::testing
