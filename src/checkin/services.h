#pragma once

// The fifteen services, their cookie slots in Cookies.ini and the per-run
// tables keyed by them.

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  // The cookie of a recipe service with a slot of its own, by recipe id.
  std::string& Own(std::string_view recipe_id) {
    return own_.try_emplace(std::string(recipe_id)).first->second;
  }

 private:
  std::array<std::string, kServiceCount> cookies_;
  std::map<std::string, std::string, std::less<>> own_;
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

// What a service step came to, beside its summary text.
enum class OutcomeClass {
  kNone,  // the step did not run or left no line
  kSignedIn,
  kAlreadySigned,
  kFailed,
  kCookieExpired,
  kNotLoggedIn,  // no cookie stored for the service
  kNetworkError,
};

class SummaryLines {
 public:
  const std::string& operator[](SummaryLine line) const { return lines_[Slot(line)].text; }
  OutcomeClass ClassOf(SummaryLine line) const { return lines_[Slot(line)].cls; }
  // The only way to write a line, so none is written without its class. The
  // text may be empty where the summary shows nothing of the step.
  void Set(SummaryLine line, std::string text, OutcomeClass cls) {
    lines_[Slot(line)] = {std::move(text), cls};
  }

  // What kept a service from running before it started: the login checks of
  // Tencent Video, iQiyi and JD (expired), or no cookie at all (not logged
  // in, every service). Such a service writes no line. kNone when it ran.
  OutcomeClass AccountCheckOf(ServiceId id) const {
    return account_checks_[static_cast<std::size_t>(id)];
  }
  void SetAccountCheck(ServiceId id, OutcomeClass cls) {
    account_checks_[static_cast<std::size_t>(id)] = cls;
  }

  // Lines of recipe services, by recipe id, after the built-in ones in the
  // order they were first written.
  struct ExtraLine {
    std::string id;
    std::string text;
    OutcomeClass cls = OutcomeClass::kNone;
  };
  const std::vector<ExtraLine>& Extras() const { return extras_; }
  // Empty when the line was never written.
  const std::string& Extra(std::string_view id) const;
  void SetExtra(std::string_view id, std::string text, OutcomeClass cls);

 private:
  struct Line {
    std::string text;
    OutcomeClass cls = OutcomeClass::kNone;
  };
  static std::size_t Slot(SummaryLine line) { return static_cast<std::size_t>(line); }

  std::array<Line, kSummaryLineCount> lines_;
  std::array<OutcomeClass, kServiceCount> account_checks_{};
  std::vector<ExtraLine> extras_;
};

// Whether a run left something for the user to act on: a failed step, an
// expired cookie or a network error, in a line or an account check. A service
// without a cookie does not count; the user may never have set it up.
bool NeedsUser(const SummaryLines& lines);

// The summary pushed after a run: the lines in their order, "***\r\n\r\n"
// in front of the JD lines and again in front of the rest, then the recipe lines.
std::string RunSummary(const SummaryLines& lines);

// The only extra header of the Tencent Video, iQiyi and JD requests.
inline constexpr std::string_view kMobileUserAgentLine =
    "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 11_1_1 like Mac OS X) AppleWebKit/603.1.30 "
    "(KHTML, like Gecko) Version/11.1.1 Mobile/14E304 Safari/602.1";

}  // namespace tavirel::checkin
