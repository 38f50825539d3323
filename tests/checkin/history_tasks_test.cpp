#include <gtest/gtest.h>

#include "checkin/history.h"
#include "checkin/recipe_catalogue.h"

namespace tavirel::checkin {
namespace {

// The summary texts as the services write them, with the figures their replies carry.
TEST(RewardOfTest, TheFigureASummaryTextNames) {
  const std::pair<std::string_view, std::optional<int64_t>> rows[] = {
      {"腾讯视频:签到成功,获得5点成长值!\r\n\r\n", 5},
      {"腾讯视频:签到成功,获得点成长值!\r\n\r\n", std::nullopt},  // a reply without the figure
      {"爱奇艺:PC版签到成功获得5,累计签到:7天!\r\n\r\n", 7},      // the streak over the prize
      {"爱奇艺:PC版成功获得5成长值,累计签到:12天!", 12},
      {"爱奇艺:天天热播签到成功,成长值+1!", std::nullopt},
      {"京享值抽奖:摇奖成功,获得9个京豆!\r\n\r\n", 9},
      {"京享值抽奖:摇奖成功获得商品优惠卷!", std::nullopt},
      {"京东钢镚签到:签到成功,当前您共拥有0.1个钢镚!", std::nullopt},  // a balance, no count
      {"京东京豆签到 √\r\n\r\n", std::nullopt},
      {"少东家签到:签到成功,需要手动去点击水滴领取;最多保留五天!", std::nullopt},
      {"网易云音乐:签到成功,获得3点积分\r\n\r\n", 3},
      {"什么值得买:签到完成,当前累计签到152天!\r\n\r\n", 152},
      {"B站直播:签到成功,获得3000点用户经验,2根辣条!\r\n\r\n", 3000},
      {"卡饭论坛:签到成功,连续签到3天 !", 3},
      {"示例论坛:签到成功,获得 5 金币!", 5},
      {"某论坛:连续签到：15天", 15},
      {"某论坛:获得99999999999999999999个京豆", std::nullopt},  // beyond any count
      {"吾爱论坛:您今日已经签到,请明天再来!", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, reward] : rows) {
    EXPECT_EQ(RewardOf(text), reward) << text;
  }
}

TEST(HistoryCodesTest, EveryCodeReadsBackAndUnknownCodesDoNot) {
  for (RunTrigger trigger : {RunTrigger::kButton, RunTrigger::kSchedule, RunTrigger::kAutostart,
                             RunTrigger::kCli, RunTrigger::kDaemon}) {
    EXPECT_EQ(TriggerFromCode(TriggerCode(trigger)), trigger);
  }
  for (OutcomeClass cls :
       {OutcomeClass::kNone, OutcomeClass::kSignedIn, OutcomeClass::kAlreadySigned,
        OutcomeClass::kFailed, OutcomeClass::kCookieExpired, OutcomeClass::kNotLoggedIn,
        OutcomeClass::kNetworkError}) {
    EXPECT_EQ(OutcomeFromCode(OutcomeCode(cls)), cls);
  }
  EXPECT_EQ(OutcomeCode(OutcomeClass::kAlreadySigned), "already_signed");
  EXPECT_EQ(TriggerCode(RunTrigger::kAutostart), "autostart");
  EXPECT_FALSE(TriggerFromCode("Button"));
  EXPECT_FALSE(OutcomeFromCode(""));
}

TEST(TasksOfTest, OneRecordPerWrittenLineInServiceOrder) {
  SummaryLines lines;
  lines.Set(SummaryLine::kafan, "卡饭论坛:签到成功,连续签到3天 !\r\n\r\n", OutcomeClass::kSignedIn);
  lines.Set(SummaryLine::jdShake, "京享值抽奖:摇奖成功,获得9个京豆!\r\n\r\n",
            OutcomeClass::kSignedIn);
  lines.Set(SummaryLine::jdBean, "京东京豆签到 ×\r\n\r\n", OutcomeClass::kAlreadySigned);
  // An expired task keeps its class where its line shows no text.
  lines.Set(SummaryLine::iqiyiFood, "", OutcomeClass::kCookieExpired);
  // A failed step's text may hold a number that is no reward.
  lines.Set(SummaryLine::neteaseMusic, "网易云音乐:获得3点积分失败", OutcomeClass::kFailed);
  // Tencent Video's login check stopped its service; the others passed.
  lines.SetAccountCheck(ServiceId::TencentVideo, OutcomeClass::kCookieExpired);
  lines.SetExtra("extra", "额外服务:签到成功!\r\n\r\n", OutcomeClass::kSignedIn);
  lines.SetExtra("unknown", "未知服务:签到成功!", OutcomeClass::kSignedIn);
  // Services without a cookie: no line in the push, the logged line in the record.
  lines.SetAccountCheck(ServiceId::Huafen, OutcomeClass::kNotLoggedIn);
  lines.SetExtra("idle", "", OutcomeClass::kNotLoggedIn);

  RecipeCatalogue recipes;
  recipes.entries.emplace_back().recipe.id = "extra";
  recipes.entries.back().recipe.name = "额外服务";
  recipes.entries.emplace_back().recipe.id = "idle";
  recipes.entries.back().recipe.name = "闲置服务";

  struct Row {
    std::string service, name, task;
    OutcomeClass outcome;
    std::string text;
    std::optional<int64_t> reward;
  };
  const std::vector<Row> expected = {
      {"TencentVideo", "腾讯视频", "TencentVideo", OutcomeClass::kCookieExpired,
       "当前腾讯账号Cookies失效,请重新登录!", std::nullopt},
      {"Iqiyi", "爱奇艺", "iqiyi.food", OutcomeClass::kCookieExpired, "", std::nullopt},
      {"Jd", "京东", "jd.bean", OutcomeClass::kAlreadySigned, "京东京豆签到 ×", std::nullopt},
      {"Jd", "京东", "jd.shake", OutcomeClass::kSignedIn, "京享值抽奖:摇奖成功,获得9个京豆!", 9},
      {"NeteaseMusic", "网易云音乐", "NeteaseMusic", OutcomeClass::kFailed,
       "网易云音乐:获得3点积分失败", std::nullopt},
      {"Huafen", "花粉俱乐部", "Huafen", OutcomeClass::kNotLoggedIn,
       "您未登花粉俱乐部账号将不会进行签到!", std::nullopt},
      {"Kafan", "卡饭论坛", "Kafan", OutcomeClass::kSignedIn, "卡饭论坛:签到成功,连续签到3天 !", 3},
      {"extra", "额外服务", "extra", OutcomeClass::kSignedIn, "额外服务:签到成功!", std::nullopt},
      {"unknown", "unknown", "unknown", OutcomeClass::kSignedIn, "未知服务:签到成功!",
       std::nullopt},
      {"idle", "闲置服务", "idle", OutcomeClass::kNotLoggedIn, "您未登闲置服务账号将不会进行签到!",
       std::nullopt},
  };
  const std::vector<TaskRecord> tasks = TasksOf(lines, &recipes);
  ASSERT_EQ(tasks.size(), expected.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    SCOPED_TRACE(expected[i].task);
    EXPECT_EQ(tasks[i].service, expected[i].service);
    EXPECT_EQ(tasks[i].name, expected[i].name);
    EXPECT_EQ(tasks[i].task, expected[i].task);
    EXPECT_EQ(tasks[i].outcome, expected[i].outcome);
    EXPECT_EQ(tasks[i].text, expected[i].text);
    EXPECT_EQ(tasks[i].reward, expected[i].reward);
  }
}

}  // namespace
}  // namespace tavirel::checkin
