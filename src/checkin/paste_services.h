#pragma once

// The twelve services whose cookie the user pastes by hand (no capture, no
// validity check). The entry windows pass the chosen one through 登录聚合 in
// config.ini by its tag.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "checkin/services.h"

namespace tavirel::checkin {

struct PasteService {
  ServiceId id;
  std::string_view caption;  // the button's caption, also in the window caption and the texts
  std::string_view tag;      // the value of 登录聚合
};

inline constexpr std::size_t kPasteServiceCount = 12;

// In the order of the buttons, row by row.
const std::array<PasteService, kPasteServiceCount>& PasteServices();

// The service of a 登录聚合 value; none for anything but one of the twelve tags.
std::optional<PasteService> FindPasteService(std::string_view tag);

// "Cookies登录聚合-网易云音乐"
std::string PasteWindowCaption(const PasteService& service);
// "网易云音乐:账号添加成功!"
std::string PasteSavedLogLine(const PasteService& service);
// "新的网易云音乐Cookies已经替换成功!"
std::string PasteSavedMessage(const PasteService& service);

}  // namespace tavirel::checkin
