// PushPlus, Bark, Telegram, the WeCom group bot and ntfy against the
// simulator's services, over HTTPS on loopback as they would go out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "checkin/endpoints.h"
#include "foundation/encoding.h"
#include "loopback_proxy.h"
#include "notify/channel.h"
#include "notify/channels/channel_reply.h"
#include "push_routes.h"
#include "simulator.h"

namespace tavirel::notify {
namespace {

using checkin::Endpoint;
using nlohmann::json;
using testing::Fault;
using testing::Scenario;
using testing::Simulator;
namespace credentials = testing::push_credentials;

// A run summary as the reminder builds it: entries with blank lines between
// them, rules, Chinese, an emoji.
PushText Summary() {
  std::string body = "***\r\n\r\n";
  for (int i = 1; i <= 12; ++i) {
    body += "腾讯视频" + std::to_string(i) + ": 签到成功 🎉 获得成长值 +5\r\n\r\n";
  }
  body += "***\r\n\r\n共 12 项,成功 12 项\r\n\r\n";
  return TextFromSummary("Tavirel-签到完成提醒", body);
}

Channel Make(ChannelKind kind, std::map<std::string, std::string, std::less<>> fields) {
  Channel channel;
  channel.kind = kind;
  channel.name = std::string(InfoOf(kind).id);
  channel.fields = std::move(fields);
  return channel;
}

Channel PushPlus() { return Make(ChannelKind::kPushPlus, {{"token", std::string(credentials::kPushPlusToken)}}); }
Channel Bark() { return Make(ChannelKind::kBark, {{"device_key", std::string(credentials::kBarkDeviceKey)}}); }
Channel Telegram() {
  return Make(ChannelKind::kTelegram, {{"bot_token", std::string(credentials::kTelegramBotToken)},
                                       {"chat_id", std::string(credentials::kTelegramChatId)}});
}
Channel WeCom() { return Make(ChannelKind::kWeCom, {{"key", std::string(credentials::kWeComKey)}}); }
Channel Ntfy() { return Make(ChannelKind::kNtfy, {{"topic", std::string(credentials::kNtfyTopic)}}); }

Channel With(Channel channel, const std::string& key, const std::string& value) {
  channel.fields[key] = value;
  return channel;
}

// The secret fields' values, none of which may show in a reason.
std::vector<std::string> Secrets(const Channel& channel) {
  std::vector<std::string> secrets;
  for (const FieldInfo& field : InfoOf(channel.kind).fields) {
    if (field.secret && !channel.Field(field.key).empty()) secrets.push_back(channel.Field(field.key));
  }
  return secrets;
}

struct Kind {
  const char* name;
  Endpoint endpoint;
  std::function<Channel()> make;
};

const Kind kKinds[] = {
    {"PushPlus", Endpoint::PushPlus, PushPlus}, {"Bark", Endpoint::Bark, Bark},
    {"Telegram", Endpoint::Telegram, Telegram}, {"WeCom", Endpoint::WeCom, WeCom},
    {"ntfy", Endpoint::Ntfy, Ntfy},
};

class PushServicesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = new Simulator();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-push-services-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    simulator_->WriteCaPem(dir_ / "ca.pem");
  }
  static void TearDownTestSuite() {
    delete simulator_;
    simulator_ = nullptr;
    std::filesystem::remove_all(dir_);
  }
  void SetUp() override {
    ::setenv("TAVIREL_CA_BUNDLE", (dir_ / "ca.pem").c_str(), 1);
    Use(Scenario{});
  }
  void TearDown() override { ::unsetenv("TAVIREL_CA_BUNDLE"); }

  // The scenario, and the public servers as the program would read them from
  // the simulator's endpoints.ini (a closed port shows there).
  void Use(Scenario scenario) {
    simulator_->SetScenario(std::move(scenario));
    simulator_->ClearRequests();
    simulator_->WriteEndpointsIni(dir_ / "endpoints.ini");
    const auto endpoints = checkin::EndpointConfig::Load(dir_ / "endpoints.ini");
    context_ = {};
    context_.limit = std::chrono::milliseconds(5000);
    for (const Kind& kind : kKinds) {
      context_.servers[std::string(checkin::EndpointKey(kind.endpoint))] = endpoints.Raw(kind.endpoint);
    }
  }

  // The one request the endpoint received, its body as JSON.
  static json OnlyBody(Endpoint endpoint) {
    const auto requests = simulator_->Requests(endpoint);
    EXPECT_EQ(requests.size(), 1u);
    if (requests.size() != 1) return {};
    EXPECT_TRUE(requests[0].tls);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_TRUE(requests[0].Header("Content-Type").starts_with("application/json"));
    return json::parse(requests[0].body, nullptr, false);
  }

  static inline Simulator* simulator_ = nullptr;
  static inline std::filesystem::path dir_;
  ChannelContext context_;
};

TEST_F(PushServicesTest, EachDeliversTheSummaryInItsOwnRequest) {
  const PushText text = Summary();
  for (const Kind& kind : kKinds) {
    simulator_->ClearRequests();
    const Delivery delivery = SendToChannel(kind.make(), text, context_);
    EXPECT_TRUE(delivery.delivered) << kind.name << ": " << delivery.reason;
    EXPECT_EQ(delivery.reason, "") << kind.name;
    EXPECT_TRUE(simulator_->UnknownRequests().empty()) << kind.name;
  }
  // Each request as the service documents it; Markdown where it renders.
  simulator_->ClearRequests();
  ASSERT_TRUE(SendToChannel(PushPlus(), text, context_).delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::PushPlus).at(0).target, "/send");
  EXPECT_EQ(OnlyBody(Endpoint::PushPlus),
            json({{"token", credentials::kPushPlusToken}, {"title", text.title},
                  {"content", text.markdown}, {"template", "markdown"}}));

  ASSERT_TRUE(SendToChannel(Bark(), text, context_).delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::Bark).at(0).target, "/push");
  EXPECT_EQ(OnlyBody(Endpoint::Bark), json({{"device_key", credentials::kBarkDeviceKey},
                                            {"title", text.title},
                                            {"body", text.plain},
                                            {"group", "Tavirel"}}));

  ASSERT_TRUE(SendToChannel(Telegram(), text, context_).delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::Telegram).at(0).target,
            "/bot" + std::string(credentials::kTelegramBotToken) + "/sendMessage");
  EXPECT_EQ(OnlyBody(Endpoint::Telegram), json({{"chat_id", credentials::kTelegramChatId},
                                                {"text", text.title + "\n\n" + text.plain}}));

  ASSERT_TRUE(SendToChannel(WeCom(), text, context_).delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::WeCom).at(0).target,
            "/cgi-bin/webhook/send?key=" + std::string(credentials::kWeComKey));
  EXPECT_EQ(OnlyBody(Endpoint::WeCom),
            json({{"msgtype", "markdown"},
                  {"markdown", {{"content", "# " + text.title + "\n\n" + text.markdown}}}}));

  ASSERT_TRUE(SendToChannel(Ntfy(), text, context_).delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::Ntfy).at(0).target, "/");
  EXPECT_FALSE(simulator_->Requests(Endpoint::Ntfy).at(0).HasHeader("Authorization"));
  EXPECT_EQ(OnlyBody(Endpoint::Ntfy), json({{"topic", credentials::kNtfyTopic},
                                            {"title", text.title},
                                            {"message", text.markdown},
                                            {"markdown", true}}));
  // The summary's forms differ: a channel that sent the wrong one would not match above.
  EXPECT_NE(text.markdown, text.plain);
}

// What only some channels take: PushPlus's topic, Bark's group, ntfy's token.
TEST_F(PushServicesTest, OptionalFieldsGoOnlyWhenSet) {
  const PushText text = Summary();
  ASSERT_TRUE(SendToChannel(With(PushPlus(), "topic", "family"), text, context_).delivered);
  EXPECT_EQ(OnlyBody(Endpoint::PushPlus).value("topic", ""), "family");

  ASSERT_TRUE(SendToChannel(With(Bark(), "group", "签到"), text, context_).delivered);
  EXPECT_EQ(OnlyBody(Endpoint::Bark).value("group", ""), "签到");

  const Channel private_topic = With(Ntfy(), "topic", "tavirel-private");
  EXPECT_EQ(SendToChannel(private_topic, text, context_).reason, "forbidden(40301)");
  simulator_->ClearRequests();
  ASSERT_TRUE(SendToChannel(With(private_topic, "token", std::string(credentials::kNtfyToken)), text,
                            context_)
                  .delivered);
  EXPECT_EQ(simulator_->Requests(Endpoint::Ntfy).at(0).Header("Authorization"),
            "Bearer " + std::string(credentials::kNtfyToken));
}

// The service's own refusal, as its message and code; a wrong Telegram bot
// token by its status line. No secret ever shows in a reason.
TEST_F(PushServicesTest, RefusalsGiveTheServicesReason) {
  const struct {
    Channel channel;
    std::string push;
    std::string reason;
  } rows[] = {
      {With(PushPlus(), "token", "wrongToken"), "success", "无效的用户令牌(903)"},
      {PushPlus(), "failure", "用户账号使用受限(900)"},
      {With(Bark(), "device_key", "wrongKey"), "success",
       "failed to get device token: failed to get [***] device token from database(400)"},
      {Bark(), "failure", "push failed: BadDeviceToken(500)"},
      {With(Telegram(), "bot_token", "123456789:wrong"), "success", "HTTP 401 Unauthorized"},
      // Still one path segment: anything else would miss the route ("HTTP 404 Not Found").
      {With(Telegram(), "bot_token", "123:a/b?c#d"), "success", "HTTP 401 Unauthorized"},
      {With(Telegram(), "chat_id", "42"), "success", "Bad Request: chat not found(400)"},
      {Telegram(), "failure", "Forbidden: bot was blocked by the user(403)"},
      {With(WeCom(), "key", "wrong-key"), "success", "invalid webhook url(93000)"},
      {WeCom(), "failure", "api freq out of limit(45009)"},
      {With(Ntfy(), "token", "tk_wrong"), "success", "unauthorized(40101)"},
      {With(Ntfy(), "topic", "no spaces"), "success", "invalid request: topic invalid(40009)"},
      {Ntfy(), "failure", "limit reached: too many messages(42908)"},
  };
  for (const auto& row : rows) {
    Scenario scenario;
    scenario.push = row.push;
    Use(scenario);
    const Delivery delivery = SendToChannel(row.channel, Summary(), context_);
    EXPECT_FALSE(delivery.delivered) << row.reason;
    EXPECT_EQ(delivery.reason, row.reason);
    for (const std::string& secret : Secrets(row.channel)) {
      EXPECT_EQ(delivery.reason.find(secret), std::string::npos) << row.reason;
    }
  }
}

// No reply, a silent server, and a reply that is not the service's.
TEST_F(PushServicesTest, NoUsableReply) {
  const struct {
    Fault fault;
    std::string reason;
  } rows[] = {
      {Fault::kClosedPort, "无法连接服务器"},
      {Fault::kNeverAnswer, "连接超时"},
      {Fault::kCloseAtOnce, "连接中断"},
      {Fault::kGarbageBody, std::string(kUnrecognisedReply)},
  };
  for (const auto& row : rows) {
    for (const Kind& kind : kKinds) {
      Scenario scenario;
      scenario.faults[kind.endpoint] = row.fault;
      Use(scenario);
      // Only the silent server needs a short limit; 10 MiB of garbage takes its time.
      if (row.fault == Fault::kNeverAnswer) context_.limit = std::chrono::milliseconds(400);
      const Delivery delivery = SendToChannel(kind.make(), Summary(), context_);
      EXPECT_FALSE(delivery.delivered) << kind.name;
      EXPECT_EQ(delivery.reason, row.reason) << kind.name;
    }
  }
}

// Replies the channels must not take for a success.
TEST_F(PushServicesTest, RepliesOfTheWrongShapeAreNotDelivered) {
  const struct {
    ChannelKind kind;
    long status;
    std::string body;
    std::string reason;
  } rows[] = {
      {ChannelKind::kPushPlus, 200, R"({"code":"200","msg":"请求成功"})", "回复无法识别"},
      {ChannelKind::kPushPlus, 502, "<html>Bad Gateway</html>", "HTTP 502 Bad Gateway"},
      {ChannelKind::kBark, 200, R"({"code":200.0})", "回复无法识别"},
      {ChannelKind::kTelegram, 200, R"({"ok":"true"})", "回复无法识别"},
      {ChannelKind::kTelegram, 200, R"([{"ok":true}])", "回复无法识别"},
      {ChannelKind::kWeCom, 200, R"({"errmsg":"ok"})", "回复无法识别"},
      {ChannelKind::kWeCom, 200, R"({"errcode":0.5})", "回复无法识别"},
      {ChannelKind::kNtfy, 200, "", "回复无法识别"},
      {ChannelKind::kNtfy, 204, "", "回复无法识别"},
      {ChannelKind::kNtfy, 200, R"({"event":"message"})", "回复无法识别"},
      {ChannelKind::kNtfy, 502, "<html>Bad Gateway</html>", "HTTP 502 Bad Gateway"},
  };
  for (const auto& row : rows) {
    ChannelContext context;
    context.servers[std::string(InfoOf(row.kind).id)] = "127.0.0.1:9";
    context.http = [&row](const HttpCall&) {
      return HttpAnswer{row.status, row.status == 502 ? "Bad Gateway" : "OK", row.body, ""};
    };
    const Channel channel = Make(row.kind, {{"token", "t"}, {"device_key", "d"}, {"bot_token", "b"},
                                            {"chat_id", "c"}, {"key", "k"}, {"topic", "t"}});
    const Delivery delivery = SendToChannel(channel, Summary(), context);
    EXPECT_FALSE(delivery.delivered) << row.body;
    EXPECT_EQ(delivery.reason, row.reason) << row.body;
  }
}

// Telegram takes 4096 UTF-16 units and WeCom's Markdown 4096 bytes: longer
// text is cut before a whole character and still delivered (the simulated
// services refuse anything longer, as the real ones do).
TEST_F(PushServicesTest, LongTextIsCutToTheServicesLimit) {
  std::string body;
  for (int i = 0; i < 900; ++i) body += "签到😀a\r\n\r\n";  // 3 + 4 + 1 bytes, 4 UTF-16 units
  const PushText text = TextFromSummary("Tavirel-签到完成提醒", body);

  ASSERT_TRUE(SendToChannel(Telegram(), text, context_).delivered);
  const std::string sent = OnlyBody(Endpoint::Telegram).value("text", "");
  EXPECT_TRUE(sent.ends_with("…"));
  EXPECT_EQ(foundation::SanitizeUtf8(sent), sent);
  EXPECT_TRUE(std::string(text.title + "\n\n" + text.plain).starts_with(sent.substr(0, sent.size() - 3)));
  std::u16string units;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const auto byte = static_cast<unsigned char>(sent[i]);
    if ((byte & 0xC0) != 0x80) units += u'x';
    if (byte >= 0xF0) units += u'x';
  }
  EXPECT_GE(units.size(), 4093u);
  EXPECT_LE(units.size(), 4096u);

  ASSERT_TRUE(SendToChannel(WeCom(), text, context_).delivered);
  const std::string content = OnlyBody(Endpoint::WeCom)["markdown"].value("content", "");
  EXPECT_TRUE(content.ends_with("…"));
  EXPECT_EQ(foundation::SanitizeUtf8(content), content);
  EXPECT_GE(content.size(), 4096u - 7);
  EXPECT_LE(content.size(), 4096u);
}

TEST_F(PushServicesTest, FitCountsWholeCharacters) {
  using channels::FitUtf16Units;
  using channels::FitUtf8Bytes;
  EXPECT_EQ(FitUtf16Units("abc", 3), "abc");
  EXPECT_EQ(FitUtf16Units("abcd", 3), "ab…");
  // An emoji is two units: it goes whole or not at all.
  EXPECT_EQ(FitUtf16Units("a😀b", 4), "a😀b");
  EXPECT_EQ(FitUtf16Units("a😀bc", 4), "a😀…");
  EXPECT_EQ(FitUtf16Units("ab😀c", 4), "ab…");
  EXPECT_EQ(FitUtf8Bytes("签到签到", 12), "签到签到");
  EXPECT_EQ(FitUtf8Bytes("签到签到", 11), "签到…");
  EXPECT_EQ(FitUtf8Bytes("签到签到", 8), "签…");
  EXPECT_EQ(FitUtf8Bytes("签到", 2), "");
  // Invalid bytes count as the "?" they become.
  EXPECT_EQ(FitUtf8Bytes("a\xff\xfe", 3), "a??");
}

// Bytes that are not UTF-8 in a summary still make a valid request.
TEST_F(PushServicesTest, InvalidUtf8StillMakesValidJson) {
  const PushText text = TextFromSummary("标题\xff", "正文\xc3\x28 结束");
  for (const Kind& kind : kKinds) {
    simulator_->ClearRequests();
    const Delivery delivery = SendToChannel(kind.make(), text, context_);
    EXPECT_TRUE(delivery.delivered) << kind.name << ": " << delivery.reason;
  }
}

// Telegram through an HTTP or SOCKS5 proxy: the channel names a port nobody
// listens on, and only the proxy knows the way to the simulated service.
TEST_F(PushServicesTest, TelegramGoesThroughItsProxy) {
  Scenario closed;
  closed.faults[Endpoint::Telegram] = Fault::kClosedPort;
  Use(closed);
  const std::string nowhere = context_.servers["telegram"];  // 127.0.0.1:<closed>
  const std::string nowhere_port = nowhere.substr(nowhere.find(':') + 1);
  Use(Scenario{});
  testing::LoopbackProxy proxy(simulator_->Port(Endpoint::Telegram));
  const std::string at = "127.0.0.1:" + std::to_string(proxy.Port());

  const struct {
    std::string proxy;
    std::string server;
    std::string seen;  // what the proxy was asked for
  } rows[] = {
      {at, "https://" + nowhere, "CONNECT " + nowhere},
      {"http://" + at, "https://" + nowhere, "CONNECT " + nowhere},
      {"socks5://" + at, "https://" + nowhere, "SOCKS5 " + nowhere},
      // socks5h: the proxy resolves the name.
      {"socks5h://" + at, "https://localhost:" + nowhere_port, "SOCKS5 localhost:" + nowhere_port},
  };
  std::size_t tunnels = 0;
  for (const auto& row : rows) {
    simulator_->ClearRequests();
    Channel channel = With(With(Telegram(), "proxy", row.proxy), "server", row.server);
    const Delivery delivery = SendToChannel(channel, Summary(), context_);
    EXPECT_TRUE(delivery.delivered) << row.proxy << ": " << delivery.reason;
    EXPECT_EQ(simulator_->Requests(Endpoint::Telegram).size(), 1u) << row.proxy;
    ASSERT_EQ(proxy.Requests().size(), ++tunnels) << row.proxy;
    EXPECT_EQ(proxy.Requests().back(), row.seen);
  }

  // Without the proxy the same server is out of reach.
  simulator_->ClearRequests();
  EXPECT_EQ(SendToChannel(With(Telegram(), "server", "https://" + nowhere), Summary(), context_).reason,
            "无法连接服务器");
}

TEST_F(PushServicesTest, UnreachableProxyIsNamed) {
  Scenario closed;
  closed.faults[Endpoint::Telegram] = Fault::kClosedPort;
  Use(closed);
  const std::string nowhere = context_.servers["telegram"];
  Use(Scenario{});
  for (const std::string& proxy :
       std::vector<std::string>{nowhere, "http://" + nowhere, "socks5://" + nowhere}) {
    const Delivery delivery = SendToChannel(With(Telegram(), "proxy", proxy), Summary(), context_);
    EXPECT_FALSE(delivery.delivered);
    EXPECT_EQ(delivery.reason, "无法连接代理服务器") << proxy;
  }
  EXPECT_TRUE(simulator_->Requests(Endpoint::Telegram).empty());

  // A proxy that is there but cannot reach the server refuses the tunnel.
  testing::LoopbackProxy dead_end(
      static_cast<std::uint16_t>(std::stoi(nowhere.substr(nowhere.find(':') + 1))));
  const std::string dead_end_at = "127.0.0.1:" + std::to_string(dead_end.Port());
  const struct {
    std::string proxy;
    std::string reason;
  } refusals[] = {
      {dead_end_at, "连接中断"},  // 502 to the CONNECT
      {"socks5://" + dead_end_at, "无法连接代理服务器"},
  };
  for (const auto& row : refusals) {
    const Delivery delivery = SendToChannel(With(Telegram(), "proxy", row.proxy), Summary(), context_);
    EXPECT_FALSE(delivery.delivered);
    EXPECT_EQ(delivery.reason, row.reason) << row.proxy;
  }
  EXPECT_EQ(dead_end.Requests().size(), 2u);
}

}  // namespace
}  // namespace tavirel::notify
