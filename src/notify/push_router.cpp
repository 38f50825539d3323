#include "notify/push_router.h"

#include <thread>

#include "foundation/run_log.h"

namespace tavirel::notify {

std::string ResultLine(const ChannelResult& result) {
  if (result.delivery.delivered) return "推送到" + result.label + "成功!";
  return "推送到" + result.label + "失败:" + result.delivery.reason;
}

std::vector<ChannelResult> PushToChannels(std::span<const Channel> channels, const PushText& text,
                                          const ChannelContext& context) {
  std::vector<ChannelResult> results(channels.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (!channels[i].enabled) continue;
      workers.emplace_back([&, i] {
        ChannelResult& result = results[i];
        result.label = channels[i].Label();
        result.delivery = SendToChannel(channels[i], text, context);
        foundation::RunLog(ResultLine(result));
      });
    }
  }  // the workers join here
  std::erase_if(results, [](const ChannelResult& result) { return result.label.empty(); });
  return results;
}

}  // namespace tavirel::notify
