/*
 * Holds a fixed table of the hand-pasted cookie services and builds, from an entry's caption, the
 * window caption, the log line and the confirmation text shown for it. PasteServices hands out
 * that table in button order. FindPasteService maps a 登录聚合 tag back to its entry by scanning the
 * same table.
 */
#include "checkin/paste_services.h"

namespace tavirel::checkin {

namespace {
constexpr std::array<PasteService, kPasteServiceCount> kPasteServices = {{
    {ServiceId::NeteaseMusic, "网易云音乐", "网易云"},
    {ServiceId::Wuai, "吾爱论坛", "吾爱"},
    {ServiceId::Yuanjing, "远景论坛", "远景"},
    {ServiceId::Jingyi, "精易论坛", "精易"},
    {ServiceId::Houdao, "猴岛论坛", "猴岛"},
    {ServiceId::Zhidemai, "什么值得买", "值得买"},
    {ServiceId::Enshan, "恩山论坛", "恩山"},
    {ServiceId::Piaoyunge, "飘云阁", "飘云"},
    {ServiceId::Haozhuan, "好赚网", "好赚"},
    {ServiceId::BilibiliLive, "B站直播", "B站"},
    {ServiceId::Huafen, "花粉俱乐部", "花粉"},
    {ServiceId::Kafan, "卡饭论坛", "卡饭"},
}};
}  // namespace

const std::array<PasteService, kPasteServiceCount>& PasteServices() {
  return kPasteServices;
}

// Linear, exact-match scan where the first match wins; a tag that differs only in case or spacing
// gives none.
std::optional<PasteService> FindPasteService(std::string_view tag) {
  for (const auto& service : kPasteServices) {
    if (service.tag == tag) return service;
  }
  return std::nullopt;
}

std::string PasteWindowCaption(const PasteService& service) {
  return "Cookies登录聚合-" + std::string(service.caption);
}

std::string PasteSavedLogLine(const PasteService& service) {
  return std::string(service.caption) + ":账号添加成功!";
}

std::string PasteSavedMessage(const PasteService& service) {
  return "新的" + std::string(service.caption) + "Cookies已经替换成功!";
}

}  // namespace tavirel::checkin
