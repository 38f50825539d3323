#pragma once

// A channel as one URL, in the forms common notification libraries use:
//   schan://SENDKEY            pushplus://TOKEN
//   bark://HOST/DEVICEKEY      barks://HOST/DEVICEKEY
//   tgram://BOTTOKEN/CHATID    wecombot://KEY
//   dingtalk://TOKEN[/SECRET]  feishu://TOKEN[/SECRET]
//   ntfy://TOPIC  ntfys://TOPIC  ntfy[s]://[TOKEN@]HOST/TOPIC
//   gotify://HOST/TOKEN        gotifys://HOST/TOKEN
//   mailto://USER:PASS@HOST[:PORT]?to=A,B[&from=F]   mailtos://… (TLS)
//   json://HOST/PATH           jsons://HOST/PATH      (webhook)
// Query options name fields of the kind (?proxy=socks5://…, ?group=…).

#include <optional>
#include <string>
#include <string_view>

#include "notify/channel.h"

namespace tavirel::notify {

// The channel a URL describes (named `name`), or nullopt with `error` set.
std::optional<Channel> ChannelFromUrl(std::string_view url, std::string_view name,
                                      std::string& error);

// The URL of a channel; with `masked`, every secret shows only its ends.
std::string ChannelUrl(const Channel& channel, bool masked);

// "12****89": the first and last two characters kept when the value is long
// enough to spare them, else all stars.
std::string MaskSecret(std::string_view secret);

}  // namespace tavirel::notify
