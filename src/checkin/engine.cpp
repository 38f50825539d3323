/*
 * Runs check-ins and account watches on two separate worker slots, so a watch can go on while a
 * run is active and each kind refuses only a second one of its own kind. Every start calls the
 * factory on the worker to build a fresh RunEnvironment, so files edited between starts take
 * effect. DefaultEnvironment gathers endpoints, the cookie path, recipes and a per-run recorder,
 * and wires the end-of-run and expiry pushes when given a notifier. PushEnvironmentFor gives the
 * push channels the hosts configured in endpoints.ini.
 */
#include "checkin/engine.h"

#include "checkin/account_watch.h"
#include "checkin/checkin_run.h"
#include "checkin/recipe_catalogue.h"
#include "checkin/run_recorder.h"
#include "foundation/run_log.h"
#include "notify/channel_store.h"
#include "notify/serverchan.h"

namespace tavirel::checkin {

Engine::Engine(EnvironmentFactory factory) : factory_(std::move(factory)) {}

// The factory is copied into the worker, so the environment is built on the worker thread. The
// trigger is set after the factory has run and overrides whatever the factory put there.
// worker_end is called only when set, and only after CheckinRun has returned.
bool Engine::StartRun(RunTrigger trigger) {
  const bool started = run_slot_.StartIfIdle([factory = factory_, trigger](std::stop_token stop) {
    RunEnvironment environment = factory();
    environment.trigger = trigger;
    CheckinRun(environment, stop);
    if (environment.worker_end) environment.worker_end();
  });
  if (!started) foundation::RunLog("上一次签到还未结束,请等待签到完成后再试!");
  return started;
}

// Looks only at the run slot, so an active watch does not count.
bool Engine::RunActive() const {
  return run_slot_.Current().Running();
}

bool Engine::StartWatch() {
  return watch_slot_.StartIfIdle([factory = factory_](std::stop_token stop) {
    // A watch keeps the trigger the factory gave, since nothing sets one here.
    const RunEnvironment environment = factory();
    AccountWatch(environment, stop);
    if (environment.worker_end) environment.worker_end();
  });
}

// Only asks both slots to stop and returns at once; use WaitIdle to learn when they have ended.
void Engine::RequestStop() {
  run_slot_.Current().RequestStop();
  watch_slot_.Current().RequestStop();
}

// Both slots share one deadline. For example, with a timeout of 1000 ms and a run that ends after
// 700 ms, the watch gets about 300 ms. Once the deadline has passed, the time left is clamped to
// zero rather than made negative.
bool Engine::WaitIdle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (const auto* slot : {&run_slot_, &watch_slot_}) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (!slot->Current().WaitUntilFinished(std::max(left, std::chrono::milliseconds(0)))) {
      return false;
    }
  }
  return true;
}

RunEnvironment DefaultEnvironment(const std::filesystem::path& data_dir,
                                  notify::Notifier* notifier) {
  RunEnvironment environment;
  environment.endpoints = EndpointConfig::Load(data_dir / "endpoints.ini");
  environment.cookie_file = data_dir / "Cookies.ini";
  // Read for every run, so a recipe edited between runs counts from the next one.
  environment.recipes = std::make_shared<const RecipeCatalogue>(
      LoadRecipeCatalogue(ShippedRecipeDirectory(), UserRecipeDirectory(data_dir)));
  // One recorder per run: it carries the run's id to the pushes that follow it.
  auto recorder = std::make_shared<RunRecorder>(HistoryPath(data_dir));
  // The recorder is shared with run_end below, which keeps it alive until the push results are
  // recorded.
  environment.recorder = recorder;
  if (notifier) {
    // Captures the notifier as a raw pointer, so the notifier must outlive every run started with
    // this environment.
    environment.run_end = [notifier, recorder](const SummaryLines& lines, std::stop_token stop) {
      notifier->PushTrigger(RunSummary(lines), NeedsUser(lines), stop,
                            [recorder](const std::vector<notify::ChannelResult>& results) {
                              recorder->RecordPushes(results);
                            });
    };
    environment.expiry_push = [notifier](const std::vector<notify::AccountFinding>& findings) {
      return notifier->StartExpiryPush(findings);
    };
  }
  return environment;
}

notify::PushEnvironment PushEnvironmentFor(const std::filesystem::path& data_dir) {
  const EndpointConfig endpoints = EndpointConfig::Load(data_dir / "endpoints.ini");
  notify::PushEnvironment environment;
  // Raw passes the whole configured text, scheme included, on to the push side.
  environment.host = endpoints.Raw(Endpoint::ServerChan);
  environment.turbo_host = endpoints.Raw(Endpoint::ServerChanTurbo);
  environment.serverchan3_host = endpoints.Raw(Endpoint::ServerChan3);
  for (const Endpoint endpoint : {Endpoint::PushPlus, Endpoint::Bark, Endpoint::Telegram,
                                  Endpoint::WeCom, Endpoint::DingTalk, Endpoint::Feishu,
                                  Endpoint::Ntfy}) {
    // Channels are keyed by their endpoints.ini id, so the same id names a channel on both sides.
    environment.channel_servers[std::string(EndpointKey(endpoint))] = endpoints.Raw(endpoint);
  }
  environment.channel_file = notify::ChannelFilePath(data_dir);
  return environment;
}

}  // namespace tavirel::checkin
