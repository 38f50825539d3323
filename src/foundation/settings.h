#pragma once

// The program's own settings: section 程序配置 of config.ini in the data
// directory. There is no settings object: every read goes to the file at the
// moment of use, every write stores one key at once.

#include <filesystem>
#include <string>
#include <string_view>

namespace tavirel::foundation {

// The override (--data-dir), else $TAVIREL_DATA_DIR when set and not empty,
// else the directory of the running executable when it is writable, else
// $XDG_CONFIG_HOME/tavirel (~/.config/tavirel), created when missing
// (foundation/data_dir.h). Computed afresh on each call.
std::filesystem::path DataDirectory();

// The directory of the running program (the working directory when unknown).
std::filesystem::path ExecutableDirectory();

// An empty path clears the override.
void SetDataDirectoryOverride(std::filesystem::path dir);

std::filesystem::path ConfigFilePath();  // DataDirectory()/config.ini
std::filesystem::path CookieFilePath();  // DataDirectory()/Cookies.ini

namespace setting {

inline constexpr std::string_view kSection = "程序配置";

// Keys of 程序配置.
inline constexpr std::string_view kAutostart = "自启自签";
inline constexpr std::string_view kScheduleHour = "自签时间-时";
inline constexpr std::string_view kScheduleMinute = "自签时间-分";
inline constexpr std::string_view kScheduleSecond = "自签时间-秒";
inline constexpr std::string_view kScheduleArmed = "开启挂机";
inline constexpr std::string_view kScheduleDelay = "随机延迟";         // minutes, 0-120
inline constexpr std::string_view kLastScheduledRun = "上次定时签到";  // local date, YYYY-MM-DD
inline constexpr std::string_view kBackground = "背景";
inline constexpr std::string_view kTextColor = "文本";
inline constexpr std::string_view kFirstUseCheckin = "签到";
inline constexpr std::string_view kFirstUseSchedule = "挂机";
inline constexpr std::string_view kFirstUseLogin = "登录";
inline constexpr std::string_view kFirstUseReminder = "提醒";
inline constexpr std::string_view kAppreciation = "赞赏";
inline constexpr std::string_view kTerms = "服务条款";
inline constexpr std::string_view kReminderEnabled = "提醒启用";
inline constexpr std::string_view kReminderCheckinStatus = "提醒签到状态";
inline constexpr std::string_view kReminderCookieStatus = "提醒CK状态";
inline constexpr std::string_view kSckey = "SCKEY";
inline constexpr std::string_view kLoginService = "登录聚合";

// Values. Comparisons against them are exact byte comparisons.
inline constexpr std::string_view kTrue = "真";
inline constexpr std::string_view kFalse = "假";
inline constexpr std::string_view kFlagSet = "1";    // first-use flags, 赞赏
inline constexpr std::string_view kFlagClear = "0";  // 赞赏
inline constexpr std::string_view kTermsAccepted = "同意";

// The single line a fresh config.ini starts with; it is not a key.
inline constexpr std::string_view kComment = "这里的内容是程序配置文件，不懂不要乱动哦！";

}  // namespace setting

// Key of 程序配置 in config.ini, read now; "" when file, section or key is absent.
std::string ReadSetting(std::string_view key);

// Stores one key of 程序配置, creating file and section when missing.
bool WriteSetting(std::string_view key, std::string_view value);

// Creates config.ini holding only the comment line when it is missing.
// True if the file exists afterwards.
bool EnsureConfigFile();

}  // namespace tavirel::foundation
