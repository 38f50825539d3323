#include "notify/channel_store.h"

#include "foundation/profile.h"
#include "foundation/text.h"

namespace tavirel::notify {
namespace {

constexpr std::string_view kChannelPrefix = "渠道:";
constexpr std::string_view kSettingsSection = "推送设置";
constexpr std::string_view kWhenKey = "推送时机";
constexpr std::string_view kEveryRun = "每次";
constexpr std::string_view kWhenNeeded = "需要时";
constexpr std::string_view kStateSection = "推送状态";
constexpr std::string_view kNotifiedKey = "已推送失效账号";
constexpr std::string_view kKindKey = "类型";
constexpr std::string_view kEnabledKey = "启用";
constexpr std::string_view kTrue = "真";
constexpr std::string_view kFalse = "假";

std::string SectionOf(std::string_view name) {
  return std::string(kChannelPrefix) + std::string(name);
}

std::vector<std::string> SplitList(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

}  // namespace

std::filesystem::path ChannelFilePath(const std::filesystem::path& data_dir) {
  return data_dir / "push.ini";
}

bool UsableChannelName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == '\t' ||
      name.back() == '\t') {
    return false;
  }
  return name.find_first_of(std::string_view("],\r\n\0", 5)) == std::string_view::npos;
}

ChannelStore::ChannelStore(std::filesystem::path file) : file_(std::move(file)) {}

std::vector<Channel> ChannelStore::Load(std::vector<std::string>* problems) const {
  const foundation::ProfileFile profile(file_);
  std::vector<Channel> channels;
  for (const std::string& section : profile.Sections()) {
    if (!section.starts_with(kChannelPrefix)) continue;
    Channel channel;
    channel.name = section.substr(kChannelPrefix.size());
    const KindInfo* kind = nullptr;
    for (auto& [key, value] : profile.ReadSection(section)) {
      if (key == kKindKey) {
        kind = FindKind(value);
      } else if (key == kEnabledKey) {
        channel.enabled = value != kFalse;
      } else {
        channel.fields.emplace(std::move(key), std::move(value));
      }
    }
    if (kind == nullptr || !UsableChannelName(channel.name)) {
      if (problems) {
        problems->push_back("推送渠道'" + channel.name + "'的类型'" +
                            profile.Read(section, kKindKey) + "'无法识别,已跳过");
      }
      continue;
    }
    channel.kind = kind->kind;
    channels.push_back(std::move(channel));
  }
  return channels;
}

std::optional<Channel> ChannelStore::Find(std::string_view name) const {
  for (Channel& channel : Load()) {
    if (channel.name == name) return std::move(channel);
  }
  return std::nullopt;
}

bool ChannelStore::Has(std::string_view name) const {
  // As the file matches section names: ASCII-case-insensitively.
  const std::string wanted = SectionOf(name);
  for (const std::string& section : foundation::ProfileFile(file_).Sections()) {
    if (section.size() == wanted.size() && foundation::FindNoCase(section, wanted) == 0) {
      return true;
    }
  }
  return false;
}

bool ChannelStore::Save(const Channel& channel) {
  if (!UsableChannelName(channel.name)) return false;
  std::vector<std::pair<std::string, std::string>> keys;
  keys.emplace_back(kKindKey, InfoOf(channel.kind).id);
  keys.emplace_back(kEnabledKey, channel.enabled ? kTrue : kFalse);
  // Known fields first, in the kind's order, then anything a user added by hand.
  for (const FieldInfo& field : InfoOf(channel.kind).fields) {
    if (const auto it = channel.fields.find(field.key); it != channel.fields.end()) {
      keys.emplace_back(it->first, it->second);
    }
  }
  for (const auto& [key, value] : channel.fields) {
    const bool known = std::any_of(keys.begin(), keys.end(),
                                   [&](const auto& entry) { return entry.first == key; });
    if (!known) keys.emplace_back(key, value);
  }
  return foundation::ProfileFile(file_).ReplaceSection(SectionOf(channel.name), keys);
}

bool ChannelStore::Remove(std::string_view name) {
  if (!UsableChannelName(name)) return false;
  return foundation::ProfileFile(file_).ReplaceSection(SectionOf(name), {});
}

PushWhen ChannelStore::When() const {
  return foundation::ProfileFile(file_).Read(kSettingsSection, kWhenKey) == kWhenNeeded
             ? PushWhen::kWhenNeeded
             : PushWhen::kEveryRun;
}

bool ChannelStore::SetWhen(PushWhen when) {
  return foundation::ProfileFile(file_).Write(
      kSettingsSection, kWhenKey, when == PushWhen::kWhenNeeded ? kWhenNeeded : kEveryRun);
}

std::vector<std::string> ChannelStore::NotifiedExpired() const {
  return SplitList(foundation::ProfileFile(file_).Read(kStateSection, kNotifiedKey));
}

bool ChannelStore::SetNotifiedExpired(const std::vector<std::string>& accounts) {
  std::string joined;
  for (const std::string& account : accounts) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(account);
  }
  return foundation::ProfileFile(file_).Write(kStateSection, kNotifiedKey, joined);
}

}  // namespace tavirel::notify
