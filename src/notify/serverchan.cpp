/*
 * Sends pushes through ServerChan and starts the multi-channel pushes. `ServerChanPush` reads the
 * shared key, picks the legacy URL and body or the newer send API from the key's shape, and judges
 * the reply. `PushWorker` wraps one such send with the settings check, the log lines and short
 * waits. `Notifier` decides whether a summary or expiry push goes out and starts it on its own
 * worker slots. The expiry push also keeps the list of already-notified accounts in push.ini, so
 * an account's expiry is pushed once until it works again.
 */
#include "notify/serverchan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>
#include <nlohmann/json.hpp>

#include "foundation/encoding.h"
#include "foundation/pacing.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/url_codec.h"
#include "notify/channel_store.h"
#include "notify/push_router.h"

namespace tavirel::notify {
namespace {

struct SckeyState {
  std::mutex mutex;
  std::string key;
};

// A function-local static, so the mutex and key exist before the first call from any thread.
SckeyState& Sckey() {
  static SckeyState state;
  return state;
}

// Already in the legacy "text=TITLE&desp=" form, so `BareTitle` and `SendApiForm` can strip it
// like the other titles.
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

namespace {

// The key as one path segment: anything but unreserved characters escaped.
void AppendKeySegment(std::string& url, std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : key) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      // A byte's high and low nibble become two hex digits: '+' (0x2B) becomes "%2B", and '/'
      // becomes "%2F", so the key cannot add a path segment.
      url.push_back(kHex[c >> 4]);
      url.push_back(kHex[c & 0xF]);
    }
  }
}

// The digits of a ServerChan³ key "sctp<digits>t…"; empty for any other key.
std::string_view ServerChan3Digits(std::string_view key) {
  constexpr std::string_view kPrefix = "sctp";
  if (!key.starts_with(kPrefix)) return {};
  std::size_t end = kPrefix.size();
  while (end < key.size() && std::isdigit(static_cast<unsigned char>(key[end]))) ++end;
  // At least one digit and a 't' right after them are required. "sctp42tabc" gives "42", while
  // "sctp42" and "sctptabc" give empty.
  if (end == kPrefix.size() || end >= key.size() || key[end] != 't') return {};
  return key.substr(kPrefix.size(), end - kPrefix.size());
}

// The form of today's send API from the legacy "text=TITLE&desp=" title.
std::string SendApiForm(std::string_view title, std::string_view body) {
  constexpr std::string_view kTitleStart = "text=";
  constexpr std::string_view kTitleEnd = "&desp=";
  if (title.starts_with(kTitleStart)) title.remove_prefix(kTitleStart.size());
  if (title.ends_with(kTitleEnd)) title.remove_suffix(kTitleEnd.size());
  // "text=Hi&desp=" with body "a b" becomes "title=Hi&desp=" followed by the encoded body. A title
  // without the legacy markers is used as it stands.
  return "title=" + foundation::UrlEncode(title) + "&desp=" + foundation::UrlEncode(body);
}

bool CodeIsZero(const std::string& reply) {
  // Parsing without exceptions: a non-JSON reply yields a discarded value, which is not an object,
  // so the send counts as failed.
  const nlohmann::json json = nlohmann::json::parse(reply, nullptr, false);
  if (!json.is_object()) return false;
  const auto code = json.find("code");
  // Only an integer 0 counts, so a code sent as the string "0" is a failure.
  return code != json.end() && code->is_number_integer() && code->get<long long>() == 0;
}

}  // namespace

std::string PushUrl(std::string_view host, std::string_view key) {
  std::string url = host.find("://") == std::string_view::npos ? "https://" : "";
  url.append(host).append("/");
  AppendKeySegment(url, key);
  url.append(".send?");
  return url;
}

SckeyKind KindOfSckey(std::string_view key) {
  // The "sctp…t" shape is tested first. Any key that is neither that nor starts with "SCT" is
  // legacy.
  if (!ServerChan3Digits(key).empty()) return SckeyKind::kServerChan3;
  if (key.starts_with("SCT")) return SckeyKind::kTurbo;
  return SckeyKind::kLegacy;
}

std::string SendApiUrl(const PushEnvironment& environment, std::string_view key) {
  const std::string_view digits = ServerChan3Digits(key);
  std::string_view host = digits.empty() ? environment.turbo_host : environment.serverchan3_host;
  std::string url = "https://";
  // A scheme in the host is split off, so the digits go between the scheme and the host name.
  if (const std::size_t scheme_end = host.find("://"); scheme_end != std::string_view::npos) {
    url = std::string(host.substr(0, scheme_end + 3));
    host.remove_prefix(scheme_end + 3);
  }
  if (!digits.empty()) url.append(digits).append(".");
  url.append(host).append(digits.empty() ? "/" : "/send/");
  AppendKeySegment(url, key);
  url.append(".send");
  return url;
}

bool ServerChanPush(const PushEnvironment& environment, std::string_view title,
                    std::string_view body) {
  // The key is read once, so a key replaced mid-send cannot mix two keys in one request.
  const std::string key = CurrentSckey();
  const bool legacy = KindOfSckey(key) == SckeyKind::kLegacy;
  http::HttpRequestArgs args;
  args.method = http::kPost;
  if (legacy) {
    args.url = PushUrl(environment.host, key);
    // The legacy title already ends in "&desp=", so only the body needs encoding before it is
    // appended.
    args.body_text = std::string(title) + foundation::UrlEncode(body);
  } else {
    args.url = SendApiUrl(environment, key);
    args.body_text = SendApiForm(title, body);
  }
  const std::string reply = foundation::ReplyBytesToText(environment.transport(args));
  // Turbo answers "SUCCESS" in capitals: its JSON code is the test.
  return legacy ? reply.find("success") != std::string::npos : CodeIsZero(reply);
}

std::optional<Delivery> PushWorker(const PushEnvironment& environment,
                                   const PushMessage& message, std::stop_token stop) {
  // A false wait means a stop was asked for, and the worker then returns without sending.
  auto wait = [&](int milliseconds) {
    return foundation::PumpWait(milliseconds, foundation::kMilliseconds, stop, *environment.clock);
  };
  std::optional<Delivery> delivery;
  // With reminders off, `delivery` stays empty and the only work left is the closing wait.
  if (ReminderEnabled()) {
    if (foundation::ReadSetting(foundation::setting::kSckey).empty()) {
      foundation::RunLog("获取Server酱配置信息失败,请点击功能菜单的'提醒'重新配置!");
      delivery = Delivery{false, "未设置SCKEY"};
    } else {
      // The stored key becomes the shared current key before the send, because `ServerChanPush`
      // reads only `CurrentSckey`.
      SetCurrentSckey(foundation::ReadSetting(foundation::setting::kSckey));
      foundation::RunLog("获取Server酱配置信息成功!");
      if (!wait(200)) return std::nullopt;
      if (ServerChanPush(environment, message.title, message.body)) {
        foundation::RunLog(message.success_line);
        delivery = Delivery{true, {}};
      } else {
        foundation::RunLog("推送失败!可能原因：每个SCKEY每30分钟只能发送一次相同内容!");
        delivery = Delivery{false, "Server酱未确认送达"};
      }
    }
  }
  // The closing wait's result is not needed, since the outcome is already decided.
  wait(200);
  return delivery;
}

Notifier::Notifier(PushEnvironment environment) : environment_(std::move(environment)) {}

namespace {

// The enabled channels of push.ini, with a log line for each entry it had to skip.
std::vector<Channel> EnabledChannels(const PushEnvironment& environment) {
  // No push.ini path means no channels, and nothing is read or logged.
  if (environment.channel_file.empty()) return {};
  std::vector<std::string> problems;
  std::vector<Channel> channels = ChannelStore(environment.channel_file).Load(&problems);
  for (const std::string& problem : problems) foundation::RunLog(problem);
  std::erase_if(channels, [](const Channel& channel) { return !channel.enabled; });
  return channels;
}

// The title of a legacy "text=TITLE&desp=" title.
std::string_view BareTitle(std::string_view title) {
  // Assumes `title` starts with "text=" and ends with "&desp=", as `kSummaryTitle`, `kExpiryTitle`
  // and `kTestTitle` do. Any other title loses characters.
  title.remove_prefix(std::string_view("text=").size());
  title.remove_suffix(std::string_view("&desp=").size());
  return title;
}

void StartChannelPush(foundation::WorkerSlot& slot, const PushEnvironment& environment,
                      std::vector<Channel> channels, PushText text, PushReport report = {}) {
  // Everything is captured by value because the worker can outlive this call and its arguments.
  slot.Start([context = ChannelContextOf(environment), channels = std::move(channels),
              text = std::move(text), report = std::move(report)](std::stop_token) {
    const std::vector<ChannelResult> results = PushToChannels(channels, text, context);
    if (report) report(results);
  });
}

}  // namespace

void Notifier::PushTrigger(std::string summary, bool needs_user, std::stop_token stop,
                           PushReport report) {
  // No push.ini, or a "push every run" setting, makes every run push. Otherwise only a run that
  // needs the user does.
  const bool every_run = environment_.channel_file.empty() ||
                         ChannelStore(environment_.channel_file).When() == PushWhen::kEveryRun;
  if (!every_run && !needs_user) {
    // The skip is logged only when some push would otherwise have gone out.
    if (ReminderEnabled() || !EnabledChannels(environment_).empty()) {
      foundation::RunLog("本次签到没有需要您处理的问题,按推送设置不推送签到日志!");
    }
    foundation::PumpWait(200, foundation::kMilliseconds, stop, *environment_.clock);
    return;
  }
  std::vector<Channel> channels = EnabledChannels(environment_);
  const bool reminder = ReminderEnabled();
  // Logged before any worker starts, so it always stands above the push lines.
  if (reminder || !channels.empty()) foundation::RunLog("签到完成,即将将签到日志推送给您!");
  if (!channels.empty()) {
    // `report` is passed by value here, so it is copied before the move into the reminder worker
    // below. The same holds for `summary`, which is read here before it is moved. Swapping these
    // steps would hand the channels an empty report and an empty summary.
    StartChannelPush(channel_summary_slot_, environment_, std::move(channels),
                     TextFromSummary(BareTitle(kSummaryTitle), summary), report);
  }
  if (reminder) {
    summary_slot_.Start(
        [environment = environment_,
         message = PushMessage{std::string(kSummaryTitle), std::move(summary),
                               std::string(kSummarySuccess)},
         report = std::move(report)](std::stop_token push_stop) {
          const std::optional<Delivery> delivery = PushWorker(environment, message, push_stop);
          // A worker that tried no send reports nothing, so `report` may be called once, twice or
          // not at all per trigger.
          if (delivery && report) report({{std::string(kServerChanLabel), *delivery}});
        });
  } else {
    foundation::PumpWait(200, foundation::kMilliseconds, stop, *environment_.clock);
  }
}

bool Notifier::StartExpiryPush(const std::vector<AccountFinding>& findings) {
  std::optional<ChannelStore> store;
  std::vector<std::string> notified;
  if (!environment_.channel_file.empty()) {
    store.emplace(environment_.channel_file);
    notified = store->NotifiedExpired();
  }
  auto named = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  std::vector<Channel> channels = EnabledChannels(environment_);
  // Marked only when a push really goes out, so switching pushes on later still tells.
  const bool pushing = ReminderEnabled() || !channels.empty();
  std::string notices;
  std::vector<std::string> still_notified;
  for (const AccountFinding& finding : findings) {
    // An account that works again drops out of `still_notified`, so its mark is cleared.
    if (!finding.expired) continue;  // working again: its next expiry is news
    if (named(notified, finding.account)) {
      still_notified.push_back(finding.account);
    } else {
      notices.append(finding.notice);
      if (pushing) still_notified.push_back(finding.account);
    }
  }
  // Accounts this watch did not check keep their mark.
  for (const std::string& account : notified) {
    const bool checked = std::any_of(findings.begin(), findings.end(), [&](const auto& finding) {
      return finding.account == account;
    });
    if (!checked) still_notified.push_back(account);
  }
  // push.ini is written only when the marks changed; a failed write is logged and the push still
  // goes on.
  if (store && still_notified != notified && !store->SetNotifiedExpired(still_notified)) {
    foundation::RunLog("推送状态无法写入push.ini,失效提醒可能会重复推送!");
  }
  // Returns false when nothing is newly expired, even if marks were cleared above.
  if (notices.empty()) return false;

  if (!channels.empty()) {
    StartChannelPush(channel_expiry_slot_, environment_, std::move(channels),
                     TextFromSummary(BareTitle(kExpiryTitle), notices));
  }
  // This worker is started even with reminders off. `PushWorker` then sends nothing, and its
  // result is discarded.
  expiry_slot_.Start([environment = environment_,
                      message = PushMessage{std::string(kExpiryTitle), "***\r\n\r\n" + notices,
                                            std::string(kExpirySuccess)}](std::stop_token stop) {
    PushWorker(environment, message, stop);
  });
  return true;
}

bool Notifier::TestPush() const {
  // Runs on the caller's thread and blocks until the reply is in.
  return ServerChanPush(environment_, kTestTitle, kTestBody);
}

Delivery Notifier::TestChannel(const Channel& channel) const {
  // `channel.enabled` is not checked here, so a disabled channel can be tested.
  return SendToChannel(channel, TextFromSummary(BareTitle(kTestTitle), kTestBody),
                       ChannelContextOf(environment_));
}

ChannelContext ChannelContextOf(const PushEnvironment& environment) {
  ChannelContext context;
  context.servers = environment.channel_servers;
  // These three entries replace any `channel_servers` entries of the same name.
  context.servers["serverchan"] = environment.host;
  context.servers["serverchan_turbo"] = environment.turbo_host;
  context.servers["serverchan3"] = environment.serverchan3_host;
  context.clock = environment.clock;
  context.http = environment.channel_http;
  return context;
}

}  // namespace tavirel::notify
