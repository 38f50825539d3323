#include "notify/channel_url.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/url_codec.h"
#include "notify/channels/channel_reply.h"

namespace tavirel::notify {
namespace {

// The parts of "scheme://[userinfo@]host/seg/seg?key=value&…", split by hand:
// bot tokens hold ":" where a URL parser would look for a port.
struct Parts {
  std::string scheme;
  std::string userinfo;  // decoded
  std::string host;      // host[:port], decoded
  std::vector<std::string> path;  // decoded, empty segments dropped
  std::vector<std::pair<std::string, std::string>> query;
};

std::string Decode(std::string_view text) { return foundation::UrlDecode(text, true); }

std::optional<Parts> Split(std::string_view url) {
  const std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Parts parts;
  for (char c : url.substr(0, colon)) {
    parts.scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  std::string_view rest = url.substr(colon + 3);
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    while (!query.empty()) {
      const std::size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      const std::size_t eq = pair.find('=');
      if (!pair.empty()) {
        parts.query.emplace_back(Decode(pair.substr(0, eq)),
                                 eq == std::string_view::npos ? "" : Decode(pair.substr(eq + 1)));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = Decode(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  parts.host = Decode(authority);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
  while (!path.empty()) {
    const std::size_t next = path.find('/');
    if (const std::string_view segment = path.substr(0, next); !segment.empty()) {
      parts.path.push_back(Decode(segment));
    }
    if (next == std::string_view::npos) break;
    path.remove_prefix(next + 1);
  }
  return parts;
}

// Everything but unreserved characters escaped, so a value stays one URL part;
// "*" too stays, so that a masked secret reads as one.
std::string Encode(std::string_view text, std::string_view keep = "*") {
  return channels::PercentEncoded(text, keep);
}

// How each kind is written: its scheme(s) and which fields the host and
// the path segments hold; the rest go to the query.
struct UrlForm {
  ChannelKind kind;
  std::string_view scheme;         // plain
  std::string_view secure_scheme;  // https / TLS, "" when the same
  std::string_view host_field;     // "" when the host is not a field
  std::array<std::string_view, 2> path_fields;
  std::string_view user_field;  // userinfo (before ":")
  std::string_view password_field;
};

constexpr UrlForm kForms[] = {
    {ChannelKind::kServerChan, "schan", "", "sendkey", {}, "", ""},
    {ChannelKind::kPushPlus, "pushplus", "", "token", {}, "", ""},
    {ChannelKind::kBark, "bark", "barks", "server", {"device_key"}, "", ""},
    {ChannelKind::kTelegram, "tgram", "", "bot_token", {"chat_id"}, "", ""},
    {ChannelKind::kWeCom, "wecombot", "", "key", {}, "", ""},
    {ChannelKind::kDingTalk, "dingtalk", "", "access_token", {"secret"}, "", ""},
    {ChannelKind::kFeishu, "feishu", "", "token", {"secret"}, "", ""},
    {ChannelKind::kNtfy, "ntfy", "ntfys", "server", {"topic"}, "token", ""},
    {ChannelKind::kGotify, "gotify", "gotifys", "server", {"token"}, "", ""},
    {ChannelKind::kMail, "mailto", "mailtos", "host", {}, "user", "password"},
    {ChannelKind::kWebhook, "json", "jsons", "url", {}, "", ""},
};

const UrlForm& FormOf(ChannelKind kind) {
  for (const UrlForm& form : kForms) {
    if (form.kind == kind) return form;
  }
  return kForms[0];
}

bool IsServerField(const UrlForm& form) {
  return form.host_field == "server" || form.host_field == "url";
}

const FieldInfo* FieldOf(ChannelKind kind, std::string_view key) {
  for (const FieldInfo& field : InfoOf(kind).fields) {
    if (field.key == key) return &field;
  }
  return nullptr;
}

// The query keys people write for fields whose names differ.
std::string_view FieldForQueryKey(ChannelKind kind, std::string_view key) {
  if (kind == ChannelKind::kMail && key == "mode") return "security";
  if (kind == ChannelKind::kMail && key == "smtp") return "host";
  return key;
}

}  // namespace

std::string MaskSecret(std::string_view secret) {
  if (secret.size() < 8) return std::string(secret.size(), '*');
  return std::string(secret.substr(0, 2)) + "****" + std::string(secret.substr(secret.size() - 2));
}

std::optional<Channel> ChannelFromUrl(std::string_view url, std::string_view name,
                                      std::string& error) {
  const std::optional<Parts> parts = Split(url);
  if (!parts) {
    error = "不是推送地址";
    return std::nullopt;
  }
  const UrlForm* form = nullptr;
  bool secure = false;
  for (const UrlForm& candidate : kForms) {
    if (parts->scheme == candidate.scheme) {
      form = &candidate;
    } else if (!candidate.secure_scheme.empty() && parts->scheme == candidate.secure_scheme) {
      form = &candidate;
      secure = true;
    }
  }
  if (form == nullptr) {
    error = "不认识的推送地址类型:" + parts->scheme;
    return std::nullopt;
  }

  Channel channel;
  channel.name = std::string(name);
  channel.kind = form->kind;
  std::vector<std::string> path = parts->path;
  const bool public_ntfy = form->kind == ChannelKind::kNtfy && path.empty();
  if (public_ntfy) {
    // ntfy://TOPIC: the topic on the public server.
    channel.fields["topic"] = parts->host;
  } else if (form->kind == ChannelKind::kWebhook) {
    std::string target = std::string(secure ? "https://" : "http://") + parts->host;
    for (const std::string& segment : path) target.append("/").append(Encode(segment, "@:+,;=!$'()*"));
    channel.fields["url"] = target;
    path.clear();
  } else if (IsServerField(*form)) {
    // The last path segments are the fields; what is left in front of them is the server's path.
    std::size_t wanted = 0;
    for (std::string_view field : form->path_fields) wanted += field.empty() ? 0 : 1;
    std::string server = std::string(secure ? "https://" : "http://") + parts->host;
    while (path.size() > wanted) {
      server.append("/").append(Encode(path.front(), "@:+,;=!$'()*"));
      path.erase(path.begin());
    }
    channel.fields["server"] = server;
  } else {
    channel.fields[std::string(form->host_field)] = parts->host;
    if (form->kind == ChannelKind::kMail) {
      const std::size_t colon = parts->host.rfind(':');
      if (colon != std::string::npos) {
        channel.fields["host"] = parts->host.substr(0, colon);
        channel.fields["port"] = parts->host.substr(colon + 1);
      }
      channel.fields["security"] =
          !secure ? "none" : channel.Field("port") == "465" ? "ssl" : "starttls";
    }
  }
  for (std::size_t i = 0; i < form->path_fields.size() && i < path.size(); ++i) {
    if (!form->path_fields[i].empty()) channel.fields[std::string(form->path_fields[i])] = path[i];
  }
  if (!parts->userinfo.empty() && !form->user_field.empty()) {
    const std::size_t colon = parts->userinfo.find(':');
    channel.fields[std::string(form->user_field)] = parts->userinfo.substr(0, colon);
    if (colon != std::string::npos && !form->password_field.empty()) {
      channel.fields[std::string(form->password_field)] = parts->userinfo.substr(colon + 1);
    }
  }
  for (const auto& [key, value] : parts->query) {
    const std::string_view field = FieldForQueryKey(form->kind, key);
    if (FieldOf(form->kind, field) == nullptr) {
      error = "推送地址的参数'" + key + "'无法识别";
      return std::nullopt;
    }
    channel.fields[std::string(field)] = value;
  }
  if (const std::string missing = MissingField(channel); !missing.empty()) {
    error = "推送地址缺少" + missing;
    return std::nullopt;
  }
  return channel;
}

std::string ChannelUrl(const Channel& channel, bool masked) {
  const UrlForm& form = FormOf(channel.kind);
  auto value = [&](std::string_view key) {
    std::string text = channel.Field(key);
    const FieldInfo* field = FieldOf(channel.kind, key);
    if (masked && field != nullptr && field->secret) text = MaskSecret(text);
    if (masked && key == "proxy") {
      // A proxy login's password: "socks5://user:PASSWORD@host:port".
      const std::size_t at = text.rfind('@');
      const std::size_t start = text.find("://");
      const std::size_t colon = text.find(':', start == std::string::npos ? 0 : start + 3);
      if (at != std::string::npos && colon != std::string::npos && colon < at) {
        text.replace(colon + 1, at - colon - 1, MaskSecret(text.substr(colon + 1, at - colon - 1)));
      }
    }
    return text;
  };
  std::vector<std::string_view> used;
  std::string scheme(form.scheme);
  std::string url;
  std::string authority;
  if (form.kind == ChannelKind::kWebhook || IsServerField(form)) {
    std::string server = form.kind == ChannelKind::kWebhook ? value("url") : channel.Field("server");
    if (form.kind == ChannelKind::kWebhook) used.push_back("url");
    if (!server.empty() || form.kind != ChannelKind::kNtfy) used.push_back("server");
    const std::size_t sep = server.find("://");
    if (sep != std::string::npos) {
      if (server.substr(0, sep) == "https" && !form.secure_scheme.empty()) {
        scheme = form.secure_scheme;
      }
      server.erase(0, sep + 3);
    }
    authority = server;
  } else {
    authority = Encode(value(form.host_field), ":*");
    used.push_back(form.host_field);
    if (form.kind == ChannelKind::kMail) {
      if (!channel.Field("port").empty()) authority.append(":").append(channel.Field("port"));
      used.push_back("port");
      used.push_back("security");
      if (channel.Field("security") != "none") scheme = form.secure_scheme;
    }
  }
  if (!form.user_field.empty() && !channel.Field(form.user_field).empty()) {
    std::string userinfo = Encode(value(form.user_field));
    if (!form.password_field.empty() && !channel.Field(form.password_field).empty()) {
      userinfo.append(":").append(Encode(value(form.password_field)));
    }
    authority = userinfo + "@" + authority;
    used.push_back(form.user_field);
    used.push_back(form.password_field);
  }
  url = scheme + "://" + authority;
  if (form.kind == ChannelKind::kNtfy && channel.Field("server").empty()) {
    url = scheme + "://" + Encode(value("topic"));  // the public server
  }
  for (std::string_view field : form.path_fields) {
    if (field.empty()) continue;
    used.push_back(field);
    if (form.kind == ChannelKind::kNtfy && channel.Field("server").empty()) continue;
    if (!channel.Field(field).empty()) url.append("/").append(Encode(value(field)));
  }
  std::string query;
  for (const FieldInfo& field : InfoOf(channel.kind).fields) {
    if (std::find(used.begin(), used.end(), field.key) != used.end()) continue;
    const std::string text = channel.Field(field.key);
    if (text.empty() || text == field.fallback) continue;
    query.append(query.empty() ? "?" : "&")
        .append(field.key)
        .append("=")
        .append(Encode(value(field.key), ":/@,*"));
  }
  return url + query;
}

}  // namespace tavirel::notify
