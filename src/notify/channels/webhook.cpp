// A webhook of the user's own: the request is what the channel describes,
// with the title and the text put in for {title} and {content}.

#include <array>
#include <string>
#include <string_view>

#include "foundation/url_codec.h"
#include "notify/channels/channels.h"

namespace tavirel::notify::channels {
namespace {

enum class Encoding { kRaw, kJson, kForm };

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

Encoding EncodingOf(std::string_view content_type) {
  std::string media;
  for (char c : Trim(content_type.substr(0, content_type.find(';')))) media.push_back(Lower(c));
  if (media == "application/x-www-form-urlencoded") return Encoding::kForm;
  if (media.ends_with("/json") || media.ends_with("+json")) return Encoding::kJson;
  return Encoding::kRaw;
}

std::string Encoded(std::string_view value, Encoding encoding) {
  switch (encoding) {
    case Encoding::kForm:
      return foundation::UrlEncode(value);
    case Encoding::kJson: {
      // The template holds the quotes.
      const std::string quoted = JsonString(value);
      return quoted.substr(1, quoted.size() - 2);
    }
    case Encoding::kRaw:
      break;
  }
  return std::string(value);
}

// {title} and {content} put in, in one pass so that text holding a
// placeholder stays as it is; any other brace pair is left alone.
std::string Filled(std::string_view pattern, const PushText& text, std::string_view content,
                   Encoding encoding) {
  const std::array<std::pair<std::string_view, std::string>, 2> values = {{
      {"{title}", Encoded(text.title, encoding)},
      {"{content}", Encoded(content, encoding)},
  }};
  std::string out;
  std::size_t at = 0;
  while (at < pattern.size()) {
    bool replaced = false;
    if (pattern[at] == '{') {
      for (const auto& [name, value] : values) {
        if (pattern.substr(at, name.size()) == name) {
          out.append(value);
          at += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(pattern[at++]);
  }
  return out;
}

struct MethodName {
  std::string_view name;
  int method;
};
constexpr MethodName kMethods[] = {
    {"GET", http::kGet}, {"POST", http::kPost}, {"PUT", http::kPut}, {"DELETE", http::kDelete}};

}  // namespace

Delivery SendWebhook(const Channel& channel, const PushText& text, const ChannelContext& context) {
  HttpCall call;
  const std::string method_field = channel.Field("method");
  std::string method_name;
  for (char c : Trim(method_field)) {
    method_name.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  bool known = false;
  for (const MethodName& method : kMethods) {
    if (method.name == method_name) {
      call.method = method.method;
      known = true;
    }
  }
  if (!known) return {false, "不支持的请求方法: " + method_name};

  // The URL carries the receiver's token: it never goes into a reason.
  const std::string url = std::string(Trim(channel.Field("url")));
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) {
    return {false, "Webhook地址应以http://或https://开头"};
  }
  call.url = Filled(url, text, text.plain, Encoding::kForm);

  const std::string content_type(Trim(channel.Field("content_type")));
  if (content_type.find_first_of("\r\n") != std::string::npos) {
    return {false, "Content-Type无效"};
  }
  bool has_content_type = false;
  const std::string header_field = channel.Field("headers");
  std::string_view lines = header_field;
  int index = 0;
  while (!lines.empty()) {
    ++index;
    const std::size_t bar = lines.find(" | ");
    const std::string_view line = Trim(lines.substr(0, bar));
    lines = bar == std::string_view::npos ? std::string_view() : lines.substr(bar + 3);
    if (line.empty()) continue;
    // Values may hold credentials, so a reason names the line by its place.
    const std::size_t colon = line.find(':');
    if (line.find_first_of("\r\n") != std::string_view::npos || colon == 0 ||
        colon == std::string_view::npos || Trim(line.substr(0, colon)) != line.substr(0, colon)) {
      return {false, "请求头第" + std::to_string(index) + "项无效"};
    }
    if (StartsWithNoCase(line, "content-type:")) has_content_type = true;
    call.headers.emplace_back(line);
  }
  if (call.method != http::kGet) {
    if (!has_content_type && !content_type.empty()) {
      call.headers.push_back("Content-Type: " + content_type);
    }
    call.body = Filled(channel.Field("body"), text, text.plain, EncodingOf(content_type));
  }
  call.proxy = channel.Field("proxy");
  call.limit = context.limit;
  const HttpAnswer answer = context.http(call);
  if (IsSuccessStatus(answer.status)) return {true, {}};
  return {false, TransportFailure(answer)};
}

}  // namespace tavirel::notify::channels
