#pragma once

// The user's push channels and push settings: push.ini in the data directory,
// beside config.ini and in its conventions (GBK on disk, 0600, atomic writes).
//
//   [推送设置]
//   推送时机=每次            ; 每次 | 需要时
//   [推送状态]
//   已推送失效账号=腾讯视频,京东
//   [渠道:家里的TG]
//   类型=telegram
//   启用=真
//   bot_token=…
//   chat_id=…

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/channel.h"

namespace tavirel::notify {

enum class PushWhen {
  kEveryRun,    // the summary after every run
  kWhenNeeded,  // only when a service failed or a cookie expired
};

std::filesystem::path ChannelFilePath(const std::filesystem::path& data_dir);

// A usable channel name: not empty, no blanks around it, no "]", ",", CR, LF or NUL.
bool UsableChannelName(std::string_view name);

class ChannelStore {
 public:
  explicit ChannelStore(std::filesystem::path file);

  const std::filesystem::path& Path() const { return file_; }

  // Every channel in file order. A section with an unknown 类型 is skipped and
  // described in `problems` (one line each), never dropped from the file.
  std::vector<Channel> Load(std::vector<std::string>* problems = nullptr) const;
  std::optional<Channel> Find(std::string_view name) const;
  // Whether a channel section of that name exists, of a known kind or not
  // (names match ASCII-case-insensitively, as Save replaces them).
  bool Has(std::string_view name) const;

  // Adds or replaces the channel of that name in one atomic write.
  bool Save(const Channel& channel);
  bool Remove(std::string_view name);

  PushWhen When() const;
  bool SetWhen(PushWhen when);

  // Accounts whose expiry has been pushed and that have not worked since.
  std::vector<std::string> NotifiedExpired() const;
  bool SetNotifiedExpired(const std::vector<std::string>& accounts);

 private:
  std::filesystem::path file_;
};

}  // namespace tavirel::notify
