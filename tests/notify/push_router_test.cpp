/*
 * Tests how pushes spread over the stored channels and when the notifier pushes at all.
 * PushToChannels sends to the enabled channels concurrently and logs one line per channel.
 * CurlCall and TransportFailure turn real loopback failures into the reason the log shows. A
 * Notifier built over a PushEnvironment decides whether a run summary or an expiry notice goes
 * out. Its sends run on workers, so the tests wait for every worker before reading what was sent
 * or logged.
 */
#include "notify/push_router.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "fake_clock.h"
#include "foundation/run_log.h"
#include "foundation/settings.h"
#include "foundation/url_codec.h"
#include "foundation/worker.h"
#include "notify/channel_store.h"
#include "notify/serverchan.h"
#include "test_server.h"

namespace tavirel::notify {
namespace {

namespace fs = std::filesystem;

// Only the send key is set; every other Channel member keeps its default.
Channel ServerChanChannel(std::string name, std::string key) {
  Channel channel;
  channel.name = std::move(name);
  channel.kind = ChannelKind::kServerChan;
  channel.fields = {{"sendkey", std::move(key)}};
  return channel;
}

// The JSON the Turbo send API returns on success (code 0), so any channel answered with this
// reports delivered.
const HttpAnswer kDelivered{200, "OK", R"({"code":0,"message":"","data":{"error":"SUCCESS"}})", {}};

// Collects the run log; the lines of all threads.
class LogCapture {
 public:
  // The prefix is cleared so captured lines compare exactly against the expected text. Each line
  // is appended under the mutex and wakes WaitFor; the sink it replaces is kept so the destructor
  // can restore it.
  LogCapture() {
    foundation::LogPrefix::Set("");
    previous_ = foundation::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    });
  }
  ~LogCapture() { foundation::SetLogSink(std::move(previous_)); }

  // Returns a copy, so callers read without holding the lock while workers may still be logging.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Returns false if fewer than count lines have arrived after 30 seconds. The hanging-channel
  // test relies on this to tell a concurrent push from a sequential one.
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return lines_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  foundation::LogSink previous_;
};

// A channel that hangs holds up no other: the slow one answers only once the
// other two have logged their lines, which a one-after-the-other push never reaches.
TEST(PushRouterTest, ChannelsGoAtOnceAndAHangingOneHoldsUpNoOther) {
  LogCapture log;
  ChannelContext context;
  context.servers["serverchan_turbo"] = "push.test";
  // Every channel except the one whose URL holds SCTslow is answered at once. The slow one waits
  // for two log lines, from a and b. A sequential push would reach a and b only after slow
  // returned, so WaitFor would time out and the reason would read "others never finished".
  context.http = [&](const HttpCall& call) {
    if (call.url.find("SCTslow") == std::string::npos) return kDelivered;
    const bool others_done = log.WaitFor(2);
    return HttpAnswer{0, {}, {}, others_done ? "连接超时" : "others never finished"};
  };
  const std::vector<Channel> channels = {ServerChanChannel("slow", "SCTslow"),
                                         ServerChanChannel("a", "SCTa"),
                                         ServerChanChannel("off", "SCToff"),
                                         ServerChanChannel("b", "SCTb")};
  std::vector<Channel> with_one_off = channels;
  // The disabled channel must be skipped, which is why the test expects three results and three
  // log lines, not four.
  with_one_off[2].enabled = false;

  const std::vector<ChannelResult> results = PushToChannels(with_one_off, {"t", "m", "p"}, context);
  ASSERT_EQ(results.size(), 3u);
  // Results follow the order of the enabled channels (slow, a, b), not the order in which they
  // finished.
  EXPECT_EQ(results[0].delivery.reason, "连接超时");
  EXPECT_TRUE(results[1].delivery.delivered);
  EXPECT_TRUE(results[2].delivery.delivered);
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  // The slow channel's line must come last, because it answers only after the other two have
  // logged.
  EXPECT_EQ(lines[2], "推送到Server酱(slow)失败:连接超时");
  // a and b may finish in either order, so only their count is checked, not their positions.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "推送到Server酱(a)成功!"), 1);
}

// Why no reply came, as the log line says it, from real transfers on loopback.
TEST(ChannelHttpTest, FailuresSayWhy) {
  testing::TestServer silent([](const testing::ReceivedRequest&) {
    testing::Reply reply;
    reply.fault = testing::Reply::Fault::kNeverAnswer;
    return reply;
  });
  testing::TestServer refusing([](const testing::ReceivedRequest&) {
    testing::Reply reply;
    reply.status = 401;
    reply.reason = "Unauthorized";
    reply.body = R"({"ok":false})";
    return reply;
  });
  // Port 1 on loopback has no listener. The last row points a SOCKS5 proxy at that port, so the
  // reason names the proxy even though the target server is up.
  const struct {
    std::string url;
    std::string proxy;
    std::string failure;
  } rows[] = {
      {silent.BaseUrl() + "/", "", "连接超时"},
      {refusing.BaseUrl() + "/", "", "HTTP 401 Unauthorized"},
      {"http://127.0.0.1:1/", "", "无法连接服务器"},
      {refusing.BaseUrl() + "/", "socks5://127.0.0.1:1", "无法连接代理服务器"},
  };
  for (const auto& row : rows) {
    HttpCall call;
    call.url = row.url;
    call.proxy = row.proxy;
    // A one-second limit keeps the silent-server row short; that row is expected to end in the
    // timeout reason.
    call.limit = std::chrono::seconds(1);
    const HttpAnswer answer = CurlCall(call);
    EXPECT_EQ(TransportFailure(answer), row.failure) << row.url;
  }
}

class NotifierPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name make the directory unique to this run and test. remove_all
    // clears anything left from an earlier run.
    dir_ = fs::temp_directory_path() /
           ("tavirel-policy-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    foundation::SetDataDirectoryOverride(dir_);  // config.ini: reminders off
    environment_.clock = &clock_;
    environment_.channel_file = ChannelFilePath(dir_);
    environment_.turbo_host = "push.test";
    // Calls come from worker threads, so they are recorded under the mutex. Every call is answered
    // as delivered.
    environment_.channel_http = [this](const HttpCall& call) {
      std::lock_guard lock(mutex_);
      sent_.push_back(call);
      return kDelivered;
    };
    // Each test starts with one stored ServerChan channel, "sc", for the notifier to route to.
    ASSERT_TRUE(ChannelStore(environment_.channel_file).Save(ServerChanChannel("sc", "SCTk")));
  }
  void TearDown() override {
    foundation::SetDataDirectoryOverride({});
    fs::remove_all(dir_);
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function. Waiting first ensures
  // no send is still in flight when sent_ is copied.
  std::vector<HttpCall> Sent() {
    EXPECT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
    std::lock_guard lock(mutex_);
    return sent_;
  }

  fs::path dir_;
  testing::FakeClock clock_;
  PushEnvironment environment_;
  std::mutex mutex_;
  std::vector<HttpCall> sent_;
};

TEST_F(NotifierPolicyTest, WhenToPushTheSummary) {
  const struct {
    PushWhen when;
    bool needs_user;
    std::size_t sends;
  } rows[] = {
      {PushWhen::kEveryRun, false, 1},
      {PushWhen::kWhenNeeded, false, 0},
      {PushWhen::kWhenNeeded, true, 1},
  };
  for (const auto& row : rows) {
    LogCapture log;
    // The previous row's workers have already finished inside Sent(), so clearing here cannot race
    // with them.
    sent_.clear();
    ASSERT_TRUE(ChannelStore(environment_.channel_file).SetWhen(row.when));
    Notifier notifier(environment_);
    // Under kWhenNeeded, the second argument decides whether to send. The first row's kEveryRun
    // sends regardless of it.
    notifier.PushTrigger("***\r\n\r\n京东签到:签到成功\r\n\r\n", row.needs_user, {});
    const std::vector<HttpCall> sent = Sent();
    ASSERT_EQ(sent.size(), row.sends);
    if (row.sends == 0) {
      EXPECT_EQ(log.Lines(), std::vector<std::string>{
                                 "本次签到没有需要您处理的问题,按推送设置不推送签到日志!"});
    } else {
      // The key SCTk has the Turbo shape, so the URL is built from turbo_host "push.test" and the
      // key.
      EXPECT_EQ(sent[0].url, "https://push.test/SCTk.send");
      EXPECT_EQ(log.Lines().back(), "推送到Server酱(sc)成功!");
    }
  }
}

// The run history hears from each push worker what came of its sends: every
// channel's delivery, and the reminder key's, as the log tells them.
TEST_F(NotifierPolicyTest, EachPushWorkerReportsItsDeliveries) {
  namespace setting = foundation::setting;
  // With reminders on and a stored key, the reminder key's worker runs beside the channels'
  // worker.
  ASSERT_TRUE(foundation::WriteSetting(setting::kReminderEnabled, setting::kTrue));
  ASSERT_TRUE(foundation::WriteSetting(setting::kSckey, "SCTreminder"));
  // This channel's key matches the SCTslow branch below, so it gets a 401 and is not delivered.
  Channel refused = ServerChanChannel("refused", "SCTslow");
  ASSERT_TRUE(ChannelStore(environment_.channel_file).Save(refused));
  environment_.channel_http = [](const HttpCall& call) {
    if (call.url.find("SCTslow") != std::string::npos) {
      return HttpAnswer{401, "Unauthorized", "{}", {}};
    }
    return kDelivered;
  };
  // The reminder key's transport answers code 1, so the label "Server酱" is reported undelivered.
  environment_.transport = [](const http::HttpRequestArgs&) { return std::string("{\"code\":1}"); };
  const struct {
    std::string label;
    bool delivered;
  } expected[] = {{"Server酱", false}, {"Server酱(refused)", false}, {"Server酱(sc)", true}};

  // Both workers call the callback from their own threads, so reports is guarded by this mutex.
  std::mutex mutex;
  std::vector<std::vector<ChannelResult>> reports;
  {
    LogCapture log;
    Notifier notifier(environment_);
    notifier.PushTrigger("***\r\n\r\n京东签到:签到成功\r\n\r\n", false, {},
                         [&](const std::vector<ChannelResult>& results) {
                           std::lock_guard lock(mutex);
                           reports.push_back(results);
                         });
    // Waiting inside the block keeps LogCapture installed while the workers still log and report.
    ASSERT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
  }
  ASSERT_EQ(reports.size(), 2u);  // the key's worker and the channels' worker
  // The workers' order is not fixed, so both reports are merged and sorted by label. "Server酱"
  // sorts before "Server酱(refused)" as its prefix, and "(r" sorts before "(s", matching expected.
  std::vector<ChannelResult> all = reports[0];
  all.insert(all.end(), reports[1].begin(), reports[1].end());
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
  ASSERT_EQ(all.size(), std::size(expected));
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].label, expected[i].label);
    EXPECT_EQ(all[i].delivery.delivered, expected[i].delivered) << all[i].label;
    // A reason is present exactly when a delivery failed.
    EXPECT_EQ(all[i].delivery.reason.empty(), expected[i].delivered) << all[i].label;
  }
}

// An expired account is pushed once, and again only after it has worked in between.
TEST_F(NotifierPolicyTest, ExpiryIsPushedOncePerDeadAccount) {
  // One notifier serves every row, since each row's outcome depends on what earlier rows pushed.
  Notifier notifier(environment_);
  const AccountFinding jd_dead{"Jd", true, "京东失效\r\n\r\n"};
  const AccountFinding jd_fine{"Jd", false, {}};
  const AccountFinding iqiyi_dead{"Iqiyi", true, "爱奇艺失效\r\n\r\n"};
  const struct {
    std::vector<AccountFinding> findings;
    bool pushed;
    std::string text;  // the body's part that names the news
  } watches[] = {
      {{jd_dead}, true, "京东失效"},
      {{jd_dead}, false, {}},
      {{jd_dead, iqiyi_dead}, true, "爱奇艺失效"},
      {{iqiyi_dead}, false, {}},  // JD not checked this time: still marked
      {{jd_fine, iqiyi_dead}, false, {}},
      {{jd_dead, iqiyi_dead}, true, "京东失效"},
  };
  // Trace: row 0 pushes JD; row 1 repeats it and sends nothing; row 2 pushes only the new iQiyi
  // notice; row 3 sends nothing. Row 4 reports JD working, which clears its mark, but iQiyi is
  // still marked. So row 5 pushes JD again without iQiyi.
  for (std::size_t i = 0; i < std::size(watches); ++i) {
    SCOPED_TRACE(i);
    sent_.clear();
    EXPECT_EQ(notifier.StartExpiryPush(watches[i].findings), watches[i].pushed);
    const std::vector<HttpCall> sent = Sent();
    ASSERT_EQ(sent.size(), watches[i].pushed ? 1u : 0u);
    if (watches[i].pushed) {
      // The body is a URL-encoded form, so the notice text is searched for in its encoded form.
      EXPECT_NE(sent[0].body.find(foundation::UrlEncode(watches[i].text)), std::string::npos);
      EXPECT_EQ(sent[0].body.find(foundation::UrlEncode(i == 2 ? "京东" : "爱奇艺")),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tavirel::notify
