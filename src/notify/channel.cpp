/*
 * Holds a fixed table of push channel kinds, each with its id, display name, fields and whether it
 * renders Markdown. The table drives field fallbacks, labels, checks for required fields and the
 * lookup by id. SendToChannel checks the required fields and then calls the kind's sender from
 * SenderOf. TextFromSummary turns a reminder summary into a title, a Markdown text and a plain
 * text.
 */
#include "notify/channel.h"

#include <array>

#include "notify/channels/channels.h"

namespace tavirel::notify {
namespace {

// Shared entries: "server" is optional, so when it is empty ChannelServer uses the kind's default
// server.
constexpr FieldInfo kServer{"server", "服务器"};
constexpr FieldInfo kProxy{"proxy", "代理"};

// Entries read as key, label, secret, required and fallback; ServerChan has no server field.
constexpr FieldInfo kServerChanFields[] = {
    {"sendkey", "SendKey", true, true},
};
constexpr FieldInfo kPushPlusFields[] = {
    kServer,
    {"token", "Token", true, true},
    {"topic", "群组编码"},
    kProxy,
};
constexpr FieldInfo kBarkFields[] = {
    kServer,
    {"device_key", "设备Key", true, true},
    {"group", "分组", false, false, "Tavirel"},
    kProxy,
};
constexpr FieldInfo kTelegramFields[] = {
    kServer,
    {"bot_token", "Bot Token", true, true},
    {"chat_id", "Chat ID", false, true},
    kProxy,
};
constexpr FieldInfo kWeComFields[] = {
    kServer,
    {"key", "Webhook Key", true, true},
    kProxy,
};
constexpr FieldInfo kDingTalkFields[] = {
    kServer,
    {"access_token", "Access Token", true, true},
    {"secret", "加签密钥", true},
    kProxy,
};
constexpr FieldInfo kFeishuFields[] = {
    kServer,
    {"token", "Webhook Token", true, true},
    {"secret", "签名校验密钥", true},
    kProxy,
};
constexpr FieldInfo kNtfyFields[] = {
    kServer,
    {"topic", "主题", false, true},
    {"token", "Access Token", true},
    kProxy,
};
// Gotify declares its own required server instead of kServer, so a channel of this kind must name
// one.
constexpr FieldInfo kGotifyFields[] = {
    {"server", "服务器", false, true},
    {"token", "App Token", true, true},
    {"priority", "优先级", false, false, "5"},
    kProxy,
};
constexpr FieldInfo kMailFields[] = {
    {"host", "SMTP服务器", false, true},
    {"port", "端口"},                               // 465 for ssl, 587 for starttls, 25 for none
    {"security", "加密方式", false, false, "ssl"},  // ssl | starttls | none
    {"user", "用户名"},
    {"password", "密码", true},
    {"from", "发件人"},             // the user when empty
    {"to", "收件人", false, true},  // one or more, separated by ","
};
constexpr FieldInfo kWebhookFields[] = {
    {"url", "URL", true, true},  // webhook URLs carry their token
    {"method", "方法", false, false, "POST"},
    {"headers", "请求头"},  // "Name: value" lines joined by " | "
    {"body", "内容模板", false, false, R"({"title":"{title}","content":"{content}"})"},
    {"content_type", "Content-Type", false, false, "application/json"},
    kProxy,
};

// The final flag marks kinds that render Markdown. InfoOf falls back to the first entry for a kind
// that is not listed.
constexpr std::array<KindInfo, 11> kKinds = {{
    {ChannelKind::kServerChan, "serverchan", "Server酱", kServerChanFields, true},
    {ChannelKind::kPushPlus, "pushplus", "PushPlus", kPushPlusFields, true},
    {ChannelKind::kBark, "bark", "Bark", kBarkFields, false},
    {ChannelKind::kTelegram, "telegram", "Telegram", kTelegramFields, false},
    {ChannelKind::kWeCom, "wecom", "企业微信", kWeComFields, true},
    {ChannelKind::kDingTalk, "dingtalk", "钉钉", kDingTalkFields, true},
    {ChannelKind::kFeishu, "feishu", "飞书", kFeishuFields, false},
    {ChannelKind::kNtfy, "ntfy", "ntfy", kNtfyFields, true},
    {ChannelKind::kGotify, "gotify", "Gotify", kGotifyFields, true},
    {ChannelKind::kMail, "mail", "邮件", kMailFields, false},
    {ChannelKind::kWebhook, "webhook", "Webhook", kWebhookFields, false},
}};

using SendFunction = Delivery (*)(const Channel&, const PushText&, const ChannelContext&);

// Each enumerator has a sender; nullptr comes back only for a value outside the enum, and
// SendToChannel calls the result without checking it.
SendFunction SenderOf(ChannelKind kind) {
  switch (kind) {
    case ChannelKind::kServerChan:
      return channels::SendServerChan;
    case ChannelKind::kPushPlus:
      return channels::SendPushPlus;
    case ChannelKind::kBark:
      return channels::SendBark;
    case ChannelKind::kTelegram:
      return channels::SendTelegram;
    case ChannelKind::kWeCom:
      return channels::SendWeCom;
    case ChannelKind::kDingTalk:
      return channels::SendDingTalk;
    case ChannelKind::kFeishu:
      return channels::SendFeishu;
    case ChannelKind::kNtfy:
      return channels::SendNtfy;
    case ChannelKind::kGotify:
      return channels::SendGotify;
    case ChannelKind::kMail:
      return channels::SendMail;
    case ChannelKind::kWebhook:
      return channels::SendWebhook;
  }
  return nullptr;
}

// Only ASCII letters fold, so non-ASCII bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// CR LF -> LF.
std::string WithoutCarriageReturns(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// Strips only spaces and LFs; tabs and CRs stay.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

// A view of the static table, valid for the program's lifetime.
std::span<const KindInfo> Kinds() {
  return kKinds;
}

const KindInfo& InfoOf(ChannelKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  return kKinds.front();
}

// "Telegram" and "TELEGRAM" both find the telegram entry.
const KindInfo* FindKind(std::string_view id) {
  for (const KindInfo& info : kKinds) {
    if (EqualsNoCase(info.id, id)) return &info;
  }
  return nullptr;
}

// A stored empty value counts as unset: a Gotify channel with priority "" yields "5". A key the
// kind does not declare yields "".
std::string Channel::Field(std::string_view key) const {
  if (const auto it = fields.find(key); it != fields.end() && !it->second.empty()) {
    return it->second;
  }
  for (const FieldInfo& field : InfoOf(kind).fields) {
    if (field.key == key) return std::string(field.fallback);
  }
  return {};
}

// A Telegram channel named "telegram" gives "Telegram", and one named "work" gives
// "Telegram(work)".
std::string Channel::Label() const {
  const std::string_view display = InfoOf(kind).display;
  if (name.empty() || name == display || EqualsNoCase(name, InfoOf(kind).id)) {
    return std::string(display);
  }
  std::string label(display);
  label.append("(").append(name).append(")");
  return label;
}

// Fields are checked in table order, so a Telegram channel lacking both bot_token and chat_id
// reports "bot_token".
std::string MissingField(const Channel& channel) {
  for (const FieldInfo& field : InfoOf(channel.kind).fields) {
    if (field.required && channel.Field(field.key).empty()) return std::string(field.key);
  }
  return {};
}

// Trace: "a\r\n\r\n***\r\n\r\nb" gives markdown "a\n\n***\n\nb"; the plain lines "a", "", "***",
// "", "b" keep only "a" and "b", which gives "a\nb".
PushText TextFromSummary(std::string_view title, std::string_view body) {
  PushText text;
  text.title = std::string(title);
  const std::string markdown = WithoutCarriageReturns(body);
  text.markdown = std::string(Trimmed(markdown));
  // Plain text: the rules go, blank lines between entries become single breaks.
  std::string plain;
  std::size_t start = 0;
  // The <= lets a last line without LF be read; the loop ends once start passes the end. An empty
  // body runs once and adds nothing.
  while (start <= markdown.size()) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string::npos) end = markdown.size();
    const std::string_view line = Trimmed(std::string_view(markdown).substr(start, end - start));
    if (!line.empty() && line != "***") plain.append(line).append("\n");
    start = end + 1;
  }
  text.plain = std::string(Trimmed(plain));
  return text;
}

// The transparent comparator lets the map be searched by string_view without building a string.
std::string DefaultServer(const ChannelContext& context, std::string_view id) {
  const auto it = context.servers.find(id);
  return it == context.servers.end() ? std::string() : it->second;
}

std::string ChannelServer(const Channel& channel, const ChannelContext& context) {
  std::string server = channel.Field("server");
  if (server.empty()) server = DefaultServer(context, InfoOf(channel.kind).id);
  if (server.empty()) return {};
  if (server.find("://") == std::string::npos) server.insert(0, "https://");
  while (server.ends_with('/')) server.pop_back();
  return server;
}

Delivery SendToChannel(const Channel& channel, const PushText& text,
                       const ChannelContext& context) {
  // The reason puts the missing field's key after a fixed prefix, and no request is made.
  if (const std::string missing = MissingField(channel); !missing.empty()) {
    std::string reason = "缺少设置项";
    reason.append(missing);
    return {false, reason};
  }
  return SenderOf(channel.kind)(channel, text, context);
}

}  // namespace tavirel::notify
