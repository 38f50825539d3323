#include "notify/serverchan.h"

#include <mutex>

#include "foundation/encoding.h"
#include "foundation/pacing.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/url_codec.h"

namespace tavirel::notify {
namespace {

struct SckeyState {
  std::mutex mutex;
  std::string key;
};

SckeyState& Sckey() {
  static SckeyState state;
  return state;
}

constexpr std::string_view kTestTitle = "text=如果您收到此条消息则证明测试成功&desp=";
constexpr std::string_view kTestBody =
    "测试\r\n\r\n_测试文本_\r\n\r\n***\r\n\r\n测试成功\r\n\r\n测试完成";

bool ReminderEnabled() {
  return foundation::ReadSetting(foundation::setting::kReminderEnabled) ==
         foundation::setting::kTrue;
}

}  // namespace

std::string CurrentSckey() {
  std::lock_guard lock(Sckey().mutex);
  return Sckey().key;
}

void SetCurrentSckey(std::string key) {
  std::lock_guard lock(Sckey().mutex);
  Sckey().key = std::move(key);
}

std::string PushUrl(std::string_view host, std::string_view key) {
  std::string url = host.find("://") == std::string_view::npos ? "https://" : "";
  url.append(host).append("/");
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : key) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
  url.append(".send?");
  return url;
}

bool ServerChanPush(const PushEnvironment& environment, std::string_view title,
                    std::string_view body) {
  http::HttpRequestArgs args;
  args.url = PushUrl(environment.host, CurrentSckey());
  args.method = http::kPost;
  args.body_text = std::string(title) + foundation::UrlEncode(body);
  const std::string reply = foundation::ReplyBytesToText(environment.transport(args));
  return reply.find("success") != std::string::npos;
}

void PushWorker(const PushEnvironment& environment, const PushMessage& message,
                std::stop_token stop) {
  auto wait = [&](int milliseconds) {
    return foundation::PumpWait(milliseconds, foundation::kMilliseconds, stop, *environment.clock);
  };
  if (ReminderEnabled()) {
    if (foundation::ReadSetting(foundation::setting::kSckey).empty()) {
      foundation::RunLog("获取Server酱配置信息失败,请点击功能菜单的'提醒'重新配置!");
    } else {
      SetCurrentSckey(foundation::ReadSetting(foundation::setting::kSckey));
      foundation::RunLog("获取Server酱配置信息成功!");
      if (!wait(200)) return;
      if (ServerChanPush(environment, message.title, message.body)) {
        foundation::RunLog(message.success_line);
      } else {
        foundation::RunLog("推送失败!可能原因：每个SCKEY每30分钟只能发送一次相同内容!");
      }
    }
  }
  wait(200);
}

Notifier::Notifier(PushEnvironment environment) : environment_(std::move(environment)) {}

void Notifier::PushTrigger(std::string summary, std::stop_token stop) {
  if (ReminderEnabled()) {
    summary_slot_.Start(
        [environment = environment_,
         message = PushMessage{std::string(kSummaryTitle), std::move(summary),
                               std::string(kSummarySuccess)}](std::stop_token push_stop) {
          PushWorker(environment, message, push_stop);
        });
    foundation::RunLog("签到完成,即将将签到日志推送给您!");
  } else {
    foundation::PumpWait(200, foundation::kMilliseconds, stop, *environment_.clock);
  }
}

void Notifier::StartExpiryPush(std::string notices) {
  expiry_slot_.Start([environment = environment_,
                      message = PushMessage{std::string(kExpiryTitle), "***\r\n\r\n" + notices,
                                            std::string(kExpirySuccess)}](std::stop_token stop) {
    PushWorker(environment, message, stop);
  });
}

bool Notifier::TestPush() const {
  return ServerChanPush(environment_, kTestTitle, kTestBody);
}

}  // namespace tavirel::notify
