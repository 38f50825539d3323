#include "notify/channel_http.h"

#include <nlohmann/json.hpp>

#include "http/curl_easy.h"
#include "notify/curl_errors.h"

namespace tavirel::notify {
namespace {

std::string ReasonPhrase(std::string_view head) {
  // "HTTP/1.1 401 Unauthorized\r\n…": what follows the code on the first line.
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  if (first == std::string_view::npos) return {};
  const std::size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  return std::string(line.substr(second + 1));
}

}  // namespace

std::string CurlErrorText(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "连接超时";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "无法解析服务器地址";
    case CURLE_COULDNT_CONNECT:
      return "无法连接服务器";
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return "无法连接代理服务器";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
      return "安全连接失败";
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "连接中断";
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_WEIRD_SERVER_REPLY:
      return "服务器跳转无效";
    default:
      return std::string("网络错误(") + curl_easy_strerror(code) + ")";
  }
}

HttpAnswer CurlCall(const HttpCall& call) {
  http::internal::Transfer transfer;
  transfer.url = call.url;
  transfer.method = call.method;
  transfer.body = call.body;
  transfer.headers = call.headers;
  transfer.proxy = call.proxy;
  transfer.timeouts.connect = call.limit;
  transfer.timeouts.total = call.limit;
  // A thread's handle lives as long as the thread: pushes run on short-lived
  // workers, so each call has a handle of its own.
  const http::internal::CurlEasy handle = http::internal::NewCurlEasy();
  http::internal::TransferResult result = http::internal::Perform(handle.get(), transfer);
  HttpAnswer answer;
  answer.status = result.status;
  if (result.status == 0) {
    answer.error = CurlErrorText(result.error == CURLE_OK ? CURLE_RECV_ERROR : result.error);
    // Through a proxy the only connection curl makes is the one to the proxy.
    if (!call.proxy.empty() && result.error == CURLE_COULDNT_CONNECT) {
      answer.error = CurlErrorText(CURLE_PROXY);
    }
    return answer;
  }
  answer.reason = ReasonPhrase(result.head);
  answer.body = std::move(result.body);
  return answer;
}

bool IsSuccessStatus(long status) { return status >= 200 && status < 300; }

std::string TransportFailure(const HttpAnswer& answer) {
  if (answer.status == 0) return answer.error.empty() ? "连接中断" : answer.error;
  std::string text = "HTTP " + std::to_string(answer.status);
  if (!answer.reason.empty()) text.append(" ").append(answer.reason);
  return text;
}

std::string JsonString(std::string_view text) {
  // Replies and summaries may hold bytes that are not UTF-8; replace, never throw.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

}  // namespace tavirel::notify
