#include "notify/channel_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/encoding.h"
#include "notify/channel_url.h"

namespace tavirel::notify {
namespace {

namespace fs = std::filesystem;

class ChannelStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavirel-channels-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

Channel Telegram(std::string name) {
  Channel channel;
  channel.name = std::move(name);
  channel.kind = ChannelKind::kTelegram;
  channel.fields = {{"bot_token", "123:SECRET"}, {"chat_id", "42"}};
  return channel;
}

TEST_F(ChannelStoreTest, ChannelsRoundTripAndStayPrivate) {
  ChannelStore store(ChannelFilePath(dir_));
  Channel home = Telegram("家里的TG");
  Channel mail;
  mail.name = "mail";
  mail.kind = ChannelKind::kMail;
  mail.enabled = false;
  mail.fields = {{"host", "smtp.example.org"}, {"to", "a@example.org"}, {"password", "p=w;#"}};
  ASSERT_TRUE(store.Save(home));
  ASSERT_TRUE(store.Save(mail));

  const std::vector<Channel> loaded = store.Load();
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].name, "家里的TG");
  EXPECT_EQ(loaded[0].kind, ChannelKind::kTelegram);
  EXPECT_TRUE(loaded[0].enabled);
  EXPECT_EQ(loaded[0].fields, home.fields);
  EXPECT_FALSE(loaded[1].enabled);
  EXPECT_EQ(loaded[1].fields, mail.fields);

  struct stat info {};
  ASSERT_EQ(::stat(store.Path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Saving again replaces the channel in place; removing leaves the other.
  home.fields["chat_id"] = "43";
  ASSERT_TRUE(store.Save(home));
  EXPECT_EQ(store.Find("家里的TG")->Field("chat_id"), "43");
  ASSERT_TRUE(store.Remove("家里的TG"));
  ASSERT_EQ(store.Load().size(), 1u);
  EXPECT_EQ(store.Load()[0].name, "mail");
}

// A hand-edited file: an unknown kind is reported and kept on disk, and the
// channels after it still load.
TEST_F(ChannelStoreTest, UnknownKindIsReportedNotLost) {
  std::ofstream(ChannelFilePath(dir_)) << foundation::Utf8ToGbk(
      "[渠道:x]\r\n类型=pigeon\r\ntoken=t\r\n[渠道:y]\r\n类型=NTFY\r\ntopic=t\r\n启用=假\r\n"
      "[渠道:z]\r\nbroken line\r\n");
  ChannelStore store(ChannelFilePath(dir_));
  std::vector<std::string> problems;
  const std::vector<Channel> loaded = store.Load(&problems);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].kind, ChannelKind::kNtfy);
  EXPECT_FALSE(loaded[0].enabled);
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("pigeon"), std::string::npos);
  // A skipped section still holds its name, in the file's matching of names.
  EXPECT_TRUE(store.Has("x"));
  EXPECT_TRUE(store.Has("Y"));
  EXPECT_FALSE(store.Has("w"));

  ASSERT_TRUE(store.Save(Telegram("t")));
  std::ifstream in(ChannelFilePath(dir_));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("pigeon"), std::string::npos);
}

TEST_F(ChannelStoreTest, SettingsAndExpiryMarks) {
  ChannelStore store(ChannelFilePath(dir_));
  EXPECT_EQ(store.When(), PushWhen::kEveryRun);
  ASSERT_TRUE(store.SetWhen(PushWhen::kWhenNeeded));
  EXPECT_EQ(store.When(), PushWhen::kWhenNeeded);
  EXPECT_TRUE(store.NotifiedExpired().empty());
  ASSERT_TRUE(store.SetNotifiedExpired({"Jd", "Iqiyi"}));
  EXPECT_EQ(store.NotifiedExpired(), (std::vector<std::string>{"Jd", "Iqiyi"}));
  EXPECT_TRUE(store.Load().empty());
}

TEST_F(ChannelStoreTest, NamesThatWouldBreakTheFileAreRefused) {
  ChannelStore store(ChannelFilePath(dir_));
  for (const std::string name : {"", " a", "a ", "a]b", "a,b", "a\nb"}) {
    EXPECT_FALSE(UsableChannelName(name)) << name;
    EXPECT_FALSE(store.Save(Telegram(name))) << name;
  }
  EXPECT_FALSE(fs::exists(ChannelFilePath(dir_)));
}

// URLs in the forms notification libraries use, read into fields and written back.
TEST(ChannelUrlTest, FormsReadAndWriteBack) {
  const struct {
    std::string url;
    ChannelKind kind;
    std::map<std::string, std::string, std::less<>> fields;
  } rows[] = {
      {"tgram://123:ABC-def/-1001?proxy=socks5://127.0.0.1:1080", ChannelKind::kTelegram,
       {{"bot_token", "123:ABC-def"}, {"chat_id", "-1001"}, {"proxy", "socks5://127.0.0.1:1080"}}},
      {"bark://bark.example.org:8080/DEVKEY", ChannelKind::kBark,
       {{"server", "http://bark.example.org:8080"}, {"device_key", "DEVKEY"}}},
      {"barks://example.org/bark/DEVKEY?group=home", ChannelKind::kBark,
       {{"server", "https://example.org/bark"}, {"device_key", "DEVKEY"}, {"group", "home"}}},
      {"ntfy://my-topic", ChannelKind::kNtfy, {{"topic", "my-topic"}}},
      {"ntfys://tk_1@ntfy.example.org/alerts", ChannelKind::kNtfy,
       {{"server", "https://ntfy.example.org"}, {"topic", "alerts"}, {"token", "tk_1"}}},
      {"dingtalk://TOKEN/SECsecret", ChannelKind::kDingTalk,
       {{"access_token", "TOKEN"}, {"secret", "SECsecret"}}},
      {"feishu://hook-token", ChannelKind::kFeishu, {{"token", "hook-token"}}},
      {"wecombot://KEY-1", ChannelKind::kWeCom, {{"key", "KEY-1"}}},
      {"gotifys://gotify.example.org/AppTok", ChannelKind::kGotify,
       {{"server", "https://gotify.example.org"}, {"token", "AppTok"}}},
      {"pushplus://TOKEN", ChannelKind::kPushPlus, {{"token", "TOKEN"}}},
      {"schan://SCT1abc", ChannelKind::kServerChan, {{"sendkey", "SCT1abc"}}},
      {"mailtos://me%40example.org:p%40ss@smtp.example.org:465?to=a@example.org,b@example.org",
       ChannelKind::kMail,
       {{"host", "smtp.example.org"},
        {"port", "465"},
        {"security", "ssl"},
        {"user", "me@example.org"},
        {"password", "p@ss"},
        {"to", "a@example.org,b@example.org"}}},
      {"jsons://hooks.example.org/in/1", ChannelKind::kWebhook,
       {{"url", "https://hooks.example.org/in/1"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    std::string error;
    const std::optional<Channel> channel = ChannelFromUrl(row.url, "n", error);
    ASSERT_TRUE(channel) << error;
    EXPECT_EQ(channel->kind, row.kind);
    EXPECT_EQ(channel->fields, row.fields);
    EXPECT_EQ(ChannelUrl(*channel, false), row.url);
  }
}

TEST(ChannelUrlTest, MaskedFormHidesEverySecret) {
  std::string error;
  const auto channel = ChannelFromUrl(
      "mailtos://me:hunter2hunter2@smtp.example.org:587?to=a@example.org", "m", error);
  ASSERT_TRUE(channel) << error;
  const std::string masked = ChannelUrl(*channel, true);
  EXPECT_EQ(masked.find("hunter2"), std::string::npos) << masked;
  EXPECT_EQ(masked, "mailtos://me:hu****r2@smtp.example.org:587?to=a@example.org");

  Channel telegram;
  telegram.kind = ChannelKind::kTelegram;
  telegram.fields = {{"bot_token", "123456:SECRETSECRET"},
                     {"chat_id", "7"},
                     {"proxy", "socks5://user:proxypass@127.0.0.1:1080"}};
  const std::string masked_tg = ChannelUrl(telegram, true);
  EXPECT_EQ(masked_tg.find("SECRET"), std::string::npos) << masked_tg;
  EXPECT_EQ(masked_tg.find("proxypass"), std::string::npos) << masked_tg;
  EXPECT_EQ(MaskSecret("short"), "*****");
}

TEST(ChannelUrlTest, BadUrlsSayWhy) {
  const struct {
    std::string url;
    std::string error;
  } rows[] = {
      {"no scheme", "不是推送地址"},
      {"pigeon://x", "不认识的推送地址类型:pigeon"},
      {"tgram://TOKEN", "推送地址缺少chat_id"},
      {"tgram://T/1?colour=red", "推送地址的参数'colour'无法识别"},
  };
  for (const auto& row : rows) {
    std::string error;
    EXPECT_FALSE(ChannelFromUrl(row.url, "n", error)) << row.url;
    EXPECT_EQ(error, row.error) << row.url;
  }
}

}  // namespace
}  // namespace tavirel::notify
