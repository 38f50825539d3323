#pragma once

// The fifteen services, their cookie slots in Cookies.ini and the per-run
// tables keyed by them.

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavirel::checkin {

// In the order a run reads them.
enum class ServiceId : std::size_t {
  TencentVideo,
  Iqiyi,
  Jd,
  NeteaseMusic,
  Wuai,
  Zhidemai,
  Yuanjing,
  Jingyi,
  Houdao,
  Haozhuan,
  Enshan,
  Piaoyunge,
  BilibiliLive,
  Huafen,
  Kafan,
};
inline constexpr std::size_t kServiceCount = 15;

struct ServiceInfo {
  ServiceId id;
  std::string_view code;     // "TencentVideo", as users type it on the command line
  std::string_view name;     // the Chinese name
  std::string_view section;  // Cookies.ini section
  std::string_view key;      // Cookies.ini key
};

const std::array<ServiceInfo, kServiceCount>& Services();
const ServiceInfo& Info(ServiceId id);
// By code (any letter case) or by Chinese name.
std::optional<ServiceId> FindService(std::string_view name);

// One cookie text per service, read afresh at the start of every run.
class AccountTable {
 public:
  std::string& operator[](ServiceId id) { return cookies_[static_cast<std::size_t>(id)]; }
  const std::string& operator[](ServiceId id) const {
    return cookies_[static_cast<std::size_t>(id)];
  }

 private:
  std::array<std::string, kServiceCount> cookies_;
};

// Reads the cookies of `ids` (all services when empty) from the cookie file.
void LoadAccounts(AccountTable& table, const std::filesystem::path& cookie_file,
                  std::initializer_list<ServiceId> ids = {});

// Stores one service's cookie text the way the entry windows do.
bool StoreCookie(const std::filesystem::path& cookie_file, ServiceId id, std::string_view cookie);

// One line per service step, joined by the summary push in this order.
enum class SummaryLine : std::size_t {
  jdBean,
  jdShake,
  jdCoin,
  jdFlipCard,
  jdShaodongjia,
  tencentVideo,
  iqiyiPc,
  iqiyiDailyHot,
  iqiyiFood,
  iqiyiVipWelfare,
  iqiyiFinance,
  neteaseMusic,
  wuai,
  yuanjing,
  jingyi,
  houdao,
  enshan,
  piaoyunge,
  zhidemai,
  haozhuan,
  bilibiliLive,
  huafen,
  kafan,
};
inline constexpr std::size_t kSummaryLineCount = 23;

class SummaryLines {
 public:
  std::string& operator[](SummaryLine line) { return lines_[static_cast<std::size_t>(line)]; }
  const std::string& operator[](SummaryLine line) const {
    return lines_[static_cast<std::size_t>(line)];
  }

 private:
  std::array<std::string, kSummaryLineCount> lines_;
};

// The summary pushed after a run: the lines in their order, "***\r\n\r\n"
// in front of the JD lines and again in front of the rest.
std::string RunSummary(const SummaryLines& lines);

// The only extra header of the Tencent Video, iQiyi and JD requests.
inline constexpr std::string_view kMobileUserAgentLine =
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 11_1_1 like Mac OS X) AppleWebKit/603.1.30 "
    "(KHTML, like Gecko) Version/11.1.1 Mobile/14E304 Safari/602.1";

}  // namespace tavirel::checkin
