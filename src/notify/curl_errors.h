#pragma once

// Why a libcurl transfer got no usable reply, as the push log says it
// ("连接超时", "无法连接服务器", …): shared by the HTTP channels and mail.

#include <curl/curl.h>

#include <string>

namespace tavirel::notify {

std::string CurlErrorText(CURLcode code);

}  // namespace tavirel::notify
