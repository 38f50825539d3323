// The real tavirel-cli process against the service simulator: what it logs,
// and what every service received, in which order, with which cookies, agents
// and bodies. Each run takes the engine's real pauses (about 7 s), so the runs
// are few and each checks a whole scenario table at once.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "checkin/endpoints.h"
#include "checkin/history.h"
#include "checkin/services.h"
#include "child_process.h"
#include "foundation/clock.h"
#include "foundation/encoding.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/url_codec.h"
#include "notify/channel_store.h"
#include "push_routes.h"
#include "recipe_routes.h"
#include "simulator.h"

namespace tavirel::testing {
namespace {

namespace fs = std::filesystem;
using checkin::Endpoint;
using checkin::FixedValue;
using checkin::ServiceId;
using namespace std::chrono_literals;

// User-Agent values that requests must carry exactly; the expected-request table picks one of
// these per endpoint.
constexpr std::string_view kMobileAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 11_1_1 like Mac OS X) AppleWebKit/603.1.30 (KHTML, like "
    "Gecko) Version/11.1.1 Mobile/14E304 Safari/602.1";
constexpr std::string_view kDefaultAgent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
constexpr std::string_view kDesktopAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/82.0.4059.0 Safari/537.36";
// Already percent-encoded as it must appear in a sign-in form body, and compared byte for byte.
constexpr std::string_view kTodaysay =
    "%E5%85%A8%E8%87%AA%E5%8A%A8%E7%AD%BE%E5%88%B0%2C%E5%B0%B1%E6%98%AF%E7%88%BD~";

// ---- helpers ----

class TempDir {
 public:
  // mkdtemp replaces the six X characters in place and creates the directory, so pattern then
  // names it. A failure throws, since no test can run without the directory.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tavirel-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// "%XX" to bytes and "+" to a blank, as a form value is read.
std::string FormDecode(std::string_view text) {
  // Maps one hex digit, of either case, to its value.
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" needs two more characters after it; otherwise it is kept as it is. "a%2Bb+c" decodes
    // to "a+b c".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

bool IsUpperHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Only "%" and two upper-case hex digits, or also the characters a form value
// may leave bare (letters, digits, "-_.*" and "+" for a blank).
bool IsPercentEncoded(std::string_view text, bool form) {
  // With form false every byte must be a "%XX" escape. With form true, letters, digits and "-_.*+"
  // may also stand bare. "%2Fx" passes only as a form value, and "%2f" fails either way because
  // lower-case hex is rejected.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (text[i] == '%') {
      // A "%" with fewer than two characters after it fails.
      if (i + 2 >= text.size() || !IsUpperHex(text[i + 1]) || !IsUpperHex(text[i + 2])) {
        return false;
      }
      i += 2;
    } else if (!form || !(std::isalnum(c) ||
                          std::string_view("-_.*+").find(text[i]) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

bool IsFormEncoded(std::string_view text) {
  return IsPercentEncoded(text, true);
}

// `pattern` is literal text in which "{ts}" stands for a 13-digit millisecond time.
bool MatchesTemplate(std::string_view actual, std::string_view pattern) {
  // Each pass matches the literal text up to the next "{ts}", then exactly thirteen digits.
  // "/a?_={ts}&b" matches "/a?_=1590000000000&b", but not a twelve-digit time or one followed by
  // extra text.
  constexpr std::string_view kTs = "{ts}";
  while (!pattern.empty()) {
    const std::size_t at = pattern.find(kTs);
    const std::string_view literal = pattern.substr(0, at);
    if (actual.substr(0, literal.size()) != literal) return false;
    actual.remove_prefix(literal.size());
    // With no placeholder left, the rest of actual must be exactly the literal just matched.
    if (at == std::string_view::npos) return actual.empty();
    pattern.remove_prefix(at + kTs.size());
    // Fewer than thirteen characters left cannot hold the time.
    if (actual.size() < 13) return false;
    for (std::size_t i = 0; i < 13; ++i) {
      if (actual[i] < '0' || actual[i] > '9') return false;
    }
    actual.remove_prefix(13);
  }
  return actual.empty();
}

// The form encoding written out independently of the engine's.
std::string FormEncoded(std::string_view text) {
  // Letters, digits and "-_.*" stay as they are, a blank becomes "+", and every other byte becomes
  // "%" and two upper-case hex digits, one escape per UTF-8 byte. For example, "MIX 2" becomes
  // "MIX+2".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// Gives the text between the first left and the first right after it. The result is empty when
// either is missing, so an empty result does not tell an absent field from an empty one.
std::string Between(std::string_view text, std::string_view left, std::string_view right) {
  const std::size_t begin = text.find(left);
  if (begin == std::string_view::npos) return {};
  const std::size_t end = text.find(right, begin + left.size());
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(begin + left.size(), end - begin - left.size()));
}

// Reads a fixed request value from a default EndpointConfig; the expected bodies and targets below
// are built from these values.
std::string Value(FixedValue value) {
  return checkin::EndpointConfig().Value(value);
}

// "YYYY-MM-DD HH:MM:SS" in local time; -1 when it is not one.
std::time_t LocalTime(const std::string& text) {
  std::tm local{};
  // strptime must consume the whole text; a failed parse, or any text left over, gives -1.
  const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &local);
  if (end == nullptr || *end != '\0') return -1;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// Base64 in a form value: only "/" and "+" need escaping.
std::string EscapeSlashAndPlus(std::string_view base64) {
  // Every other Base64 character, the padding "=" included, is kept as it is.
  std::string out;
  for (const char c : base64) {
    out += c == '/' ? "%2F" : c == '+' ? "%2B" : std::string(1, c);
  }
  return out;
}

// ---- expected log blocks, one row per service outcome ----

struct Block {
  // One expected row: the outcome name the simulator gives the service in a scenario, which
  // FindBlock matches together with the service.
  ServiceId service;
  std::string outcome;
  std::vector<std::string> lines;  // what the service's own step logs
  // Requests per endpoint in the whole run; only the endpoints named are checked.
  std::vector<std::pair<Endpoint, std::size_t>> requests = {};
};

// The PC sign-in line of every Iqiyi block that gets past the membership check.
const std::string kIqiyiPc = "爱奇艺:PC版签到成功获得5点,积分+20,累计签到:7天!";

// The four daily task lines, in the order the service logs them, each ending in result.
std::vector<std::string> IqiyiTasks(std::string_view result) {
  std::vector<std::string> lines;
  for (std::string_view task : {"天天热播", "美食频道", "会员福利", "精选理财"}) {
    lines.push_back("爱奇艺:" + std::string(task) + std::string(result));
  }
  return lines;
}

// Concatenates the parts in order; ExpectedLog and the fault test build whole logs with it.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Built once on the first call. An empty lines list means the service logs nothing for that
// outcome, and a count of zero means the endpoint must not be called at all during the run.
const std::vector<Block>& Blocks() {
  static const std::vector<Block> blocks = {
      {ServiceId::TencentVideo,
       "success",
       {"腾讯视频签到开始...", "腾讯签到:签到成功,获得5点成长值!", "腾讯视频签到完成!"}},
      {ServiceId::TencentVideo,
       "already",
       {"腾讯视频签到开始...", "您已经签到过啦~~~", "腾讯视频签到完成!"}},
      {ServiceId::TencentVideo,
       "not_vip",
       {"腾讯视频签到开始...", "您不是VIP,无法进行签到!", "腾讯视频签到完成!"}},
      {ServiceId::TencentVideo,
       "verify_error",
       {"腾讯视频签到开始...", "腾讯视频账号未成功登录或其他原因,请重新登录再尝试!",
        "腾讯视频签到完成!"}},
      {ServiceId::TencentVideo,
       "unknown",
       {"腾讯视频签到开始...", "您当前未登录或Cookies失效,请重新登录再尝试!", "腾讯视频签到完成!"}},
      {ServiceId::TencentVideo, "expired", {}, {{Endpoint::TencentVip, 0}}},

      {ServiceId::Iqiyi,
       "success",
       Join({{"爱奇艺签到开始...", kIqiyiPc},
             IqiyiTasks("签到成功,成长值+1!"),
             {"爱奇艺签到完成!"}}),
       {{Endpoint::IqiyiTask, 9}}},
      {ServiceId::Iqiyi,
       "already",
       Join({{"爱奇艺签到开始...", kIqiyiPc}, IqiyiTasks("今日已签到!"), {"爱奇艺签到完成!"}}),
       {{Endpoint::IqiyiTask, 5}}},
      {ServiceId::Iqiyi,
       "reward_already",
       Join({{"爱奇艺签到开始...", kIqiyiPc}, IqiyiTasks("今日已签到!"), {"爱奇艺签到完成!"}}),
       {{Endpoint::IqiyiTask, 9}}},
      {ServiceId::Iqiyi,
       "not_vip",
       {"爱奇艺签到开始...", "爱奇艺:您不是会员,无法签到!", "爱奇艺签到完成!"},
       {{Endpoint::IqiyiTask, 1}}},
      // An expired 精选理财 sets its line, so it is not repeated.
      {ServiceId::Iqiyi,
       "task_expired",
       Join({{"爱奇艺签到开始...", kIqiyiPc},
             IqiyiTasks("签到失败Cookies失效!"),
             {"爱奇艺签到完成!"}}),
       {{Endpoint::IqiyiTask, 5}}},
      // Nothing matched: 精选理财 is tried exactly twice.
      {ServiceId::Iqiyi,
       "unknown",
       {"爱奇艺签到开始...", kIqiyiPc, "爱奇艺签到完成!"},
       {{Endpoint::IqiyiTask, 6}}},
      {ServiceId::Iqiyi, "expired", {}, {{Endpoint::IqiyiTask, 0}}},

      {ServiceId::Jd,
       "success",
       {"京东签到开始...", "京豆签到:签到成功!", "京享值抽奖1:摇奖成功,获得2个京豆!",
        "京享值抽奖2:摇奖成功,获得1个京豆!", "京享值抽奖3:摇奖成功,获得3个京豆!",
        "京东钢镚签到:签到成功,当前您共拥有12.5个钢镚!", "翻牌签到:签到成功!",
        "少东家签到:签到成功,需要手动去点击水滴领取;最多保留五天!", "京东签到完成!"},
       {{Endpoint::JdFinance, 5}, {Endpoint::JdApi, 3}, {Endpoint::JdReward, 2}}},
      // "活动太火爆" on the first draw ends the lottery.
      {ServiceId::Jd,
       "already",
       {"京东签到开始...", "京豆签到:您今日已经签到,请明天再来!",
        "京享值抽奖:您今日已经抽取,请明天再来!", "京东钢镚签到:您今日已经签到,请明天再来!",
        "翻牌签到:您今日已经签到,请明天再来!", "京东签到完成!"},
       {{Endpoint::JdFinance, 4}, {Endpoint::JdApi, 1}}},
      {ServiceId::Jd,
       "mixed",
       {"京东签到开始...", "京豆签到:您今日已经签到,请明天再来!",
        "京享值抽奖1:摇奖成功,获得2个京豆!", "京享值抽奖2:摇奖成功获得商品优惠卷!",
        "京享值抽奖3:摇奖成功,获得5个京豆!", "京东钢镚签到:用户未实名,无法签到!",
        "翻牌签到:签到失败Cookies失效!", "京东签到完成!"},
       {{Endpoint::JdFinance, 4}, {Endpoint::JdApi, 3}}},
      {ServiceId::Jd,
       "expired",
       {},
       {{Endpoint::JdFinance, 1}, {Endpoint::JdApi, 0}, {Endpoint::JdBean, 0}}},

      {ServiceId::NeteaseMusic, "success", {"网易云音乐:签到成功,获得3点积分"}},
      {ServiceId::NeteaseMusic, "already", {"网易云音乐:您今日已经签到,请明天再来!"}},
      {ServiceId::NeteaseMusic, "unknown", {"网易云音乐:未知原因,或许是Cookies失效。"}},
      {ServiceId::NeteaseMusic, "empty", {"网易云音乐:未成功签到,也许是您的网络环境有问题"}},
      // A line break cut out of the reply must not start a forged log line.
      {ServiceId::NeteaseMusic,
       "forged_line",
       {"网易云音乐:签到成功,获得3  2020-05-26 08:03:09 京东:签到成功,获得10京豆\"点积分"}},

      {ServiceId::Wuai, "success", {"吾爱论坛:签到完成!"}},
      {ServiceId::Wuai, "already", {"吾爱论坛:您今日已经签到,请明天再来!"}},
      {ServiceId::Wuai, "expired", {"吾爱论坛:Cookies失效!"}},
      {ServiceId::Wuai, "unknown", {}, {{Endpoint::Wuai, 1}}},

      {ServiceId::Zhidemai, "success", {"什么值得买:签到完成,当前累计签到152天!"}},
      {ServiceId::Zhidemai, "expired", {"什么值得买:Cookies已失效!"}},
      {ServiceId::Zhidemai, "unknown", {}},

      {ServiceId::Yuanjing, "success", {"远景论坛:签到成功!"}, {{Endpoint::Yuanjing, 1}}},
      {ServiceId::Yuanjing, "already", {"远景论坛:您今日已经签到,请明天再来!"}},
      {ServiceId::Yuanjing, "expired", {"远景论坛:Cookies已失效!"}},
      {ServiceId::Yuanjing, "unknown", {}, {{Endpoint::Yuanjing, 2}}},

      {ServiceId::Jingyi, "success", {"精易论坛:签到成功!"}, {{Endpoint::Jingyi, 2}}},
      {ServiceId::Jingyi, "already", {"精易论坛:您今日已经签到,请明天再来!"}},
      {ServiceId::Jingyi, "expired", {"精易论坛:Cookies已失效!"}, {{Endpoint::Jingyi, 1}}},
      {ServiceId::Jingyi, "unknown", {}, {{Endpoint::Jingyi, 4}}},

      {ServiceId::Piaoyunge, "success", {"飘云阁:签到成功!"}},
      {ServiceId::Piaoyunge, "already", {"飘云阁:您今日已经签到,请明天再来!"}},
      {ServiceId::Piaoyunge, "expired", {}, {{Endpoint::Piaoyunge, 1}}},
      {ServiceId::Piaoyunge, "unknown", {}, {{Endpoint::Piaoyunge, 2}}},

      {ServiceId::Houdao, "success", {"猴岛论坛:签到成功!"}},
      {ServiceId::Houdao, "already", {"猴岛论坛:您今日已经签到,请明天再来!"}},
      {ServiceId::Houdao, "no_permission", {"猴岛论坛:您所在用户组没有打卡的权限!"}},
      {ServiceId::Houdao, "expired", {"猴岛论坛:Cookies已失效!"}},

      {ServiceId::Haozhuan, "success", {"好赚网:签到成功!"}},
      {ServiceId::Haozhuan, "already", {"好赚网:您今日已经签到,请明天再来!"}},
      {ServiceId::Haozhuan, "expired", {"好赚网:Cookies已失效!"}},
      {ServiceId::Haozhuan, "unknown", {"好赚网:未知原因!"}},

      {ServiceId::Enshan, "success", {"恩山论坛:签到成功!"}},
      {ServiceId::Enshan, "expired", {"恩山论坛:Cookies已失效!"}},

      {ServiceId::BilibiliLive, "success", {"B站直播:签到成功,获得3000点用户经验,2根辣条!"}},
      {ServiceId::BilibiliLive, "already", {"B站直播:您今日已经签到,请明天再来!"}},
      {ServiceId::BilibiliLive, "expired", {"B站直播:Cookies已失效!"}},
      {ServiceId::BilibiliLive, "unknown", {}},

      {ServiceId::Huafen, "success", {"花粉俱乐部:签到成功!"}},
      {ServiceId::Huafen, "already", {"花粉俱乐部:您今日已经签到,请明天再来!"}},
      {ServiceId::Huafen, "retry", {"花粉俱乐部:签到失败,请重试!"}},
      {ServiceId::Huafen, "expired", {"花粉俱乐部:Cookies已失效!"}, {{Endpoint::Huafen, 1}}},
      {ServiceId::Huafen, "unknown", {}},

      {ServiceId::Kafan, "success", {"卡饭论坛:签到成功连续签到3天 !"}},
      {ServiceId::Kafan, "already", {"卡饭论坛:您今日已经签到,请明天再来!"}},
      {ServiceId::Kafan, "unknown", {}},
  };
  return blocks;
}

// A linear search that gives nullptr when the table has no row for the pair; ExpectedLog reports
// that as a failure.
const Block* FindBlock(ServiceId service, const std::string& outcome) {
  for (const Block& block : Blocks()) {
    if (block.service == service && block.outcome == outcome) return &block;
  }
  return nullptr;
}

// The order of the check-ins in a run.
constexpr ServiceId kRunOrder[] = {
    ServiceId::TencentVideo, ServiceId::Iqiyi,    ServiceId::Jd,       ServiceId::NeteaseMusic,
    ServiceId::Wuai,         ServiceId::Zhidemai, ServiceId::Yuanjing, ServiceId::Jingyi,
    ServiceId::Piaoyunge,    ServiceId::Houdao,   ServiceId::Haozhuan, ServiceId::Enshan,
    ServiceId::BilibiliLive, ServiceId::Huafen,   ServiceId::Kafan,
};

// Every run ends with these four lines after its last check-in.
const std::vector<std::string> kClosing = {
    "今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~",
    "----------------------------------",
    "------------签到完成------------",
    "----------------------------------",
};

// Only the three account-checked services reach here; the default branch covers Jd.
std::string CheckLine(ServiceId service, bool valid) {
  switch (service) {
    case ServiceId::TencentVideo:
      return valid ? "当前腾讯账号状态正常!" : "当前腾讯账号Cookies失效,请重新登录!";
    case ServiceId::Iqiyi:
      return valid ? "当前爱奇艺账号状态正常!" : "当前爱奇艺账号Cookies失效,请重新登录!";
    default:
      return valid ? "当前京东账号状态正常!" : "当前京东账号Cookies失效,请重新登录!";
  }
}

// The whole log of a run in which every service is logged in.
std::vector<std::string> ExpectedLog(const Scenario& scenario) {
  // The account check comes first, with one line per checked service. A service counts as valid
  // unless the scenario gives it "expired".
  std::vector<std::string> log = {"开始检测账号有效性..."};
  for (ServiceId checked : {ServiceId::TencentVideo, ServiceId::Iqiyi, ServiceId::Jd}) {
    log.push_back(CheckLine(checked, scenario.OutcomeOf(checked) != "expired"));
  }
  log.push_back("检测完毕,开始签到!");
  // Then each service's block, in run order. A missing block fails the test, but the rest of the
  // log is still built so the diff stays readable.
  for (ServiceId service : kRunOrder) {
    const Block* block = FindBlock(service, scenario.OutcomeOf(service));
    if (block == nullptr) {
      ADD_FAILURE() << "no expected block for " << checkin::Info(service).code << " "
                    << scenario.OutcomeOf(service);
      continue;
    }
    log.insert(log.end(), block->lines.begin(), block->lines.end());
  }
  log.insert(log.end(), kClosing.begin(), kClosing.end());
  return log;
}

// Both logs side by side, readable in a terminal (gtest would escape the UTF-8).
std::string LogDiff(const std::vector<std::string>& actual,
                    const std::vector<std::string>& expected) {
  std::string text = "\nlog lines (actual | expected):";
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const std::string got = i < actual.size() ? actual[i] : "<none>";
    const std::string want = i < expected.size() ? expected[i] : "<none>";
    text += "\n" + std::string(got == want ? "   " : "!! ") + got;
    if (got != want) text += "  |  " + want;
  }
  return text;
}

// Compares the whole vectors and prints the side-by-side diff only when they differ.
#define EXPECT_LOG(actual, expected) \
  EXPECT_TRUE((actual) == (expected)) << LogDiff((actual), (expected))

// ---- the fixture ----

struct CliOutput {
  ChildResult child;
  std::vector<std::string> lines;  // without their time prefix
};

struct LaunchOptions {
  // Sets TAVIREL_HTTP_TIMEOUT_MS to 2000 in the child, so endpoints that never answer fail after
  // two seconds.
  bool short_timeouts = false;
  std::string terminate_on_output;  // SIGTERM once stdout holds it
  bool log_output = true;           // stdout is the run log, checked line by line
  std::string clock_start;          // "YYYY-MM-DD HH:MM:SS": the CLI's clock starts there
  std::vector<std::string> environment;  // more "NAME=VALUE" entries
  // Started as systemd starts a service that logs to the journal: stdout's
  // device and inode in $JOURNAL_STREAM.
  bool journal_stdout = false;
};

// A datagram socket where a service reports to systemd ($NOTIFY_SOCKET).
class NotifySocket {
 public:
  // Binds an AF_UNIX datagram socket at path. EXPECT is used because a constructor cannot leave
  // the test early the way ASSERT does.
  explicit NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path_.string();
    EXPECT_LT(name.size(), sizeof address.sun_path);
    // At most sizeof sun_path - 1 bytes are copied into the zeroed address, so the name stays
    // NUL-terminated.
    name.copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Every message sent so far, in order.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    char buffer[4096];
    for (;;) {
      // MSG_DONTWAIT makes recv fail at once when the queue is empty, which ends the loop. Each
      // datagram is one message, and reading removes it, so a second call returns only messages
      // sent after the first.
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got < 0) break;
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return messages;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator's CA certificate goes into the data directory, and CliEnvironment hands its
    // path to the child.
    ca_pem_ = simulator_.WriteCaPem(dir_.path() / "ca.pem");
    cookie_file_ = dir_.path() / "Cookies.ini";
  }

  // Writes a logged-in cookie for every built-in service into Cookies.ini.
  void StoreAllCookies() { ASSERT_TRUE(Simulator::StoreLoggedInCookies(cookie_file_)); }

  // Turns the reminder on and stores the key in config.ini, the two settings a push reads.
  void EnablePush(std::string_view sckey) {
    foundation::ProfileFile config(dir_.path() / "config.ini");
    ASSERT_TRUE(config.Write(foundation::setting::kSection, foundation::setting::kReminderEnabled,
                             foundation::setting::kTrue));
    ASSERT_TRUE(config.Write(foundation::setting::kSection, foundation::setting::kSckey, sckey));
  }

  // One `tavirel-cli --data-dir DIR run` against the simulator in `scenario`;
  // it must succeed and keep stderr empty.
  CliOutput RunCli(const Scenario& scenario, bool short_timeouts = false) {
    // Default LaunchOptions apart from the timeouts, so stdout is parsed as a log.
    CliOutput output = Launch(scenario, {"run"}, {.short_timeouts = short_timeouts});
    EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
    EXPECT_EQ(output.child.err, "");
    return output;
  }

  // The CLI process of `command`, not started yet.
  ChildRun CliChild(const std::vector<std::string>& command, const LaunchOptions& options) const {
    ChildRun run;
    // TAVIREL_E2E_CLI runs the same checks against another build of the CLI.
    const char* other_cli = std::getenv("TAVIREL_E2E_CLI");
    // The built binary, unless TAVIREL_E2E_CLI names another one; "--data-dir" always comes before
    // the command.
    run.argv = {other_cli != nullptr && *other_cli != '\0' ? other_cli : TAVIREL_CLI_PATH,
                "--data-dir", dir_.path().string()};
    run.argv.insert(run.argv.end(), command.begin(), command.end());
    if (options.journal_stdout) {
      // Wraps the CLI in sh, which sets JOURNAL_STREAM to its own stdout's device and inode and
      // then execs the CLI on that same stdout. "sh" fills $0, so "$@" is exactly the CLI's argv.
      run.argv.insert(
          run.argv.begin(),
          {"/bin/sh", "-c", R"(JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec "$@")", "sh"});
    }
    run.terminate_on_output = options.terminate_on_output;
    // The simulator environment comes first, then the caller's entries, then the test hooks.
    run.environment = CliEnvironment(ca_pem_);
    run.environment.insert(run.environment.end(), options.environment.begin(),
                           options.environment.end());
    if (options.short_timeouts) run.environment.push_back("TAVIREL_HTTP_TIMEOUT_MS=2000");
    if (!options.clock_start.empty()) {
      run.environment.push_back("TAVIREL_TEST_CLOCK_START=" + options.clock_start);
    }
    // A child still alive after 120 seconds is killed, and Launch then fails on killed_on_hang.
    run.kill_after = 120s;
    return run;
  }

  // Any command of the CLI against the simulator.
  CliOutput Launch(const Scenario& scenario, const std::vector<std::string>& command,
                   LaunchOptions options = {}) {
    // The scenario, an empty request log and a fresh endpoints.ini are all in place before the
    // child starts, so requests from an earlier launch are never counted.
    simulator_.SetScenario(scenario);
    simulator_.ClearRequests();
    simulator_.WriteEndpointsIni(dir_.path() / "endpoints.ini");
    const ChildRun run = CliChild(command, options);

    // Wall-clock bounds of the child's run, used below to check every log stamp.
    const std::time_t started = std::time(nullptr);
    CliOutput output;
    output.child = RunChild(run);
    const std::time_t ended = std::time(nullptr);
    // On the CLI's clock, when it has one of its own.
    const std::time_t clock_started =
        options.clock_start.empty() ? started : LocalTime(options.clock_start);

    EXPECT_TRUE(output.child.started);
    EXPECT_FALSE(output.child.killed_on_hang);
    // Commands whose stdout is no log are returned unparsed, and unknown routes are not checked
    // for them.
    if (!options.log_output) return output;
    // Every line: "YYYY-MM-DD HH:MM:SS " and the text, stamped within the run.
    static const std::regex kPrefix(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} )");
    // "YYYY-MM-DD HH:MM:SS " is 19 characters and a blank.
    constexpr std::size_t kPrefixSize = 20;
    std::string_view rest = output.child.out;
    // The output must end with a line break, so that no last line is cut off.
    EXPECT_TRUE(rest.empty() || rest.back() == '\n');
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string line(rest.substr(0, end));
      // Takes the line and its break, or everything that is left when the last line has no break.
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
      const std::string prefix = line.substr(0, kPrefixSize);
      if (!std::regex_match(prefix, kPrefix)) {
        ADD_FAILURE() << "not a log line: " << line;
        continue;
      }
      // The trailing blank is dropped before parsing, because LocalTime refuses anything after the
      // seconds.
      const std::time_t stamped = LocalTime(prefix.substr(0, kPrefixSize - 1));
      EXPECT_GE(stamped, clock_started - 1) << line;
      EXPECT_LE(stamped, clock_started + (ended - started) + 1) << line;
      output.lines.push_back(line.substr(kPrefixSize));
    }
    // A request the simulator could not route means the CLI called an address with no behaviour
    // behind it.
    for (const SimulatedRequest& unknown : simulator_.UnknownRequests()) {
      ADD_FAILURE() << "no such route at " << checkin::EndpointKey(unknown.endpoint) << ": "
                    << unknown.request.method << " " << unknown.request.target;
    }
    return output;
  }

  // Opened anew on each call, so it reads what the child processes wrote. A null store fails the
  // test but is still returned.
  std::unique_ptr<checkin::HistoryStore> HistoryStore() const {
    auto store = checkin::HistoryStore::Open(checkin::HistoryPath(dir_.path()));
    EXPECT_NE(store, nullptr);
    return store;
  }

  Simulator simulator_;
  TempDir dir_;
  fs::path ca_pem_;
  fs::path cookie_file_;
};

// ---- every service logged in, every reply a success ----

struct ExpectedRequest {
  // One request in the order the simulator must receive it. The endpoint and method are compared
  // first, and the rest only while the order holds.
  Endpoint endpoint;
  std::string method;
  std::string target;  // a template: "{ts}" is a 13-digit millisecond time
  // Whether the request must arrive over TLS.
  bool tls;
  std::optional<std::string> cookie;  // nullopt: no Cookie header at all
  std::string_view agent;
  std::optional<std::string> body = std::nullopt;  // nullopt: checked on its own below
};

// The bean sign-in's JSON, with its keys in the order they are sent. Its optType URL embeds the
// JdBean port, so the text changes with each simulator.
std::string BeanJson(std::uint16_t bean_port) {
  return R"({"bizLine":2,"signDate":"20200521","deviceInfo":{"eid":"","fp":")" +
         Value(FixedValue::JdBeanFp) + R"(","token":")" + Value(FixedValue::JdBeanToken) +
         R"(","jstub":")" + Value(FixedValue::JdBeanJstub) + R"(","fpstep":")" +
         Value(FixedValue::JdBeanFpstep) + R"(","openUUID":"","optType":"https://127.0.0.1:)" +
         std::to_string(bean_port) +
         "/m/jddnew/money/index.html?from=dlqfl&jrcontainer=h5&jrlogin=true&jrcloseweb=false"
         "&jrwallet=false&jrxviewtype=false&jrgobackrefresh=false&sid=" +
         Value(FixedValue::JdBeanSid) + R"("},"clientType":"sms","clientVersion":"11.0"})";
}

// The lottery draw's JSON, carried form-encoded in the body parameter of each JdApi target.
std::string ShakeJson() {
  return R"({"type":"0","riskInfo":{"platform":1,"pageClickKey":"MJDVip_Shake","eid":")" +
         Value(FixedValue::JdShakeEid) + R"(","fp":")" + Value(FixedValue::JdShakeFp) +
         R"(","shshshfp":")" + Value(FixedValue::JdShakeShshshfp) + R"(","shshshfpa":")" +
         Value(FixedValue::JdShakeShshshfpa) + R"(","shshshfpb":")" +
         Value(FixedValue::JdShakeShshshfpb) + R"("}})";
}

// The coin sign-in's JSON. The inner device JSON repeats imei and mac, joined by "-", as its uuid.
std::string CoinJson() {
  const std::string mac = Value(FixedValue::JdCoinMac);
  const std::string imei = Value(FixedValue::JdCoinImei);
  // The device parameters are a JSON text inside the outer JSON, quotes escaped.
  const std::string inner =
      R"({\"deviceType\":\"MIX 2\",\"traceIp\":\"\",\"macAddress\":\")" + mac +
      R"(\",\"imei\":\")" + imei + R"(\",\"os\":\"android\",\"osVersion\":\"9\",\"fp\":\")" +
      Value(FixedValue::JdCoinFp) + R"(\",\"ip\":\")" + Value(FixedValue::JdCoinIp) +
      R"(\",\"eid\":\"\",\"appId\":\"com.jd.jrapp\",\"openUUID\":\"\",\"uuid\":\")" + imei + "-" +
      mac +
      R"(\",\"clientVersion\":\"5.3.60\",\"resolution\":\"1080.0*2030.0\",)"
      R"(\"channelInfo\":\"jr2605\",\"networkType\":\"wifi\",\"startNo\":\"16\",\"openid\":\"\",)"
      R"(\"token\":\"\",\"sid\":\"\",\"terminalType\":\"02\",\"longtitude\":\"\",)"
      R"(\"latitude\":\"\",\"securityData\":\"\",\"jscContent\":\"\",\"fnHttpHead\":\"\",)"
      R"(\"receiveRequestTime\":\"\",\"port\":\"\",\"appType\":3,\"optType\":\"\",\"idfv\":\"\",)"
      R"(\"wifiSSID\":\"\",\"wifiMacAddress\":\"\",\"cellIpAddress\":\"\",\"wifiIpAddress\":\"\",)"
      R"(\"sdkToken\":\")" +
      Value(FixedValue::JdCoinSdkToken) + R"(\"})";
  // The inner text is one JSON string value, so its quotes stay escaped inside the outer JSON.
  return R"({"channelSource":"JRAPP","riskDeviceParam":")" + inner + R"("})";
}

// The query shared by the joinTask and getTaskRewards requests; only the token and the task code
// vary.
std::string IqiyiTaskQuery(std::string_view token, std::string_view code) {
  return "?P00001=" + std::string(token) + "&taskCode=" + std::string(code) +
         "&platform=ec954ea2141698e6&lang=zh_CN&app_lm=cn";
}

// The complete request sequence of a run with every cookie stored and every reply a success: the
// three account checks first, then every check-in in run order. Rows whose cookie differs from the
// stored one expect a cookie that an earlier reply renewed or extended. POST rows without a body
// have theirs checked separately in the test.
std::vector<ExpectedRequest> AllSuccessRequests(const Simulator& simulator) {
  // The cookie the TencentVip request must carry in place of the stored one.
  const std::string tencent_fresh =
      "vqq_vusession=SIMfreshVuSession; vqq_vuserid=100200300; main_login=qq";
  // The account check's reply renewed pt_key and added a pair; both ride along from then on.
  const std::string jd_fresh =
      "pt_key=AAJfreshKey0002; jd_sim_fresh=1; pt_pin=sim_user; __jda=122270672.1590000000";
  const std::string token = "freshToken0002";  // set by the iQiyi account check's reply
  auto stored = [](ServiceId service) { return Simulator::LoggedInCookie(service); };
  // The Jd account check and the last JdFinance request share this target.
  const std::string do_sign = "/gw/generic/bt/h5/m/doSign?reqData=%7B%7D";
  const std::string reward_tail = "&deviceID=" + Value(FixedValue::IqiyiDeviceId) +
                                  "&dfp=" + Value(FixedValue::IqiyiDfp) +
                                  "&fv=" + Value(FixedValue::IqiyiFv);

  // The three account checks, then the first Iqiyi task request with the renewed token.
  std::vector<ExpectedRequest> rows = {
      {Endpoint::TencentGrade, "GET",
       "/x/autovue/grade/?ptag=Vgrade.share&url_from=share&second_share=0&share_from=copy", true,
       stored(ServiceId::TencentVideo), kMobileAgent, ""},
      {Endpoint::IqiyiRecord, "GET",
       "/apis/qiyirc/getallrc?agentType=1&pageNum=1&pageSize=20&only_long=0&dp=3&callback=__jp{ts}",
       true, stored(ServiceId::Iqiyi), kMobileAgent, ""},
      {Endpoint::JdFinance, "GET", do_sign, true, stored(ServiceId::Jd), kMobileAgent, ""},
      {Endpoint::TencentVip, "GET",
       "/fcgi-bin/comm_cgi?name=hierarchical_task_system&cmd=2&_={ts}&callback=Zepto{ts}", true,
       tencent_fresh, kMobileAgent, ""},
      {Endpoint::IqiyiTask, "GET",
       "/taskCenter/task/userSign?P00001=" + token +
           "&platform=https://127.0.0.1:" + std::to_string(simulator.Port(Endpoint::IqiyiStatic)) +
           "/js/qiyiV2/20200212173428/common/common.js&lang=zh_CN&app_lm=cn&deviceID=pcw-pc"
           "&version=v2",
       true, std::nullopt, kMobileAgent, ""},
  };
  // Four tasks, each joined and then rewarded, over plain HTTP and without any Cookie header; the
  // token rides in the query.
  for (std::string_view code :
       {"e3a74f947decc675", "foodChannel", "a8b597659f8c6851", "VipFinancialChannel"}) {
    rows.push_back({Endpoint::IqiyiTask, "GET",
                    "/taskCenter/task/joinTask" + IqiyiTaskQuery(token, code), false, std::nullopt,
                    kMobileAgent, ""});
    rows.push_back({Endpoint::IqiyiTask, "GET",
                    "/taskCenter/task/getTaskRewards" + IqiyiTaskQuery(token, code) + reward_tail,
                    false, std::nullopt, kMobileAgent, ""});
  }
  // The same draw target is expected three times below, once per lottery draw.
  const std::string shake =
      "/client.action?appid=vip_h5&functionId=vvipclub_shaking&body=" + FormEncoded(ShakeJson()) +
      "&_={ts}&jsonp=__jp4";
  const std::vector<ExpectedRequest> rest = {
      {Endpoint::JdBean, "GET",
       "/m/jddnew/money/index.html?from=dlqfl&jrcontainer=h5&jrlogin=true&jrcloseweb=false"
       "&jrwallet=false&jrxviewtype=false&jrgobackrefresh=false&sid=" +
           Value(FixedValue::JdPageSid) +
           "&utm_source=Android%2aurl%2a{ts}&utm_medium=jrappshare&utm_term=wxfriends",
       true, jd_fresh, kMobileAgent, ""},
      {Endpoint::JdFinance, "POST", "/gw/generic/zc/h5/m/signRewardGift", true, jd_fresh,
       kMobileAgent},
      {Endpoint::JdApi, "GET", shake, true, jd_fresh, kMobileAgent, ""},
      {Endpoint::JdApi, "GET", shake, true, jd_fresh, kMobileAgent, ""},
      {Endpoint::JdApi, "GET", shake, true, jd_fresh, kMobileAgent, ""},
      {Endpoint::JdFinance, "POST", "/gw/generic/gry/h5/m/signIn?_={ts}", true, jd_fresh,
       kMobileAgent},
      {Endpoint::JdFinance, "POST", "/gw/generic/gry/h5/m/querySignHistory?_={ts}", true, jd_fresh,
       kMobileAgent},
      {Endpoint::JdReward, "GET", "/activity/signin/reward/home?uaType=2&platCode=2", true,
       jd_fresh, kMobileAgent, ""},
      {Endpoint::JdReward, "GET", "/activity/signin/reward/choice?uaType=2&position=3&platCode=2",
       true, jd_fresh, kMobileAgent, ""},
      {Endpoint::JdFinance, "GET", do_sign, true, jd_fresh, kMobileAgent, ""},
      // _csrf is the last pair of the stored cookie.
      {Endpoint::NeteaseApi, "POST", "/weapi/point/dailyTask?csrf_token=c5f0e3a1b2d4", true,
       stored(ServiceId::NeteaseMusic), kDesktopAgent,
       "params=" + EscapeSlashAndPlus(Value(FixedValue::NeteaseParams)) +
           "&encSecKey=" + Value(FixedValue::NeteaseEncSecKey)},
      {Endpoint::Wuai, "GET", "/home.php?mod=task&do=apply&id=2", true, stored(ServiceId::Wuai),
       kDefaultAgent, ""},
      {Endpoint::ZhidemaiUser, "GET",
       "/user/checkin/jsonp_checkin?callback=jQuery112405819534189067781_1474859317229"
       "&_=1474859317231",
       true, stored(ServiceId::Zhidemai), kDefaultAgent, ""},
      {Endpoint::Yuanjing, "GET", "/home.php?mod=task&do=apply&id=149", false,
       stored(ServiceId::Yuanjing), kDefaultAgent, ""},
      {Endpoint::Jingyi, "GET", "/home.php?mod=space&uid=834494&do=profile&from=space", true,
       stored(ServiceId::Jingyi), kDefaultAgent, ""},
      {Endpoint::Jingyi, "POST", "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1",
       true,
       "lDlk_ecc9_lastact=1590000000%09home.php%09space; lDlk_ecc9_saltkey=simJingyi; "
       "lDlk_ecc9_auth=simJingyiAuth",
       kDefaultAgent,
       "formhash=3b1d7e22&submit=1&targerurl=&todaysay=" + std::string(kTodaysay) + "&qdxq=kx"},
      {Endpoint::Piaoyunge, "GET", "/plugin.php?", true, stored(ServiceId::Piaoyunge),
       kDefaultAgent, ""},
      {Endpoint::Piaoyunge, "POST",
       "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1&sign_as=1&inajax=1", true,
       stored(ServiceId::Piaoyunge), kDefaultAgent,
       "formhash=a7c4e9f0&qdxq=kx&qdmode=1&todaysay=" + std::string(kTodaysay) + "&fastreply=0"},
      {Endpoint::Houdao, "POST",
       "/jobcenter.php?action=punch&ajax=1&punchverify=" + Value(FixedValue::HoudaoPunchVerify) +
           "&nowtime=" + Value(FixedValue::HoudaoNowTime) +
           "&verify=" + Value(FixedValue::HoudaoVerify),
       true, stored(ServiceId::Houdao), kDefaultAgent, "step=2"},
      {Endpoint::Haozhuan, "GET", "/k_misign-sign.html?operation=qiandao&format=button", true,
       stored(ServiceId::Haozhuan), kDefaultAgent, ""},
      {Endpoint::Haozhuan, "GET",
       "/k_misign-sign.html?operation=qiandao&format=button&formhash=9c8b7a6d&inajax=1"
       "&ajaxtarget=midaben_sign",
       true, stored(ServiceId::Haozhuan), kDefaultAgent, ""},
      {Endpoint::Enshan, "GET", "/forum/home.php?mod=spacecp&ac=usergroup", true,
       stored(ServiceId::Enshan), kDefaultAgent, ""},
      {Endpoint::BilibiliLive, "GET", "/sign/doSign", true, stored(ServiceId::BilibiliLive),
       kDefaultAgent, ""},
      {Endpoint::Huafen, "GET", "/plugin.php?id=hwsign:sign", true, stored(ServiceId::Huafen),
       kDefaultAgent, ""},
      {Endpoint::Huafen, "POST", "/plugin.php?id=hwsign:sign&inajax=1&ajaxdata=json", true,
       "hwsign_token=simHwsign; hwsso_login=simHuafen; cplogin=1", kDefaultAgent,
       "signsubmit=true&formhash=d41d8cd9"},
      {Endpoint::Kafan, "GET", "/misc.php?mod=faq", true, stored(ServiceId::Kafan), kDefaultAgent,
       ""},
      {Endpoint::Kafan, "GET",
       "/plugin.php?id=dsu_amupper&ppersubmit=true&formhash=5ab3c1f2&infloat=yes"
       "&handlekey=dsu_amupper&inajax=1&ajaxtarget=fwin_content_dsu_amupper",
       true, "kafan_sid=simKafanSid; kafan_auth=simKafan", kDefaultAgent, ""},
  };
  // The fixed rows follow the task rows, which keeps the run's order.
  rows.insert(rows.end(), rest.begin(), rest.end());
  return rows;
}

// One line per request, with its endpoint key, method and target, for failure messages.
std::string Targets(const std::vector<SimulatedRequest>& requests) {
  std::string text;
  for (const SimulatedRequest& hit : requests) {
    text += "\n  " + std::string(checkin::EndpointKey(hit.endpoint)) + " " + hit.request.method +
            " " + hit.request.target;
  }
  return text;
}

// The summary the push must carry. Each entry is followed by a CRLF blank line, and the Jd entries
// come first, between "***" lines. The other entries follow in an order that differs from the run
// order, and some are worded differently from the log lines.
const std::string kAllSuccessSummary =
    "***\r\n\r\n"
    "京东京豆签到 √\r\n\r\n"
    "京享值抽奖:摇奖成功,获得3个京豆!\r\n\r\n"
    "京东钢镚签到:签到成功,当前您共拥有12.5个钢镚!\r\n\r\n"
    "京东翻牌签到 √\r\n\r\n"
    "京东少东家签到 √\r\n\r\n"
    "***\r\n\r\n"
    "腾讯视频:签到成功,获得5点成长值!\r\n\r\n"
    "爱奇艺:PC版签到成功获得5,累计签到:7天!\r\n\r\n"
    "爱奇艺:天天热播签到成功,成长值+1!\r\n\r\n"
    "爱奇艺:美食频道签到成功,成长值+1!\r\n\r\n"
    "爱奇艺:会员福利签到成功,成长值+1!\r\n\r\n"
    "爱奇艺:精选理财签到成功,成长值+1!\r\n\r\n"
    "网易云音乐:签到成功,获得3点积分\r\n\r\n"
    "吾爱论坛:签到完成!\r\n\r\n"
    "远景论坛:签到成功!\r\n\r\n"
    "精易论坛:签到成功!\r\n\r\n"
    "猴岛论坛:签到成功!\r\n\r\n"
    "恩山论坛:签到成功!\r\n\r\n"
    "飘云阁:签到成功!\r\n\r\n"
    "什么值得买:签到完成,当前累计签到152天!\r\n\r\n"
    "好赚网:签到成功!\r\n\r\n"
    "B站直播:签到成功,获得3000点用户经验,2根辣条!\r\n\r\n"
    "花粉俱乐部:签到成功!\r\n\r\n"
    "卡饭论坛:签到成功,连续签到3天 !\r\n\r\n";

TEST_F(E2eTest, EveryServiceSucceedsWithTheRightRequestsInOrder) {
  StoreAllCookies();
  EnablePush("SIMKEY0001");
  const CliOutput output = RunCli(Scenario{});

  // The run's own lines exactly; then the push, whose worker logs its first
  // line concurrently with the trigger's line and its outcome last.
  std::vector<std::string> run_lines = output.lines;
  std::vector<std::string> push_lines;
  // The push's lines are the last three. If the log is shorter, push_lines stays empty and the
  // size assertion below fails.
  if (run_lines.size() >= 3) {
    push_lines.assign(run_lines.end() - 3, run_lines.end());
    run_lines.resize(run_lines.size() - 3);
  }
  EXPECT_LOG(run_lines, ExpectedLog(Scenario{}));
  ASSERT_EQ(push_lines.size(), 3u);
  EXPECT_EQ(push_lines.back(), "签到信息已成功推送到Server酱!");
  push_lines.pop_back();
  std::vector<std::string> expected_start = {"签到完成,即将将签到日志推送给您!",
                                             "获取Server酱配置信息成功!"};
  // Sorting both sides makes the comparison independent of which of the two concurrent lines came
  // first.
  std::sort(push_lines.begin(), push_lines.end());
  std::sort(expected_start.begin(), expected_start.end());
  EXPECT_LOG(push_lines, expected_start);

  const std::vector<SimulatedRequest> requests = simulator_.Requests();
  const std::vector<ExpectedRequest> rows = AllSuccessRequests(simulator_);
  // The push is not in the table, so there is one more request than there are rows.
  EXPECT_EQ(requests.size(), rows.size() + 1) << Targets(requests);  // + the push
  for (std::size_t i = 0; i < std::min(rows.size(), requests.size()); ++i) {
    const ExpectedRequest& row = rows[i];
    const ReceivedRequest& got = requests[i].request;
    SCOPED_TRACE("request " + std::to_string(i) + ": " + got.method + " " + got.target);
    // The loop stops at the first endpoint or method out of place, so a single missing or extra
    // request does not fail every later row.
    if (requests[i].endpoint != row.endpoint || got.method != row.method) {
      ADD_FAILURE() << "out of order from here, expected " << checkin::EndpointKey(row.endpoint)
                    << " " << row.method << " " << row.target << Targets(requests);
      break;
    }
    EXPECT_TRUE(MatchesTemplate(got.target, row.target)) << "expected " << row.target;
    EXPECT_EQ(got.tls, row.tls);
    // nullopt means the header must be absent altogether, not merely empty.
    if (row.cookie) {
      EXPECT_EQ(got.Header("Cookie"), *row.cookie);
    } else {
      EXPECT_FALSE(got.HasHeader("Cookie")) << got.Header("Cookie");
    }
    EXPECT_EQ(got.Header("User-Agent"), row.agent);
    if (row.body) {
      EXPECT_EQ(got.body, *row.body);
    }
    // Every POST must be declared form-encoded.
    if (got.method == "POST") {
      EXPECT_EQ(got.Header("Content-Type"), "application/x-www-form-urlencoded");
    }
  }

  // The JD form bodies: form-encoded JSON, keys in order, no blanks between tokens.
  const auto jd = simulator_.Requests(Endpoint::JdFinance);
  // The five JdFinance requests in order: the account check, the bean sign-in, the coin sign-in,
  // its balance query, and the last doSign.
  ASSERT_EQ(jd.size(), 5u);
  ASSERT_TRUE(jd[1].body.starts_with("reqData="));
  // substr(8) skips "reqData="; the rest must use only upper-case escapes and the bare characters
  // a form value allows.
  EXPECT_TRUE(IsFormEncoded(jd[1].body.substr(8))) << jd[1].body;
  EXPECT_EQ(FormDecode(jd[1].body.substr(8)), BeanJson(simulator_.Port(Endpoint::JdBean)));
  ASSERT_TRUE(jd[2].body.starts_with("reqData="));
  EXPECT_TRUE(IsFormEncoded(jd[2].body.substr(8))) << jd[2].body;
  EXPECT_EQ(FormDecode(jd[2].body.substr(8)), CoinJson());
  // The blank in "MIX 2" must arrive as "+", not as "%20".
  EXPECT_NE(jd[2].body.find("MIX+2"), std::string::npos);
  EXPECT_EQ(jd[3].body, jd[2].body);  // the balance query sends the sign-in body again
  for (const ReceivedRequest& draw : simulator_.Requests(Endpoint::JdApi)) {
    // The draw's body parameter ends where "&_=" begins in its target.
    const std::string body = Between(draw.target, "body=", "&_=");
    EXPECT_TRUE(IsFormEncoded(body)) << body;
    EXPECT_EQ(FormDecode(body), ShakeJson());
  }

  // The summary push: percent-encoded UTF-8 behind a plain title.
  const auto pushes = simulator_.Requests(Endpoint::ServerChan);
  ASSERT_EQ(pushes.size(), 1u);
  const ReceivedRequest& push = pushes[0];
  EXPECT_EQ(push.method, "POST");
  // The key forms the path, and nothing follows the "?".
  EXPECT_EQ(push.target, "/SIMKEY0001.send?");
  EXPECT_TRUE(push.tls);
  const std::string title = "text=Tavirel-签到完成提醒&desp=";
  ASSERT_TRUE(push.body.starts_with(title)) << push.body.substr(0, 80);
  const std::string desp = push.body.substr(title.size());
  EXPECT_TRUE(desp.starts_with("%2A%2A%2A%0D%0A%0D%0A"));
  // With form false not even a letter may stand bare: every byte of desp must be a "%XX" escape.
  EXPECT_TRUE(IsPercentEncoded(desp, false)) << desp;
  const std::string summary = FormDecode(desp);
  // EXPECT_TRUE keeps gtest from printing both strings escaped; the pushed summary is printed as
  // it is.
  EXPECT_TRUE(summary == kAllSuccessSummary) << "pushed:\n" << summary;
}

// ---- other marker rows, one run per table ----

struct TableRun {
  std::string name;
  Scenario scenario;
};

// Only the named services get an outcome; every other service keeps what a default Scenario gives
// it.
Scenario With(std::map<ServiceId, std::string> outcomes) {
  Scenario scenario;
  scenario.outcomes = std::move(outcomes);
  return scenario;
}

// gtest prints a parameter through this, so a failure names its row.
void PrintTo(const TableRun& run, std::ostream* out) {
  *out << run.name;
}

class E2eTableTest : public E2eTest, public ::testing::WithParamInterface<TableRun> {};

TEST_P(E2eTableTest, EachServiceLogsItsRowAndSendsItsRequests) {
  StoreAllCookies();
  const Scenario& scenario = GetParam().scenario;
  const CliOutput output = RunCli(scenario);
  EXPECT_LOG(output.lines, ExpectedLog(scenario));
  for (ServiceId service : kRunOrder) {
    const Block* block = FindBlock(service, scenario.OutcomeOf(service));
    // ExpectedLog has already failed the test for a missing block.
    if (block == nullptr) continue;
    // Only the endpoints a block names are counted, each over the whole run.
    for (const auto& [endpoint, count] : block->requests) {
      EXPECT_EQ(simulator_.Requests(endpoint).size(), count)
          << checkin::Info(service).code << " " << block->outcome << " at "
          << checkin::EndpointKey(endpoint) << Targets(simulator_.Requests());
    }
  }
}

// Each row is one full run, and the last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, E2eTableTest,
    ::testing::Values(TableRun{"Already", Scenario::Everywhere("already")},
                      TableRun{"Expired", Scenario::Everywhere("expired")},
                      TableRun{"Unknown", Scenario::Everywhere("unknown")},
                      TableRun{"OtherRows", With({{ServiceId::TencentVideo, "not_vip"},
                                                  {ServiceId::Iqiyi, "reward_already"},
                                                  {ServiceId::Jd, "mixed"},
                                                  {ServiceId::NeteaseMusic, "empty"},
                                                  {ServiceId::Houdao, "no_permission"},
                                                  {ServiceId::Huafen, "retry"}})},
                      TableRun{"MoreRows", With({{ServiceId::TencentVideo, "verify_error"},
                                                 {ServiceId::Iqiyi, "task_expired"},
                                                 {ServiceId::NeteaseMusic, "forged_line"}})}),
    [](const ::testing::TestParamInfo<TableRun>& row) { return row.param.name; });

// ---- faults ----

TEST_F(E2eTest, FaultsFailOnlyTheirOwnRequestsAndTheRunGoesOn) {
  StoreAllCookies();
  // Every endpoint not listed below behaves as in the all-success scenario.
  Scenario scenario;
  // Each decoding meets the 10 MiB garbage once or twice; more would only cost time.
  scenario.faults = {
      {Endpoint::TencentGrade, Fault::kNeverAnswer},
      {Endpoint::IqiyiRecord, Fault::kClosedPort},
      {Endpoint::JdFinance, Fault::kCloseAtOnce},
      {Endpoint::NeteaseApi, Fault::kForeignCertificate},
      {Endpoint::ZhidemaiUser, Fault::kGarbageBody},
      {Endpoint::Jingyi, Fault::kCloseAtOnce},
      {Endpoint::Piaoyunge, Fault::kGarbageBody},
      {Endpoint::Houdao, Fault::kGarbageStream},
      {Endpoint::Haozhuan, Fault::kGarbageBody},
      {Endpoint::Enshan, Fault::kGarbageBody},
      {Endpoint::BilibiliLive, Fault::kGarbageBody},
      {Endpoint::Huafen, Fault::kCloseAtOnce},
      {Endpoint::Kafan, Fault::kGarbageStream},
  };
  // Two-second timeouts keep the never-answering endpoint from stalling the run.
  const CliOutput output = RunCli(scenario, /*short_timeouts=*/true);

  const std::vector<std::string> expected = Join({
      {"开始检测账号有效性...",
       // Silence counts as logged out for Tencent Video, as logged in for iQiyi and JD.
       "当前腾讯账号Cookies失效,请重新登录!", "当前爱奇艺账号状态正常!", "当前京东账号状态正常!",
       "检测完毕,开始签到!"},
      FindBlock(ServiceId::Iqiyi, "success")->lines,
      // Empty replies: the bean sign-in falls to its last row, coin and 少东家 log
      // nothing; the lottery and the flip card have healthy hosts.
      {"京东签到开始...", "京豆签到:您今日已经签到,请明天再来!",
       "京享值抽奖1:摇奖成功,获得2个京豆!", "京享值抽奖2:摇奖成功,获得1个京豆!",
       "京享值抽奖3:摇奖成功,获得3个京豆!", "翻牌签到:签到成功!", "京东签到完成!",
       "网易云音乐:未成功签到,也许是您的网络环境有问题", "吾爱论坛:签到完成!", "远景论坛:签到成功!",
       "猴岛论坛:Cookies已失效!", "好赚网:未知原因!", "恩山论坛:Cookies已失效!",
       "花粉俱乐部:Cookies已失效!"},
      kClosing,
  });
  EXPECT_LOG(output.lines, expected);

  // The Tencent check was sent once and never answered. With the account counted as logged out, no
  // TencentVip request followed.
  EXPECT_EQ(simulator_.Requests(Endpoint::TencentGrade).size(), 1u);
  EXPECT_EQ(simulator_.Requests(Endpoint::TencentVip).size(), 0u);
  // The closed record port renewed nothing: the stored token is used.
  EXPECT_EQ(simulator_.Requests(Endpoint::IqiyiRecord).size(), 0u);
  const auto iqiyi = simulator_.Requests(Endpoint::IqiyiTask);
  ASSERT_FALSE(iqiyi.empty());
  // The task requests carry the token from the stored cookie, storedToken0001.
  EXPECT_TRUE(iqiyi[0].target.starts_with("/taskCenter/task/userSign?P00001=storedToken0001&"))
      << iqiyi[0].target;
  // No reply set a cookie, so JD goes on with the stored text.
  EXPECT_EQ(simulator_.Requests(Endpoint::JdFinance).size(), 4u);
  // The bean page fetch carries the stored cookie unchanged.
  ASSERT_EQ(simulator_.Requests(Endpoint::JdBean).size(), 1u);
  EXPECT_EQ(simulator_.Requests(Endpoint::JdBean)[0].Header("Cookie"),
            Simulator::LoggedInCookie(ServiceId::Jd));
  // A certificate from another CA: the handshake was tried and failed, so the
  // cookie never left the client.
  EXPECT_EQ(simulator_.Requests(Endpoint::NeteaseApi).size(), 0u);
  // Counts connections to the listener with the foreign certificate; no request may ever be
  // received there.
  EXPECT_GE(simulator_.ForeignConnectionCount(), 1);
  EXPECT_TRUE(simulator_.ForeignRequests().empty());
  // A first page without a formhash still leads to the sign-in, with an empty
  // one; 精易论坛 matched nothing and tried once more.
  const auto jingyi = simulator_.Requests(Endpoint::Jingyi);
  // Two rounds of the page fetch and the sign-in.
  ASSERT_EQ(jingyi.size(), 4u);
  EXPECT_TRUE(jingyi[1].body.starts_with("formhash=&submit=1&")) << jingyi[1].body;
  const auto piaoyunge = simulator_.Requests(Endpoint::Piaoyunge);
  // Its sign-in goes out with an empty formhash as well.
  ASSERT_EQ(piaoyunge.size(), 2u);
  EXPECT_TRUE(piaoyunge[1].body.starts_with("formhash=&qdxq=kx&")) << piaoyunge[1].body;
  // The same holds for Haozhuan, whose formhash travels in the target.
  const auto haozhuan = simulator_.Requests(Endpoint::Haozhuan);
  ASSERT_EQ(haozhuan.size(), 2u);
  EXPECT_NE(haozhuan[1].target.find("&formhash=&inajax=1"), std::string::npos);
  // And for Kafan, likewise in the target.
  const auto kafan = simulator_.Requests(Endpoint::Kafan);
  ASSERT_EQ(kafan.size(), 2u);
  EXPECT_NE(kafan[1].target.find("&formhash=&infloat=yes"), std::string::npos);
  // An empty 花粉俱乐部 first page lacks "退出": expired, no sign-in.
  EXPECT_EQ(simulator_.Requests(Endpoint::Huafen).size(), 1u);
}

// ---- a damaged Cookies.ini ----

TEST_F(E2eTest, BrokenCookieFileLinesAndBlankValuesCountAsNotLoggedIn) {
  // A GBK Cookies.ini mixing CRLF and LF, with broken lines, blank values, a duplicated section, a
  // misnamed section and key, and a lower-case key. Only NeteaseMusic (blanks around key and value
  // trimmed), Enshan (the key matched whatever its case) and BilibiliLive (the first of the
  // duplicate sections) count as logged in, as the expected log and requests show.
  std::string text = foundation::Utf8ToGbk(
      "this line has no equals sign and no section\r\n"
      "[腾讯视频Cookies值\r\n"  // no "]": not a section, so the key below belongs to none
      "QQKey=vqq_vusession=orphan\r\n"
      "[爱奇艺Cookies值]\r\n"
      "手机版Cookies=    \r\n"
      "[京东Cookies值]\n"
      "=orphan value without a key\n"
      "手机版Cookies\n"
      "[网易云Cookies值]\r\n"
      "  Cookies =   MUSIC_U=simBroken; __csrf=tok9   \r\n"
      "[吾爱论坛Cookies值]\r\n"
      "Cookies=\r\n"
      "[B站Cookies值]\r\n"
      "Cookies=SESSDATA=first\r\n"
      "[B站Cookies值]\r\n"
      "Cookies=SESSDATA=second\r\n"
      "[什么值得买]\r\n"
      "Cookies=sess=wrongSection\r\n"
      "[卡饭论坛Cookies值]\r\n"
      "Cookie=kafan_auth=wrongKey\r\n");
  // Bytes that are no text at all, a NUL among them, in a section nobody reads.
  text += "[junk]\r\n\xff\xfe\x81=";
  // Appended on its own, because a string literal would end at an embedded NUL.
  text += '\0';
  text += "\x01 value with a NUL\r\n\x80\x80\r\n";
  text += foundation::Utf8ToGbk("[恩山论坛Cookies值]\r\ncookies=rHEX_2132_auth=fromLowerKey");
  {
    // Binary mode writes the bytes unchanged, line endings included.
    std::ofstream out(cookie_file_, std::ios::binary);
    out << text;
  }
  const CliOutput output = RunCli(Scenario{});

  // Every service without a usable cookie logs its not-logged-in line during the account check, in
  // the order given here. The three logged-in services then check in, in run order.
  const std::vector<std::string> expected = Join({
      {"开始检测账号有效性...", "您未登录腾讯视频账号将不会进行签到!",
       "您未登录爱奇艺账号将不会进行签到!", "您未登京东艺账号将不会进行签到!",
       "您未登吾爱论坛账号将不会进行签到!", "您未登什么值得买账号将不会进行签到!",
       "您未登远景论坛账号将不会进行签到!", "您未登精易论坛账号将不会进行签到!",
       "您未登猴岛论坛账号将不会进行签到!", "您未登好赚网账号将不会进行签到!",
       "您未登飘云阁账号将不会进行签到!", "您未登花粉俱乐部账号将不会进行签到!",
       "您未登卡饭论坛账号将不会进行签到!", "检测完毕,开始签到!", "网易云音乐:签到成功,获得3点积分",
       "恩山论坛:签到成功!", "B站直播:签到成功,获得3000点用户经验,2根辣条!"},
      kClosing,
  });
  EXPECT_LOG(output.lines, expected);

  const std::vector<SimulatedRequest> requests = simulator_.Requests();
  // One request from each of the three logged-in services, in run order.
  ASSERT_EQ(requests.size(), 3u) << Targets(requests);
  // csrf_token comes from the __csrf pair of the trimmed cookie.
  EXPECT_EQ(requests[0].request.target, "/weapi/point/dailyTask?csrf_token=tok9");
  EXPECT_EQ(requests[0].request.Header("Cookie"), "MUSIC_U=simBroken; __csrf=tok9");
  EXPECT_EQ(requests[1].request.Header("Cookie"), "rHEX_2132_auth=fromLowerKey");
  // The first B站 section's value wins over the second.
  EXPECT_EQ(requests[2].request.Header("Cookie"), "SESSDATA=first");
}

// ---- the account watch, the test push and the daemon ----

std::string PushBody(std::string_view title, std::string_view message) {
  // The title is sent as it is; only the message is URL-encoded.
  return std::string(title) + foundation::UrlEncode(message);
}

TEST_F(E2eTest, WatchPushesOnlyTheNoticeOfTheExpiredAccount) {
  StoreAllCookies();
  EnablePush("SIMKEY0002");
  Scenario scenario;
  scenario.outcomes = {{ServiceId::Jd, "expired"}};
  CliOutput output = Launch(scenario, {"watch"});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  // One status word per checked account goes to stderr.
  EXPECT_EQ(output.child.err, "tavirel-cli: 腾讯有效 爱奇艺有效 京东无效\n");
  ASSERT_EQ(output.lines.size(), 3u) << LogDiff(output.lines, {});
  // The watch logs its line after starting the push, whose worker may log first.
  std::sort(output.lines.begin(), output.lines.begin() + 2);
  EXPECT_LOG(output.lines, (std::vector<std::string>{"检测到您有账号Cookies失效,即将为您推送通知!",
                                                     "获取Server酱配置信息成功!",
                                                     "Cookies失效信息已成功推送到Server酱!"}));
  const auto requests = simulator_.Requests();
  // The three account checks in their fixed order, then the single push.
  ASSERT_EQ(requests.size(), 4u) << Targets(requests);
  EXPECT_EQ(requests[0].endpoint, Endpoint::TencentGrade);
  EXPECT_EQ(requests[1].endpoint, Endpoint::IqiyiRecord);
  EXPECT_EQ(requests[2].endpoint, Endpoint::JdFinance);
  const ReceivedRequest& push = requests[3].request;
  EXPECT_EQ(requests[3].endpoint, Endpoint::ServerChan);
  EXPECT_EQ(push.target, "/SIMKEY0002.send?");
  EXPECT_TRUE(push.tls);
  EXPECT_EQ(push.body,
            PushBody("text=Tavirel-Cookies失效提醒&desp=",
                     "***\r\n\r\n您登录的'京东账号'的Cookies已经失效!为防止您漏签,请您及时更新新的"
                     "Cookies!\r\n\r\n"));

  // What it found is in the history: two logins working, JD's expired.
  std::vector<checkin::WatchRecord> found = HistoryStore()->Watches({});
  // An empty filter returns every record; sorting by service fixes the order for the checks below.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.service < b.service; });
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(std::tie(found[0].service, found[0].valid), std::make_tuple("Iqiyi", true));
  EXPECT_EQ(std::tie(found[1].service, found[1].valid), std::make_tuple("Jd", false));
  EXPECT_EQ(std::tie(found[2].service, found[2].valid), std::make_tuple("TencentVideo", true));

  // All logged in: not a line, not a push.
  output = Launch(Scenario{}, {"watch"});
  // Run again with every login valid.
  EXPECT_EQ(output.child.exit_code, 0);
  EXPECT_TRUE(output.lines.empty()) << LogDiff(output.lines, {});
  EXPECT_TRUE(simulator_.Requests(Endpoint::ServerChan).empty());
}

TEST_F(E2eTest, PushTestTellsDeliveredFromFailed) {
  EnablePush("SIMKEY0003");
  // push-test prints a message rather than a log, so stdout is not parsed.
  CliOutput output = Launch(Scenario{}, {"push-test"}, {.log_output = false});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  EXPECT_EQ(output.child.out, "测试消息发送成功,请前往微信查看是否收到测试消息!\n");
  const auto pushes = simulator_.Requests(Endpoint::ServerChan);
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].target, "/SIMKEY0003.send?");
  EXPECT_EQ(pushes[0].body,
            PushBody("text=如果您收到此条消息则证明测试成功&desp=",
                     "测试\r\n\r\n_测试文本_\r\n\r\n***\r\n\r\n测试成功\r\n\r\n测试完成"));

  Scenario refused;
  refused.push = "failure";
  output = Launch(refused, {"push-test"}, {.log_output = false});
  // A refused push exits with 1, leaves stdout empty and gives its reasons on stderr.
  EXPECT_EQ(output.child.exit_code, 1);
  EXPECT_EQ(output.child.out, "");
  EXPECT_EQ(output.child.err,
            "发送失败!可能原因：\n1.您填写的SCKEY值错误或服务器原因\n2."
            "每个SCKEY每30分钟只能发送一次测试\n");
  // The key is never echoed back.
  EXPECT_EQ(output.child.err.find("SIMKEY"), std::string::npos);
}

// Today's keys reach their own services as a title/desp form, and their JSON
// reply decides: Turbo's "SUCCESS" in capitals is delivered.
TEST_F(E2eTest, TodaysKeysPushToTheirServices) {
  // These keys get a "title=...&desp=..." form, unlike the classic key's "text=" body.
  const std::string form =
      "title=" + foundation::UrlEncode("如果您收到此条消息则证明测试成功") + "&desp=" +
      foundation::UrlEncode("测试\r\n\r\n_测试文本_\r\n\r\n***\r\n\r\n测试成功\r\n\r\n测试完成");
  const struct {
    std::string_view key;
    Endpoint endpoint;
    std::string_view target;
    std::string_view host_start;
  } rows[] = {
      {"SCTSIMKEY0004", Endpoint::ServerChanTurbo, "/SCTSIMKEY0004.send", "127.0.0.1:"},
      {"sctp42tSIMKEY5", Endpoint::ServerChan3, "/send/sctp42tSIMKEY5.send", "42.localhost:"},
  };
  // The key's prefix chooses the endpoint. For the sctp key the digits after "sctp", 42 here,
  // become the first label of the Host header.
  for (const auto& row : rows) {
    EnablePush(row.key);
    simulator_.ClearRequests();
    CliOutput output = Launch(Scenario{}, {"push-test"}, {.log_output = false});
    EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
    EXPECT_EQ(output.child.out, "测试消息发送成功,请前往微信查看是否收到测试消息!\n");
    const auto pushes = simulator_.Requests(row.endpoint);
    ASSERT_EQ(pushes.size(), 1u) << row.key;
    EXPECT_EQ(pushes[0].method, "POST");
    EXPECT_EQ(pushes[0].target, row.target);
    // Only the prefix is compared, because the port changes with each simulator.
    EXPECT_TRUE(pushes[0].Header("Host").starts_with(row.host_start)) << pushes[0].Header("Host");
    EXPECT_EQ(pushes[0].body, form);
    // Nothing may go to the classic endpoint.
    EXPECT_TRUE(simulator_.Requests(Endpoint::ServerChan).empty());

    Scenario refused;
    refused.push = "failure";
    output = Launch(refused, {"push-test"}, {.log_output = false});
    EXPECT_EQ(output.child.exit_code, 1) << row.key;
    EXPECT_EQ(output.child.err.find("SIMKEY"), std::string::npos);
  }
}

// A run pushes its summary to every channel that is on, all at once; a
// channel that never answers holds up none of the others.
TEST_F(E2eTest, RunPushesToEveryChannelThatIsOn) {
  namespace credentials = testing::push_credentials;
  StoreAllCookies();
  // Saves the channels into the channel file in the data directory, where the child reads them.
  notify::ChannelStore store(notify::ChannelFilePath(dir_.path()));
  const auto channel = [](std::string name, notify::ChannelKind kind,
                          std::map<std::string, std::string, std::less<>> fields) {
    return notify::Channel{std::move(name), kind, true, std::move(fields)};
  };
  ASSERT_TRUE(store.Save(channel("tg", notify::ChannelKind::kTelegram,
                                 {{"bot_token", std::string(credentials::kTelegramBotToken)},
                                  {"chat_id", std::string(credentials::kTelegramChatId)}})));
  ASSERT_TRUE(store.Save(channel("phone", notify::ChannelKind::kBark,
                                 {{"device_key", std::string(credentials::kBarkDeviceKey)}})));
  ASSERT_TRUE(store.Save(channel("ntfy", notify::ChannelKind::kNtfy,
                                 {{"topic", std::string(credentials::kNtfyTopic)}})));
  notify::Channel off = channel("ding", notify::ChannelKind::kDingTalk,
                                {{"access_token", std::string(credentials::kDingTalkToken)}});
  // Saved but disabled, so it must receive nothing.
  off.enabled = false;
  ASSERT_TRUE(store.Save(off));

  CliOutput output = Launch(Scenario{}, {"run"}, {.log_output = false});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  // Each enabled channel logs its own result, and ntfy's line names no channel.
  for (const std::string line : {"签到完成,即将将签到日志推送给您!", "推送到Telegram(tg)成功!",
                                 "推送到Bark(phone)成功!", "推送到ntfy成功!"}) {
    EXPECT_NE(output.child.out.find(line), std::string::npos) << line << "\n" << output.child.out;
  }
  for (const Endpoint endpoint : {Endpoint::Telegram, Endpoint::Bark, Endpoint::Ntfy}) {
    const auto pushes = simulator_.Requests(endpoint);
    ASSERT_EQ(pushes.size(), 1u) << checkin::EndpointKey(endpoint);
    EXPECT_NE(pushes[0].body.find("京东"), std::string::npos) << pushes[0].body;
  }
  EXPECT_TRUE(simulator_.Requests(Endpoint::DingTalk).empty());

  // Bark never answers: the other two still deliver, Bark times out on its own.
  Scenario silent_bark;
  // Only Bark goes silent; every other endpoint answers as usual.
  silent_bark.faults[Endpoint::Bark] = testing::Fault::kNeverAnswer;
  output = Launch(silent_bark, {"run"}, {.log_output = false});
  EXPECT_NE(output.child.out.find("推送到Telegram(tg)成功!"), std::string::npos);
  EXPECT_NE(output.child.out.find("推送到ntfy成功!"), std::string::npos);
  // Bark logs its own failure with the timeout as its reason.
  EXPECT_NE(output.child.out.find("推送到Bark(phone)失败:连接超时"), std::string::npos)
      << output.child.out;
  // ntfy's success is logged before Bark's result, so it did not wait for Bark to time out.
  EXPECT_LT(output.child.out.find("推送到ntfy成功!"), output.child.out.find("推送到Bark(phone)"));
}

TEST_F(E2eTest, DaemonChecksInAtItsTimeAndStopsOnSigterm) {
  StoreAllCookies();
  // systemd's end of a Type=notify service.
  NotifySocket notify(dir_.path() / "notify");
  // Due two seconds after the CLI's clock starts, however long the start
  // takes; the watch at start finds every login valid and says nothing.
  const CliOutput output = Launch(Scenario{}, {"daemon", "--at", "08:03:09"},
                                  {.terminate_on_output = "开始检测账号有效性...",
                                   .clock_start = "2020-05-26 08:03:07",
                                   .environment = {"NOTIFY_SOCKET=" + notify.path().string()}});
  // Exactly two datagrams arrive: readiness, with the armed time as status, and the stop notice.
  EXPECT_EQ(notify.Messages(),
            (std::vector<std::string>{"READY=1\nSTATUS=checking in every day at 08:03:09",
                                      "STOPPING=1\nSTATUS=stopping"}));
  // Ended by the SIGTERM sent once the first check line appeared, yet it exits with 0.
  EXPECT_TRUE(output.child.terminated);
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  // stderr names the test clock and the armed time, and nothing else.
  EXPECT_EQ(output.child.err,
            "tavirel-cli: test clock started at 2020-05-26 08:03:07\n"
            "tavirel-cli: checking in every day at 08:03:09\n");
  // The run started at its second and stopped at its next pause: its banner
  // and first lines, never its closing banner.
  ASSERT_GE(output.lines.size(), 4u) << LogDiff(output.lines, {});
  EXPECT_LOG(std::vector<std::string>(output.lines.begin(), output.lines.begin() + 4),
             (std::vector<std::string>{
                 "----------------------------------", "----------开始定时签到----------",
                 "----------------------------------", "开始检测账号有效性..."}));
  // At most two lines beyond those four.
  EXPECT_LE(output.lines.size(), 6u) << LogDiff(output.lines, {});
  // Due at 08:03:09, so it is stamped at that second or the next.
  EXPECT_TRUE(output.child.out.starts_with("2020-05-26 08:03:09 ") ||
              output.child.out.starts_with("2020-05-26 08:03:10 "))
      << output.child.out.substr(0, 40);
  // Three account checks at most went out: the run was stopped before its check-ins.
  EXPECT_LE(simulator_.Requests().size(), 3u + 3u) << Targets(simulator_.Requests());
  // Together with the bound just before (the start-up watch's three checks plus at most the run's
  // three), no check-in request reached the simulator.
  EXPECT_TRUE(simulator_.Requests(Endpoint::TencentVip).empty());
  // The history has it as the daemon's run, stopped, on the daemon's clock.
  const std::vector<checkin::RunRow> runs = HistoryStore()->Runs({});
  // One run is kept, recorded as the daemon's and not completed.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].trigger, checkin::RunTrigger::kDaemon);
  EXPECT_FALSE(runs[0].completed);
  // The recorded start, formatted as a log prefix, is the stamp of the first line.
  EXPECT_TRUE(output.child.out.starts_with(foundation::FormatLogPrefix(runs[0].started)))
      << foundation::FormatLogPrefix(runs[0].started);
}

// ---- the run history ----

// "YYYY-MM-DD" of the local day `days` after today.
std::string LocalDate(int days) {
  // Today's time plus days times 86400 seconds, converted to a local date.
  const std::time_t when = std::time(nullptr) + days * 86400;
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[16];
  // "YYYY-MM-DD" is ten characters, well within the buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// One run through the real CLI with every outcome class a service step can
// have, pushed to the key and two channels: the history has each, and the
// history commands show it to a person and to a script.
TEST_F(E2eTest, HistoryHoldsARunWithEveryOutcomeClassAndItsPushes) {
  namespace credentials = testing::push_credentials;
  StoreAllCookies();
  // An empty Iqiyi cookie makes that service not_logged_in.
  ASSERT_TRUE(checkin::StoreCookie(cookie_file_, ServiceId::Iqiyi, ""));
  EnablePush("SIMKEY0017");
  notify::ChannelStore channels(notify::ChannelFilePath(dir_.path()));
  ASSERT_TRUE(channels.Save({"tg", notify::ChannelKind::kTelegram, true,
                             {{"bot_token", std::string(credentials::kTelegramBotToken)},
                              {"chat_id", std::string(credentials::kTelegramChatId)}}}));
  // The simulator refuses this device key, so the Bark push fails.
  ASSERT_TRUE(channels.Save(
      {"phone", notify::ChannelKind::kBark, true, {{"device_key", "notTheDeviceKey"}}}));
  Scenario scenario;
  scenario.outcomes = {{ServiceId::TencentVideo, "expired"},
                       {ServiceId::Jd, "already"},
                       {ServiceId::Haozhuan, "unknown"}};
  // NeteaseMusic's endpoint closes at once, which gives network_error.
  scenario.faults = {{Endpoint::NeteaseApi, testing::Fault::kCloseAtOnce}};
  const CliOutput run = Launch(scenario, {"run"}, {.short_timeouts = true, .log_output = false});
  ASSERT_EQ(run.child.exit_code, 0) << run.child.err;
  // The run's own output never mentions the history.
  EXPECT_EQ(run.child.out.find("签到历史"), std::string::npos) << run.child.out;

  CliOutput shown = Launch(Scenario{}, {"history", "--format", "json"}, {.log_output = false});
  ASSERT_EQ(shown.child.exit_code, 0) << shown.child.err;
  // Parsed without exceptions: bad output gives a discarded value, which fails the is_object
  // assertion.
  const nlohmann::json json = nlohmann::json::parse(shown.child.out, nullptr, false);
  ASSERT_TRUE(json.is_object()) << shown.child.out;
  ASSERT_EQ(json["runs"].size(), 1u) << shown.child.out;
  const nlohmann::json& recorded = json["runs"][0];
  // A run started from the CLI records "cli" as its trigger.
  EXPECT_EQ(recorded["trigger"], "cli");
  EXPECT_EQ(recorded["completed"], true);
  std::map<std::string, std::set<std::string>> outcomes;
  // One set per service, since a service can record several tasks.
  for (const nlohmann::json& task : recorded["tasks"]) {
    outcomes[task["service"].get<std::string>()].insert(task["outcome"].get<std::string>());
  }
  const std::pair<std::string, std::string> expected_outcomes[] = {
      {"Wuai", "signed_in"},          {"Jd", "already_signed"},
      {"Haozhuan", "failed"},         {"TencentVideo", "cookie_expired"},
      {"Iqiyi", "not_logged_in"},     {"NeteaseMusic", "network_error"},
  };
  for (const auto& [service, outcome] : expected_outcomes) {
    EXPECT_EQ(outcomes[service].count(outcome), 1u) << service << " " << outcome << "\n"
                                                    << recorded["tasks"].dump(1);
  }
  std::map<std::string, bool> pushes;
  for (const nlohmann::json& push : recorded["pushes"]) {
    pushes[push["channel"].get<std::string>()] = push["delivered"].get<bool>();
    // A reason is given exactly when the push was not delivered.
    EXPECT_EQ(push["reason"].get<std::string>().empty(), push["delivered"].get<bool>()) << push;
  }
  EXPECT_EQ(pushes, (std::map<std::string, bool>{
                        {"Server酱", true}, {"Telegram(tg)", true}, {"Bark(phone)", false}}))
      << recorded["pushes"].dump() << "\n" << run.child.out;

  // The run's own lines are kept with it, from its first to its closing banner.
  const std::vector<checkin::RunRow> runs = HistoryStore()->Runs({});
  ASSERT_EQ(runs.size(), 1u);
  // The stored log lines keep their stamps, hence ends_with.
  const std::vector<std::string> log = HistoryStore()->LogOf(runs[0].id);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(log.front().ends_with("开始检测账号有效性...")) << log.front();
  EXPECT_TRUE(log.back().ends_with("----------------------------------")) << log.back();

  // For a person: one aligned row per step of the service asked for.
  shown = Launch(Scenario{}, {"history", "--service", "好赚网"}, {.log_output = false});
  // A display name filters the table down to the heading and the single Haozhuan task.
  ASSERT_EQ(shown.child.exit_code, 0) << shown.child.err;
  const std::vector<std::string> rows = foundation::Split(shown.child.out, "\n");
  ASSERT_EQ(rows.size(), 2u) << shown.child.out;
  EXPECT_TRUE(rows[0].starts_with("STARTED")) << rows[0];
  EXPECT_EQ(rows[1].find("Haozhuan"), rows[0].find("SERVICE")) << shown.child.out;
  EXPECT_EQ(rows[1].find("failed"), rows[0].find("OUTCOME")) << shown.child.out;

  shown = Launch(Scenario{}, {"history", "stats", "--format", "csv"}, {.log_output = false});
  ASSERT_EQ(shown.child.exit_code, 0) << shown.child.err;
  // The CSV heading begins with service, name, runs_30 and ok_30. Jd's already-signed run counts
  // as ok, and Haozhuan's failed run does not.
  EXPECT_TRUE(shown.child.out.starts_with("service,name,runs_30,ok_30,")) << shown.child.out;
  EXPECT_NE(shown.child.out.find("\nJd,京东,1,1,1,1,1,1,,\r\n"), std::string::npos)
      << shown.child.out;
  EXPECT_NE(shown.child.out.find("\nHaozhuan,好赚网,1,0,1,0,0,0,"), std::string::npos)
      << shown.child.out;

  // Tomorrow's date as the cutoff takes in today's run.
  shown = Launch(Scenario{}, {"history", "prune", "--before", LocalDate(1)},
                 {.log_output = false});
  EXPECT_EQ(shown.child.out, "removed 1 run started before " + LocalDate(1) + "\n")
      << shown.child.err;
  EXPECT_TRUE(HistoryStore()->Runs({}).empty());
}

// Two runs at once (a desktop run and a `tavirel-cli run`, say) both land.
TEST_F(E2eTest, TwoRunsAtOnceBothLandInTheHistory) {
  StoreAllCookies();
  // Set up by hand, because Launch runs one child at a time.
  simulator_.SetScenario(Scenario{});
  simulator_.WriteEndpointsIni(dir_.path() / "endpoints.ini");
  const ChildRun child = CliChild({"run"}, {});
  ChildResult results[2];
  {
    // Both children run at once, and each jthread joins when the block ends, before the results
    // are read.
    std::jthread first([&] { results[0] = RunChild(child); });
    std::jthread second([&] { results[1] = RunChild(child); });
  }
  for (const ChildResult& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out.find("签到历史"), std::string::npos) << result.out;
  }
  const std::vector<checkin::RunRow> runs = HistoryStore()->Runs({});
  // Both runs are kept, each completed and with tasks, whatever their order.
  ASSERT_EQ(runs.size(), 2u);
  for (const checkin::RunRow& run : runs) {
    EXPECT_TRUE(run.completed);
    EXPECT_EQ(run.trigger, checkin::RunTrigger::kCli);
    EXPECT_FALSE(run.tasks.empty());
  }
}

// The stored random delay moves the day's start; the draw is pinned by the
// test hook, so the run must begin two seconds after the set time.
TEST_F(E2eTest, DaemonStartsTheDaysRunAfterItsRandomDelay) {
  StoreAllCookies();
  foundation::ProfileFile config(dir_.path() / "config.ini");
  // A random delay of up to one minute.
  ASSERT_TRUE(
      config.Write(foundation::setting::kSection, foundation::setting::kScheduleDelay, "1"));
  // TAVIREL_TEST_DELAY_SECONDS pins the draw to three seconds: 08:03:08 plus 3 gives 08:03:11 on a
  // clock started at 08:03:07.
  const CliOutput output =
      Launch(Scenario{}, {"daemon", "--at", "08:03:08"},
             {.terminate_on_output = "开始检测账号有效性...",
              .clock_start = "2020-05-26 08:03:07",
              .environment = {"TAVIREL_TEST_DELAY_SECONDS=3"}});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  EXPECT_EQ(output.child.err,
            "tavirel-cli: test clock started at 2020-05-26 08:03:07\n"
            "tavirel-cli: checking in every day at 08:03:08 plus a random delay of up to 1 "
            "minutes\n"
            "tavirel-cli: test delay of 3 seconds\n");
  EXPECT_TRUE(output.child.out.starts_with("2020-05-26 08:03:11 ") ||
              output.child.out.starts_with("2020-05-26 08:03:12 "))
      << output.child.out.substr(0, 40);
  // The test clock's date is kept as the last scheduled run.
  EXPECT_EQ(config.Read(foundation::setting::kSection, foundation::setting::kLastScheduledRun),
            "2020-05-26");
}

// Started after the day's time with yesterday's run the last kept, the
// daemon makes the day up at once; with today's kept, it waits for tomorrow.
TEST_F(E2eTest, DaemonMakesUpTheDayMissedWhileItWasNotRunning) {
  StoreAllCookies();
  foundation::ProfileFile config(dir_.path() / "config.ini");
  // Yesterday as the last scheduled run. 06:00:00 has already passed at the test clock's 08:03:07,
  // so the day is made up at once.
  ASSERT_TRUE(config.Write(foundation::setting::kSection, foundation::setting::kLastScheduledRun,
                           "2020-05-25"));
  const CliOutput output = Launch(
      Scenario{}, {"daemon", "--at", "06:00:00"},
      {.terminate_on_output = "开始检测账号有效性...", .clock_start = "2020-05-26 08:03:07"});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  ASSERT_GE(output.lines.size(), 2u) << LogDiff(output.lines, {});
  // The second line is the scheduled run's banner.
  EXPECT_EQ(output.lines[1], "----------开始定时签到----------");
  // Stamped at the clock's start or one second later.
  EXPECT_TRUE(output.child.out.starts_with("2020-05-26 08:03:07 ") ||
              output.child.out.starts_with("2020-05-26 08:03:08 "))
      << output.child.out.substr(0, 40);
  EXPECT_EQ(config.Read(foundation::setting::kSection, foundation::setting::kLastScheduledRun),
            "2020-05-26");
}

// Under systemd with stdout in the journal, every line tells its priority:
// `journalctl -p err` then shows what failed. Output that goes elsewhere (a
// pipe, a file) keeps its lines as they are, whatever the environment says.
TEST_F(E2eTest, JournalLinesCarryTheirPriority) {
  StoreAllCookies();
  EnablePush("SIMKEY0003");
  Scenario scenario;
  scenario.outcomes[ServiceId::TencentVideo] = "expired";
  // journal_stdout wraps the child, so JOURNAL_STREAM matches its stdout.
  CliOutput output = Launch(scenario, {"watch"}, {.log_output = false, .journal_stdout = true});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  std::istringstream lines(output.child.out);
  std::map<std::string, std::vector<std::string>> by_priority;
  for (std::string line; std::getline(lines, line);) {
    // Each line is a three-character "<N>" priority, the 20-character stamp prefix, and then the
    // text.
    ASSERT_GT(line.size(), 3u + 20u) << line;
    by_priority[line.substr(0, 3)].push_back(line.substr(3 + 20));
  }
  // Only the expired-account notice has priority 3; every other line has 6.
  EXPECT_EQ(by_priority["<3>"],
            std::vector<std::string>{"检测到您有账号Cookies失效,即将为您推送通知!"})
      << output.child.out;
  EXPECT_FALSE(by_priority["<6>"].empty()) << output.child.out;
  // No third priority appears.
  EXPECT_EQ(by_priority.size(), 2u) << output.child.out;
  // stderr is another pipe, not the journal's.
  EXPECT_FALSE(output.child.err.starts_with("<")) << output.child.err;

  // A JOURNAL_STREAM inherited from a service whose output now goes to a pipe.
  output = Launch(scenario, {"watch"},
                  {.log_output = false, .environment = {"JOURNAL_STREAM=8:1234567"}});
  // This JOURNAL_STREAM matches no device and inode of the child's stdout, so lines keep no
  // priority prefix.
  EXPECT_NE(output.child.out.find("检测到您有账号Cookies失效"), std::string::npos);
  EXPECT_EQ(output.child.out.find("<3>"), std::string::npos) << output.child.out;
  EXPECT_EQ(output.child.out.find("<6>"), std::string::npos) << output.child.out;
}

// ---- services added as recipes ----

// A simulated HTML sign-in; `decoding` is that of its sign-in reply.
std::string HtmlRecipe(const std::string& base, std::string_view decoding) {
  // A two-step TOML recipe. The GET's reply fills token from an input named token, and it ends the
  // recipe early on the login page. The POST then sends that token. The top-level outcomes are
  // tried in order on the last reply, and the final one, with no condition, catches every other
  // reply.
  return R"(id = "simhtml"
name = "模拟论坛"
hosts = ["127.0.0.1"]
cookie = "own"
user_agent = "SimAgent/2.0"

[[step]]
method = "GET"
url = ")" + base + R"(/html/sign"
extract = { token = { input = "token" } }

[[step.outcome]]
contains = "请先登录"
class = "cookie_expired"
log = "模拟论坛:Cookies失效!"
summary = "模拟论坛:Cookies失效!"

[[step]]
method = "POST"
url = ")" + base + R"(/html/sign"
body = "token={token}&mood=kx"
decoding = ")" + std::string(decoding) + R"("

[[outcome]]
contains = "签到成功"
class = "signed_in"
log = "模拟论坛:签到成功!"
summary = "模拟论坛:签到成功!"

[[outcome]]
contains = "已经签到"
class = "already_signed"
log = "模拟论坛:今日已经签到!"
summary = "模拟论坛:今日已经签到!"

[[outcome]]
contains = "登录已过期"
class = "cookie_expired"
log = "模拟论坛:Cookies失效!"
summary = "模拟论坛:Cookies失效!"

[[outcome]]
class = "failed"
log = "模拟论坛:签到失败!"
summary = "模拟论坛:签到失败!"
)";
}

// A one-step recipe: uid is taken from the stored cookie and URL-encoded into the query with a
// millisecond timestamp. The outcome goes by the reply's /code, and days and msg fill the log
// texts.
std::string JsonRecipe(const std::string& base) {
  return R"(id = "simjson"
name = "模拟打卡"
hosts = ["127.0.0.1"]
cookie = "own"

[[step]]
method = "GET"
url = ")" + base + R"(/json/checkin?uid={url:cookie:uid}&t={timestamp_ms}"
extract = { days = { json = "/data/days" }, msg = { json = "/msg" } }

[[outcome]]
json = "/code"
equals = 0
class = "signed_in"
log = "模拟打卡:签到成功,已连续签到{days}天!"
summary = "模拟打卡:签到成功,已连续签到{days}天!"

[[outcome]]
json = "/code"
equals = 401
class = "cookie_expired"
log = "模拟打卡:Cookies失效!"
summary = "模拟打卡:Cookies失效!"

[[outcome]]
class = "failed"
log = "模拟打卡:签到失败,{msg}"
summary = "模拟打卡:签到失败,{msg}"
)";
}

// The terminal column where `text` starts in `line`; CJK characters take two.
std::size_t DisplayColumn(std::string_view line, std::string_view text) {
  // Counts cells over the bytes before text: continuation bytes (top bits 10) add nothing, lead
  // bytes of 0xE0 or more add two, and the rest add one. When text is missing, the whole line is
  // counted.
  std::size_t column = 0;
  for (const char c : line.substr(0, line.find(text))) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) column += byte >= 0xE0 ? 2 : 1;
  }
  return column;
}

class ServiceE2eTest : public E2eTest {
 protected:
  // Creates the parent directories and writes in binary, so the text is stored as given.
  fs::path WriteFile(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }
  fs::path WriteUserRecipe(const std::string& id, const std::string& text) {
    // User recipes live in the data directory's services folder, one "<id>.toml" each.
    return WriteFile(dir_.path() / "services" / (id + ".toml"), text);
  }
  void WriteBothRecipes(std::string_view html_decoding = "gbk") {
    WriteUserRecipe("simhtml", HtmlRecipe(site_.BaseUrl(), html_decoding));
    WriteUserRecipe("simjson", JsonRecipe(site_.BaseUrl()));
  }
  // A command whose stdout is no run log.
  CliOutput Command(const std::vector<std::string>& command) {
    return Launch(Scenario{}, command, {.log_output = false});
  }
  // Goes through the CLI, so the cookie lands where the CLI reads it.
  void SetCookie(const std::string& id, std::string_view cookie) {
    const CliOutput output = Command({"cookie", "set", id, std::string(cookie)});
    ASSERT_EQ(output.child.exit_code, 0) << output.child.err;
  }

  RecipeSite site_;
};

// One recipe run: the recipe id, the site's behaviour, the stored cookie, the single expected log
// line, the exit code, and the site requests in order.
struct RecipeRunCase {
  std::string name;
  std::string id;
  RecipeSite::Behaviour site;
  std::string cookie;
  std::string log_line;
  int exit_code;
  std::vector<std::string> requests;  // "METHOD path" in order
};

class RecipeRunTest : public ServiceE2eTest,
                      public ::testing::WithParamInterface<RecipeRunCase> {};

TEST_P(RecipeRunTest, LogsItsOutcomeWithTheRecipesOwnCookie) {
  const RecipeRunCase& row = GetParam();
  // The recipe's decoding follows whether the site answers in GBK.
  WriteBothRecipes(row.site.html_gbk ? "gbk" : "utf-8");
  SetCookie(row.id, row.cookie);
  // The site's behaviour is set after the cookie is stored, and earlier site requests are dropped.
  site_.Set(row.site);
  site_.ClearRequests();

  const CliOutput output = Launch(Scenario{}, {"service", "run", row.id});
  EXPECT_EQ(output.child.exit_code, row.exit_code) << output.child.err;
  EXPECT_EQ(output.child.err, "");
  EXPECT_LOG(output.lines, std::vector<std::string>{row.log_line});

  std::vector<std::string> seen;
  for (const ReceivedRequest& request : site_.Requests()) {
    seen.push_back(request.method + " " + request.Path());
    // Exactly the stored cookie, and nothing of it anywhere else.
    EXPECT_EQ(request.Header("Cookie"), row.cookie);
    if (row.id == "simhtml") {
      EXPECT_EQ(request.Header("User-Agent"), "SimAgent/2.0");
      if (request.method == "POST") {
        EXPECT_EQ(request.body, "token=" + std::string(RecipeSite::kHtmlToken) + "&mood=kx");
      }
    } else {
      // uid=7 comes from the stored kJsonCookie.
      EXPECT_TRUE(MatchesTemplate(request.target, "/json/checkin?uid=7&t={ts}"))
          << request.target;
    }
  }
  EXPECT_EQ(seen, row.requests);
  // The built-in simulator sees no request at all.
  EXPECT_TRUE(simulator_.Requests().empty()) << Targets(simulator_.Requests());
}

const std::vector<std::string> kHtmlBoth = {"GET /html/sign", "POST /html/sign"};
const std::vector<std::string> kJsonOne = {"GET /json/checkin"};
const std::string kHtmlCookie(RecipeSite::kHtmlCookie);
const std::string kJsonCookie(RecipeSite::kJsonCookie);

// Any outcome other than signed_in or already_signed exits with 1. A wrong cookie draws the login
// page or a 401 and ends the same way.
INSTANTIATE_TEST_SUITE_P(
    Services, RecipeRunTest,
    ::testing::Values(
        RecipeRunCase{"HtmlSignedInGbk", "simhtml", {}, kHtmlCookie, "模拟论坛:签到成功!", 0,
                      kHtmlBoth},
        RecipeRunCase{"HtmlSignedInUtf8", "simhtml", {.html_gbk = false}, kHtmlCookie,
                      "模拟论坛:签到成功!", 0, kHtmlBoth},
        RecipeRunCase{"HtmlAlready", "simhtml", {.html = "already"}, kHtmlCookie,
                      "模拟论坛:今日已经签到!", 0, kHtmlBoth},
        // The login page ends the recipe at its first step.
        RecipeRunCase{"HtmlLoginPage", "simhtml", {.html = "expired"}, kHtmlCookie,
                      "模拟论坛:Cookies失效!", 1, {"GET /html/sign"}},
        RecipeRunCase{"HtmlWrongCookie", "simhtml", {}, "sid=someone-else", "模拟论坛:Cookies失效!",
                      1, {"GET /html/sign"}},
        RecipeRunCase{"JsonSignedIn", "simjson", {.days = 31}, kJsonCookie,
                      "模拟打卡:签到成功,已连续签到31天!", 0, kJsonOne},
        RecipeRunCase{"JsonExpired", "simjson", {.json = "expired"}, kJsonCookie,
                      "模拟打卡:Cookies失效!", 1, kJsonOne},
        RecipeRunCase{"JsonWrongCookie", "simjson", {}, "uid=7; token=stale",
                      "模拟打卡:Cookies失效!", 1, kJsonOne},
        RecipeRunCase{"JsonError", "simjson", {.json = "error"}, kJsonCookie,
                      "模拟打卡:签到失败,系统繁忙", 1, kJsonOne}),
    [](const ::testing::TestParamInfo<RecipeRunCase>& row) { return row.param.name; });

TEST_F(ServiceE2eTest, DryRunMasksTheCookieAndSendsNothing) {
  WriteBothRecipes();
  SetCookie("simhtml", RecipeSite::kHtmlCookie);
  SetCookie("simjson", RecipeSite::kJsonCookie);
  site_.ClearRequests();

  CliOutput output = Command({"service", "run", "simhtml", "--dry-run"});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  // --dry-run prints each step, with cookie names kept and values masked; placeholders that depend
  // on replies stay unfilled.
  EXPECT_EQ(output.child.out, "step 1: GET " + site_.BaseUrl() +
                                  "/html/sign\n"
                                  "  User-Agent: SimAgent/2.0\n"
                                  "  Cookie: sid=***; theme=***\n"
                                  "step 2: POST " +
                                  site_.BaseUrl() +
                                  "/html/sign\n"
                                  "  User-Agent: SimAgent/2.0\n"
                                  "  Cookie: sid=***; theme=***\n"
                                  "  body: token={token}&mood=kx\n"
                                  "nothing sent (--dry-run)\n");

  // {cookie:NAME} in a URL is masked as well.
  output = Command({"service", "run", "simjson", "--dry-run"});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  EXPECT_NE(output.child.out.find("/json/checkin?uid=***&t="), std::string::npos)
      << output.child.out;
  EXPECT_NE(output.child.out.find("  Cookie: uid=***; token=***\n"), std::string::npos)
      << output.child.out;
  // None of the cookie's values, nor the uid pair, may appear.
  for (const std::string_view secret : {"html-user", "dark", "json-token", "uid=7"}) {
    EXPECT_EQ(output.child.out.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(site_.Requests().empty());
  EXPECT_TRUE(simulator_.Requests().empty()) << Targets(simulator_.Requests());
}

TEST_F(ServiceE2eTest, RunOfARecipeWithoutCookieOrUnknownIdFails) {
  WriteBothRecipes();
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"service", "run", "simjson"},
        std::vector<std::string>{"service", "run", "simjson", "--dry-run"}}) {
    // A dry run needs the cookie too, and fails the same way without it.
    const CliOutput output = Command(command);
    EXPECT_EQ(output.child.exit_code, 1);
    EXPECT_EQ(output.child.out, "");
    EXPECT_EQ(output.child.err,
              "tavirel-cli: no cookie stored for simjson (模拟打卡); add it with: tavirel-cli "
              "cookie set simjson\n");
  }
  const CliOutput unknown = Command({"service", "run", "nosuch"});
  EXPECT_EQ(unknown.child.exit_code, 1);
  EXPECT_NE(unknown.child.err.find("no service with the id 'nosuch'"), std::string::npos)
      << unknown.child.err;
  EXPECT_TRUE(site_.Requests().empty());
}

TEST_F(ServiceE2eTest, CheckPrintsTheStepsOrEachErrorWithItsPlace) {
  const fs::path good = WriteFile(dir_.path() / "check" / "good.toml", JsonRecipe(site_.BaseUrl()));
  std::string broken_text = HtmlRecipe(site_.BaseUrl(), "gbk");
  const std::string typo = "token={tokne}";
  // The typo has the original's length, so replacing typo.size() characters swaps exactly that
  // placeholder.
  broken_text.replace(broken_text.find("token={token}"), typo.size(), typo);
  // 16 is the length of `decoding = "gbk"`.
  broken_text.replace(broken_text.find("decoding = \"gbk\""), 16, "decoding = \"big5\"");
  const fs::path broken = WriteFile(dir_.path() / "check" / "broken.toml", broken_text);
  // Line and column (1-based) of a text in the broken file.
  auto place = [&](std::string_view text) {
    const std::size_t at = broken_text.find(text);
    const std::size_t line_start = broken_text.rfind('\n', at) + 1;
    return std::to_string(std::count(broken_text.begin(), broken_text.begin() + at, '\n') + 1) +
           ":" + std::to_string(at - line_start + 1);
  };

  CliOutput output = Command({"service", "check", good.string()});
  EXPECT_EQ(output.child.exit_code, 0) << output.child.err;
  EXPECT_EQ(output.child.err, "");
  EXPECT_EQ(output.child.out,
            good.string() +
                ": simjson (模拟打卡)\n"
                "  hosts: 127.0.0.1\n"
                "  cookie: own, Cookies.ini [simjson] Cookies\n"
                "  step 1: GET " +
                site_.BaseUrl() +
                "/json/checkin?uid={url:cookie:uid}&t={timestamp_ms}\n"
                "    decoding: utf-8\n"
                "    extract days: json /data/days\n"
                "    extract msg: json /msg\n"
                "  on the last reply:\n"
                "    outcome: json /code equals 0 -> signed_in, then end\n"
                "      log: 模拟打卡:签到成功,已连续签到{days}天!\n"
                "      summary: 模拟打卡:签到成功,已连续签到{days}天!\n"
                "    outcome: json /code equals 401 -> cookie_expired, then end\n"
                "      log: 模拟打卡:Cookies失效!\n"
                "      summary: 模拟打卡:Cookies失效!\n"
                "    outcome: any reply -> failed, then end\n"
                "      log: 模拟打卡:签到失败,{msg}\n"
                "      summary: 模拟打卡:签到失败,{msg}\n");

  // A good file beside a broken one: the command fails, naming every fault.
  output = Command({"service", "check", good.string(), broken.string()});
  // One broken file makes the whole command exit with 1. The good file is still described, and
  // nothing from the broken one is.
  EXPECT_EQ(output.child.exit_code, 1);
  EXPECT_NE(output.child.out.find("simjson (模拟打卡)"), std::string::npos);
  EXPECT_EQ(output.child.out.find("simhtml"), std::string::npos) << output.child.out;
  // The error sits at the typo's line and column.
  EXPECT_NE(output.child.err.find(broken.string() + ":" + place("{tokne}") +
                                  ": unknown placeholder {tokne}\n"),
            std::string::npos)
      << output.child.err;
  EXPECT_NE(output.child.err.find(broken.string() + ":" + place("\"big5\"")), std::string::npos)
      << output.child.err;

  // A file that does not exist is named in the error.
  output = Command({"service", "check", (dir_.path() / "missing.toml").string()});
  EXPECT_EQ(output.child.exit_code, 1);
  EXPECT_NE(output.child.err.find("missing.toml"), std::string::npos) << output.child.err;
}

TEST_F(ServiceE2eTest, ListShowsEachServicesOriginAndCookie) {
  WriteBothRecipes();
  // A user's own 吾爱论坛 takes the shipped recipe's place.
  WriteUserRecipe("wuai", R"(id = "wuai"
name = "吾爱论坛"
hosts = ["127.0.0.1"]
cookie = "own"

[[step]]
method = "GET"
url = ")" + site_.BaseUrl() + R"(/html/sign"
)");
  // A new service may not take a built-in service's code: `cookie set jd`
  // could never reach it.
  WriteUserRecipe("jd", R"(id = "jd"
name = "另一个京东"
hosts = ["127.0.0.1"]
cookie = "own"

[[step]]
url = ")" + site_.BaseUrl() + R"(/json/checkin"
)");
  WriteUserRecipe("zz-broken", "id = \"broken\"\nname = 5\n");
  SetCookie("simjson", RecipeSite::kJsonCookie);
  // "WUAI" reaches the user's wuai recipe, not the built-in Wuai slot, as the listings below
  // expect.
  SetCookie("Jd", "pt_key=1; pt_pin=2");
  SetCookie("WUAI", "own=1");

  const CliOutput output = Command({"service", "list"});
  EXPECT_EQ(output.child.exit_code, 0);
  std::map<std::string, std::string> rows;
  std::istringstream lines(output.child.out);
  for (std::string line; std::getline(lines, line);) {
    // Rows are keyed by their first word, so "ID" keys the heading.
    rows[line.substr(0, line.find(' '))] = line;
  }
  for (const auto& [id, origin, cookie] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"Jd", "built-in", "stored"},
           {"TencentVideo", "built-in", "-"},
           {"kafan", "shipped recipe", "-"},
           {"wuai", "user recipe (replaces shipped)", "stored"},
           {"simjson", "user recipe", "stored"},
           {"simhtml", "user recipe", "-"}}) {
    ASSERT_TRUE(rows.contains(id)) << id << "\n" << output.child.out;
    const std::string& row = rows[id];
    // The origin stands between double blanks, and the cookie status comes last.
    EXPECT_NE(row.find("  " + origin + "  "), std::string::npos) << row;
    EXPECT_TRUE(row.ends_with("  " + cookie)) << row;
  }
  // The refused jd recipe is not listed.
  EXPECT_FALSE(rows.contains("jd")) << output.child.out;
  EXPECT_EQ(rows.size(), 1u + 15u + 2u) << output.child.out;  // the header, the fifteen, 2 new
  // The columns line up however wide the names are (CJK characters take two cells).
  const std::size_t origin_at = DisplayColumn(rows["ID"], "ORIGIN");
  EXPECT_EQ(DisplayColumn(rows["Jd"], "built-in"), origin_at);
  EXPECT_EQ(DisplayColumn(rows["simjson"], "user recipe"), origin_at);
  // Errors from the unusable recipes go to stderr with their places, while the listing still
  // succeeds.
  EXPECT_NE(output.child.err.find("zz-broken.toml:2:8:"), std::string::npos) << output.child.err;
  EXPECT_NE(output.child.err.find("jd.toml:1:1: id jd is the code of a built-in service"),
            std::string::npos)
      << output.child.err;

  // `cookie list` names the new services after the fifteen built-in rows.
  const CliOutput cookies = Command({"cookie", "list"});
  // The user's services follow the built-in rows.
  EXPECT_TRUE(cookies.child.out.ends_with(
      "wuai\t吾爱论坛\tstored\nsimhtml\t模拟论坛\t-\nsimjson\t模拟打卡\tstored\n"))
      << cookies.child.out;
  // The user's wuai keeps its cookie apart from the built-in forum's slot.
  EXPECT_NE(cookies.child.out.find("Wuai\t吾爱论坛\t-\n"), std::string::npos) << cookies.child.out;
}

TEST_F(ServiceE2eTest, FullRunChecksInOnUserServicesAfterTheBuiltInOnes) {
  StoreAllCookies();
  WriteBothRecipes();
  SetCookie("simhtml", RecipeSite::kHtmlCookie);
  SetCookie("simjson", RecipeSite::kJsonCookie);
  EnablePush("SIMKEY0005");
  site_.ClearRequests();
  const CliOutput output = RunCli(Scenario{});

  // The built-in run's log as ever, with the new services' lines after the last forum's.
  std::vector<std::string> run_lines = output.lines;
  ASSERT_GE(run_lines.size(), 3u);
  // The last three lines belong to the push.
  run_lines.resize(run_lines.size() - 3);  // the push's lines
  std::vector<std::string> expected = ExpectedLog(Scenario{});
  const auto closing = std::find_if(expected.begin(), expected.end(), [](const std::string& line) {
    return line.starts_with("今日所有签到已完成");
  });
  ASSERT_NE(closing, expected.end());
  // The recipe lines go right before the closing lines, simhtml first.
  expected.insert(closing, {"模拟论坛:签到成功!", "模拟打卡:签到成功,已连续签到12天!"});
  EXPECT_LOG(run_lines, expected);
  // Two requests from simhtml and one from simjson.
  EXPECT_EQ(site_.Requests().size(), 3u);

  const auto pushes = simulator_.Requests(Endpoint::ServerChan);
  ASSERT_EQ(pushes.size(), 1u);
  const std::string title = "text=Tavirel-签到完成提醒&desp=";
  ASSERT_TRUE(pushes[0].body.starts_with(title));
  const std::string summary = FormDecode(pushes[0].body.substr(title.size()));
  // The recipe entries are appended after every built-in entry of the summary.
  EXPECT_EQ(summary, std::string(kAllSuccessSummary) +
                         "模拟论坛:签到成功!\r\n\r\n模拟打卡:签到成功,已连续签到12天!\r\n\r\n");
}

}  // namespace
}  // namespace tavirel::testing
