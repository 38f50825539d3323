#include "notify/channels/channels.h"

namespace tavirel::notify::channels {

Delivery SendPushPlus(const Channel&, const PushText&, const ChannelContext&) {
  return {false, "未实现"};
}

}  // namespace tavirel::notify::channels
