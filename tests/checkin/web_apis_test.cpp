/*
 * Table-driven tests for three web check-ins: Netease Music, Zhidemai and Bilibili Live. The reply
 * suite scripts one reply per row, then checks the log lines and the service's summary line. The
 * request suite checks the method, URL, body, headers and cookies of the single request sent. In
 * that suite every endpoint host is set to "h", and unless a row asks for built-in values,
 * Netease's values come from an endpoints file written per process. Service links each check-in
 * function to its account id and summary line, so a row can call the function and find what it
 * wrote.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "checkin/checkins.h"
#include "fake_transport.h"

namespace tavirel::checkin {
namespace {

using testing::CheckinFixture;

// The account cookie the reply rows expect to see passed through unchanged.
constexpr char kCookie[] = "uid=7; token=x";

void UseShortHosts(CheckinFixture& fixture) {
  for (std::size_t i = 0; i < kEndpointCount; ++i) {
    fixture.environment.endpoints.SetHost(static_cast<Endpoint>(i), "h");
  }
}

// Lets one table row call any of the three check-ins and then locate its account and summary line.
struct Service {
  void (*checkin)(RunContext&);
  ServiceId id;
  SummaryLine line;
};
const Service kNetease = {NeteaseMusicCheckin, ServiceId::NeteaseMusic, SummaryLine::neteaseMusic};
const Service kZhidemai = {ZhidemaiCheckin, ServiceId::Zhidemai, SummaryLine::zhidemai};
const Service kBilibili = {BilibiliLiveCheckin, ServiceId::BilibiliLive, SummaryLine::bilibiliLive};

struct ReplyCase {
  std::string name;
  Service service;
  std::string reply;
  std::vector<std::string> log;
  std::string summary;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const ReplyCase& row, std::ostream* out) {
  *out << row.name;
}

// Netease ends its success summary with two CRLFs and the other outcomes with one. Rows with an
// empty log and summary show that a Zhidemai reply with no marker, and an empty Zhidemai or
// Bilibili reply, write nothing at all.
std::vector<ReplyCase> ReplyCases() {
  return {
      {"NeteasePoints",
       kNetease,
       "{\"point\":3,\"code\":200}",
       {"网易云音乐:签到成功,获得3点积分"},
       "网易云音乐:签到成功,获得3点积分\r\n\r\n"},
      {"NeteaseRepeated",
       kNetease,
       "{\"code\":-2,\"msg\":\"重复签到\"}",
       {"网易云音乐:您今日已经签到,请明天再来!"},
       "网易云音乐:您今日已经签到,请明天再来!\r\n"},
      {"NeteaseOther",
       kNetease,
       "{\"code\":301}",
       {"网易云音乐:未知原因,或许是Cookies失效。"},
       "网易云音乐:未知原因,或许是Cookies失效。\r\n"},
      {"NeteaseEmpty",
       kNetease,
       "",
       {"网易云音乐:未成功签到,也许是您的网络环境有问题"},
       "网易云音乐:未成功签到,也许是您的网络环境有问题\r\n"},

      // 今日已领 arrives \u-escaped.
      {"ZhidemaiDays",
       kZhidemai,
       "jQuery112405819534189067781_1474859317229({\"error_code\":0,\"data\":{\"checkin_num\":12,"
       "\"msg\":\"\\u4eca\\u65e5\\u5df2\\u9886\"}})",
       {"什么值得买:签到完成,当前累计签到12天!"},
       "什么值得买:签到完成,当前累计签到12天!\r\n\r\n"},
      {"ZhidemaiExpired",
       kZhidemai,
       "jQuery({\"error_code\":99,\"error_msg\":\"请先登录\"})",
       {"什么值得买:Cookies已失效!"},
       "什么值得买:Cookies已失效!\r\n\r\n"},
      {"ZhidemaiNoMarker", kZhidemai, "jQuery({\"error_code\":1})", {}, ""},
      {"ZhidemaiEmpty", kZhidemai, "", {}, ""},

      {"BilibiliReward",
       kBilibili,
       "{\"code\":0,\"data\":{\"text\":\"3000点用户经验,2根辣条\",\"specialText\":\"\"}}",
       {"B站直播:签到成功,获得3000点用户经验,2根辣条!"},
       "B站直播:签到成功,获得3000点用户经验,2根辣条!\r\n\r\n"},
      {"BilibiliTextWithoutExactStart",
       kBilibili,
       "{\"code\":0,\"data\":{\"text\" : \"x\"}}",
       {"B站直播:签到成功,获得!"},
       "B站直播:签到成功,获得!\r\n\r\n"},
      {"BilibiliAlready",
       kBilibili,
       "{\"code\":1011040,\"message\":\"今日已签到过\"}",
       {"B站直播:您今日已经签到,请明天再来!"},
       "B站直播:您今日已经签到,请明天再来!\r\n\r\n"},
      {"BilibiliExpired",
       kBilibili,
       "{\"code\":-101,\"message\":\"账号未登录\"}",
       {"B站直播:Cookies已失效!"},
       "B站直播:Cookies已失效!\r\n\r\n"},
      {"BilibiliEmpty", kBilibili, "", {}, ""},
  };
}

class WebApiReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(WebApiReplyTest, LogsAndFillsItsLine) {
  const ReplyCase& row = GetParam();
  CheckinFixture fixture;
  // Scripted with an empty path pattern because the rows cover three services with different
  // paths.
  fixture.transport.Script("", {row.reply});
  RunContext& run = fixture.Run();
  run.accounts[row.service.id] = kCookie;

  row.service.checkin(run);

  EXPECT_EQ(fixture.log, row.log);
  EXPECT_EQ(run.summary[row.service.line], row.summary);
  ASSERT_EQ(fixture.transport.Sent().size(), 1u);
  EXPECT_EQ(fixture.transport.Sent()[0].cookies, kCookie);
}

// gtest requires names built from the rows to be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(WebApis, WebApiReplyTest, ::testing::ValuesIn(ReplyCases()),
                         [](const auto& test) { return test.param.name; });

struct RequestCase {
  std::string name;
  Service service;
  std::string cookie;
  int method;
  std::string url;
  std::string body;
  std::string headers;
  bool built_in_values = false;  // else those of the endpoints file written below
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const RequestCase& row, std::ostream* out) {
  *out << row.name;
}

constexpr char kNeteaseAgent[] =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/82.0.4059.0 Safari/537.36";
// From the endpoints file written below: only "/" and "+" of params are escaped.
constexpr char kNeteaseBody[] = "params=a%2Fb%2Bc%2Fd%2B==&encSecKey=00ff";

// Netease's csrf_token is the value of the _csrf cookie wherever that cookie appears, and is left
// empty when there is none. The built-in row skips the endpoints file and expects the default
// params and encSecKey.
std::vector<RequestCase> RequestCases() {
  return {
      {"NeteaseCsrfAtTheEnd", kNetease, "MUSIC_U=abc; _csrf=tok123", http::kPost,
       "https://h/weapi/point/dailyTask?csrf_token=tok123", kNeteaseBody, kNeteaseAgent},
      {"NeteaseCsrfInside", kNetease, "_csrf=t1; MUSIC_U=abc", http::kPost,
       "https://h/weapi/point/dailyTask?csrf_token=t1", kNeteaseBody, kNeteaseAgent},
      {"NeteaseWithoutCsrf", kNetease, "MUSIC_U=abc", http::kPost,
       "https://h/weapi/point/dailyTask?csrf_token=", kNeteaseBody, kNeteaseAgent},
      {"NeteaseBuiltInValues", kNetease, "MUSIC_U=abc", http::kPost,
       "https://h/weapi/point/dailyTask?csrf_token=",
       "params=lhuhjjmR6LZXnCQH7zn%2FI9SK34oFzBh0St9iBqeWvgDvcNk7bnzMdlEo4RLPpsmhv4%2Br2qQ0ASXWSQT2"
       "BYGGuFcpqV5YlR3DWKOGmi4py%2F50zIgB5djs7gsAPF2u52J0&encSecKey=518ebe7ee3fe3d92303df5cc1a01"
       "3927f635ae6c41b410ce2e3ba3bb6705bf367d3b38c7422f765b5ff40a59c71fc67c89a0dbab2c5d560c4be4be"
       "d5a334c9dacc8e3c46b3c5f8c8377c099c5831176f0c7a775232fbc6defef3d6127795824065154cadff3c36c9"
       "ee05ee119e334b4929f4669a9505f7c979b1baf942661471",
       kNeteaseAgent, true},
      {"Zhidemai", kZhidemai, kCookie, http::kGet,
       "https://h/user/checkin/jsonp_checkin?callback=jQuery112405819534189067781_1474859317229"
       "&_=1474859317231",
       "", ""},
      {"Bilibili", kBilibili, kCookie, http::kGet, "https://h/sign/doSign", "", ""},
  };
}

class WebApiRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(WebApiRequestTest, SendsTheRequest) {
  const RequestCase& row = GetParam();
  // One file per process: ctest runs the rows as parallel processes.
  const auto file = std::filesystem::path(::testing::TempDir()) /
                    ("web_apis_endpoints_" + std::to_string(::getpid()) + ".ini");
  // The params value contains "/" and "+" so the escaping of the Netease body shows in
  // kNeteaseBody.
  std::ofstream(file) << "[values]\r\nnetease_params=a/b+c/d+==\r\nnetease_enc_sec_key=00ff\r\n";
  CheckinFixture fixture;
  // The file is loaded before it is removed on the next line, so it only has to exist while
  // EndpointConfig::Load runs.
  if (!row.built_in_values) fixture.environment.endpoints = EndpointConfig::Load(file);
  std::filesystem::remove(file);
  // Runs after the load so that the hosts from any loaded config are overridden as well.
  UseShortHosts(fixture);
  RunContext& run = fixture.Run();
  run.accounts[row.service.id] = row.cookie;

  row.service.checkin(run);

  ASSERT_EQ(fixture.transport.Sent().size(), 1u);
  const testing::SentRequest& sent = fixture.transport.Sent()[0];
  EXPECT_EQ(sent.method, row.method);
  EXPECT_EQ(sent.url, row.url);
  EXPECT_EQ(sent.body, row.body);
  EXPECT_EQ(sent.headers, row.headers);
  // Each service must hand its cookie to the transport explicitly, as the exact string from the
  // row.
  EXPECT_TRUE(sent.cookies_given);
  EXPECT_EQ(sent.cookies, row.cookie);
}

INSTANTIATE_TEST_SUITE_P(WebApis, WebApiRequestTest, ::testing::ValuesIn(RequestCases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tavirel::checkin
