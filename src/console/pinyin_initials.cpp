#include "console/pinyin_initials.h"

#include <string_view>

namespace tavirel::console {
namespace {

// Character, initial; sorted by code point for the binary search. Where a
// character has several readings the first one counts (弹 dàn, 行 xíng).
constexpr std::u16string_view kInitials =
    u"上s中z举j义y事s代d件j传c位w作z信x值z元y内n写x击j"
    u"判p制z动d历l去q取q变b合h否f回h图t在z地d址z坐z填t"
    u"失s存c定d容r对d屏p属s引y弹d态t性x息x执z按a控k摸m"
    u"操c改g文w断d方f是s普p本b条t来l构g枚m架j标b框k法f"
    u"源y滑h滚g点d焦j片p状z盘p码m素s索s组z网w置z自z蔽b"
    u"行x表b触c象x起q路l返f选x通t造z遍b部b键j面m页y鼠s";

}  // namespace

char PinyinInitial(QChar ch) {
  const char16_t unit = ch.unicode();
  std::size_t low = 0;
  std::size_t high = kInitials.size() / 2;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const char16_t key = kInitials[mid * 2];
    if (key == unit) return static_cast<char>(kInitials[mid * 2 + 1]);
    if (key < unit) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return '\0';
}

}  // namespace tavirel::console
