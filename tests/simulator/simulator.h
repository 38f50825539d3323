#pragma once

// A local stand-in for every service the check-in engine talks to. Each
// endpoint id gets a loopback server of its own that speaks TLS and plain HTTP
// on one port, all signed by one throw-away CA. Replies are shaped like the
// real services' (JSONP, \u-escaped, percent-encoded, GBK pages, formhash
// values, Set-Cookie headers), and which reply a request gets is data: a
// Scenario names one outcome per service and a fault per endpoint.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/endpoints.h"
#include "checkin/services.h"
#include "test_ca.h"
#include "test_server.h"

namespace tavirel::testing {

enum class Fault {
  kNone,
  kNeverAnswer,  // reads the request, then stays silent
  kCloseAtOnce,  // closes the connection without a byte
  // 200 OK with 10 MiB of invalid UTF-8, broken escapes and stray GBK lead
  // bytes; the first NUL comes near the end, followed by every success marker.
  kGarbageBody,
  kGarbageStream,       // 10 MiB of bytes that are not HTTP at all, then close
  kForeignCertificate,  // served by a server whose certificate another CA signed
  kClosedPort,          // a port nobody listens on (bound, never listening)
};

// Outcome names per service (any other name is refused by SetScenario):
//   TencentVideo  success already not_vip verify_error unknown expired
//   Iqiyi         success already reward_already not_vip sign_failed task_expired unknown expired
//   Jd            success already mixed expired
//   NeteaseMusic  success already unknown empty forged_line (a CR LF and a log-like line in the
//   value) Zhidemai      success expired unknown BilibiliLive  success already expired unknown
//   Wuai, Yuanjing, Piaoyunge, Haozhuan   success already expired unknown
//   Jingyi        success already expired unknown
//   Houdao        success already no_permission expired
//   Enshan        success expired
//   Huafen        success already retry expired unknown
//   Kafan         success already unknown
// The login windows' pages (Tencent, JD and iQiyi login, the sites they
// return to) know no outcomes: any filled form logs in.
// "expired" of Tencent Video, iQiyi and JD fails the account check, so their
// check-ins do not run; of a forum with a first page, it is that page.
struct Scenario {
  std::map<checkin::ServiceId, std::string> outcomes;  // a service not named: "success"
  std::map<checkin::Endpoint, Fault> faults;           // an endpoint not named: kNone
  std::string push = "success";                        // ServerChan: "success" or "failure"

  // `outcome` for every service that knows it, "success" for the rest.
  static Scenario Everywhere(std::string_view outcome);
  std::string OutcomeOf(checkin::ServiceId service) const;
  Fault FaultOf(checkin::Endpoint endpoint) const;
};

struct SimulatedRequest {
  checkin::Endpoint endpoint;
  ReceivedRequest request;
};

// The environment changes for a tavirel-cli run against the simulator: trust
// its CA, and nothing inherited that could send the run elsewhere (a data
// directory, a time-out, proxies, the sockets of a service manager).
std::vector<std::string> CliEnvironment(const std::filesystem::path& ca_pem);

class Simulator {
 public:
  explicit Simulator(Scenario scenario = {});
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Takes effect for the next request and restarts the per-run counters (shake
  // draws, task attempts). Throws std::invalid_argument for an unknown outcome.
  // Faults that move an endpoint (foreign certificate, closed port) show in
  // the next WriteEndpointsIni.
  void SetScenario(Scenario scenario);

  const TestCa& Ca() const;
  std::filesystem::path WriteCaPem(const std::filesystem::path& file) const;
  // [hosts] with "127.0.0.1:PORT" for every endpoint id (ServerChan too; the
  // release page as a whole https URL), so each request keeps its own scheme.
  // The login windows' sites are "https://NAME.localhost:PORT": the web engine
  // resolves such names to loopback itself, and trusts the CA through
  // TAVIREL_CA_BUNDLE (WriteCaPem).
  void WriteEndpointsIni(const std::filesystem::path& file) const;

  // Login pages that fill in and submit their form by themselves, for a
  // login window in a process the test cannot script.
  void SetLoginAutoSubmit(bool on);
  std::uint16_t Port(checkin::Endpoint endpoint) const;

  // Requests in arrival order over all endpoints (those a fault swallowed included).
  std::vector<SimulatedRequest> Requests() const;
  std::vector<ReceivedRequest> Requests(checkin::Endpoint endpoint) const;
  // Requests whose path no route of their endpoint knows ("404").
  std::vector<SimulatedRequest> UnknownRequests() const;
  // What reached the server with the foreign certificate since the last
  // ClearRequests: requests (plain HTTP only; a TLS client that checks the
  // certificate sends none) and accepted connections.
  std::vector<ReceivedRequest> ForeignRequests() const;
  int ForeignConnectionCount() const;
  // Forgets every request and restarts the per-run counters.
  void ClearRequests();

  // The cookie text of a logged-in user, as the login and entry windows store it.
  static std::string LoggedInCookie(checkin::ServiceId service);
  // Stores LoggedInCookie for all fifteen services into `cookie_file`; false when it cannot.
  static bool StoreLoggedInCookies(const std::filesystem::path& cookie_file);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavirel::testing
