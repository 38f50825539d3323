#pragma once

// Where every endpoint lives and the fixed device values the services expect.
// Both have public defaults; endpoints.ini in the data directory overrides
// them ([hosts] per endpoint id, [values] per value id).

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "checkin/services.h"

namespace tavirel::checkin {

enum class Endpoint : std::size_t {
  TencentGrade,
  TencentVip,
  IqiyiRecord,
  IqiyiTask,
  IqiyiStatic,
  JdFinance,
  JdBean,
  JdApi,
  JdReward,
  NeteaseApi,
  ZhidemaiUser,
  BilibiliLive,
  Wuai,
  Yuanjing,
  Jingyi,
  Piaoyunge,
  Houdao,
  Haozhuan,
  Enshan,
  Huafen,
  Kafan,
  ServerChan,
  ServerChanTurbo,
  ServerChan3,  // the key's digits go in front of its host
  // Public servers of the push channels (push.ini names its own to override).
  PushPlus,
  Bark,
  Telegram,
  WeCom,
  DingTalk,
  Feishu,
  Ntfy,
  ReleasePage,
  // The login windows' pages and the addresses their queries carry.
  TencentLogin,
  TencentFilm,
  TencentPictures,
  JdLogin,
  JdHome,
  IqiyiMobile,
};
inline constexpr std::size_t kEndpointCount = 38;

enum class FixedValue : std::size_t {
  IqiyiDeviceId,
  IqiyiDfp,
  IqiyiFv,
  JdPageSid,
  JdBeanFp,
  JdBeanToken,
  JdBeanJstub,
  JdBeanFpstep,
  JdBeanSid,
  JdShakeEid,
  JdShakeFp,
  JdShakeShshshfp,
  JdShakeShshshfpa,
  JdShakeShshshfpb,
  JdCoinMac,
  JdCoinImei,
  JdCoinFp,
  JdCoinIp,
  JdCoinSdkToken,
  JingyiMemberId,
  HoudaoPunchVerify,
  HoudaoNowTime,
  HoudaoVerify,
  NeteaseParams,
  NeteaseEncSecKey,
  JdLoginSid,
};
inline constexpr std::size_t kFixedValueCount = 26;

// The id used in endpoints.ini, e.g. "tencent_grade" or "jd_coin_mac".
std::string_view EndpointKey(Endpoint endpoint);
// By endpoints.ini id; none for an unknown one.
std::optional<Endpoint> FindEndpoint(std::string_view key);
std::optional<FixedValue> FindFixedValue(std::string_view key);

class EndpointConfig {
 public:
  // The built-in public hosts and values.
  EndpointConfig();
  // Defaults overridden by `file` (usually endpoints.ini); a missing file or key keeps the default.
  static EndpointConfig Load(const std::filesystem::path& file);

  // scheme + "://" + host + path. A configured "host[:port]" keeps `scheme`; a
  // configured "scheme://host[:port]" replaces it.
  std::string Url(Endpoint endpoint, std::string_view scheme, std::string_view path) const;
  // The configured host without any scheme, e.g. for addresses inside a query.
  std::string Host(Endpoint endpoint) const;
  // The whole configured text (the release page is a full URL).
  const std::string& Raw(Endpoint endpoint) const {
    return hosts_[static_cast<std::size_t>(endpoint)];
  }
  const std::string& Value(FixedValue value) const {
    return values_[static_cast<std::size_t>(value)];
  }

  void SetHost(Endpoint endpoint, std::string host) {
    hosts_[static_cast<std::size_t>(endpoint)] = std::move(host);
  }

 private:
  std::array<std::string, kEndpointCount> hosts_;
  std::array<std::string, kFixedValueCount> values_;
};

// The mobile login page of Tencent Video, JD or iQiyi, on the configured hosts;
// empty for any other service. The addresses inside its query are URL-encoded
// with upper-case hex (":" "/" "?" "=" and everything else but letters,
// digits and "-._~").
std::string LoginPageUrl(const EndpointConfig& endpoints, ServiceId service);

}  // namespace tavirel::checkin
