/*
 * Runs one send per channel at once and collects what each returned. `SendAtOnce` gives every
 * channel its own thread and its own result slot, calls the optional `done` callback from that
 * thread as soon as that channel ends, and returns only after all threads have joined.
 * `PushToChannels` drops the disabled channels, sends each one through `SendToChannel` with the
 * shared text and context, and logs each outcome with `ResultLine`.
 */
#include "notify/push_router.h"

#include <thread>

#include "foundation/run_log.h"

namespace tavirel::notify {

std::string ResultLine(const ChannelResult& result) {
  if (result.delivery.delivered) return "推送到" + result.label + "成功!";
  return "推送到" + result.label + "失败:" + result.delivery.reason;
}

std::vector<ChannelResult> SendAtOnce(std::span<const Channel> channels,
                                      const std::function<Delivery(const Channel&)>& send,
                                      const std::function<void(const ChannelResult&)>& done) {
  // Sized up front so that each worker writes only `results[i]`. No worker touches another's slot,
  // and the vector never reallocates while workers run.
  std::vector<ChannelResult> results(channels.size());
  {
    std::vector<std::jthread> workers;
    workers.reserve(channels.size());
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // `done` runs on the worker's thread, so with several channels it can run concurrently.
      workers.emplace_back([&, i] {
        results[i] = {channels[i].Label(), send(channels[i])};
        if (done) done(results[i]);
      });
    }
  }  // the workers join here
  return results;
}

std::vector<ChannelResult> PushToChannels(std::span<const Channel> channels, const PushText& text,
                                          const ChannelContext& context) {
  // A copy, because the span is read-only and the disabled channels must be left out before
  // workers start.
  std::vector<Channel> enabled(channels.begin(), channels.end());
  std::erase_if(enabled, [](const Channel& channel) { return !channel.enabled; });
  return SendAtOnce(
      enabled, [&](const Channel& channel) { return SendToChannel(channel, text, context); },
      [](const ChannelResult& result) { foundation::RunLog(ResultLine(result)); });
}

}  // namespace tavirel::notify
