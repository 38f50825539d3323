#pragma once

// Sends one text to many channels at once.

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "notify/channel.h"

namespace tavirel::notify {

struct ChannelResult {
  std::string label;  // Channel::Label
  Delivery delivery;
};

// Runs `send` for every channel at once, one worker each, and `done` for each
// result as soon as it is in. Returns the results in channel order once every
// worker has ended.
std::vector<ChannelResult> SendAtOnce(std::span<const Channel> channels,
                                      const std::function<Delivery(const Channel&)>& send,
                                      const std::function<void(const ChannelResult&)>& done = {});

// Sends `text` to every enabled channel at once, each within the context's
// limit, logging a line per channel as soon as it ends ("推送到X成功!" or
// "推送到X失败:REASON"), so a slow channel never holds up another's line.
std::vector<ChannelResult> PushToChannels(std::span<const Channel> channels, const PushText& text,
                                          const ChannelContext& context);

// The log line of one result.
std::string ResultLine(const ChannelResult& result);

}  // namespace tavirel::notify
