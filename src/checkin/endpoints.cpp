/*
 * Maps each Endpoint and FixedValue to its default host or value and lets a profile file override
 * them. The tables are indexed by the enum values, which EndpointKey, FindEndpoint and
 * FindFixedValue rely on. Load reads the "hosts" and "values" sections once each and copies
 * non-empty matches over the defaults. Url, Host and LoginPageUrl then build addresses from
 * whatever each slot holds, bare host or whole URL.
 */
#include "checkin/endpoints.h"

#include <algorithm>

#include "foundation/profile.h"
#include "foundation/text.h"
#include "foundation/url_codec.h"

namespace tavirel::checkin {
namespace {

// Row i belongs to the Endpoint whose value is i.
struct EndpointRow {
  std::string_view key;
  // Either a bare host or a whole URL with its scheme; Url and Host tell them apart by "://".
  std::string_view default_host;
};

// Each service's public host; the release page is a whole URL.
constexpr std::array<EndpointRow, kEndpointCount> kEndpoints = {{
    {"tencent_grade", "film.qq.com"},
    {"tencent_vip", "vip.video.qq.com"},
    {"iqiyi_record", "l-rcd.iqiyi.com"},
    {"iqiyi_task", "tc.vip.iqiyi.com"},
    {"iqiyi_static", "static.iqiyi.com"},
    {"jd_finance", "ms.jr.jd.com"},
    {"jd_bean", "m.jr.jd.com"},
    {"jd_api", "api.m.jd.com"},
    {"jd_reward", "gpm.jd.com"},
    {"netease_api", "music.163.com"},
    {"zhidemai_user", "zhiyou.smzdm.com"},
    {"bilibili_live", "api.live.bilibili.com"},
    {"wuai", "www.52pojie.cn"},
    {"yuanjing", "bbs.pcbeta.com"},
    {"jingyi", "bbs.125.la"},
    {"piaoyunge", "www.chinapyg.com"},
    {"houdao", "bbs.houdao.com"},
    {"haozhuan", "www.haozhuan.net"},
    {"enshan", "www.right.com.cn"},
    {"huafen", "club.huawei.com"},
    {"kafan", "bbs.kafan.cn"},
    {"serverchan", "sc.ftqq.com"},
    {"serverchan_turbo", "sctapi.ftqq.com"},
    {"serverchan3", "push.ft07.com"},
    {"pushplus", "www.pushplus.plus"},
    {"bark", "api.day.app"},
    {"telegram", "api.telegram.org"},
    {"wecom", "qyapi.weixin.qq.com"},
    {"dingtalk", "oapi.dingtalk.com"},
    {"feishu", "open.feishu.cn"},
    {"ntfy", "ntfy.sh"},
    {"release_page", "https://github.com/tavirel/tavirel/releases"},
    {"tencent_login", "ui.ptlogin2.qq.com"},
    {"tencent_film", "film.qq.com"},
    {"tencent_pictures", "i.gtimg.cn"},
    {"jd_login", "plogin.m.jd.com"},
    {"jd_home", "home.m.jd.com"},
    {"iqiyi_mobile", "m.iqiyi.com"},
}};

// Row i belongs to the FixedValue whose value is i, as for the hosts.
struct ValueRow {
  std::string_view key;
  std::string_view default_value;
};

// Fixed values of one app installation, of the form each service checks
// (length and alphabet); they identify no real device.
constexpr std::array<ValueRow, kFixedValueCount> kValues = {{
    {"iqiyi_device_id", "9B9FE30B6A310136B18240D2A37306D6"},
    {"iqiyi_dfp", "301c9a85030f2a2c2d64d18ed7dcb8fbfb223e5e72292456a323ed20c3d725473d"},
    {"iqiyi_fv", "e09d3d3bd73a01a4"},
    {"jd_page_sid", "69fb601ad3b68b8622fc335b8a472add"},
    {"jd_bean_fp", "50f63e28db6f104f7c0e2b9527492224"},
    {"jd_bean_token",
     "GQM3CX6AHGOTJL59E0MQJFJD764E1OGP9FYJZIUCKALTV1DSHJK8SKYV7157CLQ8GGQZ0LYHGGRGQ"},
    {"jd_bean_jstub",
     "I59T73Y2BY8OORB9WMYCJ91KEC5NIBMW3MO5BBJBJHMWA2M2R1Y6Z819KIYN7OD6XA27M7E0S0MZS4BY2ON7RMZD0YN"
     "YBA3MDKED8C1"},
    {"jd_bean_fpstep", "nb1590046445935"},
    {"jd_bean_sid", "c3efb4f3883adb301b6a1853b12b88bq"},
    {"jd_shake_eid",
     "EV2ZQRQ7XSR0JZESWXSSBO7WWURH7TRC3C4EZMHDC2CR1ZA5HG4TE0Q2WDOKO5ZQPS3OE8Z3A32UPATSRXZS0GCVXY"},
    {"jd_shake_fp", "9eed94a48776be497409864dc4e3e322"},
    {"jd_shake_shshshfp", "32f62a08224d20465e47b1e803245fa9"},
    {"jd_shake_shshshfpa", "7d603303-d8c5-ace5-73cc-185157cb718e-1590789098"},
    {"jd_shake_shshshfpb", "kXnoy9JK+wZzTQUuZ/CDrdk=="},
    {"jd_coin_mac", "9442D8DC4D8D"},
    {"jd_coin_imei", "86868303707968"},
    {"jd_coin_fp", "36bec545a6293661048489bf2f3bf99c"},
    {"jd_coin_ip", "192.168.1.37"},
    {"jd_coin_sdk_token",
     "4OS1N6T74HN4WAOHMBI50Q4JFODZ1EL1ZCDS9RM17RIVQL2DDYUVDGE0CN34H7QNYGFPXKRBSDK0T"},
    {"jingyi_member_id", "834494"},
    {"houdao_punch_verify", "4030031b"},
    {"houdao_nowtime", "1590046884268"},
    {"houdao_verify", "db6df480"},
    {"netease_params",
     "lhuhjjmR6LZXnCQH7zn/I9SK34oFzBh0St9iBqeWvgDvcNk7bnzMdlEo4RLPpsmhv4+r2qQ0ASXWSQT2BYGGuFcpqV5Y"
     "lR3DWKOGmi4py/50zIgB5djs7gsAPF2u52J0"},
    {"netease_enc_sec_key",
     "518ebe7ee3fe3d92303df5cc1a013927f635ae6c41b410ce2e3ba3bb6705bf367d3b38c7422f765b5ff40a59c71f"
     "c67c89a0dbab2c5d560c4be4bed5a334c9dacc8e3c46b3c5f8c8377c099c5831176f0c7a775232fbc6defef3d612"
     "7795824065154cadff3c36c9ee05ee119e334b4929f4669a9505f7c979b1baf942661471"},
    {"jd_login_sid", "3fd07b6e2c9a18e4d5b0f7c2e9a4631b"},
}};

// The section names in the override file.
constexpr std::string_view kHostsSection = "hosts";
constexpr std::string_view kValuesSection = "values";

}  // namespace

// No range check: the endpoint must be one of the enum's values below kEndpointCount.
std::string_view EndpointKey(Endpoint endpoint) {
  return kEndpoints[static_cast<std::size_t>(endpoint)].key;
}

// An exact, case-sensitive match on the table keys, which are all lowercase.
std::optional<Endpoint> FindEndpoint(std::string_view key) {
  for (std::size_t i = 0; i < kEndpointCount; ++i) {
    if (kEndpoints[i].key == key) return static_cast<Endpoint>(i);
  }
  return std::nullopt;
}

std::optional<FixedValue> FindFixedValue(std::string_view key) {
  for (std::size_t i = 0; i < kFixedValueCount; ++i) {
    if (kValues[i].key == key) return static_cast<FixedValue>(i);
  }
  return std::nullopt;
}

// Every slot starts at its table default, so a config without a file is complete.
EndpointConfig::EndpointConfig() {
  for (std::size_t i = 0; i < kEndpointCount; ++i) hosts_[i] = kEndpoints[i].default_host;
  for (std::size_t i = 0; i < kFixedValueCount; ++i) values_[i] = kValues[i].default_value;
}

EndpointConfig EndpointConfig::Load(const std::filesystem::path& file) {
  EndpointConfig config;
  std::error_code error;
  // A missing file, or one whose existence cannot be checked, leaves every default in place.
  if (!std::filesystem::exists(file, error)) return config;
  // One read per section: a run loads this file each time, and a read per key
  // parsed the whole file over a hundred times.
  const foundation::ProfileFile profile(file);
  const auto read = [&](std::string_view section) {
    auto keys = profile.ReadSection(section);
    // Keys are trimmed and lowercased, so " Wuai " in the file matches "wuai". Keys that match no
    // row are ignored.
    for (auto& key : keys) key.first = foundation::ToLowerAscii(foundation::Trim(key.first));
    return keys;
  };
  // The first key of a name wins, as for a single read.
  const auto fill = [](const std::vector<std::pair<std::string, std::string>>& keys,
                       std::string_view key, std::string& slot) {
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    // An empty value keeps the default, so "wuai=" cannot blank a host.
    if (found != keys.end() && !found->second.empty()) slot = found->second;
  };
  const auto hosts = read(kHostsSection);
  for (std::size_t i = 0; i < kEndpointCount; ++i) fill(hosts, kEndpoints[i].key, config.hosts_[i]);
  const auto values = read(kValuesSection);
  for (std::size_t i = 0; i < kFixedValueCount; ++i) fill(values, kValues[i].key, config.values_[i]);
  return config;
}

std::string EndpointConfig::Url(Endpoint endpoint, std::string_view scheme,
                                std::string_view path) const {
  const std::string& host = Raw(endpoint);
  std::string url;
  if (host.find("://") != std::string::npos) {
    url = host;
  } else {
    url.append(scheme).append("://").append(host);
  }
  // The path is appended without any separator, so callers pass paths that begin with "/".
  url.append(path);
  return url;
}

std::string EndpointConfig::Host(Endpoint endpoint) const {
  const std::string& host = Raw(endpoint);
  const auto scheme_end = host.find("://");
  return scheme_end == std::string::npos ? host : host.substr(scheme_end + 3);
}

std::string LoginPageUrl(const EndpointConfig& endpoints, ServiceId service) {
  switch (service) {
    case ServiceId::TencentVideo:
      // The page to return to after login is itself a URL, so it is encoded as one component.
      // Otherwise its own "?" and "&" would split the outer query.
      return endpoints.Url(Endpoint::TencentLogin, "https",
                           "/cgi-bin/login?style=9&appid=532001604&low_login=1&pt_no_onekey=0"
                           "&s_url=") +
             foundation::UrlEncodeComponent(
                 endpoints.Url(Endpoint::TencentFilm, "https", "/x/autovue/grade/?jump_level=8")) +
             "&hln_css=" +
             foundation::UrlEncodeComponent(endpoints.Url(
                 Endpoint::TencentPictures, "https", "/qqlive/images/20160606/i1465201597_1.jpg"));
    case ServiceId::Jd:
      return endpoints.Url(Endpoint::JdLogin, "https",
                           "/user/login.action?appid=100&kpkey=&returnurl=") +
             foundation::UrlEncodeComponent(
                 endpoints.Url(Endpoint::JdHome, "http", "/myJd/home.action?sid=") +
                 endpoints.Value(FixedValue::JdLoginSid));
    case ServiceId::Iqiyi:
      return endpoints.Url(Endpoint::IqiyiMobile, "https", "/user.html#baseLogin");
    // Services without a login page get an empty string.
    default:
      return {};
  }
}

}  // namespace tavirel::checkin
