/*
 * Holds the table of the fifteen services and the functions over it. These cover lookup by id or
 * name, loading and storing cookies in the cookie profile file, and building the run summary and
 * the user-attention test from SummaryLines. Info indexes the table by the enum's value, so the
 * table rows must stay in ServiceId order. Lines of recipe services are kept in first-written
 * order and found by a linear search.
 */
#include "checkin/services.h"

#include "foundation/profile.h"
#include "foundation/text.h"

namespace tavirel::checkin {

namespace {
// Row i must carry ServiceId(i): Info finds a row by its position, not by its id field.
constexpr std::array<ServiceInfo, kServiceCount> kServices = {{
    {ServiceId::TencentVideo, "TencentVideo", "腾讯视频", "腾讯视频Cookies值", "QQKey"},
    {ServiceId::Iqiyi, "Iqiyi", "爱奇艺", "爱奇艺Cookies值", "手机版Cookies"},
    {ServiceId::Jd, "Jd", "京东", "京东Cookies值", "手机版Cookies"},
    {ServiceId::NeteaseMusic, "NeteaseMusic", "网易云音乐", "网易云Cookies值", "Cookies"},
    {ServiceId::Wuai, "Wuai", "吾爱论坛", "吾爱论坛Cookies值", "Cookies"},
    {ServiceId::Zhidemai, "Zhidemai", "什么值得买", "值得买Cookies值", "Cookies"},
    {ServiceId::Yuanjing, "Yuanjing", "远景论坛", "远景论坛Cookies值", "Cookies"},
    {ServiceId::Jingyi, "Jingyi", "精易论坛", "精易论坛Cookies值", "Cookies"},
    {ServiceId::Houdao, "Houdao", "猴岛论坛", "猴岛论坛Cookies值", "Cookies"},
    {ServiceId::Haozhuan, "Haozhuan", "好赚网", "好赚网Cookies值", "Cookies"},
    {ServiceId::Enshan, "Enshan", "恩山论坛", "恩山论坛Cookies值", "Cookies"},
    {ServiceId::Piaoyunge, "Piaoyunge", "飘云阁", "飘云阁Cookies值", "Cookies"},
    {ServiceId::BilibiliLive, "BilibiliLive", "B站直播", "B站Cookies值", "Cookies"},
    {ServiceId::Huafen, "Huafen", "花粉俱乐部", "花粉俱乐部Cookies值", "Cookies"},
    {ServiceId::Kafan, "Kafan", "卡饭论坛", "卡饭论坛Cookies值", "Cookies"},
}};
}  // namespace

const std::array<ServiceInfo, kServiceCount>& Services() {
  return kServices;
}

const ServiceInfo& Info(ServiceId id) {
  return kServices[static_cast<std::size_t>(id)];
}

std::optional<ServiceId> FindService(std::string_view name) {
  // The code is compared without ASCII letter case and the Chinese name exactly, so "jd", "JD" and
  // "京东" all give Jd.
  const std::string lower = foundation::ToLowerAscii(name);
  for (const auto& service : kServices) {
    if (foundation::ToLowerAscii(service.code) == lower || service.name == name) return service.id;
  }
  return std::nullopt;
}

void LoadAccounts(AccountTable& table, const std::filesystem::path& cookie_file,
                  std::initializer_list<ServiceId> ids) {
  const foundation::ProfileFile file(cookie_file);
  auto load = [&](ServiceId id) { table[id] = file.Read(Info(id).section, Info(id).key); };
  // An empty list loads every service; otherwise only the listed slots are read and the others
  // keep their texts.
  if (ids.size() == 0) {
    for (const auto& service : kServices) load(service.id);
  } else {
    for (ServiceId id : ids) load(id);
  }
}

bool StoreCookie(const std::filesystem::path& cookie_file, ServiceId id, std::string_view cookie) {
  foundation::ProfileFile file(cookie_file);
  return file.Write(Info(id).section, Info(id).key, cookie);
}

const std::string& SummaryLines::Extra(std::string_view id) const {
  // A static empty string lets an id that was never written still be returned by reference.
  static const std::string kUnwritten;
  for (const ExtraLine& line : extras_) {
    if (line.id == id) return line.text;
  }
  return kUnwritten;
}

void SummaryLines::SetExtra(std::string_view id, std::string text, OutcomeClass cls) {
  // Writing an id again replaces its text and class in place, keeping the position of its first
  // write.
  for (ExtraLine& line : extras_) {
    if (line.id == id) {
      line.text = std::move(text);
      line.cls = cls;
      return;
    }
  }
  extras_.push_back({std::string(id), std::move(text), cls});
}

std::string RunSummary(const SummaryLines& lines) {
  constexpr std::string_view kRule = "***\r\n\r\n";
  std::string summary(kRule);
  for (std::size_t i = 0; i < kSummaryLineCount; ++i) {
    const auto line = static_cast<SummaryLine>(i);
    // The rule opens the summary and is repeated before the tencentVideo line, separating the JD
    // lines from the rest; each line carries its own ending.
    if (line == SummaryLine::tencentVideo) summary.append(kRule);
    summary.append(lines[line]);
  }
  for (const auto& extra : lines.Extras()) summary.append(extra.text);
  return summary;
}

bool NeedsUser(const SummaryLines& lines) {
  // kNotLoggedIn and kAlreadySigned do not count here.
  auto needs_user = [](OutcomeClass cls) {
    return cls == OutcomeClass::kFailed || cls == OutcomeClass::kCookieExpired ||
           cls == OutcomeClass::kNetworkError;
  };
  for (std::size_t i = 0; i < kSummaryLineCount; ++i) {
    if (needs_user(lines.ClassOf(static_cast<SummaryLine>(i)))) return true;
  }
  for (const auto& extra : lines.Extras()) {
    if (needs_user(extra.cls)) return true;
  }
  // Account checks are tested as well, because a service stopped by one writes no line of its own.
  for (const auto& service : kServices) {
    if (needs_user(lines.AccountCheckOf(service.id))) return true;
  }
  return false;
}

}  // namespace tavirel::checkin
