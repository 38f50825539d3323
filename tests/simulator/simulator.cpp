/*
 * Simulates the check-in services, push channels and login pages for tests. The Simulator starts
 * one TestServer per endpoint, and each passes its requests, tagged with the endpoint, to
 * Impl::Handle. Handle records the request and, under one mutex, reads the scenario's outcome,
 * push result and fault. It counts hits per route, then either returns a fault reply or hands a
 * Call to Route, which picks the builder for that endpoint's reply. Requests no builder matches
 * are kept as unknown and get a 404. SetScenario validates outcomes against the known table, and
 * WriteEndpointsIni tells the client each endpoint's address, sending faulted endpoints to the
 * stranger server or the closed port.
 */
#include "simulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "foundation/encoding.h"
#include "foundation/url_codec.h"
#include "push_routes.h"

namespace tavirel::testing {
namespace {

using checkin::Endpoint;
using checkin::ServiceId;

// Each reply kind has its own content type. The gbk types label bodies that were already run
// through Gbk, so a client has to honour the charset to read them.
constexpr std::string_view kJson = "application/json;charset=UTF-8";
constexpr std::string_view kScript = "application/javascript;charset=UTF-8";
constexpr std::string_view kUtf8Page = "text/html; charset=utf-8";
constexpr std::string_view kGbkPage = "text/html; charset=gbk";
constexpr std::string_view kGbkXml = "text/xml; charset=gbk";
constexpr std::string_view kUtf8Xml = "text/xml; charset=utf-8";
constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// This is both the outcome a service gets when the scenario leaves it out and the push value that
// makes the push routes answer as sent.
constexpr std::string_view kSuccess = "success";

// ---- scenario data ----

struct ServiceOutcomes {
  ServiceId service;
  // These are the only outcome names this service's routes answer. SetScenario rejects any other
  // name for the service.
  std::vector<std::string_view> names;
};

// Built once on first use and shared by Knows and Scenario::Everywhere.
const std::vector<ServiceOutcomes>& KnownOutcomes() {
  static const std::vector<ServiceOutcomes> known = {
      {ServiceId::TencentVideo,
       {"success", "already", "not_vip", "verify_error", "unknown", "expired"}},
      {ServiceId::Iqiyi,
       {"success", "already", "reward_already", "not_vip", "sign_failed", "task_expired", "unknown",
        "expired"}},
      {ServiceId::Jd, {"success", "already", "mixed", "expired"}},
      {ServiceId::NeteaseMusic, {"success", "already", "unknown", "empty", "forged_line"}},
      {ServiceId::Wuai, {"success", "already", "expired", "unknown"}},
      {ServiceId::Zhidemai, {"success", "expired", "unknown"}},
      {ServiceId::Yuanjing, {"success", "already", "expired", "unknown"}},
      {ServiceId::Jingyi, {"success", "already", "expired", "unknown"}},
      {ServiceId::Houdao, {"success", "already", "no_permission", "expired"}},
      {ServiceId::Haozhuan, {"success", "already", "expired", "unknown"}},
      {ServiceId::Enshan, {"success", "expired"}},
      {ServiceId::Piaoyunge, {"success", "already", "expired", "unknown"}},
      {ServiceId::BilibiliLive, {"success", "already", "expired", "unknown"}},
      {ServiceId::Huafen, {"success", "already", "retry", "expired", "unknown"}},
      {ServiceId::Kafan, {"success", "already", "unknown"}},
  };
  return known;
}

// A linear scan of the table. It is false both for a service with no row and for a name the row
// lacks, such as "already" for a service whose row holds only success and expired.
bool Knows(ServiceId service, std::string_view outcome) {
  for (const auto& row : KnownOutcomes()) {
    if (row.service != service) continue;
    for (std::string_view name : row.names) {
      if (name == outcome) return true;
    }
  }
  return false;
}

// What a logged-in browser would hold for each service.
constexpr std::array<std::string_view, checkin::kServiceCount> kLoggedInCookies = {
    "vqq_vusession=SIMstoredVuSession; vqq_vuserid=100200300; main_login=qq",
    "QC005=sim5fd2c1e4; P00001=storedToken0001; P00003=1200300",
    "pt_key=AAJstoredKey0001; pt_pin=sim_user; __jda=122270672.1590000000",
    "MUSIC_U=simMusicU0001; NMTID=00Osim; __csrf=c5f0e3a1b2d4",
    "htVD_2132_saltkey=simWuai; htVD_2132_auth=simWuaiAuth",
    "sess=simZdmSess; user=sim_user",
    "pcbeta_auth=simYuanjing",
    "lDlk_ecc9_saltkey=simJingyi; lDlk_ecc9_auth=simJingyiAuth",
    "houdao_winduser=simHoudao",
    "haozhuan_auth=simHaozhuan",
    "rHEX_2132_auth=simEnshan",
    "pyg_auth=simPyg",
    "SESSDATA=simSessData; bili_jct=simJct; DedeUserID=1001",
    "hwsso_login=simHuafen; cplogin=1",
    "kafan_auth=simKafan",
};

// ---- reply building ----

Reply Page(std::string_view type, std::string body, std::vector<std::string> set_cookies = {}) {
  Reply reply;
  reply.headers.emplace_back("Server", "sim");
  reply.headers.emplace_back("Content-Type", std::string(type));
  // Each cookie becomes its own Set-Cookie header, in the order given, because several cookies are
  // not joined into one header.
  for (std::string& cookie : set_cookies)
    reply.headers.emplace_back("Set-Cookie", std::move(cookie));
  reply.body = std::move(body);
  return reply;
}

Reply NotFound() {
  // Status and reason are set after Page, so the 404 still carries the Server header and the
  // plain-text type.
  Reply reply = Page(kPlainText, "404 page not found");
  reply.status = 404;
  reply.reason = "Not Found";
  return reply;
}

std::string Gbk(std::string_view utf8) {
  return foundation::Utf8ToGbk(utf8);
}

// Every character outside ASCII as \uXXXX (lower-case hex, surrogate pairs
// above the BMP), the way the services' JSON encoders write it.
std::string EscapeUnicode(std::string_view utf8) {
  std::string out;
  auto append_unit = [&out](unsigned unit) {
    char text[16];
    // %04x gives four lower-case hex digits. No unit produced here exceeds 0xFFFF, so the buffer
    // always fits.
    std::snprintf(text, sizeof text, "\\u%04x", unit);
    out += text;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    if (lead < 0x80) {
      out += utf8[i++];
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    unsigned cp = lead & (length == 4 ? 0x07u : length == 3 ? 0x0Fu : 0x1Fu);
    // Each continuation byte adds six bits. The bound on i + k stops at the end of the input when
    // the last sequence is cut short.
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += length;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      append_unit(0xD800 + (cp >> 10));
      append_unit(0xDC00 + (cp & 0x3FF));
    } else {
      append_unit(cp);
    }
  }
  return out;
}

// Bytes outside ASCII as %XX, as the percent-encoding plug-ins send their text.
std::string PercentEncodeNonAscii(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      // Each byte of a multi-byte character is encoded on its own, in upper-case hex, so é (C3 A9)
      // becomes %C3%A9. ASCII passes through unchanged, including '%' itself.
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

// The raw value of `key` in the query of `target`; empty when absent.
std::string QueryValue(std::string_view target, std::string_view key) {
  // The query is everything after the first '?'. A target without '?' has no query at all.
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {};
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // A pair counts only when the key is followed by '=', so key "id" does not match "idx=1". A
    // pair "id=" with no value returns empty, the same as an absent key.
    if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
      // The value comes back raw, with no percent-decoding, and the first matching pair wins.
      return std::string(pair.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

bool HasQuery(std::string_view target, std::string_view key) {
  // A key present with an empty value counts as absent here.
  return !QueryValue(target, key).empty();
}

std::string Jsonp(std::string_view callback, std::string_view json) {
  // A missing callback gives an empty name, so the body becomes just "(json);".
  return std::string(callback) + "(" + std::string(json) + ");";
}

// A Discuz-style message page in GBK.
std::string DiscuzMessage(std::string_view forum, std::string_view message,
                          std::string_view user_links) {
  // The whole page, including the forum title, message and user links, is assembled in UTF-8 and
  // converted to GBK in one step. That matches the charset its meta tag declares.
  return Gbk(
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n"
      "<title>提示信息 - " +
      std::string(forum) + "</title></head><body>\n<div id=\"toptb\" class=\"cl\">" +
      std::string(user_links) +
      "</div>\n<div id=\"ct\" class=\"wp cl w\"><div class=\"nfl\"><div class=\"f_c altw\">"
      "<div id=\"messagetext\" class=\"alert_info\">\n<p>" +
      std::string(message) +
      "</p>\n<p class=\"alert_btnleft\"><a href=\"javascript:history.back()\">[ 点击这里返回上一页 "
      "]</a></p>\n</div></div></div></div>\n</body></html>\n");
}

// Forum replies for every outcome except expired embed this link with a per-forum formhash.
// Expired ones embed kLoginLinks instead.
std::string LogoutLink(std::string_view formhash) {
  return "<a href=\"home.php?mod=space&amp;do=profile\">sim_user</a> <span class=\"pipe\">|</span> "
         "<a href=\"member.php?mod=logging&action=logout&formhash=" +
         std::string(formhash) + "\">退出</a>";
}

constexpr std::string_view kLoginLinks =
    "<a href=\"member.php?mod=logging&amp;action=login\">登录</a> <span class=\"pipe\">|</span> "
    "<a href=\"member.php?mod=register\">立即注册</a>";

std::string DiscuzAjax(std::string_view cdata_utf8) {
  // The text must be UTF-8; the XML declaration and the conversion make the whole root GBK. A
  // "]]>" inside the text would end the CDATA early.
  return Gbk("<?xml version=\"1.0\" encoding=\"gbk\"?>\n<root><![CDATA[" + std::string(cdata_utf8) +
             "]]></root>");
}

// ---- the services ----

struct Call {
  // Both references point into Handle's locals, so a Call never outlives the Handle call that
  // built it.
  const ReceivedRequest& request;
  const std::string& outcome;
  int nth;  // 1 for the first request of this route in the run
  // Copied from the Simulator's switch when the request arrives. Only the login pages read it.
  bool login_auto_submit = false;
};

// The replies of the apps (JSON/JSONP, UTF-8).

std::optional<Reply> TencentGrade(const Call& call) {
  // Both pages set a fresh vqq_vusession cookie, the logged-out page included. Only "expired"
  // shows the login tips instead of the grade and score.
  if (call.request.Path() != "/x/autovue/grade/") return std::nullopt;
  const std::string body =
      call.outcome == "expired"
          ? "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>VIP会员成长体系</title>"
            "</head><body><div class=\"login_tips\">登录后查看你的会员等级</div>"
            "<a class=\"btn_login\" href=\"javascript:;\">立即登录</a></body></html>"
          : "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>VIP会员成长体系</title>"
            "</head><body><div class=\"grade\"><div class=\"grade_level\">V5</div>"
            "<a class=\"my_score\" href=\"/x/autovue/score/\">我的积分</a>"
            "<span class=\"score_num\">12580</span></div></body></html>";
  return Page(kUtf8Page, body, {"vqq_vusession=SIMfreshVuSession; Path=/; HttpOnly"});
}

std::optional<Reply> TencentVip(const Call& call) {
  if (call.request.Path() != "/fcgi-bin/comm_cgi") return std::nullopt;
  // Outcomes not listed below get ret 0 with five points. That covers "success", and also
  // "expired", whose logged-out page the grade route shows.
  std::string json;
  if (call.outcome == "already") {
    json = R"({"ret":-2002,"msg":"您已经签到过啦"})";
  } else if (call.outcome == "not_vip") {
    json = R"({"ret":-10019,"msg":"Not VIP"})";
  } else if (call.outcome == "verify_error") {
    json = R"({"ret":-10006,"msg":"Account Verify Error"})";
  } else if (call.outcome == "unknown") {
    json = R"({"ret":-1,"msg":"system busy"})";
  } else {
    json = R"({"ret":0,"checkin_score": 5,"msg":"OK"})";
  }
  // The JSONP wrapper uses the request's own callback value.
  return Page(kScript, Jsonp(QueryValue(call.request.target, "callback"), json));
}

std::optional<Reply> IqiyiRecord(const Call& call) {
  if (call.request.Path() != "/apis/qiyirc/getallrc") return std::nullopt;
  const std::string callback = QueryValue(call.request.target, "callback");
  // Expired answers the not-logged-in code and sets no cookies. Every other outcome answers the
  // record list together with the renewed token.
  if (call.outcome == "expired") {
    return Page(kScript, Jsonp(callback, R"({"code":"P00416","msg":"用户未登录","data":null})"));
  }
  // The session renews the passport token; the tasks must use the new one.
  return Page(kScript,
              Jsonp(callback, R"({"code":"A00000","data":{"total":1,"list":[{"tvId":100,)"
                              R"("videoName":"模拟剧集","videoPlayTime":1200}]}})"),
              {"P00001=freshToken0002; Path=/; HttpOnly", "QC173=1; Path=/"});
}

std::optional<Reply> IqiyiTask(const Call& call) {
  const std::string path = call.request.Path();
  const std::string& outcome = call.outcome;
  // userSign succeeds for every outcome except not_vip and sign_failed. not_vip keeps the outer
  // A00000 code and puts the refusal inside data, while sign_failed fails at the outer code.
  if (path == "/taskCenter/task/userSign") {
    if (outcome == "not_vip") {
      return Page(kJson, R"({"code":"A00000","data":{"code":"NOT_VIP","msg":"非会员用户"}})");
    }
    if (outcome == "sign_failed") return Page(kJson, R"({"code":"A00001","msg":"参数错误"})");
    return Page(kJson,
                R"({"code":"A00000","msg":"签到成功","data":{"acquireGiftList":["5","20积分"],)"
                R"("continueSignDaysSum":7,"rewardDay":7}})");
  }
  // already, task_expired and unknown each get their own code. Every other outcome joins the task.
  if (path == "/taskCenter/task/joinTask") {
    if (outcome == "already") return Page(kJson, R"({"code":"Q00504","msg":"用户参与过该任务"})");
    if (outcome == "task_expired") {
      return Page(kJson, R"({"code":"Q00304","msg":"用户登录信息失效"})");
    }
    if (outcome == "unknown") return Page(kJson, R"({"code":"Q00500","msg":"系统繁忙"})");
    return Page(kJson, R"({"code":"A00000","msg":"成功","data":{"joined":true}})");
  }
  if (path == "/taskCenter/task/getTaskRewards") {
    // reward_already answers an empty reward list; every other outcome gets one growth reward.
    if (outcome == "reward_already") return Page(kJson, R"({"code":"A00000","msg":"","data":[]})");
    return Page(kJson, R"({"code":"A00000","msg":"","data":[{"成长值":1,"type":"growth"}]})");
  }
  return std::nullopt;
}

std::optional<Reply> JdFinance(const Call& call) {
  const std::string path = call.request.Path();
  const std::string& outcome = call.outcome;
  // Expired refuses and sets no cookies. success answers resBusiCode 0, while already and mixed
  // answer resBusiCode 3. All three set the fresh cookie pair.
  if (path == "/gw/generic/bt/h5/m/doSign") {
    if (outcome == "expired") {
      return Page(kJson,
                  R"({"resultCode":3,"resultMsg":"请先登录您的京东账号","resultData":null})");
    }
    // The account check of a run is the first doSign; its fresh pair must ride along afterwards.
    std::vector<std::string> cookies = {"pt_key=AAJfreshKey0002; Path=/; Domain=127.0.0.1",
                                        "jd_sim_fresh=1; Path=/"};
    if (outcome == "success") {
      return Page(kJson,
                  R"({"resultCode":0,"resultMsg":"操作成功","resultData":)"
                  R"({"resBusiCode":0,"resBusiMsg":"签到成功"}})",
                  std::move(cookies));
    }
    return Page(kJson,
                R"({"resultCode":0,"resultMsg":"","resultData":{"resBusiCode":3,)"
                R"("resBusiMsg":"今天已签到"}})",
                std::move(cookies));
  }
  if (path == "/gw/generic/zc/h5/m/signRewardGift") {
    // already gets code 15 and mixed gets 20. success and expired receive the reward data.
    if (outcome == "already") {
      return Page(kJson,
                  R"({"resultCode":0,"resultData":{"resBusiCode":15,"resBusiMsg":"发放失败"}})");
    }
    if (outcome == "mixed") {
      return Page(kJson, R"({"resultCode":0,"resultData":{"resBusiCode":20,"resBusiMsg":"繁忙"}})");
    }
    return Page(kJson, R"({"resultCode":0,"resultMsg":"操作成功","resultData":{"resBusiCode":0,)"
                       R"("resBusiData":{"continuedSignDays":3,"rewardBeans":5}}})");
  }
  if (path == "/gw/generic/gry/h5/m/signIn") {
    // already gets code 15, mixed gets the real-name code 51, and every other outcome gets the
    // coin reward.
    if (outcome == "already") {
      return Page(kJson, R"({"resultCode":0,"resultData":{"resBusiCode":15,)"
                         R"("resBusiMsg":"您今天已经领取过奖励，请明天再来"}})");
    }
    if (outcome == "mixed") {
      return Page(kJson, R"({"resultCode":0,"resultData":{"resBusiCode":51,)"
                         R"("resBusiMsg":"用户未实名，请先完成实名认证"}})");
    }
    return Page(kJson, R"({"resultCode":0,"resultMsg":"操作成功","resultData":{"resBusiCode":0,)"
                       R"("resBusiMsg":"签到成功，获得0.1个钢镚"}})");
  }
  if (path == "/gw/generic/gry/h5/m/querySignHistory") {
    // The history answers the same balance and day count for every outcome.
    return Page(kJson, R"({"resultCode":0,"resultData":{"resBusiData":{"accountBalance":"12.5",)"
                       R"("signDays":3}}})");
  }
  return std::nullopt;
}

std::optional<Reply> JdBean(const Call& call) {
  // Only the page shell is served here. The script it references is a different path, which this
  // route does not match, so a fetch of it ends up among the unknown requests.
  if (call.request.Path() != "/m/jddnew/money/index.html") return std::nullopt;
  return Page(kUtf8Page,
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>领京豆</title></head>"
              "<body><div id=\"app\"></div><script src=\"/m/jddnew/money/app.js\"></script>"
              "</body></html>");
}

std::optional<Reply> JdApi(const Call& call) {
  if (call.request.Path() != "/client.action") return std::nullopt;
  const std::string callback = QueryValue(call.request.target, "jsonp");
  std::string json;
  if (call.outcome == "already") {
    json = R"({"code":"-1","resultTips":"活动太火爆，请稍后再试","success":false})";
  } else if (call.outcome == "mixed" && call.nth == 2) {
    json = R"({"code":"0","data":{"prizeCoupon":{"quota":"10","discount":"5"}},"success":true})";
  } else {
    // Draws 1, 2 and 3 win 2, 1 and 3 beans; in "mixed" draw 3 wins 5.
    const int count = call.outcome == "mixed" ? (call.nth == 1 ? 2 : 5)
                                              : (call.nth == 1   ? 2
                                                 : call.nth == 2 ? 1
                                                                 : 3);
    json = R"({"code":"0","data":{"prizeBean":{"count":)" + std::to_string(count) +
           R"(}},"success":true})";
  }
  return Page(kScript, Jsonp(callback, json));
}

std::optional<Reply> JdReward(const Call& call) {
  const std::string path = call.request.Path();
  if (path == "/activity/signin/reward/home") {
    // The home answer is the same for every outcome.
    return Page(kJson, R"({"success":true,"data":{"signInfo":{"signNum":3,"position":0}}})");
  }
  if (path != "/activity/signin/reward/choice") return std::nullopt;
  // success gives result 7, mixed gives 2, and any other outcome (already or expired) gives 5.
  const int result = call.outcome == "success" ? 7 : call.outcome == "mixed" ? 2 : 5;
  return Page(kJson, R"({"success":true,"data":{"signInfo":{"result":)" + std::to_string(result) +
                         R"(,"reward":"0.02"}}})");
}

std::optional<Reply> Netease(const Call& call) {
  if (call.request.Path() != "/weapi/point/dailyTask") return std::nullopt;
  if (call.outcome == "already") return Page(kJson, R"({"code":-2,"msg":"重复签到"})");
  if (call.outcome == "unknown") return Page(kJson, R"({"code":301,"msg":"需要登录"})");
  // The reply has a zero-length body, still under the JSON content type.
  if (call.outcome == "empty") return Page(kJson, "");
  if (call.outcome == "forged_line") {
    // The points value carries a line of its own, shaped like a log line.
    return Page(kJson,
                "{\"point\":3\r\n2020-05-26 08:03:09 京东:签到成功,获得10京豆\",\"code\":200}");
  }
  // success answers 3 points with code 200.
  return Page(kJson, R"({"point":3,"code":200})");
}

std::optional<Reply> Zhidemai(const Call& call) {
  if (call.request.Path() != "/user/checkin/jsonp_checkin") return std::nullopt;
  std::string json;
  if (call.outcome == "expired") {
    json = R"({"error_code":99,"error_msg":"请先登录","data":[]})";
  } else if (call.outcome == "unknown") {
    json = R"({"error_code":1,"error_msg":"系统繁忙，请稍后再试","data":[]})";
  } else {
    json = R"({"error_code":0,"error_msg":"","data":{"add_point":0,"checkin_num":152,)"
           R"("point":7,"exp":12,"gold":0,"slogan":"今日已领取积分，明天再来哦"}})";
  }
  return Page(kScript, Jsonp(QueryValue(call.request.target, "callback"), EscapeUnicode(json)));
}

std::optional<Reply> Bilibili(const Call& call) {
  if (call.request.Path() != "/sign/doSign") return std::nullopt;
  if (call.outcome == "already") {
    return Page(kJson, R"({"code":1011040,"msg":"今日已签到过,无法重复签到",)"
                       R"("message":"今日已签到过,无法重复签到","data":[]})");
  }
  if (call.outcome == "expired") {
    return Page(kJson, R"({"code":-101,"msg":"账号未登录","message":"账号未登录","data":[]})");
  }
  if (call.outcome == "unknown") {
    return Page(kJson, R"({"code":-500,"msg":"系统繁忙","message":"系统繁忙","data":[]})");
  }
  // success reports the reward text and day counts. The other outcomes each return their own code
  // with an empty data list.
  return Page(kJson, R"({"code":0,"msg":"","message":"","data":{"text":"3000点用户经验,2根辣条",)"
                     R"("specialText":"","allDays":30,"hadSignDays":1,"isBonusDay":0}})");
}

// The forums.

std::optional<Reply> Wuai(const Call& call) {
  // The full target must match, query included. Another parameter order or an extra parameter
  // misses and lands among the unknown requests.
  if (call.request.target != "/home.php?mod=task&do=apply&id=2") return std::nullopt;
  const std::string& outcome = call.outcome;
  if (outcome == "expired") {
    return Page(kGbkPage, DiscuzMessage("吾爱论坛", "您需要先登录才能继续本操作", kLoginLinks));
  }
  // already and unknown get refusal texts. success gets the completion text, shown with the
  // logged-in link.
  const std::string message = outcome == "already" ? "抱歉，本期您已申请过此任务，请下期再来"
                              : outcome == "unknown" ? "抱歉，该任务不存在或已过期"
                                                     : "恭喜您，任务已完成，您将得到的奖励如下";
  return Page(kGbkPage, DiscuzMessage("吾爱论坛", message, LogoutLink("e2c1a9b7")));
}

std::optional<Reply> Yuanjing(const Call& call) {
  if (call.request.target != "/home.php?mod=task&do=apply&id=149") return std::nullopt;
  const std::string& outcome = call.outcome;
  if (outcome == "expired") {
    return Page(kGbkPage, DiscuzMessage("远景论坛", "您需要先登录才能继续本操作", kLoginLinks));
  }
  // Same shape as the previous forum, with its own success text and formhash.
  const std::string message = outcome == "already" ? "抱歉，本期您已申请过此任务，请下期再来"
                              : outcome == "unknown" ? "抱歉，该任务不存在或已过期"
                                                     : "任务已成功申请，完成后可领取奖励";
  return Page(kGbkPage, DiscuzMessage("远景论坛", message, LogoutLink("77d0e1c3")));
}

std::optional<Reply> Jingyi(const Call& call) {
  const std::string& target = call.request.target;
  const std::string& outcome = call.outcome;
  // The profile page matches the path together with do=profile anywhere in the query. Expired
  // shows the login links; every other outcome shows the logout link and sets a lastact cookie.
  if (call.request.Path() == "/home.php" && QueryValue(target, "do") == "profile") {
    if (outcome == "expired") {
      return Page(kGbkPage, DiscuzMessage("精易论坛", "请先登录后再查看个人资料", kLoginLinks));
    }
    return Page(kGbkPage,
                DiscuzMessage("精易论坛", "sim_user 的个人资料 积分: 1024", LogoutLink("3b1d7e22")),
                {"lDlk_ecc9_lastact=1590000000%09home.php%09space; Path=/; HttpOnly"});
  }
  // The sign request must match its target exactly, parameter order included.
  if (target != "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1") return std::nullopt;
  std::string json;
  if (outcome == "already") {
    json = R"({"status":0,"msg":"您今日已经签到，请明天再来！"})";
  } else if (outcome == "unknown") {
    json = R"({"status":0,"msg":"未知错误，请稍后再试"})";
  } else {
    json = R"({"status":1,"msg":"签到成功，获得随机奖励 金币 3"})";
  }
  // Escaping first leaves only ASCII, so Gbk changes no bytes, while the type still declares gbk.
  return Page(kGbkPage, Gbk(EscapeUnicode(json)));
}

std::optional<Reply> Piaoyunge(const Call& call) {
  const std::string& target = call.request.target;
  const std::string& outcome = call.outcome;
  // Only the exact string "/plugin.php?", with an empty query, is the sign page.
  if (target == "/plugin.php?") {
    if (outcome == "expired") {
      return Page(kGbkPage, DiscuzMessage("飘云阁", "请先登录后才能签到", kLoginLinks));
    }
    return Page(kGbkPage,
                DiscuzMessage("飘云阁", "每日签到 今天签到了吗？", LogoutLink("a7c4e9f0")));
  }
  if (target != "/plugin.php?id=dsu_paulsign:sign&operation=qiandao&infloat=1&sign_as=1&inajax=1") {
    return std::nullopt;
  }
  const std::string message = outcome == "already"   ? "您今日已经签到，请明天再来！"
                              : outcome == "unknown" ? "系统繁忙，请稍后再试"
                                                     : "恭喜你签到成功!获得随机奖励 飘云币 2";
  return Page(kGbkXml,
              Gbk("<?xml version=\"1.0\" encoding=\"gbk\"?>\n<root><![CDATA[<div class=\"c\">" +
                  EscapeUnicode(message) + "</div>]]></root>"));
}

std::optional<Reply> Houdao(const Call& call) {
  // The path must be /jobcenter.php, with action=punch anywhere in the query.
  if (call.request.Path() != "/jobcenter.php" ||
      QueryValue(call.request.target, "action") != "punch") {
    return std::nullopt;
  }
  const std::string& outcome = call.outcome;
  const std::string message = outcome == "already" ? "您点击的太快了，请稍后再试"
                              : outcome == "no_permission" ? "您所在的用户组没有打卡的权限"
                              : outcome == "expired"       ? "请先登录"
                                                           : "签到成功，获得 5 岛币";
  // flag is "1" only for success. Every other outcome, already included, sends "0" along with its
  // message.
  return Page(kGbkPage, Gbk(R"({"flag":")" + std::string(outcome == kSuccess ? "1" : "0") +
                            R"(","message":")" + message + "\"}"));
}

std::optional<Reply> Haozhuan(const Call& call) {
  const std::string& target = call.request.target;
  const std::string& outcome = call.outcome;
  if (call.request.Path() != "/k_misign-sign.html") return std::nullopt;
  // Without a non-empty formhash in the query, the request gets the sign page with a logout link.
  // With one, it gets the XML result.
  if (!HasQuery(target, "formhash")) {
    return Page(kUtf8Page,
                PercentEncodeNonAscii("<div class=\"qdleft\"><a id=\"JD_sign\" href=\"plugin.php?"
                                      "id=k_misign:sign&operation=qiandao\">立即签到</a></div>"
                                      "<div id=\"um\">" +
                                      LogoutLink("9c8b7a6d") + "</div>"));
  }
  const std::string message = outcome == "already" ? "今日已签到，请明天再来"
                              : outcome == "expired"
                                  ? "您当前的访问请求当中含有非法字符，已经被系统拒绝"
                              : outcome == "unknown" ? "系统繁忙"
                                                     : "签到成功，获得 10 金币";
  // Non-ASCII bytes are sent percent-encoded under a utf-8 type, so a client has to decode the %XX
  // escapes to read the text.
  return Page(kUtf8Xml, PercentEncodeNonAscii("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                              "<root><![CDATA[<div class=\"alert\">" +
                                              message + "</div>]]></root>"));
}

std::optional<Reply> Enshan(const Call& call) {
  // Only expired differs; every other outcome shows the user group page with the logout link.
  if (call.request.target != "/forum/home.php?mod=spacecp&ac=usergroup") return std::nullopt;
  if (call.outcome == "expired") {
    return Page(kGbkPage, DiscuzMessage("恩山论坛", "您需要先登录才能继续本操作", kLoginLinks));
  }
  return Page(
      kGbkPage,
      DiscuzMessage("恩山论坛", "我的用户组 注册会员 积分 520 晋级用户组 中级会员 还需 80 积分",
                    LogoutLink("f00dfeed")));
}

std::optional<Reply> Huafen(const Call& call) {
  const std::string& target = call.request.target;
  const std::string& outcome = call.outcome;
  // The sign page sets hwsign_token for every outcome. Expired swaps the logout link for the login
  // links.
  if (target == "/plugin.php?id=hwsign:sign") {
    const std::string links =
        outcome == "expired" ? std::string(kLoginLinks) : LogoutLink("d41d8cd9");
    return Page(
        kUtf8Page,
        PercentEncodeNonAscii("<div class=\"sign-box\"><h2>每日签到</h2></div><div id=\"um\">" +
                              links + "</div>"),
        {"hwsign_token=simHwsign; Path=/"});
  }
  if (target != "/plugin.php?id=hwsign:sign&inajax=1&ajaxdata=json") return std::nullopt;
  const std::string message = outcome == "already"   ? "今日已经签到"
                              : outcome == "retry"   ? "请求已过期，请刷新页面"
                              : outcome == "unknown" ? "系统繁忙"
                                                     : "操作成功";
  // status is 1 only for success. The JSON is percent-encoded like the sign page.
  return Page(kJson,
              PercentEncodeNonAscii(R"({"status":)" + std::string(outcome == kSuccess ? "1" : "0") +
                                    R"(,"msg":")" + message + "\"}"));
}

std::optional<Reply> Kafan(const Call& call) {
  const std::string& target = call.request.target;
  const std::string& outcome = call.outcome;
  // The FAQ page ignores the outcome and always sets kafan_sid.
  if (target == "/misc.php?mod=faq") {
    return Page(kGbkPage, DiscuzMessage("卡饭论坛", "帮助 常见问题", LogoutLink("5ab3c1f2")),
                {"kafan_sid=simKafanSid; Path=/"});
  }
  // The path must be /plugin.php, with id=dsu_amupper anywhere in the query.
  if (call.request.Path() != "/plugin.php" || QueryValue(target, "id") != "dsu_amupper") {
    return std::nullopt;
  }
  std::string script;
  if (outcome == "already") {
    script =
        "showDialog('今日已无需再次签到。', 'notice', null, null, 0, null, null, null, null, 2);";
  } else if (outcome == "unknown") {
    script = "showDialog('系统繁忙，请稍后再试。', 'alert');";
  } else {
    script =
        "showDialog('签到成功！明日签到可获得更多奖励。由于您连续签到3天。', 'right', null, null, "
        "0, "
        "null, null, null, null, 2);";
  }
  // The dialog script goes into the GBK ajax root, under a gbk XML type.
  return Page(kGbkXml,
              DiscuzAjax("<script type=\"text/javascript\" reload=\"1\">" + script + "</script>"));
}

std::optional<Reply> ServerChan(const Call& call, const std::string& push) {
  const std::string path = call.request.Path();
  // Any POST whose path ends in .send matches; the body is not examined. A push value other than
  // success gets errno 1024.
  if (call.request.method != "POST" || !path.ends_with(".send")) return std::nullopt;
  if (push == kSuccess) return Page(kJson, R"({"errno":0,"errmsg":"success","dataset":"done"})");
  return Page(kJson, R"({"errno":1024,"errmsg":"不要重复发送同样的内容"})");
}

// Today's keys (Turbo and ServerChan³): a form with title and desp, answered
// with a JSON code, 0 when sent.
std::optional<Reply> ServerChanSendApi(const Call& call, const std::string& push) {
  const std::string path = call.request.Path();
  // The body must start with title= and also contain &desp=. So "title=a&desp=b" passes, while
  // "desp=b&title=a" gets no reply from this route and is logged as unknown.
  if (call.request.method != "POST" || !path.ends_with(".send") ||
      !call.request.body.starts_with("title=") ||
      call.request.body.find("&desp=") == std::string::npos) {
    return std::nullopt;
  }
  if (push == kSuccess) {
    return Page(kJson, R"({"code":0,"message":"","data":{"pushid":"1","readkey":"r","error":"SUCCESS","errno":0}})");
  }
  return Page(kJson, R"({"code":40001,"message":"bad pushToken","data":null})");
}

// The login windows' pages, for a real web engine, over HTTPS as the real ones
// (the engine trusts the simulator's CA through TAVIREL_CA_BUNDLE). The sites
// of one service share a parent domain under .localhost (which the engine
// itself resolves to loopback), so a login sets its cookies as the services
// do: one HttpOnly, some on the parent domain (they follow the redirect to the
// service's other site) and one on the login host only. JD's last a month,
// as the real ones, so the engine keeps them on disk.

struct LoginSite {
  Endpoint endpoint;
  std::string_view host;
};

// These six endpoints are served under their own host names. LoginHostNames puts all of them on
// the leaf certificate, and WriteEndpointsIni writes their addresses with https and these names.
constexpr std::array<LoginSite, 6> kLoginSites = {{
    {Endpoint::TencentLogin, "ui.ptlogin2.qq.localhost"},
    {Endpoint::TencentFilm, "film.qq.localhost"},
    {Endpoint::TencentPictures, "i.gtimg.localhost"},
    {Endpoint::JdLogin, "plogin.m.jd.localhost"},
    {Endpoint::JdHome, "home.m.jd.localhost"},
    {Endpoint::IqiyiMobile, "m.iqiyi.localhost"},
}};

std::vector<std::string> LoginHostNames() {
  std::vector<std::string> names;
  for (const LoginSite& site : kLoginSites) names.emplace_back(site.host);
  return names;
}

const LoginSite* FindLoginSite(Endpoint endpoint) {
  for (const LoginSite& site : kLoginSites) {
    if (site.endpoint == endpoint) return &site;
  }
  return nullptr;
}

// The form the tests fill by script: #u, #p, submitted as #login.
std::string LoginForm(std::string_view title, std::string_view user_label, bool auto_submit,
                      std::string_view error = {}) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      std::string(title) +
      "</title><style>body{font-family:sans-serif;margin:24px}"
      "input,button{display:block;width:100%;box-sizing:border-box;margin:8px 0;"
      "padding:10px;font-size:16px}</style></head><body><h3>" +
      std::string(title) + "</h3>";
  // An error line appears only on the form sent back after a POST with an empty field.
  if (!error.empty()) page += "<p id=\"error\">" + std::string(error) + "</p>";
  page += "<form id=\"login\" method=\"post\"><input id=\"u\" name=\"u\" placeholder=\"" +
          std::string(user_label) +
          "\"><input id=\"p\" name=\"p\" type=\"password\" placeholder=\"密码\">"
          "<button id=\"go\" type=\"submit\">登录</button></form>";
  // Auto-submit fills fixed values into both fields and submits at once, so a browser is logged in
  // without any input.
  if (auto_submit) {
    page +=
        "<script>document.getElementById('u').value='13800000000';"
        "document.getElementById('p').value='secret';"
        "document.getElementById('login').submit();</script>";
  }
  return page + "</body></html>";
}

bool FormFilled(const ReceivedRequest& request) {
  // Prefixing '?' lets QueryValue read the urlencoded form body as a query. Both u and p must be
  // non-empty; their values are not checked.
  return !QueryValue("?" + request.body, "u").empty() &&
         !QueryValue("?" + request.body, "p").empty();
}

// A login page at `path`: GET shows the form; a filled POST sets `cookies`
// and goes on to the address in the query value `next` (or back to `path`).
std::optional<Reply> LoginPage(const Call& call, std::string_view path, std::string_view title,
                               std::string_view user_label, std::string_view next,
                               std::vector<std::string> cookies) {
  if (call.request.Path() != path) return std::nullopt;
  if (call.request.method == "GET") {
    return Page(kUtf8Page, LoginForm(title, user_label, call.login_auto_submit));
  }
  // Methods other than GET and POST get no reply from here, so they are logged as unknown.
  if (call.request.method != "POST") return std::nullopt;
  if (!FormFilled(call.request)) {
    return Page(kUtf8Page, LoginForm(title, user_label, false, "请输入帐号和密码"));
  }
  std::string location = next.empty()
                             ? std::string()
                             : foundation::UrlDecode(QueryValue(call.request.target, next), false);
  // Anything that is not an absolute http or https address, including an empty value or no next
  // parameter at all, sends the browser back to the login path.
  if (!location.starts_with("http://") && !location.starts_with("https://")) {
    location = std::string(path);
  }
  // The cookies ride on the 302 itself, so the browser stores them before it follows Location.
  Reply reply = Page(kUtf8Page, "<p>登录成功</p>", std::move(cookies));
  reply.status = 302;
  reply.reason = "Found";
  reply.headers.emplace_back("Location", location);
  return reply;
}

std::optional<Reply> SitePage(const Call& call, std::string_view path, std::string_view title) {
  // Only a GET on this exact path gets the page.
  if (call.request.method != "GET" || call.request.Path() != path) return std::nullopt;
  return Page(kUtf8Page, "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                             std::string(title) + "</title></head><body><h3>" + std::string(title) +
                             "</h3></body></html>");
}

std::optional<Reply> TencentLogin(const Call& call) {
  // Three cookies go to the parent domain, so they follow the redirect to the service's other
  // sites; pt_login_sig stays on the login host. Only skey is HttpOnly.
  return LoginPage(
      call, "/cgi-bin/login", "QQ登录", "QQ号码/手机/邮箱", "s_url",
      {"uin=o0123456789; Domain=qq.localhost; Path=/",
       "skey=@SimSkey01; Domain=qq.localhost; Path=/; HttpOnly",
       "lskey=simLskey0001; Domain=qq.localhost; Path=/", "pt_login_sig=simLoginSig; Path=/"});
}

std::optional<Reply> TencentPicture(const Call& call) {
  // The same image is answered for a GET on any path.
  if (call.request.method != "GET") return std::nullopt;
  // A 1 × 1 GIF: browsers go by the bytes, not the name.
  static constexpr unsigned char kGif[] = {
      0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xff, 0xff,
      0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
  return Page("image/gif", std::string(reinterpret_cast<const char*>(kGif), sizeof kGif));
}

std::optional<Reply> JdLogin(const Call& call) {
  // Max-Age 2592000 seconds is 30 days, which makes these persistent cookies rather than session
  // ones.
  return LoginPage(call, "/user/login.action", "京东登录", "手机号", "returnurl",
                   {"pt_key=AAJsimKey0001; Domain=jd.localhost; Path=/; Max-Age=2592000; HttpOnly",
                    "pt_pin=sim_user; Domain=jd.localhost; Path=/; Max-Age=2592000",
                    "guid=simGuid; Path=/"});
}

std::optional<Reply> IqiyiLogin(const Call& call) {
  // With no next parameter, a filled POST always redirects back to /user.html.
  return LoginPage(
      call, "/user.html", "爱奇艺登录", "手机号", {},
      {"P00001=simToken0001; Path=/; HttpOnly", "P00007=simP7Token; Domain=iqiyi.localhost; Path=/",
       "P00003=1200300; Domain=iqiyi.localhost; Path=/"});
}

// Which service's outcome an endpoint answers with.
std::optional<ServiceId> ServiceOf(Endpoint endpoint) {
  // Push, release and login endpoints have no service, so Handle leaves their outcome empty and
  // their builders do not read it.
  switch (endpoint) {
    case Endpoint::TencentGrade:
    case Endpoint::TencentVip:
      return ServiceId::TencentVideo;
    case Endpoint::IqiyiRecord:
    case Endpoint::IqiyiTask:
    case Endpoint::IqiyiStatic:
      return ServiceId::Iqiyi;
    case Endpoint::JdFinance:
    case Endpoint::JdBean:
    case Endpoint::JdApi:
    case Endpoint::JdReward:
      return ServiceId::Jd;
    case Endpoint::NeteaseApi:
      return ServiceId::NeteaseMusic;
    case Endpoint::ZhidemaiUser:
      return ServiceId::Zhidemai;
    case Endpoint::BilibiliLive:
      return ServiceId::BilibiliLive;
    case Endpoint::Wuai:
      return ServiceId::Wuai;
    case Endpoint::Yuanjing:
      return ServiceId::Yuanjing;
    case Endpoint::Jingyi:
      return ServiceId::Jingyi;
    case Endpoint::Piaoyunge:
      return ServiceId::Piaoyunge;
    case Endpoint::Houdao:
      return ServiceId::Houdao;
    case Endpoint::Haozhuan:
      return ServiceId::Haozhuan;
    case Endpoint::Enshan:
      return ServiceId::Enshan;
    case Endpoint::Huafen:
      return ServiceId::Huafen;
    case Endpoint::Kafan:
      return ServiceId::Kafan;
    case Endpoint::ServerChan:
    case Endpoint::ServerChanTurbo:
    case Endpoint::ServerChan3:
    case Endpoint::PushPlus:
    case Endpoint::Bark:
    case Endpoint::Telegram:
    case Endpoint::WeCom:
    case Endpoint::DingTalk:
    case Endpoint::Feishu:
    case Endpoint::Ntfy:
    case Endpoint::ReleasePage:
    case Endpoint::TencentLogin:
    case Endpoint::TencentFilm:
    case Endpoint::TencentPictures:
    case Endpoint::JdLogin:
    case Endpoint::JdHome:
    case Endpoint::IqiyiMobile:
      return std::nullopt;
  }
  // Reached only for a value outside the enumerators the switch names.
  return std::nullopt;
}

std::optional<Reply> Route(Endpoint endpoint, const Call& call, const std::string& push) {
  // Each endpoint maps to one builder. A nullopt result means the request matched none of that
  // endpoint's pages, and Handle then logs it as unknown and answers 404.
  switch (endpoint) {
    case Endpoint::TencentGrade:
      return TencentGrade(call);
    case Endpoint::TencentVip:
      return TencentVip(call);
    case Endpoint::IqiyiRecord:
      return IqiyiRecord(call);
    case Endpoint::IqiyiTask:
      return IqiyiTask(call);
    case Endpoint::JdFinance:
      return JdFinance(call);
    case Endpoint::JdBean:
      return JdBean(call);
    case Endpoint::JdApi:
      return JdApi(call);
    case Endpoint::JdReward:
      return JdReward(call);
    case Endpoint::NeteaseApi:
      return Netease(call);
    case Endpoint::ZhidemaiUser:
      return Zhidemai(call);
    case Endpoint::BilibiliLive:
      return Bilibili(call);
    case Endpoint::Wuai:
      return Wuai(call);
    case Endpoint::Yuanjing:
      return Yuanjing(call);
    case Endpoint::Jingyi:
      return Jingyi(call);
    case Endpoint::Piaoyunge:
      return Piaoyunge(call);
    case Endpoint::Houdao:
      return Houdao(call);
    case Endpoint::Haozhuan:
      return Haozhuan(call);
    case Endpoint::Enshan:
      return Enshan(call);
    case Endpoint::Huafen:
      return Huafen(call);
    case Endpoint::Kafan:
      return Kafan(call);
    case Endpoint::ServerChan:
      return ServerChan(call, push);
    case Endpoint::ServerChanTurbo:
    case Endpoint::ServerChan3:
      return ServerChanSendApi(call, push);
    case Endpoint::PushPlus:
    case Endpoint::Bark:
    case Endpoint::Telegram:
    case Endpoint::WeCom:
    case Endpoint::DingTalk:
    case Endpoint::Feishu:
    case Endpoint::Ntfy:
      // All the remaining push channels share one router, which gets the raw request and the push
      // value.
      return PushChannelRoute(endpoint, call.request, push);
    case Endpoint::TencentLogin:
      return TencentLogin(call);
    case Endpoint::TencentFilm:
      return SitePage(call, "/x/autovue/grade/", "腾讯视频VIP");
    case Endpoint::TencentPictures:
      return TencentPicture(call);
    case Endpoint::JdLogin:
      return JdLogin(call);
    case Endpoint::JdHome:
      return SitePage(call, "/myJd/home.action", "我的京东");
    case Endpoint::IqiyiMobile:
      return IqiyiLogin(call);
    case Endpoint::IqiyiStatic:  // only its host is used, inside a query
    case Endpoint::ReleasePage:
      return std::nullopt;
  }
  return std::nullopt;
}

// ---- faults ----

// Texts that would turn a reply into a success if a decoder let them through.
constexpr std::string_view kSuccessMarkers[] = {
    "我的积分",
    "checkin_score\": 5,\"msg",
    "acquireGiftList",
    "成功",
    "continuedSign",
    "prizeBean\":{\"count\":9}",
    "钢镚",
    "result\":7",
    "point",
    "今日已领",
    "text",
    "恭喜您，任务已完成",
    "任务已成功",
    "status\":1",
    "恭喜你签到成功",
    "签到",
    "签到成功",
    "晋级用户组",
    "操作成功",
    "明日签到",
    "formhash=deadbeef\">退出",
};

const std::string& GarbageBytes() {
  // Built once, on first use, and shared by both garbage faults.
  static const std::string garbage = [] {
    // 10 << 20 is 10 485 760 bytes, that is 10 MiB.
    constexpr std::size_t kSize = std::size_t{10} << 20;
    // Bytes never valid in UTF-8, lone continuation bytes, a CESU surrogate, an
    // overlong form, a GBK lead byte without its trail, escapes cut short.
    static constexpr std::string_view kPieces[] = {
        "\xff",  "\xfe", "\xc0\xaf",  "\x80", "\xed\xa0\x80", "\xf8\x88\x80\x80\x80",
        "\x81",  "%",    "%E",        "%ZZ",  "\\u",          "\\uD800",
        "\\u12", "&#",   "<![CDATA[", "\"",   "\r\n",         "'",
    };
    std::string bytes;
    bytes.reserve(kSize);
    // A fixed starting state means the same garbage bytes on every run.
    std::uint32_t state = 0x2545F491u;
    // Random pieces fill all but the last 4096 bytes, leaving room for the NUL and the markers
    // after it.
    while (bytes.size() < kSize - 4096) {
      state = state * 1664525u + 1013904223u;
      // The state's upper bits choose each piece.
      bytes += kPieces[(state >> 16) % std::size(kPieces)];
    }
    bytes += '\0';  // a reply's text ends here, so nothing after it may count
    for (std::string_view marker : kSuccessMarkers) {
      bytes += marker;
      bytes += Gbk(marker);
      bytes += EscapeUnicode(marker);
    }
    while (bytes.size() < kSize) bytes += bytes.size() % 7 == 0 ? '\0' : '\xff';
    bytes.resize(kSize);
    return bytes;
  }();
  return garbage;
}

// A TCP port that refuses every connection: bound, so nobody else gets it, but never listening.
int BindWithoutListening(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "simulator: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port in the zeroed addr is 0, which asks the kernel for a free port; getsockname then
  // reports which one it chose.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "simulator: bind");
  }
  port = ntohs(addr.sin_port);
  // The caller owns fd; the Simulator closes it in its destructor.
  return fd;
}

}  // namespace

// ---- Scenario ----

Scenario Scenario::Everywhere(std::string_view outcome) {
  Scenario scenario;
  for (const auto& row : KnownOutcomes()) {
    // Only services whose rows list the outcome get it; the rest keep answering success. For
    // example, Everywhere("retry") sets just the one service whose row has retry.
    if (Knows(row.service, outcome)) scenario.outcomes[row.service] = std::string(outcome);
  }
  return scenario;
}

std::string Scenario::OutcomeOf(ServiceId service) const {
  const auto found = outcomes.find(service);
  // A service absent from the map answers success.
  return found == outcomes.end() ? std::string(kSuccess) : found->second;
}

Fault Scenario::FaultOf(Endpoint endpoint) const {
  const auto found = faults.find(endpoint);
  // An endpoint absent from the map has no fault.
  return found == faults.end() ? Fault::kNone : found->second;
}

// ---- Simulator ----

struct Simulator::Impl {
  TestCa ca{"Tavirel Simulator CA"};
  // The leaf names every login host, so the web engine accepts those pages over HTTPS once it
  // trusts this CA.
  TestCertificate leaf = ca.IssueServerCertificate(LoginHostNames());
  TestCa stranger_ca{"Somebody Else's CA"};
  // A second CA the client is not given. Its leaf is served by the stranger server, which receives
  // the kForeignCertificate endpoints.
  TestCertificate stranger_leaf = stranger_ca.IssueServerCertificate();

  // Guards scenario, route_counts, login_auto_submit, requests, unknown and
  // stranger_connections_before. It is mutable so the const readers can lock it.
  mutable std::mutex mutex;
  Scenario scenario;
  std::map<std::string, int> route_counts;  // "endpoint path[ task]" -> requests this run
  bool login_auto_submit = false;
  std::vector<SimulatedRequest> requests;
  std::vector<SimulatedRequest> unknown;

  // Index i serves Endpoint i. The servers are created once in the constructor and kept until the
  // destructor.
  std::vector<std::unique_ptr<TestServer>> servers;  // by endpoint index
  std::unique_ptr<TestServer> stranger;
  int stranger_connections_before = 0;  // accepted before the last ClearRequests
  // Holds the socket from BindWithoutListening; -1 until the constructor binds it.
  int closed_fd = -1;
  std::uint16_t closed_port = 0;

  Reply Handle(Endpoint endpoint, const ReceivedRequest& request);
};

Reply Simulator::Impl::Handle(Endpoint endpoint, const ReceivedRequest& request) {
  std::string outcome;
  std::string push;
  Fault fault = Fault::kNone;
  int nth = 0;
  bool auto_submit = false;
  {
    // One lock snapshots everything the reply needs, so the reply itself is built outside the lock
    // and other endpoints' requests are not held up.
    std::lock_guard lock(mutex);
    auto_submit = login_auto_submit;
    requests.push_back({endpoint, request});
    fault = scenario.FaultOf(endpoint);
    push = scenario.push;
    if (const auto service = ServiceOf(endpoint)) outcome = scenario.OutcomeOf(*service);
    // Task attempts are counted per task, so a repeated task is told apart.
    std::string key = std::to_string(static_cast<int>(endpoint)) + " " + request.Path() + " " +
                      QueryValue(request.target, "taskCode");
    // For example, the third request with the same endpoint, path and taskCode gets nth 3, while a
    // request with a different taskCode starts again at 1.
    nth = ++route_counts[key];
  }
  Reply reply;
  // The request was already recorded above, so faulted requests still show up in Requests.
  switch (fault) {
    case Fault::kNeverAnswer:
      reply.fault = Reply::Fault::kNeverAnswer;
      return reply;
    case Fault::kCloseAtOnce:
      reply.fault = Reply::Fault::kCloseAtOnce;
      return reply;
    case Fault::kGarbageStream:
      reply.fault = Reply::Fault::kRaw;
      reply.raw = GarbageBytes();
      return reply;
    case Fault::kGarbageBody:
      // Unlike kGarbageStream, the garbage goes inside a well-formed reply with a utf-8 page type.
      return Page("text/html; charset=utf-8", GarbageBytes());
    case Fault::kNone:
    case Fault::kForeignCertificate:  // a plain request that got through anyway
    case Fault::kClosedPort:
      break;
  }
  const Call call{request, outcome, nth, auto_submit};
  if (std::optional<Reply> routed = Route(endpoint, call, push)) return std::move(*routed);
  // The lock is taken again only to append to the unknown list; the route itself ran unlocked.
  std::lock_guard lock(mutex);
  unknown.push_back({endpoint, request});
  return NotFound();
}

Simulator::Simulator(Scenario scenario) : impl_(std::make_unique<Impl>()) {
  // The scenario is validated and stored before any server exists, so a bad scenario throws with
  // no threads started.
  SetScenario(std::move(scenario));
  impl_->servers.reserve(checkin::kEndpointCount);
  // One server per endpoint index, each in kTlsAndPlain mode with the shared leaf. The endpoint is
  // captured so Handle knows which server answered.
  for (std::size_t i = 0; i < checkin::kEndpointCount; ++i) {
    const auto endpoint = static_cast<Endpoint>(i);
    impl_->servers.push_back(std::make_unique<TestServer>(
        [impl = impl_.get(), endpoint](const ReceivedRequest& request) {
          return impl->Handle(endpoint, request);
        },
        &impl_->leaf, TlsMode::kTlsAndPlain));
  }
  // Answers like a real service, so only the certificate can stop a client.
  impl_->stranger = std::make_unique<TestServer>(
      [](const ReceivedRequest&) { return Page(kJson, R"({"code":200,"point":3})"); },
      &impl_->stranger_leaf, TlsMode::kTlsAndPlain);
  // Bound last; if binding throws, impl_ and the servers already created are destroyed with the
  // partly built object.
  impl_->closed_fd = BindWithoutListening(impl_->closed_port);
}

Simulator::~Simulator() {
  // Servers first: their connection threads call back into the Impl.
  impl_->servers.clear();
  impl_->stranger.reset();
  if (impl_->closed_fd >= 0) ::close(impl_->closed_fd);
}

void Simulator::SetScenario(Scenario scenario) {
  // Everything is checked before the lock is taken, so a rejected scenario leaves the old one in
  // place.
  for (const auto& [service, outcome] : scenario.outcomes) {
    if (!Knows(service, outcome)) {
      throw std::invalid_argument("simulator: " + std::string(checkin::Info(service).code) +
                                  " has no outcome '" + outcome + "'");
    }
  }
  if (scenario.push != "success" && scenario.push != "failure") {
    throw std::invalid_argument("simulator: push outcome is 'success' or 'failure'");
  }
  std::lock_guard lock(impl_->mutex);
  impl_->scenario = std::move(scenario);
  // Route counts restart, so nth begins again at 1 under the new scenario.
  impl_->route_counts.clear();
}

const TestCa& Simulator::Ca() const {
  return impl_->ca;
}

std::filesystem::path Simulator::WriteCaPem(const std::filesystem::path& file) const {
  return impl_->ca.WritePem(file);
}

void Simulator::WriteEndpointsIni(const std::filesystem::path& file) const {
  Scenario scenario;
  {
    std::lock_guard lock(impl_->mutex);
    // The scenario is copied under the lock so the file can be built without holding it.
    scenario = impl_->scenario;
  }
  std::string text = "[hosts]\r\n";
  for (std::size_t i = 0; i < checkin::kEndpointCount; ++i) {
    const auto endpoint = static_cast<Endpoint>(i);
    std::uint16_t port = impl_->servers[i]->Port();
    // Faults are baked into the file at write time: those endpoints point at the stranger server
    // or the closed port. A later scenario change affects these two faults only once the file is
    // written again.
    if (scenario.FaultOf(endpoint) == Fault::kForeignCertificate) port = impl_->stranger->Port();
    if (scenario.FaultOf(endpoint) == Fault::kClosedPort) port = impl_->closed_port;
    std::string host = "127.0.0.1:" + std::to_string(port);
    if (endpoint == Endpoint::ReleasePage) host = "https://" + host + "/tavirel/releases";
    // A ServerChan³ key's digits go in front of the host: a name under
    // localhost, which resolves to loopback, served over plain HTTP (no
    // certificate may name every such host).
    if (endpoint == Endpoint::ServerChan3) host = "http://localhost:" + std::to_string(port);
    // This assignment comes last, so a login site always gets https with its own host name, on
    // whichever port the fault checks above chose.
    if (const LoginSite* site = FindLoginSite(endpoint)) {
      host = "https://" + std::string(site->host) + ":" + std::to_string(port);
    }
    // Each line is key=host with CRLF endings; the keys come from EndpointKey.
    text += std::string(checkin::EndpointKey(endpoint)) + "=" + host + "\r\n";
  }
  // The file is opened in binary mode so the CRLF endings are written as they are.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  // Only the flush is checked. A file that failed to open also fails here, because the stream is
  // already in a failed state.
  if (!out.flush()) throw std::runtime_error("simulator: cannot write " + file.string());
}

void Simulator::SetLoginAutoSubmit(bool on) {
  std::lock_guard lock(impl_->mutex);
  // Handle reads this on each request, so the change applies to the next GET of a login form.
  impl_->login_auto_submit = on;
}

std::uint16_t Simulator::Port(Endpoint endpoint) const {
  // This is the endpoint's own server port, even when the endpoints file sends that endpoint
  // elsewhere for a fault.
  return impl_->servers[static_cast<std::size_t>(endpoint)]->Port();
}

std::vector<SimulatedRequest> Simulator::Requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, in arrival order across all endpoints.
  return impl_->requests;
}

std::vector<ReceivedRequest> Simulator::Requests(Endpoint endpoint) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ReceivedRequest> out;
  for (const SimulatedRequest& hit : impl_->requests) {
    if (hit.endpoint == endpoint) out.push_back(hit.request);
  }
  return out;
}

std::vector<SimulatedRequest> Simulator::UnknownRequests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->unknown;
}

std::vector<ReceivedRequest> Simulator::ForeignRequests() const {
  // Read from the stranger server itself, without the Impl lock.
  return impl_->stranger->Requests();
}

int Simulator::ForeignConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  // Counts connections since the last ClearRequests, by subtracting the baseline saved there.
  return impl_->stranger->ConnectionCount() - impl_->stranger_connections_before;
}

void Simulator::ClearRequests() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->requests.clear();
    impl_->unknown.clear();
    impl_->route_counts.clear();
    // The stranger's connection count cannot be reset, so the current count is saved as the new
    // baseline.
    impl_->stranger_connections_before = impl_->stranger->ConnectionCount();
  }
  // The servers' own request logs are cleared after the Impl lock is released.
  for (auto& server : impl_->servers) server->ClearRequests();
  impl_->stranger->ClearRequests();
}

std::string Simulator::LoggedInCookie(ServiceId service) {
  // Indexed by the service's enum value, so kLoggedInCookies lists the services in enum order.
  return std::string(kLoggedInCookies[static_cast<std::size_t>(service)]);
}

bool Simulator::StoreLoggedInCookies(const std::filesystem::path& cookie_file) {
  for (const auto& info : checkin::Services()) {
    // Stops at the first service whose cookie cannot be stored; the cookies already stored for
    // earlier services stay written.
    if (!checkin::StoreCookie(cookie_file, info.id, LoggedInCookie(info.id))) return false;
  }
  return true;
}

std::vector<std::string> CliEnvironment(const std::filesystem::path& ca_pem) {
  // Only the first entry, the CA bundle path, carries a value; the other entries are bare variable
  // names with no '='.
  return {"TAVIREL_CA_BUNDLE=" + ca_pem.string(),
          "TAVIREL_DATA_DIR",
          "TAVIREL_HTTP_TIMEOUT_MS",
          "TAVIREL_TEST_CLOCK_START",
          "NOTIFY_SOCKET",
          "JOURNAL_STREAM",
          "http_proxy",
          "https_proxy",
          "HTTP_PROXY",
          "HTTPS_PROXY",
          "all_proxy",
          "ALL_PROXY"};
}

}  // namespace tavirel::testing
