// Times one push to ten channels of the service simulator, one of which
// answers only after two seconds, against that slow channel alone: the push
// goes to all at once, so the whole should take as long as the slowest.
// Also the peak memory the push adds, per channel.

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "checkin/endpoints.h"
#include "foundation/run_log.h"
#include "notify/push_router.h"
#include "push_routes.h"
#include "simulator.h"
#include "test_server.h"

namespace fs = std::filesystem;
using tavirel::bench::Median;
using tavirel::bench::Ms;
using tavirel::checkin::Endpoint;
using tavirel::notify::Channel;
using tavirel::notify::ChannelKind;
namespace credentials = tavirel::testing::push_credentials;

namespace {

// The slow channel's server sleeps this long before each answer.
constexpr auto kSlowAnswer = std::chrono::seconds(2);
// The whole push must stay within slowest × 1.10. A slowest of 2005 ms allows up to 2205.5 ms.
constexpr double kTimeTarget = 1.10;  // the whole push within 10 % of its slowest channel
// The median per-channel peak growth is compared with 1 MiB, that is 1024 KiB.
constexpr double kMemoryTargetMiB = 1.0;

// A /proc/self/status figure in KiB ("VmHWM", "VmRSS"); -1 when absent.
long StatusKiB(const std::string& key) {
  // atol reads the number after "Key:", skipping spaces and stopping at " kB". So "VmRSS:   51234
  // kB" gives 51234.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Restarts the peak resident size from the current one.
bool ResetPeak() {
  // On Linux, writing 5 to clear_refs resets VmHWM to the current resident size. It returns false
  // when the file cannot be opened or written, and the memory figure is then skipped.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

Channel Make(std::string name, ChannelKind kind,
             std::map<std::string, std::string, std::less<>> fields) {
  // Every channel is built with the third field set to true, and with its name, kind and fields
  // moved in.
  return Channel{std::move(name), kind, true, std::move(fields)};
}

}  // namespace

int main(int argc, char** argv) {
  // The run count defaults to 3. atoi gives 0 for a non-number, which is clamped up to one run.
  int runs = 3;
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));

  tavirel::testing::Simulator simulator;
  std::string pattern = (fs::temp_directory_path() / "tavirel-push-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("push_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  ::setenv("TAVIREL_CA_BUNDLE", simulator.WriteCaPem(dir / "ca.pem").c_str(), 1);

  // Each request to this server blocks its handler for kSlowAnswer before replying "ok".
  tavirel::testing::TestServer slow([](const tavirel::testing::ReceivedRequest&) {
    std::this_thread::sleep_for(kSlowAnswer);
    tavirel::testing::Reply reply;
    reply.body = "ok";
    return reply;
  });

  tavirel::notify::ChannelContext context;
  // Each endpoint maps to the simulator's local HTTPS port, which the CA bundle set above makes
  // verifiable.
  const auto server = [&](Endpoint endpoint) {
    return "https://127.0.0.1:" + std::to_string(simulator.Port(endpoint));
  };
  // Channels of these kinds look up their server by endpoint key, so every send goes to the
  // simulator.
  for (const Endpoint endpoint : {Endpoint::PushPlus, Endpoint::Bark, Endpoint::Telegram,
                                  Endpoint::WeCom, Endpoint::DingTalk, Endpoint::Feishu,
                                  Endpoint::Ntfy}) {
    context.servers[std::string(tavirel::checkin::EndpointKey(endpoint))] = server(endpoint);
  }
  // The two self-hosted kinds take their server from their own fields. Here both point at the
  // simulator's port for the Ntfy endpoint.
  const std::string self_hosted = server(Endpoint::Ntfy);
  const std::vector<Channel> channels = {
      Make("pushplus", ChannelKind::kPushPlus, {{"token", std::string(credentials::kPushPlusToken)}}),
      Make("bark", ChannelKind::kBark, {{"device_key", std::string(credentials::kBarkDeviceKey)}}),
      Make("telegram", ChannelKind::kTelegram,
           {{"bot_token", std::string(credentials::kTelegramBotToken)},
            {"chat_id", std::string(credentials::kTelegramChatId)}}),
      Make("wecom", ChannelKind::kWeCom, {{"key", std::string(credentials::kWeComKey)}}),
      Make("dingtalk", ChannelKind::kDingTalk,
           {{"access_token", std::string(credentials::kDingTalkToken)},
            {"secret", std::string(credentials::kDingTalkSecret)}}),
      Make("feishu", ChannelKind::kFeishu,
           {{"token", std::string(credentials::kFeishuToken)},
            {"secret", std::string(credentials::kFeishuSecret)}}),
      Make("ntfy", ChannelKind::kNtfy, {{"topic", std::string(credentials::kNtfyTopic)}}),
      Make("gotify", ChannelKind::kGotify,
           {{"server", self_hosted}, {"token", std::string(credentials::kGotifyToken)}}),
      Make("webhook", ChannelKind::kWebhook, {{"url", self_hosted + "/webhook/bench"}}),
      Make("slow", ChannelKind::kWebhook, {{"url", slow.BaseUrl() + "/slow"}}),
  };
  std::string summary;
  // A 25-line summary, each line ending in "\r\n\r\n", as run summaries do.
  for (int i = 0; i < 25; ++i) summary += "京东签到:签到成功,获得5个京豆!\r\n\r\n";
  const tavirel::notify::PushText text =
      tavirel::notify::TextFromSummary("Tavirel-签到完成提醒", summary);

  // Quiet: the router logs a line per channel.
  tavirel::foundation::SetLogSink([](std::string_view) {});
  // An untimed first push, so one-time setup costs do not fall on the first sample.
  tavirel::notify::PushToChannels(channels, text, context);  // warm-up: CA store, first threads

  std::vector<double> whole;
  std::vector<double> slowest;
  std::vector<double> per_channel_kib;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    // last(1) is the slow webhook alone, sent through the same router and context as the whole
    // push.
    tavirel::notify::PushToChannels(std::span(channels).last(1), text, context);
    slowest.push_back(Ms(std::chrono::steady_clock::now() - start));

    // The peak is reset just before the full push, so VmHWM minus VmRSS measured beforehand is
    // what the push added. For example, 45120 − 40000 = 5120 KiB over 10 channels gives 512 KiB
    // per channel.
    const bool peak_reset = ResetPeak();
    const long before = StatusKiB("VmRSS");
    start = std::chrono::steady_clock::now();
    const auto results = tavirel::notify::PushToChannels(channels, text, context);
    whole.push_back(Ms(std::chrono::steady_clock::now() - start));
    // Skipped when the reset failed or VmRSS could not be read.
    if (peak_reset && before > 0) {
      per_channel_kib.push_back(static_cast<double>(StatusKiB("VmHWM") - before) /
                                static_cast<double>(channels.size()));
    }
    // Only the timed full push's results are checked. Failures are summed over all runs.
    for (const auto& result : results) {
      if (!result.delivery.delivered) {
        ++failures;
        std::fprintf(stderr, "push_bench: %s\n", tavirel::notify::ResultLine(result).c_str());
      }
    }
  }
  fs::remove_all(dir);

  const double whole_ms = *Median(whole);
  const double slow_ms = *Median(slowest);
  std::printf("push_bench: %zu channels, one answering after %lld ms, %d run(s)\n",
              channels.size(), static_cast<long long>(kSlowAnswer.count()) * 1000, runs);
  std::printf("  slowest channel alone   %8.0f ms\n", slow_ms);
  std::printf("  whole push              %8.0f ms  (%.3f of the slowest; target <= %.2f) %s\n",
              whole_ms, whole_ms / slow_ms, kTimeTarget,
              whole_ms <= slow_ms * kTimeTarget ? "met" : "MISSED");
  // Median gives nothing when no memory sample was taken, and the else branch then reports it as
  // not measurable.
  if (const auto memory = Median(per_channel_kib)) {
    std::printf("  peak memory per channel %8.0f KiB (target <= %.0f MiB) %s\n", *memory,
                kMemoryTargetMiB, *memory <= kMemoryTargetMiB * 1024 ? "met" : "MISSED");
  } else {
    std::printf("  peak memory per channel: not measurable here (/proc/self/clear_refs)\n");
  }
  if (failures > 0) std::printf("  %d send(s) failed (see above)\n", failures);
  // Exits with 1 when any send failed, after the timings have been printed.
  return failures == 0 ? 0 : 1;
}
