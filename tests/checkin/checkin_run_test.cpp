#include "checkin/checkin_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "checkin/engine.h"
#include "checkin/recipe_catalogue.h"
#include "fake_transport.h"
#include "foundation/profile.h"

namespace tavirel::checkin {
namespace {

using std::chrono::milliseconds;

class CheckinRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tavirel-run-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    fixture_.environment.cookie_file = dir_ / "Cookies.ini";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Store(ServiceId id, std::string_view cookie) {
    ASSERT_TRUE(StoreCookie(fixture_.environment.cookie_file, id, cookie));
  }

  std::filesystem::path dir_;
  testing::CheckinFixture fixture_;
};

// Whatever the encoding, a reply's text ends at its first NUL, also one that
// only the decoding brings out.
TEST(DecodeReplyTest, EveryDecodingEndsAtTheFirstNul) {
  struct Row {
    Decoding decoding;
    std::string bytes;
    std::string text;
  };
  const std::vector<Row> rows = {
      {Decoding::kUtf8, std::string("ok\0point", 9), "ok"},
      {Decoding::kGbk, std::string("ok\0point", 9), "ok"},
      {Decoding::kUnescapeUtf8, "ok\\u0000point", "ok"},
      {Decoding::kUnescapeGbk, "ok\\u0000point", "ok"},
      {Decoding::kUrlDecodeUtf8, "ok%00point", "ok"},
      {Decoding::kUrlDecodeUtf8, std::string("o%6B\0%00", 9), "ok"},
      {Decoding::kUrlDecodeUtf8, "%E7%AD%BE%E5%88%B0", "签到"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(DecodeReply(row.bytes, row.decoding), row.text);
  }
}

const std::vector<std::string> kClosingLines = {
    "今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~",
    "----------------------------------",
    "------------签到完成------------",
    "----------------------------------",
};

// Every service without a cookie, in the order the run names them.
const std::vector<std::string> kNoCookieLines = {
    "您未登录腾讯视频账号将不会进行签到!",
    "您未登录爱奇艺账号将不会进行签到!",
    "您未登京东艺账号将不会进行签到!",
    "您未登网易云音乐账号将不会进行签到!",
    "您未登吾爱论坛账号将不会进行签到!",
    "您未登什么值得买账号将不会进行签到!",
    "您未登远景论坛账号将不会进行签到!",
    "您未登精易论坛账号将不会进行签到!",
    "您未登猴岛论坛账号将不会进行签到!",
    "您未登好赚网账号将不会进行签到!",
    "您未登恩山论坛账号将不会进行签到!",
    "您未登飘云阁账号将不会进行签到!",
    "您未登B站直播账号将不会进行签到!",
    "您未登花粉俱乐部账号将不会进行签到!",
    "您未登卡饭论坛账号将不会进行签到!",
};

TEST_F(CheckinRunTest, WithoutCookiesEveryServiceIsSkippedInOrder) {
  bool run_end_called = false;
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    run_end_called = true;
  };
  ASSERT_TRUE(CheckinRun(fixture_.environment));

  std::vector<std::string> expected = {"开始检测账号有效性..."};
  expected.insert(expected.end(), kNoCookieLines.begin(), kNoCookieLines.end());
  expected.push_back("检测完毕,开始签到!");
  expected.insert(expected.end(), kClosingLines.begin(), kClosingLines.end());
  EXPECT_EQ(fixture_.log, expected);
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯无效"}, {2, "爱奇艺无效"}, {3, "京东无效"}}));
  EXPECT_TRUE(fixture_.transport.Sent().empty());
  EXPECT_TRUE(run_end_called);

  // Load 300, Tencent 300, iQiyi 300, 300 before the check-ins, the fixed
  // pause after each check-in step (none after the last) and 200 at the close.
  const std::vector<milliseconds> pauses = {
      milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(300), milliseconds(300),
      milliseconds(300), milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200),
      milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200),
      milliseconds(200), milliseconds(200), milliseconds(200), milliseconds(200)};
  EXPECT_EQ(fixture_.clock.Pauses(), pauses);
}

TEST_F(CheckinRunTest, AccountChecksDecideWhichCheckinsRun) {
  Store(ServiceId::TencentVideo, "qq=1");
  Store(ServiceId::Iqiyi, "P00001=tok; x=1");
  Store(ServiceId::Jd, "pt_key=k");
  Store(ServiceId::Enshan, "   ");  // only blanks: not logged in
  fixture_.transport.Script("/x/autovue/grade/", {"<html>no points here</html>"});
  // The iQiyi and JD checks get no answer at all: an empty reply counts as logged in.
  ASSERT_TRUE(CheckinRun(fixture_.environment));

  const auto& log = fixture_.log;
  auto has = [&](std::string_view line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(has("当前腾讯账号Cookies失效,请重新登录!"));
  EXPECT_TRUE(has("当前爱奇艺账号状态正常!"));
  EXPECT_TRUE(has("当前京东账号状态正常!"));
  EXPECT_TRUE(has("您未登恩山论坛账号将不会进行签到!"));
  EXPECT_FALSE(has("腾讯视频签到开始..."));
  EXPECT_TRUE(has("爱奇艺签到开始..."));
  EXPECT_TRUE(has("京东签到开始..."));
  EXPECT_EQ(fixture_.cells,
            (std::map<int, std::string>{{1, "腾讯无效"}, {2, "爱奇艺有效"}, {3, "京东有效"}}));

  // The account checks carry the account's cookie and the mobile agent.
  const auto& first = fixture_.transport.Sent().at(0);
  EXPECT_TRUE(first.cookies_given);
  EXPECT_EQ(first.cookies, "qq=1");
  EXPECT_EQ(first.headers, kMobileUserAgentLine);
  EXPECT_NE(fixture_.transport.Sent().at(1).url.find("callback=__jp"), std::string::npos);
}

// A failed account check leaves no line, as its service does not run, so the
// run records the check itself.
TEST_F(CheckinRunTest, AccountChecksLeaveTheirClassForTheRunEnd) {
  struct Row {
    std::string name;
    std::string cookie;  // of Tencent Video; iQiyi and JD have none
    std::string check_reply;
    OutcomeClass check;
    bool needs_user;
  };
  const std::vector<Row> rows = {
      {"no cookie", "", "", OutcomeClass::kNotLoggedIn, false},
      {"expired", "qq=1", "<html>no points here</html>", OutcomeClass::kCookieExpired, true},
      {"no reply", "qq=1", "", OutcomeClass::kFailed, true},
      {"valid", "qq=1", "我的积分", OutcomeClass::kNone, false},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    testing::CheckinFixture fixture;
    fixture.environment.cookie_file = dir_ / ("Cookies" + std::to_string(i) + ".ini");
    if (!row.cookie.empty()) {
      ASSERT_TRUE(
          StoreCookie(fixture.environment.cookie_file, ServiceId::TencentVideo, row.cookie));
    }
    fixture.transport.Script("/x/autovue/grade/", {row.check_reply});
    fixture.transport.Script("comm_cgi", {"您已经签到过啦"});
    std::optional<SummaryLines> lines;
    fixture.environment.run_end = [&](const SummaryLines& summary, std::stop_token) {
      lines = summary;
    };
    ASSERT_TRUE(CheckinRun(fixture.environment)) << row.name;
    ASSERT_TRUE(lines) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::TencentVideo), row.check) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::Iqiyi), OutcomeClass::kNotLoggedIn) << row.name;
    EXPECT_EQ(lines->AccountCheckOf(ServiceId::Jd), OutcomeClass::kNotLoggedIn) << row.name;
    EXPECT_EQ(NeedsUser(*lines), row.needs_user) << row.name;
  }
}

// A recipe with its own cookie that signs in at https://HOST/sign when the reply holds "ok".
std::string UserRecipe(std::string_view id, std::string_view name, std::string_view host) {
  const std::string h(host);
  const std::string n(name);
  return "id = \"" + std::string(id) + "\"\nname = \"" + n + "\"\nhosts = [\"" + h +
         "\"]\ncookie = \"own\"\n[[step]]\nurl = \"https://" + h +
         "/sign\"\n[[outcome]]\ncontains = \"ok\"\nclass = \"signed_in\"\nlog = \"" + n +
         ":签到成功!\"\nsummary = \"" + n + ":签到成功!\"\n";
}

void WriteFile(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The user's recipes: one in 吾爱论坛's place, two new services (one without a
// cookie) and a broken file. The forum keeps its place, the new services come
// after the built-in ones with the forums' pause, the broken file is named first.
TEST_F(CheckinRunTest, UserRecipesReplaceAForumAndAddServicesAtTheEnd) {
  const std::filesystem::path user_dir = UserRecipeDirectory(dir_);
  WriteFile(user_dir / "wuai.toml", UserRecipe("wuai", "吾爱论坛", "mine.example"));
  WriteFile(user_dir / "extra.toml", UserRecipe("extra", "额外服务", "extra.example"));
  WriteFile(user_dir / "idle.toml", UserRecipe("idle", "闲置服务", "idle.example"));
  WriteFile(user_dir / "broken.toml", "id = \"broken\"\nname = ");
  fixture_.environment.recipes =
      std::make_shared<const RecipeCatalogue>(LoadRecipeCatalogue(TAVIREL_SERVICES_DIR, user_dir));
  ASSERT_EQ(fixture_.environment.recipes->errors.size(), 1u);
  const std::string load_error = fixture_.environment.recipes->errors.front();
  ASSERT_TRUE(load_error.starts_with((user_dir / "broken.toml").string() + ":2:")) << load_error;

  foundation::ProfileFile cookies(fixture_.environment.cookie_file);
  ASSERT_TRUE(cookies.Write("wuai", "Cookies", "mine=1"));
  ASSERT_TRUE(cookies.Write("extra", "Cookies", "extra=1"));
  fixture_.transport.Script("mine.example/sign", {"ok"});
  fixture_.transport.Script("extra.example/sign", {"ok"});
  std::optional<SummaryLines> lines;
  fixture_.environment.run_end = [&](const SummaryLines& summary, std::stop_token) {
    lines = summary;
  };
  ASSERT_TRUE(CheckinRun(fixture_.environment));

  // 吾爱论坛 runs on the user recipe's own cookie, 闲置服务 has none.
  std::vector<std::string> expected = {"服务配方加载失败:" + load_error, "开始检测账号有效性..."};
  for (const std::string& line : kNoCookieLines) {
    if (line != "您未登吾爱论坛账号将不会进行签到!") expected.push_back(line);
  }
  expected.insert(expected.end(), {
      "您未登闲置服务账号将不会进行签到!",
      "检测完毕,开始签到!",
      "吾爱论坛:签到成功!",
      "额外服务:签到成功!",
  });
  expected.insert(expected.end(), kClosingLines.begin(), kClosingLines.end());
  EXPECT_EQ(fixture_.log, expected);

  const auto& sent = fixture_.transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "https://mine.example/sign");
  EXPECT_EQ(sent[0].cookies, "mine=1");
  EXPECT_EQ(sent[1].url, "https://extra.example/sign");
  EXPECT_EQ(sent[1].cookies, "extra=1");

  ASSERT_TRUE(lines);
  EXPECT_EQ((*lines)[SummaryLine::wuai], "吾爱论坛:签到成功!\r\n\r\n");
  // 闲置服务 is not logged in: a class for the record, nothing in the push.
  ASSERT_EQ(lines->Extras().size(), 2u);
  EXPECT_EQ(lines->Extras()[0].id, "idle");
  EXPECT_EQ(lines->Extras()[0].cls, OutcomeClass::kNotLoggedIn);
  EXPECT_EQ(lines->Extras()[0].text, "");
  EXPECT_EQ(lines->Extras()[1].cls, OutcomeClass::kSignedIn);
  // So are the built-in services without a cookie.
  EXPECT_EQ(lines->AccountCheckOf(ServiceId::Kafan), OutcomeClass::kNotLoggedIn);
  EXPECT_EQ(lines->AccountCheckOf(ServiceId::Wuai), OutcomeClass::kNone);
  EXPECT_TRUE(RunSummary(*lines).ends_with("***\r\n\r\n吾爱论坛:签到成功!\r\n\r\n"
                                           "额外服务:签到成功!\r\n\r\n"));

  // The built-in pauses, then 200 before each new service, then 200 at the close.
  std::vector<milliseconds> pauses(6, milliseconds(300));
  pauses.insert(pauses.end(), 15, milliseconds(200));
  EXPECT_EQ(fixture_.clock.Pauses(), pauses);
}

// Each run's environment reads the recipes again, so an edit counts from the next run.
TEST_F(CheckinRunTest, EveryEnvironmentReadsTheRecipesAgain) {
  const std::filesystem::path file = UserRecipeDirectory(dir_) / "extra.toml";
  WriteFile(file, UserRecipe("extra", "额外服务", "extra.example"));
  const RunEnvironment first = DefaultEnvironment(dir_, nullptr);
  WriteFile(file, UserRecipe("extra", "另一服务", "extra.example"));
  const RunEnvironment second = DefaultEnvironment(dir_, nullptr);
  ASSERT_TRUE(first.recipes && second.recipes);
  ASSERT_NE(first.recipes->Find("extra"), nullptr);
  ASSERT_NE(second.recipes->Find("extra"), nullptr);
  EXPECT_EQ(first.recipes->Find("extra")->recipe.name, "额外服务");
  EXPECT_EQ(second.recipes->Find("extra")->recipe.name, "另一服务");
}

TEST_F(CheckinRunTest, StopAtAPauseEndsTheRunWithNothingAfterIt) {
  std::stop_source stop;
  stop.request_stop();
  bool run_end_called = false;
  fixture_.environment.run_end = [&](const SummaryLines&, std::stop_token) {
    run_end_called = true;
  };
  EXPECT_FALSE(CheckinRun(fixture_.environment, stop.get_token()));
  EXPECT_TRUE(fixture_.log.empty());
  EXPECT_FALSE(run_end_called);
}

TEST_F(CheckinRunTest, EngineRefusesASecondRunWhileOneIsActive) {
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  Engine engine([&] {
    RunEnvironment environment = fixture_.environment;
    ++runs;
    while (!release) std::this_thread::sleep_for(milliseconds(1));
    return environment;
  });
  ASSERT_TRUE(engine.StartRun(RunTrigger::kButton));
  EXPECT_FALSE(engine.StartRun(RunTrigger::kButton));
  release = true;
  ASSERT_TRUE(engine.WaitIdle(std::chrono::seconds(30)));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(fixture_.log.front(), "上一次签到还未结束,请等待签到完成后再试!");
  EXPECT_TRUE(engine.StartRun(RunTrigger::kButton));
  EXPECT_TRUE(engine.WaitIdle(std::chrono::seconds(30)));
  EXPECT_TRUE(foundation::WaitForAllWorkers(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace tavirel::checkin
