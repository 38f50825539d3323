// DingTalk, Feishu, Gotify and webhook channels against the simulated
// services, over real HTTP(S) on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "checkin/endpoints.h"
#include "fake_clock.h"
#include "foundation/url_codec.h"
#include "notify/channel.h"
#include "push_routes.h"
#include "simulator.h"

namespace tavirel::notify {
namespace {

using checkin::Endpoint;
using nlohmann::json;
using testing::Fault;
using testing::ReceivedRequest;
using testing::Scenario;
using testing::Simulator;
namespace credentials = testing::push_credentials;

constexpr std::string_view kDingTalkMore =
    ", more: [https://ding-doc.dingtalk.com/doc#/serverapi2/qf2nxq]";

// A query value of a recorded request, decoded.
std::string QueryParam(std::string_view target, std::string_view key) {
  const std::string needle = std::string(key) + "=";
  std::size_t at = target.find('?');
  while (at != std::string_view::npos) {
    ++at;
    if (target.substr(at, needle.size()) == needle) {
      const std::size_t end = target.find('&', at);
      return foundation::UrlDecode(target.substr(at + needle.size(), end - at - needle.size()),
                                   true);
    }
    at = target.find('&', at);
  }
  return {};
}

struct Row {
  std::string name;
  Channel channel;
  Scenario scenario;
  std::chrono::minutes clock_off{0};
  bool delivered;
  std::string reason;
};

class BotChannelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    simulator_ = std::make_unique<Simulator>();
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-bot-channels-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("TAVIREL_CA_BUNDLE", simulator_->WriteCaPem(dir_ / "ca.pem").c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv("TAVIREL_CA_BUNDLE");
    simulator_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The services as the scenario leaves them: a closed port shows here.
  ChannelContext Context(const Scenario& scenario, std::chrono::minutes clock_off = {}) {
    simulator_->SetScenario(scenario);
    simulator_->ClearRequests();
    simulator_->WriteEndpointsIni(dir_ / "endpoints.ini");
    const auto endpoints = checkin::EndpointConfig::Load(dir_ / "endpoints.ini");
    clock_.Set(
        std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now()) +
        clock_off);
    ChannelContext context;
    context.servers["dingtalk"] = endpoints.Host(Endpoint::DingTalk);  // https by default
    context.servers["feishu"] = "https://" + endpoints.Host(Endpoint::Feishu);
    ntfy_ = "http://" + endpoints.Host(Endpoint::Ntfy);
    context.clock = &clock_;
    context.limit = std::chrono::seconds(10);
    return context;
  }

  static Channel Make(ChannelKind kind, std::map<std::string, std::string, std::less<>> fields) {
    Channel channel;
    channel.kind = kind;
    channel.name = std::string(InfoOf(kind).id);
    channel.fields = std::move(fields);
    return channel;
  }

  // Sends each row's channel and checks the outcome; a secret never shows in a reason.
  void RunRows(const std::vector<Row>& rows, Endpoint endpoint) {
    for (const Row& row : rows) {
      const ChannelContext context = Context(row.scenario, row.clock_off);
      Channel channel = row.channel;
      for (auto& [key, value] : channel.fields) {
        if (value.starts_with("NTFY")) value.replace(0, 4, ntfy_);
      }
      const Delivery delivery = SendToChannel(channel, text_, context);
      EXPECT_EQ(delivery.delivered, row.delivered) << row.name << ": " << delivery.reason;
      EXPECT_EQ(delivery.reason, row.reason) << row.name;
      for (const auto& [key, value] : channel.fields) {
        const bool secret =
            key == "secret" || key == "token" || key == "access_token" || key == "url";
        if (secret && !value.empty()) {
          EXPECT_EQ(delivery.reason.find(value), std::string::npos) << row.name;
        }
      }
      if (row.delivered) {
        EXPECT_EQ(simulator_->Requests(endpoint).size(), 1u) << row.name;
      }
    }
  }

  ReceivedRequest OnlyRequest(Endpoint endpoint) {
    const auto requests = simulator_->Requests(endpoint);
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? ReceivedRequest{} : requests.front();
  }

  static inline std::unique_ptr<Simulator> simulator_;
  static inline std::filesystem::path dir_;
  testing::FakeClock clock_;
  std::string ntfy_;
  const PushText text_ = TextFromSummary(
      "Tavirel-签到完成提醒", "***\r\n\r\n吾爱论坛: \"签到成功\"\r\n\r\n京东: 已签到\r\n\r\n***");
};

Scenario Failing() {
  Scenario scenario;
  scenario.push = "failure";
  return scenario;
}

Scenario Closed(Endpoint endpoint) {
  Scenario scenario;
  scenario.faults[endpoint] = Fault::kClosedPort;
  return scenario;
}

TEST_F(BotChannelsTest, DingTalkOutcomes) {
  const std::string token(credentials::kDingTalkToken);
  const std::string secret(credentials::kDingTalkSecret);
  auto bot = [](std::string bot_token, std::string bot_secret) {
    return Make(ChannelKind::kDingTalk, {{"access_token", bot_token}, {"secret", bot_secret}});
  };
  const std::string more(kDingTalkMore);
  RunRows(
      {
          {"signed", bot(token, secret), {}, {}, true, ""},
          {"unsigned", bot(token, ""), {}, {}, true, ""},
          {"token", bot("simWrongToken", secret), {}, {}, false, "token is not exist(300001)"},
          {"secret", bot(token, "SECwrong"), {}, {}, false, "sign not match" + more + "(310000)"},
          // The bot refuses a timestamp more than an hour off its own clock.
          {"stale",
           bot(token, secret),
           {},
           std::chrono::minutes(-61),
           false,
           "invalid timestamp" + more + "(310000)"},
          {"failure",
           bot(token, secret),
           Failing(),
           {},
           false,
           "send too fast, exceed 20 times per minute(130101)"},
          {"closed", bot(token, secret), Closed(Endpoint::DingTalk), {}, false, "无法连接服务器"},
      },
      Endpoint::DingTalk);
}

TEST_F(BotChannelsTest, DingTalkSendsSignedMarkdown) {
  const ChannelContext context = Context({});
  const Channel channel =
      Make(ChannelKind::kDingTalk, {{"access_token", std::string(credentials::kDingTalkToken)},
                                    {"secret", std::string(credentials::kDingTalkSecret)}});
  ASSERT_TRUE(SendToChannel(channel, text_, context).delivered);
  const ReceivedRequest request = OnlyRequest(Endpoint::DingTalk);
  EXPECT_TRUE(request.tls);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.Path(), "/robot/send");
  EXPECT_EQ(QueryParam(request.target, "access_token"), credentials::kDingTalkToken);
  EXPECT_EQ(QueryParam(request.target, "timestamp"),
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                               clock_.Now().time_since_epoch())
                               .count()));
  const json body = json::parse(request.body);
  EXPECT_EQ(body["msgtype"], "markdown");
  EXPECT_EQ(body["markdown"]["title"], text_.title);
  EXPECT_EQ(body["markdown"]["text"], "#### " + text_.title + "\n\n" + text_.markdown);
}

TEST_F(BotChannelsTest, FeishuOutcomes) {
  const std::string token(credentials::kFeishuToken);
  const std::string secret(credentials::kFeishuSecret);
  auto bot = [](std::string bot_token, std::string bot_secret) {
    return Make(ChannelKind::kFeishu, {{"token", bot_token}, {"secret", bot_secret}});
  };
  const std::string sign_fail =
      "sign match fail or timestamp is not within one hour from current time(19021)";
  RunRows(
      {
          {"signed", bot(token, secret), {}, {}, true, ""},
          {"unsigned", bot(token, ""), {}, {}, true, ""},
          {"token",
           bot("wrong-hook", secret),
           {},
           {},
           false,
           "param invalid: incoming webhook access token invalid(19001)"},
          {"secret", bot(token, "wrongSecret"), {}, {}, false, sign_fail},
          {"ahead", bot(token, secret), {}, std::chrono::minutes(61), false, sign_fail},
          {"failure",
           bot(token, secret),
           Failing(),
           {},
           false,
           "frequency limited psm[lark.oapi.app_platform_runtime]appID[1](11232)"},
          {"closed", bot(token, secret), Closed(Endpoint::Feishu), {}, false, "无法连接服务器"},
      },
      Endpoint::Feishu);
}

TEST_F(BotChannelsTest, FeishuSendsSignedPlainPost) {
  const ChannelContext context = Context({});
  const Channel channel =
      Make(ChannelKind::kFeishu, {{"token", std::string(credentials::kFeishuToken)},
                                  {"secret", std::string(credentials::kFeishuSecret)}});
  ASSERT_TRUE(SendToChannel(channel, text_, context).delivered);
  const ReceivedRequest request = OnlyRequest(Endpoint::Feishu);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(foundation::UrlDecode(request.Path(), true),
            "/open-apis/bot/v2/hook/" + std::string(credentials::kFeishuToken));
  EXPECT_TRUE(request.Header("Content-Type").starts_with("application/json"));
  const json body = json::parse(request.body);
  EXPECT_EQ(body["timestamp"], std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                  clock_.Now().time_since_epoch())
                                                  .count()));
  EXPECT_EQ(body["msg_type"], "post");
  const json& post = body["content"]["post"]["zh_cn"];
  EXPECT_EQ(post["title"], text_.title);
  // Plain text, a paragraph per line: no Markdown rules.
  const json expected = json::parse(
      R"([[{"tag":"text","text":"吾爱论坛: \"签到成功\""}],[{"tag":"text","text":"京东: 已签到"}]])");
  EXPECT_EQ(post["content"], expected);
}

// Signatures against values computed elsewhere (openssl dgst -hmac), at a fixed time.
TEST_F(BotChannelsTest, SignaturesMatchIndependentlyComputedOnes) {
  clock_.Set(foundation::Clock::TimePoint(std::chrono::seconds(1'600'000'000)));
  std::vector<HttpCall> calls;
  ChannelContext context;
  context.servers = {{"dingtalk", "bot.test"}, {"feishu", "bot.test"}};
  context.clock = &clock_;
  context.http = [&calls](const HttpCall& call) {
    calls.push_back(call);
    return HttpAnswer{200, "OK", R"({"errcode":0,"code":0})", ""};
  };
  ASSERT_TRUE(SendToChannel(Make(ChannelKind::kDingTalk,
                                 {{"access_token", "t"},
                                  {"secret", std::string(credentials::kDingTalkSecret)}}),
                            text_, context)
                  .delivered);
  ASSERT_TRUE(
      SendToChannel(Make(ChannelKind::kFeishu,
                         {{"token", "t"}, {"secret", std::string(credentials::kFeishuSecret)}}),
                    text_, context)
          .delivered);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(QueryParam(calls[0].url, "timestamp"), "1600000000000");
  EXPECT_EQ(QueryParam(calls[0].url, "sign"), "IAnl1YnWi42zjGKhVTrT0vavMr2GZzoeVPDYwIDUe5A=");
  const json feishu = json::parse(calls[1].body);
  EXPECT_EQ(feishu["timestamp"], "1600000000");
  EXPECT_EQ(feishu["sign"], "Mw+mWWkeDeIwvqgKEuDNDjTGNhXgcK3Vquw5RoOjPgM=");
}

TEST_F(BotChannelsTest, GotifyOutcomes) {
  auto app = [](std::string token, std::string priority = "") {
    return Make(ChannelKind::kGotify,
                {{"server", "NTFY"}, {"token", token}, {"priority", priority}});
  };
  const std::string token(credentials::kGotifyToken);
  RunRows(
      {
          {"delivered", app(token, "8"), {}, {}, true, ""},
          {"token",
           app("AwrongToken"),
           {},
           {},
           false,
           "you need to provide a valid access token or user credentials to access this api(401)"},
          // A reverse proxy whose server is down: no Gotify error body.
          {"failure", app(token), Failing(), {}, false, "HTTP 502 Bad Gateway"},
          {"closed", app(token), Closed(Endpoint::Ntfy), {}, false, "无法连接服务器"},
      },
      Endpoint::Ntfy);

  // A priority that is no number is refused before anything is sent.
  const ChannelContext context = Context({});
  Channel bad = app(token, "high");
  bad.fields["server"] = ntfy_;
  const Delivery delivery = SendToChannel(bad, text_, context);
  EXPECT_FALSE(delivery.delivered);
  EXPECT_EQ(delivery.reason, "优先级应为整数: high");
  EXPECT_TRUE(simulator_->Requests(Endpoint::Ntfy).empty());
}

TEST_F(BotChannelsTest, GotifySendsMarkdownWithTheTokenInAHeader) {
  const ChannelContext context = Context({});
  const Channel channel =
      Make(ChannelKind::kGotify, {{"server", ntfy_ + "/"},
                                  {"token", std::string(credentials::kGotifyToken)},
                                  {"priority", "8"}});
  ASSERT_TRUE(SendToChannel(channel, text_, context).delivered);
  const ReceivedRequest request = OnlyRequest(Endpoint::Ntfy);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/message");  // nothing for the server's access log
  EXPECT_EQ(request.Header("X-Gotify-Key"), credentials::kGotifyToken);
  const json body = json::parse(request.body);
  EXPECT_EQ(body["title"], text_.title);
  EXPECT_EQ(body["message"], text_.markdown);
  EXPECT_EQ(body["priority"], 8);
  EXPECT_EQ(body["extras"]["client::display"]["contentType"], "text/markdown");
}

// Replies off the documented path, as the channels meet them from odd servers.
TEST_F(BotChannelsTest, RepliesOfEveryShape) {
  const struct {
    ChannelKind kind;
    long status;
    std::string reason;
    std::string body;
    Delivery expected;
  } rows[] = {
      {ChannelKind::kDingTalk, 200, "OK", R"({"errcode":0,"errmsg":"ok"})", {true, ""}},
      {ChannelKind::kDingTalk, 200, "OK", R"({"errcode":"0"})", {false, "回复无法识别"}},
      {ChannelKind::kDingTalk, 200, "OK", "ok", {false, "回复无法识别"}},
      {ChannelKind::kDingTalk, 200, "OK", R"({"errcode":1,"errmsg":"a\r\nb"})", {false, "a  b(1)"}},
      {ChannelKind::kDingTalk, 200, "OK", R"({"errcode":7})", {false, "错误(7)"}},
      {ChannelKind::kDingTalk,
       503,
       "Service Unavailable",
       "busy",
       {false, "HTTP 503 Service Unavailable"}},
      // A success code under an error status is no success.
      {ChannelKind::kDingTalk,
       500,
       "Internal Server Error",
       R"({"errcode":0})",
       {false, "HTTP 500 Internal Server Error"}},
      {ChannelKind::kFeishu,
       200,
       "OK",
       R"({"StatusCode":0,"StatusMessage":"success"})",
       {true, ""}},
      {ChannelKind::kFeishu,
       400,
       "Bad Request",
       R"({"code":9499,"msg":"Bad Request","data":{}})",
       {false, "Bad Request(9499)"}},
      {ChannelKind::kFeishu, 200, "OK", std::string(1 << 20, '['), {false, "回复无法识别"}},
      {ChannelKind::kGotify, 200, "OK", R"({"id":3,"appid":1})", {true, ""}},
      {ChannelKind::kGotify, 200, "OK", R"({"id":"3"})", {false, "回复无法识别"}},
      {ChannelKind::kGotify, 204, "No Content", "", {false, "回复无法识别"}},
      {ChannelKind::kGotify,
       400,
       "Bad Request",
       R"({"error":"Bad Request","errorCode":400,"errorDescription":"Field 'message' is required"})",
       {false, "Field 'message' is required(400)"}},
      {ChannelKind::kGotify, 401, "Unauthorized", "<html>", {false, "HTTP 401 Unauthorized"}},
      {ChannelKind::kWebhook, 204, "No Content", "", {true, ""}},
      {ChannelKind::kWebhook, 302, "Found", "", {false, "HTTP 302 Found"}},
  };
  for (const auto& row : rows) {
    ChannelContext context;
    context.servers = {{"dingtalk", "bot.test"}, {"feishu", "bot.test"}};
    context.http = [&row](const HttpCall&) {
      return HttpAnswer{row.status, row.reason, row.body, ""};
    };
    Channel channel = Make(row.kind, {{"access_token", "t"},
                                      {"token", "t"},
                                      {"server", "gotify.test"},
                                      {"url", "http://hook.test/"}});
    const Delivery delivery = SendToChannel(channel, text_, context);
    EXPECT_EQ(delivery.delivered, row.expected.delivered) << row.body.substr(0, 60);
    EXPECT_EQ(delivery.reason, row.expected.reason) << row.body.substr(0, 60);
  }
  // A service's long message is cut, on a character boundary.
  ChannelContext context;
  context.servers = {{"dingtalk", "bot.test"}};
  std::string message;
  for (int i = 0; i < 200; ++i) message += "错";
  context.http = [&message](const HttpCall&) {
    return HttpAnswer{200, "OK", R"({"errcode":5,"errmsg":")" + message + "\"}", ""};
  };
  const Delivery delivery =
      SendToChannel(Make(ChannelKind::kDingTalk, {{"access_token", "t"}}), text_, context);
  EXPECT_EQ(delivery.reason, message.substr(0, 300) + "…(5)");
}

TEST_F(BotChannelsTest, WebhookOutcomes) {
  auto hook = [](std::string url, std::string headers = "") {
    return Make(ChannelKind::kWebhook, {{"url", url}, {"headers", headers}});
  };
  const std::string bearer = "Authorization: Bearer " + std::string(credentials::kWebhookBearer);
  Channel broken = hook("NTFY/webhook/json");
  broken.fields["body"] = R"({"title":{title}})";  // the quotes forgotten
  RunRows(
      {
          {"json", hook("NTFY/webhook/json"), {}, {}, true, ""},
          {"authorized",
           hook("NTFY/webhook/private/a", "X-Trace: 1 | " + bearer),
           {},
           {},
           true,
           ""},
          {"unauthorized", hook("NTFY/webhook/private/a"), {}, {}, false, "HTTP 401 Unauthorized"},
          {"broken template", broken, {}, {}, false, "HTTP 400 Bad Request"},
          {"failure",
           hook("NTFY/webhook/json"),
           Failing(),
           {},
           false,
           "HTTP 500 Internal Server Error"},
          {"closed",
           hook("NTFY/webhook/json"),
           Closed(Endpoint::Ntfy),
           {},
           false,
           "无法连接服务器"},
      },
      Endpoint::Ntfy);
}

// {title} and {content} as each content type needs them, anything else kept.
TEST_F(BotChannelsTest, WebhookFillsItsTemplate) {
  const PushText text{"a \"b\" & c", "", "line 1\nline {title} 2"};
  const struct {
    std::string method;
    std::string url;
    std::string content_type;
    std::string body;
    std::string target;
    std::string sent;
  } rows[] = {
      {"POST", "/webhook/json", "application/json", R"({"t":"{title}","c":"{content}","x":"{x}"})",
       "/webhook/json", R"({"t":"a \"b\" & c","c":"line 1\nline {title} 2","x":"{x}"})"},
      {"put", "/webhook/form", "application/x-www-form-urlencoded; charset=utf-8",
       "t={title}&c={content}", "/webhook/form",
       "t=" + foundation::UrlEncode(text.title) + "&c=" + foundation::UrlEncode(text.plain)},
      {"POST", "/webhook/text", "text/plain", "{title}: {content} {tit", "/webhook/text",
       "a \"b\" & c: line 1\nline {title} 2 {tit"},
      {"GET", "/webhook/get?t={title}", "application/json", "{content}",
       "/webhook/get?t=" + foundation::UrlEncode(text.title), ""},
  };
  for (const auto& row : rows) {
    const ChannelContext context = Context({});
    const Channel channel = Make(ChannelKind::kWebhook, {{"url", ntfy_ + row.url},
                                                         {"method", row.method},
                                                         {"content_type", row.content_type},
                                                         {"body", row.body}});
    const Delivery delivery = SendToChannel(channel, text, context);
    EXPECT_TRUE(delivery.delivered) << row.url << ": " << delivery.reason;
    const ReceivedRequest request = OnlyRequest(Endpoint::Ntfy);
    EXPECT_EQ(request.target, row.target);
    EXPECT_EQ(request.body, row.sent) << row.url;
    if (row.method != "GET") {
      EXPECT_EQ(request.Header("Content-Type"), row.content_type);
    }
  }
}

// What cannot be sent as described is refused before anything goes out,
// and the reason shows neither the URL nor a header's value.
TEST_F(BotChannelsTest, WebhookRefusesWhatItCannotSend) {
  const struct {
    std::string field;
    std::string value;
    std::string reason;
  } rows[] = {
      {"headers", "Authorization: Bearer s3cret | X-Evil: 1\r\nHost: elsewhere", "请求头第2项无效"},
      {"headers", "Authorization Bearer s3cret", "请求头第1项无效"},
      {"headers", ": s3cret", "请求头第1项无效"},
      {"content_type", "text/plain\r\nX-Evil: 1", "Content-Type无效"},
      {"method", "PATCH", "不支持的请求方法: PATCH"},
      {"url", "ftp://hook.test/s3cret", "Webhook地址应以http://或https://开头"},
  };
  for (const auto& row : rows) {
    const ChannelContext context = Context({});
    Channel channel = Make(ChannelKind::kWebhook, {{"url", ntfy_ + "/webhook/s3cret"}});
    channel.fields[row.field] = row.value;
    const Delivery delivery = SendToChannel(channel, text_, context);
    EXPECT_FALSE(delivery.delivered);
    EXPECT_EQ(delivery.reason, row.reason);
    EXPECT_TRUE(simulator_->Requests(Endpoint::Ntfy).empty()) << row.value;
  }
}

// Each kind goes through the channel's proxy: the proxy sees the whole URL.
TEST_F(BotChannelsTest, EveryKindUsesItsProxy) {
  testing::TestServer proxy([](const ReceivedRequest&) {
    testing::Reply reply;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = R"({"errcode":0,"code":0,"id":1})";
    return reply;
  });
  const std::string via = "127.0.0.1:" + std::to_string(proxy.Port());
  const std::string nowhere = "http://127.0.0.1:9";  // nobody listens: only the proxy answers
  ChannelContext context;
  const Channel channels[] = {
      Make(ChannelKind::kDingTalk, {{"server", nowhere}, {"access_token", "t"}, {"proxy", via}}),
      Make(ChannelKind::kFeishu, {{"server", nowhere}, {"token", "t"}, {"proxy", via}}),
      Make(ChannelKind::kGotify, {{"server", nowhere}, {"token", "t"}, {"proxy", via}}),
      Make(ChannelKind::kWebhook, {{"url", nowhere + "/hook"}, {"proxy", via}}),
  };
  const std::string_view paths[] = {"/robot/send?", "/open-apis/bot/v2/hook/", "/message", "/hook"};
  for (std::size_t i = 0; i < std::size(channels); ++i) {
    proxy.ClearRequests();
    const Delivery delivery = SendToChannel(channels[i], text_, context);
    EXPECT_TRUE(delivery.delivered) << channels[i].name << ": " << delivery.reason;
    const auto requests = proxy.Requests();
    ASSERT_EQ(requests.size(), 1u) << channels[i].name;
    EXPECT_TRUE(requests[0].target.starts_with(nowhere + std::string(paths[i])))
        << requests[0].target;
  }
}

}  // namespace
}  // namespace tavirel::notify
