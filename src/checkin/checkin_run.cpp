/*
 * Runs one full check-in pass and holds the three login probes it shares with the account watch.
 * CheckinRun loads every cookie, probes the three checked accounts and logs which services lack a
 * cookie. It then walks kSteps in fixed order, running forum steps from their catalogue recipe,
 * and ends with the catalogue's other recipes. The probe results and ServiceCookie decide which
 * steps run. Every log line of the thread is captured and stored with the summary by RecordRun. A
 * stop at any pause throws RunStopped, records the run as incomplete and skips the run-end step.
 */
#include "checkin/checkin_run.h"

#include <vector>

#include "checkin/checkins.h"
#include "checkin/recipe_catalogue.h"
#include "checkin/recipe_run.h"
#include "checkin/run_recorder.h"
#include "foundation/run_log.h"
#include "foundation/text.h"

namespace tavirel::checkin {

bool TencentAccountValid(RunContext& run) {
  run.Send({.url = run.Url(Endpoint::TencentGrade, "https",
                           "/x/autovue/grade/?ptag=Vgrade.share&url_from=share&second_share=0"
                           "&share_from=copy"),
            .cookies = ServiceId::TencentVideo,
            .headers = kMobileUserAgentLine});
  // Logged in only when the reply contains the points text, so an empty or failed reply counts as
  // expired.
  return run.ReplyHas("我的积分");
}

bool IqiyiAccountValid(RunContext& run) {
  run.Send({.url = run.Url(Endpoint::IqiyiRecord, "https",
                           "/apis/qiyirc/getallrc?agentType=1&pageNum=1&pageSize=20&only_long=0"
                           "&dp=3&callback=__jp" +
                               run.Timestamp()),
            .cookies = ServiceId::Iqiyi,
            .headers = kMobileUserAgentLine});
  // Here the test is reversed: only that error code marks the cookie expired, so an empty reply
  // passes.
  return !run.ReplyHas("P00416");
}

bool JdAccountValid(RunContext& run) {
  run.Send(
      {.url = run.Url(Endpoint::JdFinance, "https", "/gw/generic/bt/h5/m/doSign?reqData=%7B%7D"),
       .cookies = ServiceId::Jd,
       .headers = kMobileUserAgentLine});
  // Only the login prompt marks the cookie expired; any other reply, empty included, passes.
  return !run.ReplyHas("请先登录您的京东账号");
}

namespace {

// The texts for one checked account: the log line for each outcome and the status cell for valid
// and invalid.
struct AccountCheck {
  ServiceId service;
  Account cell;
  bool (*valid)(RunContext&);
  std::string_view no_cookie;
  std::string_view ok;
  std::string_view expired;
  std::string_view valid_cell;
  std::string_view invalid_cell;
};

// CheckinRun pairs these rows with kWaitAfterCheck by position, so reordering one means reordering
// the other.
constexpr AccountCheck kAccountChecks[] = {
    {ServiceId::TencentVideo, Account::kTencentVideo, TencentAccountValid,
     "您未登录腾讯视频账号将不会进行签到!", "当前腾讯账号状态正常!",
     "当前腾讯账号Cookies失效,请重新登录!", "腾讯有效", "腾讯无效"},
    {ServiceId::Iqiyi, Account::kIqiyi, IqiyiAccountValid, "您未登录爱奇艺账号将不会进行签到!",
     "当前爱奇艺账号状态正常!", "当前爱奇艺账号Cookies失效,请重新登录!", "爱奇艺有效",
     "爱奇艺无效"},
    {ServiceId::Jd, Account::kJd, JdAccountValid, "您未登京东艺账号将不会进行签到!",
     "当前京东账号状态正常!", "当前京东账号Cookies失效,请重新登录!", "京东有效", "京东无效"},
};

struct NoCookieLine {
  ServiceId service;
  std::string_view line;
};

// The services without a login probe; only a missing cookie is reported for them.
constexpr NoCookieLine kNoCookieLines[] = {
    {ServiceId::NeteaseMusic, "您未登网易云音乐账号将不会进行签到!"},
    {ServiceId::Wuai, "您未登吾爱论坛账号将不会进行签到!"},
    {ServiceId::Zhidemai, "您未登什么值得买账号将不会进行签到!"},
    {ServiceId::Yuanjing, "您未登远景论坛账号将不会进行签到!"},
    {ServiceId::Jingyi, "您未登精易论坛账号将不会进行签到!"},
    {ServiceId::Houdao, "您未登猴岛论坛账号将不会进行签到!"},
    {ServiceId::Haozhuan, "您未登好赚网账号将不会进行签到!"},
    {ServiceId::Enshan, "您未登恩山论坛账号将不会进行签到!"},
    {ServiceId::Piaoyunge, "您未登飘云阁账号将不会进行签到!"},
    {ServiceId::BilibiliLive, "您未登B站直播账号将不会进行签到!"},
    {ServiceId::Huafen, "您未登花粉俱乐部账号将不会进行签到!"},
    {ServiceId::Kafan, "您未登卡饭论坛账号将不会进行签到!"},
};

// The nine forums run from the recipe of their id, with their own summary line.
struct ForumRecipe {
  ServiceId service;
  std::string_view id;
  SummaryLine line;
};

constexpr ForumRecipe kForumRecipes[] = {
    {ServiceId::Wuai, "wuai", SummaryLine::wuai},
    {ServiceId::Yuanjing, "yuanjing", SummaryLine::yuanjing},
    {ServiceId::Jingyi, "jingyi", SummaryLine::jingyi},
    {ServiceId::Piaoyunge, "piaoyunge", SummaryLine::piaoyunge},
    {ServiceId::Houdao, "houdao", SummaryLine::houdao},
    {ServiceId::Haozhuan, "haozhuan", SummaryLine::haozhuan},
    {ServiceId::Enshan, "enshan", SummaryLine::enshan},
    {ServiceId::Huafen, "huafen", SummaryLine::huafen},
    {ServiceId::Kafan, "kafan", SummaryLine::kafan},
};

// Linear search of nine rows; null for any service that is not a forum.
const ForumRecipe* FindForum(ServiceId service) {
  for (const ForumRecipe& forum : kForumRecipes) {
    if (forum.service == service) return &forum;
  }
  return nullptr;
}

}  // namespace

bool IsForumRecipeId(std::string_view id) {
  for (const ForumRecipe& forum : kForumRecipes) {
    if (forum.id == id) return true;
  }
  return false;
}

namespace {

// Null when there is no catalogue or it has no entry of that id.
const Recipe* RecipeOf(const RecipeCatalogue* recipes, std::string_view id) {
  const CatalogueEntry* entry = recipes ? recipes->Find(id) : nullptr;
  return entry ? &entry->recipe : nullptr;
}

// The cookie that decides whether a service runs: a forum's is its recipe's
// (a user's recipe may bring a cookie of its own).
const std::string& ServiceCookie(RunContext& run, const RecipeCatalogue* recipes,
                                 ServiceId service) {
  // A forum whose recipe is missing falls back to the account's own cookie. It can then still be
  // chosen to run and only log that its recipe is missing.
  if (const ForumRecipe* forum = FindForum(service)) {
    if (const Recipe* recipe = RecipeOf(recipes, forum->id)) {
      return RecipeCookie(run.accounts, *recipe);
    }
  }
  return run.accounts[service];
}

// Recipes that are no forum's run after the built-in services, in catalogue order.
std::vector<const Recipe*> NewServices(const RecipeCatalogue* recipes) {
  // Empty when there is no catalogue.
  std::vector<const Recipe*> services;
  if (!recipes) return services;
  for (const CatalogueEntry& entry : recipes->entries) {
    if (!IsForumRecipeId(entry.recipe.id)) services.push_back(&entry.recipe);
  }
  return services;
}

constexpr int kPauseBetweenServices = 200;  // milliseconds

struct Step {
  ServiceId service;
  void (*checkin)(RunContext&);  // null: a forum, run from its recipe
  int wait_after;                // milliseconds
};

// The fixed order of the check-ins and the pause after each.
constexpr Step kSteps[] = {
    {ServiceId::TencentVideo, TencentVideoCheckin, 300},
    {ServiceId::Iqiyi, IqiyiCheckins, 300},
    {ServiceId::Jd, JdCheckins, 200},
    {ServiceId::NeteaseMusic, NeteaseMusicCheckin, 200},
    {ServiceId::Wuai, nullptr, 200},
    {ServiceId::Zhidemai, ZhidemaiCheckin, 200},
    {ServiceId::Yuanjing, nullptr, 200},
    {ServiceId::Jingyi, nullptr, 200},
    {ServiceId::Piaoyunge, nullptr, 200},
    {ServiceId::Houdao, nullptr, 200},
    {ServiceId::Haozhuan, nullptr, 200},
    {ServiceId::Enshan, nullptr, 200},
    {ServiceId::BilibiliLive, BilibiliLiveCheckin, 200},
    {ServiceId::Huafen, nullptr, 200},
    {ServiceId::Kafan, nullptr, 0},  // recipe services follow with their own pauses
};

// Only these three have a login probe; their steps run on its result, not merely on having a
// cookie.
bool IsCheckedAccount(ServiceId service) {
  return service == ServiceId::TencentVideo || service == ServiceId::Iqiyi ||
         service == ServiceId::Jd;
}

}  // namespace

// For the three checked accounts this returns their no-cookie or expired line. For the others,
// only kNotLoggedIn finds a line, in kNoCookieLines. Any other class, and any recipe service,
// gives an empty view.
std::string_view AccountCheckLine(ServiceId service, OutcomeClass cls) {
  for (const AccountCheck& check : kAccountChecks) {
    if (check.service != service) continue;
    if (cls == OutcomeClass::kNotLoggedIn) return check.no_cookie;
    if (cls == OutcomeClass::kCookieExpired) return check.expired;
  }
  if (cls == OutcomeClass::kNotLoggedIn) {
    for (const auto& line : kNoCookieLines) {
      if (line.service == service) return line.line;
    }
  }
  return {};
}

std::string RecipeNoCookieLine(const Recipe& service) {
  // The name goes through foundation::OneLine so a user's recipe name cannot break the log line.
  return "您未登" + foundation::OneLine(service.name) + "账号将不会进行签到!";
}

void ForumRecipeCheckin(RunContext& run, const RecipeCatalogue* recipes, ServiceId service) {
  const ForumRecipe* forum = FindForum(service);
  // A service that is not a forum does nothing and logs nothing.
  if (!forum) return;
  const Recipe* recipe = RecipeOf(recipes, forum->id);
  if (!recipe) {
    run.Log(std::string(Info(service).name) + ":找不到服务配方 " + std::string(forum->id) +
            ",未签到!");
    return;
  }
  // The forum's own summary line is passed, so its results land in the built-in slot, not in an
  // extra one.
  RunRecipe(run, *recipe, forum->line);
}

namespace {

// The run's record, written before any run-end step (a push, a prompt) so
// that nothing after the run holds it back.
void RecordRun(const RunEnvironment& environment, const RunContext& run,
               foundation::Clock::TimePoint started, foundation::ThreadLogCapture* capture,
               bool completed) {
  // Without a recorder nothing is stored, and the captured log lines stay in capture.
  if (!environment.recorder) return;
  environment.recorder->RecordRun({.started = started,
                                   .ended = run.Now(),
                                   .trigger = environment.trigger,
                                   .completed = completed,
                                   .tasks = TasksOf(run.summary, environment.recipes.get()),
                                   .log_lines = capture->Take()});
}

}  // namespace

// capture is made before the try and lives until after both RecordRun calls, so every line the run
// logs on this thread, stop included, is stored with it.
bool CheckinRun(const RunEnvironment& environment, std::stop_token stop) {
  RunContext run(environment, std::move(stop));
  const foundation::Clock::TimePoint started = run.Now();
  foundation::ThreadLogCapture capture;
  const RecipeCatalogue* recipes = environment.recipes.get();
  const std::vector<const Recipe*> new_services = NewServices(recipes);
  try {
    // All services' cookies are loaded here, unlike the watch, which loads three.
    LoadAccounts(run.accounts, environment.cookie_file);
    if (recipes) {
      for (const CatalogueEntry& entry : recipes->entries) {
        // Recipes without a cookie_service get their own cookie read from the same cookie file.
        if (!entry.recipe.cookie_service) {
          LoadRecipeCookie(run.accounts, environment.cookie_file, entry.recipe);
        }
      }
    }
    run.Wait(300);
    // The summary is reset after the first pause, so a run stopped there records no task lines.
    run.summary = SummaryLines();
    if (recipes) {
      // Recipe load errors are logged on every run, since the catalogue keeps them.
      for (const std::string& error : recipes->errors) {
        run.Log("服务配方加载失败:" + foundation::OneLine(error));
      }
    }
    run.Log("开始检测账号有效性...");

    // Indexed by the service's enum value. Only the three checked slots are ever set; the others
    // stay false and are never read, because IsCheckedAccount sends those services to the cookie
    // test.
    bool logged_in[kServiceCount] = {};
    // The third check needs no pause of its own: the no-cookie lines and a 300 ms pause follow it.
    constexpr int kWaitAfterCheck[] = {300, 300, 0};
    for (std::size_t i = 0; i < std::size(kAccountChecks); ++i) {
      const AccountCheck& check = kAccountChecks[i];
      const std::size_t slot = static_cast<std::size_t>(check.service);
      if (run.accounts[check.service].empty()) {
        run.Log(check.no_cookie);
        run.SetCell(check.cell, check.invalid_cell);
        // Its logged_in slot stays false, so its check-in step is skipped.
        run.summary.SetAccountCheck(check.service, OutcomeClass::kNotLoggedIn);
      } else if (check.valid(run)) {
        run.Log(check.ok);
        run.SetCell(check.cell, check.valid_cell);
        // A valid account sets no account-check line in the summary; only its own check-in fills
        // lines.
        logged_in[slot] = true;
      } else {
        run.Log(check.expired);
        run.SetCell(check.cell, check.invalid_cell);
        // The expired class goes through run.ClassFor before it is stored.
        run.summary.SetAccountCheck(check.service, run.ClassFor(OutcomeClass::kCookieExpired));
      }
      if (kWaitAfterCheck[i] > 0) run.Wait(kWaitAfterCheck[i]);
    }

    // A service without a cookie is "not logged in" in the run's record.
    for (const auto& line : kNoCookieLines) {
      // Forums are judged by ServiceCookie, so a user's recipe with its own cookie counts as
      // logged in.
      if (ServiceCookie(run, recipes, line.service).empty()) {
        run.Log(line.line);
        run.summary.SetAccountCheck(line.service, OutcomeClass::kNotLoggedIn);
      }
    }
    for (const Recipe* service : new_services) {
      if (RecipeCookie(run.accounts, *service).empty()) {
        run.Log(RecipeNoCookieLine(*service));
        // A recipe service's summary line is keyed by its id, with an empty second argument.
        run.summary.SetExtra(service->id, "", OutcomeClass::kNotLoggedIn);
      }
    }
    run.Wait(300);
    run.Log("检测完毕,开始签到!");

    for (const Step& step : kSteps) {
      // For example, a JD cookie that exists but failed its probe leaves the slot false, so the JD
      // step is skipped. A forum with any non-empty cookie runs.
      const bool runs = IsCheckedAccount(step.service)
                            ? logged_in[static_cast<std::size_t>(step.service)]
                            : !ServiceCookie(run, recipes, step.service).empty();
      if (runs) {
        if (step.checkin) {
          step.checkin(run);
        } else {
          ForumRecipeCheckin(run, recipes, step.service);
        }
      }
      // The pause follows every step, skipped ones included, so the pacing does not depend on
      // which services run.
      if (step.wait_after > 0) run.Wait(step.wait_after);
    }
    for (const Recipe* service : new_services) {
      // The pause comes before each recipe service, so even after the last step's 0 ms there is a
      // gap, and it is taken for skipped recipes too.
      run.Wait(kPauseBetweenServices);
      if (!RecipeCookie(run.accounts, *service).empty()) RunRecipe(run, *service);
    }

    run.Log("今日所有签到已完成!制作不易,觉得软件好用的请到帖子免费评分或者打赏作者持续维护更新~~");
    run.Wait(200);
    run.Log("----------------------------------");
    run.Log("------------签到完成------------");
    run.Log("----------------------------------");
  } catch (const RunStopped&) {
    // A stopped run is recorded as incomplete and returns at once, so run_end never sees a partial
    // summary.
    RecordRun(environment, run, started, &capture, false);
    return false;
  }
  RecordRun(environment, run, started, &capture, true);
  // run_end is optional and gets the run's stop token, so it can still be stopped.
  if (environment.run_end) environment.run_end(run.summary, run.StopToken());
  return true;
}

}  // namespace tavirel::checkin
