#pragma once

// Sends one text to many channels at once.

#include <span>
#include <string>
#include <vector>

#include "notify/channel.h"

namespace tavirel::notify {

struct ChannelResult {
  std::string label;  // Channel::Label
  Delivery delivery;
};

// One worker per enabled channel, all at once, each within the context's
// limit; a line per channel is logged as soon as it ends ("推送到X成功!" or
// "推送到X失败:REASON"). Returns, in channel order, once every worker has ended.
std::vector<ChannelResult> PushToChannels(std::span<const Channel> channels, const PushText& text,
                                          const ChannelContext& context);

// The log line of one result.
std::string ResultLine(const ChannelResult& result);

}  // namespace tavirel::notify
