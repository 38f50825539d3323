#pragma once

// A site no built-in service knows, for services that users add as recipes:
// a server of its own on loopback (plain HTTP), so the simulator's endpoints
// stay as they are. Two kinds of service live on it:
//   HTML  GET /html/sign answers a page with a hidden input "token" when the
//         cookie holds sid=html-user, else a login page; POST /html/sign with
//         token=<that token> in its form body answers a short text in GBK or
//         UTF-8: "签到成功", "您今天已经签到过了" or "登录已过期,请重新登录".
//   JSON  GET /json/checkin?uid=7 with the cookie uid=7; token=json-token
//         answers {"code":0,"data":{"days":N}}, or {"code":401,…} for a
//         missing or wrong cookie, or {"code":500,"msg":"系统繁忙"}.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "test_server.h"

namespace tavirel::testing {

class RecipeSite {
 public:
  static constexpr std::string_view kHtmlCookie = "sid=html-user; theme=dark";
  static constexpr std::string_view kHtmlToken = "a1b2c3";
  static constexpr std::string_view kJsonCookie = "uid=7; token=json-token";

  struct Behaviour {
    std::string html = "success";  // success already expired
    bool html_gbk = true;          // the sign-in reply's encoding; else UTF-8
    std::string json = "success";  // success expired error
    int days = 12;
  };

  RecipeSite();
  void Set(Behaviour behaviour);

  // "http://127.0.0.1:PORT"
  std::string BaseUrl() const;
  std::vector<ReceivedRequest> Requests() const;
  void ClearRequests();

 private:
  Reply Answer(const ReceivedRequest& request) const;

  mutable std::mutex mutex_;
  Behaviour behaviour_;
  TestServer server_;  // last: its handler reads the members above
};

}  // namespace tavirel::testing
