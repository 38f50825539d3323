#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "checkin/checkins.h"
#include "foundation/text.h"

namespace tavirel::checkin {
namespace {

// A JSON object written the way the app writes it: keys in insertion order,
// no blanks between tokens.
class JsonObject {
 public:
  JsonObject& Text(std::string_view key, std::string_view value) {
    Key(key);
    Quoted(value);
    return *this;
  }
  JsonObject& Number(std::string_view key, int value) {
    Key(key);
    json_ += std::to_string(value);
    return *this;
  }
  JsonObject& Object(std::string_view key, const JsonObject& value) {
    Key(key);
    json_ += value.Str();
    return *this;
  }
  std::string Str() const { return json_ + "}"; }

 private:
  void Key(std::string_view key) {
    json_ += json_.size() > 1 ? "," : "";
    Quoted(key);
    json_ += ':';
  }
  void Quoted(std::string_view text) {
    json_ += '"';
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        json_ += '\\';
        json_ += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[7];
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
        json_ += escaped;
      } else {
        json_ += c;
      }
    }
    json_ += '"';
  }

  std::string json_ = "{";
};

constexpr std::string_view kBeanPagePath =
    "/m/jddnew/money/index.html?from=dlqfl&jrcontainer=h5&jrlogin=true&jrcloseweb=false"
    "&jrwallet=false&jrxviewtype=false&jrgobackrefresh=false&sid=";

std::string BeanBody(const RunContext& run) {
  const JsonObject device =
      JsonObject()
          .Text("eid", "")
          .Text("fp", run.Value(FixedValue::JdBeanFp))
          .Text("token", run.Value(FixedValue::JdBeanToken))
          .Text("jstub", run.Value(FixedValue::JdBeanJstub))
          .Text("fpstep", run.Value(FixedValue::JdBeanFpstep))
          .Text("openUUID", "")
          .Text("optType", "https://" + run.Endpoints().Host(Endpoint::JdBean) +
                               std::string(kBeanPagePath) + run.Value(FixedValue::JdBeanSid));
  // The sign date is the one the app was captured with, not today.
  return "reqData=" + FormEncode(JsonObject()
                                     .Number("bizLine", 2)
                                     .Text("signDate", "20200521")
                                     .Object("deviceInfo", device)
                                     .Text("clientType", "sms")
                                     .Text("clientVersion", "11.0")
                                     .Str());
}

std::string ShakeBody(const RunContext& run) {
  const JsonObject risk = JsonObject()
                              .Number("platform", 1)
                              .Text("pageClickKey", "MJDVip_Shake")
                              .Text("eid", run.Value(FixedValue::JdShakeEid))
                              .Text("fp", run.Value(FixedValue::JdShakeFp))
                              .Text("shshshfp", run.Value(FixedValue::JdShakeShshshfp))
                              .Text("shshshfpa", run.Value(FixedValue::JdShakeShshshfpa))
                              .Text("shshshfpb", run.Value(FixedValue::JdShakeShshshfpb));
  return FormEncode(JsonObject().Text("type", "0").Object("riskInfo", risk).Str());
}

std::string CoinBody(const RunContext& run) {
  const std::string& mac = run.Value(FixedValue::JdCoinMac);
  const std::string& imei = run.Value(FixedValue::JdCoinImei);
  const JsonObject device = JsonObject()
                                .Text("deviceType", "MIX 2")
                                .Text("traceIp", "")
                                .Text("macAddress", mac)
                                .Text("imei", imei)
                                .Text("os", "android")
                                .Text("osVersion", "9")
                                .Text("fp", run.Value(FixedValue::JdCoinFp))
                                .Text("ip", run.Value(FixedValue::JdCoinIp))
                                .Text("eid", "")
                                .Text("appId", "com.jd.jrapp")
                                .Text("openUUID", "")
                                .Text("uuid", imei + "-" + mac)
                                .Text("clientVersion", "5.3.60")
                                .Text("resolution", "1080.0*2030.0")
                                .Text("channelInfo", "jr2605")
                                .Text("networkType", "wifi")
                                .Text("startNo", "16")
                                .Text("openid", "")
                                .Text("token", "")
                                .Text("sid", "")
                                .Text("terminalType", "02")
                                .Text("longtitude", "")
                                .Text("latitude", "")
                                .Text("securityData", "")
                                .Text("jscContent", "")
                                .Text("fnHttpHead", "")
                                .Text("receiveRequestTime", "")
                                .Text("port", "")
                                .Number("appType", 3)
                                .Text("optType", "")
                                .Text("idfv", "")
                                .Text("wifiSSID", "")
                                .Text("wifiMacAddress", "")
                                .Text("cellIpAddress", "")
                                .Text("wifiIpAddress", "")
                                .Text("sdkToken", run.Value(FixedValue::JdCoinSdkToken));
  // The device parameters travel as one JSON text inside the outer object.
  return "reqData=" + FormEncode(JsonObject()
                                     .Text("channelSource", "JRAPP")
                                     .Text("riskDeviceParam", device.Str())
                                     .Str());
}

void Send(RunContext& run, int method, Endpoint endpoint, const std::string& path,
          std::string body = {}) {
  run.Send({.method = method,
            .url = run.Url(endpoint, "https", path),
            .body = std::move(body),
            .cookies = ServiceId::Jd,
            .headers = kMobileUserAgentLine,
            .decoding = Decoding::kUtf8});
}

// 发放失败 is logged as today's sign-in already made; its × only says that no
// beans came.
constexpr Outcome kBeanOutcomes[] = {
    {"continuedSign", "京豆签到:签到成功!", "京东京豆签到 √\r\n\r\n", OutcomeClass::kSignedIn},
    {"发放失败", "京豆签到:您今日已经签到,请明天再来!", "京东京豆签到 ×\r\n\r\n",
     OutcomeClass::kAlreadySigned},
    {"", "京豆签到:您今日已经签到,请明天再来!", "京东京豆签到 √\r\n\r\n",
     OutcomeClass::kAlreadySigned},
};

// A reply holding "钢镚" and neither of these is a fresh sign-in.
constexpr Outcome kCoinOutcomes[] = {
    {"用户未实名", "京东钢镚签到:用户未实名,无法签到!", "京东钢镚签到:用户未实名,无法签到!\r\n\r\n",
     OutcomeClass::kFailed},
    {"已经领取过", "京东钢镚签到:您今日已经签到,请明天再来!",
     "京东钢镚签到:您今日已经签到,请明天再来!\r\n\r\n", OutcomeClass::kAlreadySigned},
};

constexpr Outcome kFlipCardOutcomes[] = {
    {"result\":7", "翻牌签到:签到成功!", "京东翻牌签到 √\r\n\r\n", OutcomeClass::kSignedIn},
    {"result\":2", "翻牌签到:签到失败Cookies失效!", "京东翻牌签到 ×\r\n\r\n",
     OutcomeClass::kCookieExpired},
    {"", "翻牌签到:您今日已经签到,请明天再来!", "京东翻牌签到 √\r\n\r\n",
     OutcomeClass::kAlreadySigned},
};

constexpr Outcome kShaodongjiaOutcomes[] = {
    {"成功", "少东家签到:签到成功,需要手动去点击水滴领取;最多保留五天!", "京东少东家签到 √\r\n\r\n",
     OutcomeClass::kSignedIn},
    {"请先登录您的京东账号", "少东家签到:签到失败Cookies失效!", "京东少东家签到 ×\r\n\r\n",
     OutcomeClass::kCookieExpired},
};

void ShakeDraw(RunContext& run, const std::string& body) {
  Send(run, http::kGet, Endpoint::JdApi,
       "/client.action?appid=vip_h5&functionId=vvipclub_shaking&body=" + body +
           "&_=" + run.Timestamp() + "&jsonp=__jp4");
}

// The outcome of one draw; a later bean prize replaces an earlier one in the line.
void ShakeOutcome(RunContext& run, int draw) {
  const std::string n = std::to_string(draw);
  if (run.ReplyHas("prizeBean")) {
    const std::string count = foundation::TextBetween(run.Reply(), "count\":", "}");
    run.Log("京享值抽奖" + n + ":摇奖成功,获得" + count + "个京豆!");
    run.summary.Set(SummaryLine::jdShake, "京享值抽奖:摇奖成功,获得" + count + "个京豆!\r\n\r\n",
                    OutcomeClass::kSignedIn);
  } else if (run.ReplyHas("prizeCoupon")) {
    run.Log("京享值抽奖" + n + ":摇奖成功获得商品优惠卷!");
  }
}

void Shake(RunContext& run) {
  const std::string body = ShakeBody(run);
  ShakeDraw(run, body);
  // The first reply tells whether today's draws are used up; the others do not.
  if (run.ReplyHas("活动太火爆")) {
    run.Log("京享值抽奖:您今日已经抽取,请明天再来!");
    run.summary.Set(SummaryLine::jdShake, "京享值抽奖:您今日已经抽取,请明天再来!\r\n\r\n",
                    OutcomeClass::kAlreadySigned);
    return;
  }
  for (int draw = 1; draw <= 3; ++draw) {
    if (draw > 1) ShakeDraw(run, body);
    ShakeOutcome(run, draw);
    run.Wait(200);
  }
}

void Coin(RunContext& run) {
  const std::string body = CoinBody(run);
  Send(run, http::kPost, Endpoint::JdFinance, "/gw/generic/gry/h5/m/signIn?_=" + run.Timestamp(),
       body);
  if (run.Classify(kCoinOutcomes, SummaryLine::jdCoin) || !run.ReplyHas("钢镚")) return;
  Send(run, http::kPost, Endpoint::JdFinance,
       "/gw/generic/gry/h5/m/querySignHistory?_=" + run.Timestamp(), body);
  const std::string balance = foundation::TextBetween(run.Reply(), "accountBalance\":\"", "\"");
  run.Log("京东钢镚签到:签到成功,当前您共拥有" + balance + "个钢镚!");
  run.summary.Set(SummaryLine::jdCoin,
                  "京东钢镚签到:签到成功,当前您共拥有" + balance + "个钢镚!\r\n\r\n",
                  OutcomeClass::kSignedIn);
}

}  // namespace

std::string FormEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '*') {
      encoded += c;
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

void JdCheckins(RunContext& run) {
  run.Log("京东签到开始...");
  // Visiting the bean page first is what the app does; its reply is not read.
  Send(run, http::kGet, Endpoint::JdBean,
       std::string(kBeanPagePath) + run.Value(FixedValue::JdPageSid) +
           "&utm_source=Android%2aurl%2a" + run.Timestamp() +
           "&utm_medium=jrappshare&utm_term=wxfriends");
  run.Wait(200);

  Send(run, http::kPost, Endpoint::JdFinance, "/gw/generic/zc/h5/m/signRewardGift", BeanBody(run));
  run.Classify(kBeanOutcomes, SummaryLine::jdBean);
  run.Wait(200);

  Shake(run);

  Coin(run);
  run.Wait(200);

  Send(run, http::kGet, Endpoint::JdReward, "/activity/signin/reward/home?uaType=2&platCode=2");
  run.Wait(200);
  Send(run, http::kGet, Endpoint::JdReward,
       "/activity/signin/reward/choice?uaType=2&position=3&platCode=2");
  run.Classify(kFlipCardOutcomes, SummaryLine::jdFlipCard);
  run.Wait(200);

  Send(run, http::kGet, Endpoint::JdFinance, "/gw/generic/bt/h5/m/doSign?reqData=%7B%7D");
  run.Classify(kShaodongjiaOutcomes, SummaryLine::jdShaodongjia);
  run.Log("京东签到完成!");
}

}  // namespace tavirel::checkin
