/*
 * Tests the ServerChan reminder path. A send key's shape picks the legacy, Turbo or ServerChan³
 * service and its URL, and the request body follows that choice. Replies are judged by the
 * service's own rules. PushWorker and Notifier read the stored reminder settings to decide whether
 * to send and what to log. The fixture points the data directory at a fresh temp directory and
 * captures log lines. It swaps the transport for a lambda that records each request and returns
 * reply_, so a test sets reply_ before it pushes.
 */
#include "notify/serverchan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "checkin/services.h"
#include "fake_clock.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/url_codec.h"

namespace tavirel::notify {
namespace {

class ServerChanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-push-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    foundation::SetDataDirectoryOverride(dir_);
    foundation::LogPrefix::Set("");
    // The lock is needed because Notifier workers log from their own threads.
    previous_ = foundation::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(line);
    });
    environment_.host = "push.test";
    environment_.clock = &clock_;
    // Records the request and returns whatever reply_ holds at the moment of the call.
    environment_.transport = [this](const http::HttpRequestArgs& args) {
      std::lock_guard lock(mutex_);
      sent_.push_back(args);
      return reply_;
    };
    // Each test starts with an empty key in use.
    SetCurrentSckey("");
  }
  void TearDown() override {
    foundation::SetLogSink(std::move(previous_));
    foundation::SetDataDirectoryOverride({});
    std::filesystem::remove_all(dir_);
  }

  // Writes the two settings PushWorker reads. An ASSERT failure here returns only from this
  // helper; gtest still records the failure.
  void Configure(std::string_view enabled, std::string_view key) {
    ASSERT_TRUE(foundation::WriteSetting(foundation::setting::kReminderEnabled, enabled));
    ASSERT_TRUE(foundation::WriteSetting(foundation::setting::kSckey, key));
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(mutex_);
    return log_;
  }

  std::filesystem::path dir_;
  testing::FakeClock clock_;
  PushEnvironment environment_;
  // The legacy success reply. It does not pass the Turbo/ServerChan³ JSON check (see
  // SendApiReplies).
  std::string reply_ = "{\"errno\":0,\"errmsg\":\"success\"}";
  std::mutex mutex_;
  std::vector<std::string> log_;
  std::vector<http::HttpRequestArgs> sent_;
  foundation::LogSink previous_;
};

TEST_F(ServerChanTest, UrlKeepsTheKeyOneSegment) {
  // A host with no scheme gets https. The key is percent-encoded so "/", "?" and "#" cannot split
  // the path, as the third case shows. An empty key still yields "/.send?".
  EXPECT_EQ(PushUrl("sc.ftqq.com", "SCU123abc"), "https://sc.ftqq.com/SCU123abc.send?");
  EXPECT_EQ(PushUrl("http://127.0.0.1:8080", "k"), "http://127.0.0.1:8080/k.send?");
  EXPECT_EQ(PushUrl("h", "a/../b?c#d"), "https://h/a%2F..%2Fb%3Fc%23d.send?");
  EXPECT_EQ(PushUrl("h", ""), "https://h/.send?");
}

// Today's keys go by their shape to Turbo or ServerChan³, as a title/desp
// form; any other key keeps the legacy request.
TEST_F(ServerChanTest, KeyShapeChoosesTheService) {
  environment_.turbo_host = "turbo.test";
  environment_.serverchan3_host = "http://localhost:8080";
  const struct {
    std::string_view key;
    SckeyKind kind;
    std::string_view url;
  } rows[] = {
      {"SCT12345TabcDEF", SckeyKind::kTurbo, "https://turbo.test/SCT12345TabcDEF.send"},
      {"sctp4321tAbC", SckeyKind::kServerChan3,
       "http://4321.localhost:8080/send/sctp4321tAbC.send"},
      {"SCU98765T3f6c1b2a", SckeyKind::kLegacy, "https://push.test/SCU98765T3f6c1b2a.send?"},
      // Not quite either shape: the legacy service.
      {"sctpt123", SckeyKind::kLegacy, "https://push.test/sctpt123.send?"},
      {"sctp123", SckeyKind::kLegacy, "https://push.test/sctp123.send?"},
      {"sct123", SckeyKind::kLegacy, "https://push.test/sct123.send?"},
      {"SCTP12t", SckeyKind::kTurbo, "https://turbo.test/SCTP12t.send"},
  };
  // Traces: "sctp4321tAbC" becomes ServerChan³ with 4321 as a subdomain of its host. "sctpt123"
  // (no digits), "sctp123" (no t) and "sct123" (lowercase sct) fall back to legacy, while the
  // uppercase "SCTP12t" goes to Turbo.
  for (const auto& row : rows) {
    EXPECT_EQ(KindOfSckey(row.key), row.kind) << row.key;
    SetCurrentSckey(std::string(row.key));
    sent_.clear();
    // The legacy request keeps the given form prefix as is and encodes every byte of the body:
    // "a&b" becomes %61%26%62. The other services reuse the text value as the title and re-encode
    // it, so the space becomes %20 and "1" becomes %31.
    ServerChanPush(environment_, "text=标题 1&desp=", "a&b");
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].url, row.url);
    EXPECT_EQ(sent_[0].method, http::kPost);
    EXPECT_EQ(sent_[0].body_text, row.kind == SckeyKind::kLegacy
                                      ? "text=标题 1&desp=%61%26%62"
                                      : "title=%E6%A0%87%E9%A2%98%20%31&desp=%61%26%62");
  }
  // A host with no scheme gets https with the key's number in front, and the "/" inside the key
  // becomes %2F.
  EXPECT_EQ(SendApiUrl({.serverchan3_host = "push.ft07.com"}, "sctp7t/x"),
            "https://7.push.ft07.com/send/sctp7t%2Fx.send");
}

// Turbo and ServerChan³ answer JSON: code 0 is delivered (with "SUCCESS" in
// capitals), anything else is not, whatever words it holds.
TEST_F(ServerChanTest, SendApiReplies) {
  // Only a JSON object whose code is the number 0 counts. A string "0", the legacy errno form, an
  // array, plain text, an empty reply and a megabyte of unbalanced braces all fail.
  const struct {
    std::string reply;
    bool delivered;
  } rows[] = {
      {R"({"code":0,"message":"","data":{"pushid":"1","error":"SUCCESS","errno":0}})", true},
      {R"({"code":40001,"message":"bad pushToken","data":null})", false},
      {R"({"code":"0"})", false},
      {R"({"errno":0,"errmsg":"success"})", false},
      {"success", false},
      {"", false},
      {R"([0])", false},
      {std::string(1 << 20, '{'), false},
  };
  SetCurrentSckey("SCTkey");
  for (const auto& row : rows) {
    reply_ = row.reply;
    EXPECT_EQ(ServerChanPush(environment_, "text=t&desp=", "b"), row.delivered)
        << row.reply.substr(0, 80);
  }
}

// An empty run's summary is two rule blocks, each "***" with two CRLFs, encoded twice in desp.
// SCUKEY is legacy-shaped, and the worker makes the stored key the current one.
TEST_F(ServerChanTest, SummaryOfAnEmptyRunIsTwoRules) {
  Configure("真", "SCUKEY");
  PushWorker(environment_,
             {std::string(kSummaryTitle), checkin::RunSummary({}), std::string(kSummarySuccess)},
             {});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].url, "https://push.test/SCUKEY.send?");
  EXPECT_EQ(sent_[0].method, http::kPost);
  EXPECT_EQ(sent_[0].body_text,
            "text=Tavirel-签到完成提醒&desp="
            "%2A%2A%2A%0D%0A%0D%0A%2A%2A%2A%0D%0A%0D%0A");
  EXPECT_EQ(Log(), (std::vector<std::string>{"获取Server酱配置信息成功!",
                                             "签到信息已成功推送到Server酱!"}));
  EXPECT_EQ(CurrentSckey(), "SCUKEY");
}

// Legacy replies are judged only by whether "success" appears. An empty key logs the configuration
// failure without sending. Any enabled value other than "真" sends and logs nothing.
TEST_F(ServerChanTest, WorkerOutcomes) {
  struct Row {
    std::string_view enabled;
    std::string_view key;
    std::string reply;
    std::vector<std::string> log;
    std::size_t sends;
  };
  const std::string failed = "推送失败!可能原因：每个SCKEY每30分钟只能发送一次相同内容!";
  const std::vector<Row> rows = {
      {"真", "K", "{\"errmsg\":\"success\"}", {"获取Server酱配置信息成功!", "ok-line"}, 1},
      // "success" anywhere counts, even inside an error text.
      {"真", "K", "error: not a success at all", {"获取Server酱配置信息成功!", "ok-line"}, 1},
      {"真",
       "K",
       "{\"errno\":1024,\"errmsg\":\"bad key\"}",
       {"获取Server酱配置信息成功!", failed},
       1},
      {"真", "K", "", {"获取Server酱配置信息成功!", failed}, 1},
      {"真", "", "success", {"获取Server酱配置信息失败,请点击功能菜单的'提醒'重新配置!"}, 0},
      {"假", "K", "success", {}, 0},
      {"1", "K", "success", {}, 0},  // only the exact word turns reminders on
  };
  for (const auto& row : rows) {
    Configure(row.enabled, row.key);
    reply_ = row.reply;
    log_.clear();
    sent_.clear();
    // The third element is the line logged when the reply counts as success.
    PushWorker(environment_, {"t=&desp=", "body", "ok-line"}, {});
    EXPECT_EQ(Log(), row.log) << row.enabled << " " << row.reply;
    EXPECT_EQ(sent_.size(), row.sends);
  }
}

TEST_F(ServerChanTest, TheKeyNeverReachesTheLog) {
  Configure("真", "SCU-VERY-SECRET");
  // An empty reply drives the failure path, whose log line must still leave the key out.
  reply_ = "";
  PushWorker(environment_, {"t=&desp=", "b", "ok"}, {});
  for (const auto& line : Log()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(ServerChanTest, TriggerStartsThePushOnlyWhenRemindersAreOn) {
  Notifier notifier(environment_);
  // With reminders off, nothing is logged but the clock still pauses once for 200 ms.
  Configure("假", "K");
  notifier.PushTrigger("***\r\n\r\n", false, {});
  EXPECT_TRUE(Log().empty());
  EXPECT_EQ(clock_.Pauses(),
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(200)});

  Configure("真", "K");
  notifier.PushTrigger("***\r\n\r\nline\r\n\r\n", false, {});
  ASSERT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
  const auto log = Log();
  // The announce line, the configuration line and the success line, in that order.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "签到完成,即将将签到日志推送给您!");
  EXPECT_EQ(log[2], "签到信息已成功推送到Server酱!");
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].body_text,
            "text=Tavirel-签到完成提醒&desp=" + foundation::UrlEncode("***\r\n\r\nline\r\n\r\n"));
}

TEST_F(ServerChanTest, ExpiryPushAndTestPush) {
  Configure("真", "K");
  Notifier notifier(environment_);
  EXPECT_TRUE(notifier.StartExpiryPush({{"jd", true, "notice\r\n\r\n"}}));
  ASSERT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].body_text, "text=Tavirel-Cookies失效提醒&desp=" +
                                    foundation::UrlEncode("***\r\n\r\nnotice\r\n\r\n"));
  EXPECT_EQ(Log().back(), "Cookies失效信息已成功推送到Server酱!");

  // The test send uses the key in use, not the stored one, and logs nothing.
  log_.clear();
  SetCurrentSckey("");
  // With an empty key in use, the URL is "/.send?" under the legacy host. The result follows the
  // reply: "busy" lacks "success", so the second call returns false.
  EXPECT_TRUE(notifier.TestPush());
  EXPECT_EQ(sent_.back().url, "https://push.test/.send?");
  EXPECT_EQ(sent_.back().body_text,
            "text=如果您收到此条消息则证明测试成功&desp=" +
                foundation::UrlEncode(
                    "测试\r\n\r\n_测试文本_\r\n\r\n***\r\n\r\n测试成功\r\n\r\n测试完成"));
  reply_ = "busy";
  EXPECT_FALSE(notifier.TestPush());
  EXPECT_TRUE(Log().empty());
}

}  // namespace
}  // namespace tavirel::notify
