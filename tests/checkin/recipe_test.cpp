/*
 * Tests how recipes load and run. LoadRecipeText and LoadRecipe must turn a good recipe into steps
 * and outcomes. One-place edits of a Discuz-style example must give no recipe and exact
 * "file:line:column: reason" errors. RunRecipe runs against a CheckinFixture whose fake transport
 * answers by path part, and the tests compare the sent requests, headers, cookies, recorded
 * pauses, log lines and summary extras. Further cases cover JSON pointer outcomes, step outcomes
 * that end, go on or repeat, a stop request, regular expressions on long replies, the reply cap,
 * HTML input values, cookie slots, and a redirect between two local test servers.
 */
#include "checkin/recipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <vector>

#include "checkin/recipe_run.h"
#include "fake_transport.h"
#include "foundation/encoding.h"
#include "foundation/profile.h"
#include "http/page_request.h"
#include "test_server.h"

namespace tavirel::checkin {
namespace {

using testing::CheckinFixture;

// Every expected error text starts with this name, the one passed to LoadRecipeText.
constexpr char kFile[] = "exampleforum.toml";

// The format's own example, with outcomes that quote the reply.
constexpr char kDiscuz[] = R"(id = "exampleforum"
name = "示例论坛"
hosts = ["bbs.example.org"]
cookie = "own"

[[step]]
method = "GET"
url = "https://bbs.example.org/plugin.php?id=example_sign"
decoding = "utf-8"
extract = { formhash = { input = "formhash" } }

[[step]]
method = "POST"
url = "https://bbs.example.org/plugin.php?id=example_sign&operation=qiandao&inajax=1"
body = "formhash={formhash}&qdxq=kx&qdmode=2&todaysay=&fastreply=0"
decoding = "gbk"
extract = { reward = { regex = '获得(.*?)。' } }

[[outcome]]
contains = "签到成功"
class = "signed_in"
log = "示例论坛:签到成功,获得{reward}!"
summary = "示例论坛:签到成功!"

[[outcome]]
contains = "已经签到"
class = "already_signed"
log = "示例论坛:您今日已经签到,请明天再来!"
summary = "示例论坛:您今日已经签到,请明天再来!"
)";

// Swaps the first occurrence only. A missing from records a failure and leaves the text as is, so
// a row whose edit no longer applies fails rather than testing the unchanged recipe.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Turns each error into its printed text, so whole lists compare with one expectation.
std::vector<std::string> ErrorTexts(const RecipeLoad& load) {
  std::vector<std::string> texts;
  for (const RecipeError& error : load.errors) texts.push_back(error.Text());
  return texts;
}

// For recipes meant to load: comparing the errors with an empty list shows any that occur, and a
// default Recipe lets the test go on.
Recipe Load(std::string_view text) {
  RecipeLoad load = LoadRecipeText(text, kFile);
  EXPECT_EQ(ErrorTexts(load), std::vector<std::string>{});
  return load.recipe.value_or(Recipe{});
}

std::string ManySteps(int count) {
  std::string text = R"(id = "many"
name = "多"
hosts = ["a.example"]
cookie = "own"
)";
  for (int i = 0; i < count; ++i) text += "[[step]]\nurl = \"https://a.example/\"\n";
  return text;
}

struct BrokenCase {
  std::string name;
  std::string text;
  std::vector<std::string> errors;
};

void PrintTo(const BrokenCase& row, std::ostream* out) {
  *out << row.name;
}

// Each row edits kDiscuz in one place and lists the exact errors in file order. Positions count
// from 1 and point at the offending token. In UnknownPlaceholder, body = " fills columns 1 to 8
// and formhash= fills 9 to 17, so the brace is column 18. Columns count characters, not bytes: in
// CookieInALogLine, four Chinese characters, a colon, four more and a comma put the brace at 18,
// though each Chinese character takes three bytes in UTF-8.
std::vector<BrokenCase> BrokenCases() {
  const std::string good = kDiscuz;
  // Rows with several faults, such as UnknownEndpoint, expect every error, so loading goes on past
  // the first one.
  return {
      {"BadToml",
       Replace(good, "method = \"GET\"", "method = GET"),
       {"exampleforum.toml:7:10: Error while parsing value: could not determine value type"}},
      {"UnknownKey",
       Replace(good, "decoding = \"utf-8\"", "decodng = \"utf-8\""),
       {"exampleforum.toml:9:1: unknown key decodng"}},
      {"UnknownPlaceholder",
       Replace(good, "formhash={formhash}", "formhash={formhsah}"),
       {"exampleforum.toml:15:18: unknown placeholder {formhsah}"}},
      {"UnknownUrlEncodedPlaceholder",
       Replace(good, "formhash={formhash}", "formhash={url:formhsah}"),
       {"exampleforum.toml:15:18: unknown placeholder {url:formhsah}"}},
      // A value is known only after the step that takes it.
      {"PlaceholderOfALaterStep",
       Replace(good, "example_sign\"\n", "example_sign&r={reward}\"\n"),
       {"exampleforum.toml:8:61: placeholder {reward} is taken only by a later step"}},
      // The cookie never goes into a log line or the pushed summary.
      {"CookieInALogLine",
       Replace(good, "获得{reward}!", "{cookie:sid}!"),
       {"exampleforum.toml:22:18: {cookie:sid} may only stand in a request"}},
      {"HostNotInHosts",
       Replace(good, "https://bbs.example.org/plugin.php?id=example_sign&",
               "https://www.example.org/plugin.php?id=example_sign&"),
       {"exampleforum.toml:14:16: host www.example.org is not in hosts"}},
      // "bbs.example.org@evil.example" would send the request elsewhere.
      {"UserinfoInTheHost",
       Replace(good, "https://bbs.example.org/plugin.php?id=example_sign\"",
               "https://bbs.example.org@evil.example/plugin.php?id=example_sign\""),
       {"exampleforum.toml:8:16: bad host in the URL: bbs.example.org@evil.example"}},
      {"PlaceholderInTheHost",
       Replace(good, "https://bbs.example.org/plugin.php?id=example_sign\"",
               "https://bbs.example.org{formhash}/plugin.php?id=example_sign\""),
       {"exampleforum.toml:8:16: the host of a URL may hold no placeholder but {host:ENDPOINT}"}},
      {"UnknownEndpoint",
       Replace(Replace(good, "[\"bbs.example.org\"]", "[\"{host:wuia}\"]"),
               "https://bbs.example.org/plugin.php?id=example_sign\"",
               "https://{host:wuai}/plugin.php?id=example_sign\""),
       {"exampleforum.toml:3:10: unknown endpoint {host:wuia}",
        "exampleforum.toml:8:16: host {host:wuai} is not in hosts",
        "exampleforum.toml:14:16: host bbs.example.org is not in hosts"}},
      {"TooManySteps", ManySteps(17), {"exampleforum.toml:37:1: more than 16 steps"}},
      {"BadRegex",
       Replace(good, "'获得(.*?)。'", "'获得(.*?。'"),
       {"exampleforum.toml:17:32: bad regular expression: missing ): 获得(.*?。"}},
      {"TwoCaptureGroups",
       Replace(good, "'获得(.*?)。'", "'(获得)(.*?)。'"),
       {"exampleforum.toml:17:32: the pattern has 2 capture groups; one is wanted, or name it "
        "with group"}},
      {"PatternTooLong",
       Replace(good, "'获得(.*?)。'", "'(" + std::string(1100, 'x') + ")'"),
       {"exampleforum.toml:17:32: pattern longer than 1024 bytes"}},
      {"CatchAllBeforeAnotherOutcome",
       Replace(good, "contains = \"签到成功\"\n", ""),
       {"exampleforum.toml:19:1: an outcome without a condition takes every reply, so it must "
        "stand last"}},
      {"MissingKeysAndBadValues",
       Replace(Replace(Replace(good, "id = \"exampleforum\"\n", ""), "decoding = \"gbk\"",
                       "decoding = \"big5\""),
               "class = \"signed_in\"", "class = \"ok\""),
       {"exampleforum.toml:1:1: missing key id",
        "exampleforum.toml:15:12: unknown decoding big5 (utf-8, gbk, unescape, unescape-gbk or "
        "percent)",
        "exampleforum.toml:20:9: unknown class ok (signed_in, already_signed, failed or "
        "cookie_expired)"}},
      {"ForeignCookieSlot",
       Replace(good, "cookie = \"own\"", "cookie = { section = \"吾爱论坛\", key = \"Cookies\" }"),
       {"exampleforum.toml:4:10: no built-in service keeps its cookie in [吾爱论坛] Cookies"}},
      {"BadId",
       Replace(good, "\"exampleforum\"", "\"Example Forum\""),
       {"exampleforum.toml:1:6: id may hold only a-z, 0-9, _ and - (at most 64 of them)"}},
      {"TooLarge",
       good + "# " + std::string(kMaxRecipeFileBytes, 'x') + "\n",
       {"exampleforum.toml:1:1: the recipe is larger than 65536 bytes"}},
  };
}

class BrokenRecipeTest : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenRecipeTest, NamesFileLineColumnAndReason) {
  // A recipe with any error must load as nothing, with the whole error list equal to the row's.
  const RecipeLoad load = LoadRecipeText(GetParam().text, kFile);
  EXPECT_FALSE(load.recipe.has_value());
  EXPECT_EQ(ErrorTexts(load), GetParam().errors);
}

INSTANTIATE_TEST_SUITE_P(Recipes, BrokenRecipeTest, ::testing::ValuesIn(BrokenCases()),
                         [](const auto& test) { return test.param.name; });

TEST(LoadRecipe, ReadsAFileAndNamesItInMessages) {
  // Reads real files: errors name the file by the path passed in, and an unreadable file becomes a
  // 1:1 error instead of an exception.
  const auto dir = std::filesystem::path(::testing::TempDir()) / "recipe_load";
  std::filesystem::create_directories(dir);
  const auto good = dir / "good.toml";
  const auto bad = dir / "bad.toml";
  std::ofstream(good) << kDiscuz;
  std::ofstream(bad) << Replace(kDiscuz, "{formhash}", "{formhsah}");

  const RecipeLoad loaded = LoadRecipe(good);
  ASSERT_TRUE(loaded.recipe.has_value());
  EXPECT_EQ(loaded.recipe->id, "exampleforum");
  EXPECT_EQ(loaded.recipe->steps.size(), 2u);
  EXPECT_EQ(ErrorTexts(LoadRecipe(bad)),
            std::vector<std::string>{bad.string() + ":15:18: unknown placeholder {formhsah}"});
  EXPECT_EQ(
      ErrorTexts(LoadRecipe(dir / "missing.toml")),
      std::vector<std::string>{(dir / "missing.toml").string() + ":1:1: cannot read the file"});
}

// Renders a request as one line, METHOD url | body; any method but kPost shows as GET, and an
// empty body is left off.
std::string Describe(const testing::SentRequest& request) {
  std::string text = (request.method == http::kPost ? "POST " : "GET ") + request.url;
  if (!request.body.empty()) text += " | " + request.body;
  return text;
}

std::vector<std::string> SentRequests(const CheckinFixture& fixture) {
  std::vector<std::string> sent;
  for (const auto& request : fixture.transport.Sent()) sent.push_back(Describe(request));
  return sent;
}

// Step one's formhash comes from the hidden input and step two's reward from the GBK reply:
// '获得(.*?)。' captures " 5 金币" with its leading space, which the log line quotes as it stands.
TEST(RunRecipe, DiscuzFormhashFromAnInputAndAQuotedDetail) {
  CheckinFixture fixture;
  const Recipe recipe = Load(kDiscuz);
  fixture.transport.Script(
      "id=example_sign", {"<form><input type=\"hidden\" name=\"formhash\" value=\"c0ffee12\" />"});
  fixture.transport.Script("operation=qiandao",
                           {foundation::Utf8ToGbk("<root>签到成功，获得 5 金币。明天再来</root>")});
  RunContext& run = fixture.Run();
  // RecipeCookie gives the slot the recipe reads its cookie from; writing through it sends this
  // cookie with both requests.
  RecipeCookie(run.accounts, recipe) = "auth=1; sid=2";

  RunRecipe(run, recipe);

  EXPECT_EQ(SentRequests(fixture),
            (std::vector<std::string>{
                "GET https://bbs.example.org/plugin.php?id=example_sign",
                "POST https://bbs.example.org/plugin.php?id=example_sign&operation=qiandao&inajax=1"
                " | formhash=c0ffee12&qdxq=kx&qdmode=2&todaysay=&fastreply=0"}));
  // kDiscuz sets no headers and no user_agent, so no header text goes out.
  for (const auto& request : fixture.transport.Sent()) {
    EXPECT_EQ(request.cookies, "auth=1; sid=2");
    EXPECT_EQ(request.headers, "");
  }
  EXPECT_EQ(fixture.log, std::vector<std::string>{"示例论坛:签到成功,获得 5 金币!"});
  // A recipe's result goes to the summary's extras under its id, with text ending in a blank line.
  ASSERT_EQ(run.summary.Extras().size(), 1u);
  EXPECT_EQ(run.summary.Extras()[0].id, "exampleforum");
  EXPECT_EQ(run.summary.Extras()[0].cls, OutcomeClass::kSignedIn);
  EXPECT_EQ(run.summary.Extra("exampleforum"), "示例论坛:签到成功!\r\n\r\n");
  // The recipe's line follows every built-in one in the pushed summary.
  EXPECT_EQ(RunSummary(run.summary), "***\r\n\r\n***\r\n\r\n示例论坛:签到成功!\r\n\r\n");
}

constexpr char kJsonApi[] = R"(id = "jsonapi"
name = "接口服务"
hosts = ["api.example.org"]
cookie = "own"
user_agent = "TavirelTest/1"

[[step]]
url = "https://api.example.org/v1/token?t={timestamp_ms}"
extract = { token = { json = "/data/token" } }

[[step]]
method = "POST"
url = "https://api.example.org/v1/sign?uid={url:cookie:uid}&day={date}&s={timestamp}"
headers = ["Content-Type: application/json", "X-Token: {token}"]
body = '{"token":"{token}","n":1}'
extract = { days = { json = "/data/days" }, message = { json = "/error/msg" } }

[[outcome]]
json = "/code"
equals = 0
class = "signed_in"
log = "接口服务:签到成功,已连续{days}天!"
summary = "接口服务:签到成功!"

[[outcome]]
json = "/code"
equals = 1001
class = "already_signed"
log = "接口服务:您今日已经签到,请明天再来!"
summary = "接口服务:您今日已经签到,请明天再来!"

[[outcome]]
json = "/error"
exists = true
class = "cookie_expired"
log = "接口服务:{message}"
summary = "接口服务:Cookies已失效!"
)";

struct JsonCase {
  std::string name;
  std::string reply;
  std::vector<std::string> log;
  std::string summary;
  OutcomeClass cls;
};

void PrintTo(const JsonCase& row, std::ostream* out) {
  *out << row.name;
}

class JsonRecipeTest : public ::testing::TestWithParam<JsonCase> {};

// One token reply and a per-row sign reply. The fixed token and cookie check how placeholders are
// filled, and the row's reply decides which outcome, if any, applies.
TEST_P(JsonRecipeTest, PointerExtractsAndOutcomes) {
  const JsonCase& row = GetParam();
  CheckinFixture fixture;
  const Recipe recipe = Load(kJsonApi);
  fixture.transport.Script("/v1/token", {R"({"data":{"token":"t 1&\"x"}})"});
  fixture.transport.Script("/v1/sign", {row.reply});
  RunContext& run = fixture.Run();
  RecipeCookie(run.accounts, recipe) = "sid=9; uid=a b/c";

  RunRecipe(run, recipe);

  const auto& sent = fixture.transport.Sent();
  ASSERT_EQ(sent.size(), 2u);
  // FakeClock starts at 1600000000 s: 2020-09-13 in every time zone but the far west.
  const std::string day = foundation::FormatLogPrefix(fixture.clock.Now()).substr(0, 10);
  // {timestamp_ms} is the fake clock's 1600000000 s in milliseconds: 1600000000000.
  EXPECT_EQ(sent[0].url, "https://api.example.org/v1/token?t=1600000000000");
  EXPECT_EQ(sent[0].headers, "User-Agent: TavirelTest/1");
  // {url:cookie:uid} reads uid from the cookie and percent-encodes it, so a b/c becomes a%20b%2Fc;
  // {timestamp} is in seconds.
  EXPECT_EQ(sent[1].url,
            "https://api.example.org/v1/sign?uid=a%20b%2Fc&day=" + day + "&s=1600000000");
  // The step's headers come first, joined by CRLF, then the recipe's User-Agent; the token goes in
  // unchanged.
  EXPECT_EQ(sent[1].headers,
            "Content-Type: application/json\r\nX-Token: t 1&\"x\r\nUser-Agent: TavirelTest/1");
  // A plain {token} is put in without JSON escaping, so its quote stands bare in the body.
  EXPECT_EQ(sent[1].body, R"({"token":"t 1&"x","n":1})");
  EXPECT_EQ(sent[1].cookies, "sid=9; uid=a b/c");
  EXPECT_EQ(fixture.log, row.log);
  EXPECT_EQ(run.summary.Extra("jsonapi"), row.summary);
  // No extras means no outcome matched, which is read as kNone.
  const OutcomeClass cls =
      run.summary.Extras().empty() ? OutcomeClass::kNone : run.summary.Extras()[0].cls;
  EXPECT_EQ(cls, row.cls);
  // Only a cookie_expired outcome asks for the user.
  EXPECT_EQ(NeedsUser(run.summary), row.cls == OutcomeClass::kCookieExpired);
}

// ErrorQuoted shows the CR and the LF of a quoted value each turning into one space. NotJson and
// DeeplyNested, a mebibyte of nested brackets, match no outcome and leave neither log nor line.
INSTANTIATE_TEST_SUITE_P(
    Recipes, JsonRecipeTest,
    ::testing::Values(JsonCase{"Signed",
                               R"({"code":0,"data":{"days":7}})",
                               {"接口服务:签到成功,已连续7天!"},
                               "接口服务:签到成功!\r\n\r\n",
                               OutcomeClass::kSignedIn},
                      // 1001.0 is the number 1001 all the same; "0" the string is not 0.
                      JsonCase{"AlreadyAsFloat",
                               R"({"code":1001.0})",
                               {"接口服务:您今日已经签到,请明天再来!"},
                               "接口服务:您今日已经签到,请明天再来!\r\n\r\n",
                               OutcomeClass::kAlreadySigned},
                      JsonCase{"StringIsNoNumber", R"({"code":"0"})", {}, "", OutcomeClass::kNone},
                      // A quoted message with a line break stays one log line.
                      JsonCase{"ErrorQuoted",
                               R"({"error":{"msg":"登录已过期\r\n请重新登录"}})",
                               {"接口服务:登录已过期  请重新登录"},
                               "接口服务:Cookies已失效!\r\n\r\n",
                               OutcomeClass::kCookieExpired},
                      JsonCase{"NotJson", "<html>502</html>", {}, "", OutcomeClass::kNone},
                      JsonCase{"DeeplyNested",
                               std::string(1 << 20, '[') + std::string(1 << 20, ']'),
                               {},
                               "",
                               OutcomeClass::kNone}),
    [](const auto& test) { return test.param.name; });

// What a step's own outcomes do: end the recipe, go on, or repeat the step once.
constexpr char kSteps[] = R"(id = "steps"
name = "步骤"
hosts = ["s.example"]
cookie = "own"

[[step]]
url = "https://s.example/login"
pause_ms = 300

[[step.outcome]]
lacks = "退出"
class = "cookie_expired"
log = "步骤:Cookies已失效!"
summary = "步骤:Cookies已失效!"

[[step.outcome]]
contains = "新消息"
class = "signed_in"
log = "步骤:有新消息"
then = "next"

[[step]]
url = "https://s.example/sign"
pause_ms = 100

[[step.outcome]]
contains = "请稍后"
class = "failed"
log = "步骤:签到失败,请稍后再试!"
summary = "步骤:签到失败,请稍后再试!"
then = "repeat"

[[outcome]]
regex = '签到(成功|完成)'
class = "signed_in"
log = "步骤:签到成功!"
summary = "步骤:签到成功!"
)";

// Each reply list answers successive requests to its path in order; a second sign reply is used
// only when the step repeats.
struct StepCase {
  std::string name;
  std::vector<std::string> login_replies;
  std::vector<std::string> sign_replies;
  std::vector<std::string> requests;
  std::vector<int> pauses;
  std::vector<std::string> log;
  std::string summary;
};

void PrintTo(const StepCase& row, std::ostream* out) {
  *out << row.name;
}

class StepOutcomeTest : public ::testing::TestWithParam<StepCase> {};

// Runs kSteps with the row's replies and compares requests, pauses, log and the recipe's summary
// line.
TEST_P(StepOutcomeTest, EndGoOnOrRepeatOnce) {
  const StepCase& row = GetParam();
  CheckinFixture fixture;
  const Recipe recipe = Load(kSteps);
  fixture.transport.Script("/login", row.login_replies);
  fixture.transport.Script("/sign", row.sign_replies);
  RunContext& run = fixture.Run();

  RunRecipe(run, recipe);

  EXPECT_EQ(SentRequests(fixture), row.requests);
  std::vector<int> pauses;
  // Pauses are read back from the fake clock as counts, the same numbers as pause_ms.
  for (const auto pause : fixture.clock.Pauses()) pauses.push_back(static_cast<int>(pause.count()));
  EXPECT_EQ(pauses, row.pauses);
  EXPECT_EQ(fixture.log, row.log);
  EXPECT_EQ(run.summary.Extra("steps"), row.summary);
}

const std::string kLogin = "GET https://s.example/login";
const std::string kSign = "GET https://s.example/sign";

// A step's pause is recorded only when the recipe goes on after that step. LoginTestEnds records
// none. In RepeatOnlyOnce the second sign request ends the recipe, so only 300 and one 100 are
// recorded. NoOutcome shows that a reply no outcome takes leaves no log and no line.
INSTANTIATE_TEST_SUITE_P(
    Recipes, StepOutcomeTest,
    ::testing::Values(
        // The login test ends the recipe: no pause, no sign-in.
        StepCase{"LoginTestEnds",
                 {"<a>登录</a>"},
                 {},
                 {kLogin},
                 {},
                 {"步骤:Cookies已失效!"},
                 "步骤:Cookies已失效!\r\n\r\n"},
        StepCase{"GoesOn",
                 {"退出"},
                 {"签到完成"},
                 {kLogin, kSign},
                 {300, 100},
                 {"步骤:签到成功!"},
                 "步骤:签到成功!\r\n\r\n"},
        // An outcome that goes on logs, and leaves the line to the next outcome.
        StepCase{"LogsAndGoesOn",
                 {"退出 新消息"},
                 {"签到成功"},
                 {kLogin, kSign},
                 {300, 100},
                 {"步骤:有新消息", "步骤:签到成功!"},
                 "步骤:签到成功!\r\n\r\n"},
        StepCase{"RepeatSucceeds",
                 {"退出"},
                 {"请稍后", "签到成功"},
                 {kLogin, kSign, kSign},
                 {300, 100, 100},
                 {"步骤:签到成功!"},
                 "步骤:签到成功!\r\n\r\n"},
        // Met again, the repeating outcome speaks and ends the recipe.
        StepCase{"RepeatOnlyOnce",
                 {"退出"},
                 {"请稍后"},
                 {kLogin, kSign, kSign},
                 {300, 100},
                 {"步骤:签到失败,请稍后再试!"},
                 "步骤:签到失败,请稍后再试!\r\n\r\n"},
        StepCase{"NoOutcome", {"退出"}, {"?"}, {kLogin, kSign}, {300, 100}, {}, ""}),
    [](const auto& test) { return test.param.name; });

TEST(RunRecipe, StopDuringAPauseEndsTheRecipe) {
  // The stop is requested before the run starts. The login request still goes out, then RunStopped
  // ends the recipe before any log line or extra is written.
  CheckinFixture fixture;
  const Recipe recipe = Load(kSteps);
  fixture.transport.Script("/login", {"退出"});
  fixture.transport.Script("/sign", {"签到成功"});
  std::stop_source stop;
  stop.request_stop();
  // A RunContext built with the stopped token is used here in place of fixture.Run().
  RunContext run(fixture.environment, stop.get_token());

  EXPECT_THROW(RunRecipe(run, recipe), RunStopped);
  EXPECT_EQ(SentRequests(fixture), std::vector<std::string>{kLogin});
  EXPECT_TRUE(fixture.log.empty());
  EXPECT_TRUE(run.summary.Extras().empty());
}

constexpr char kPatterns[] = R"(id = "patterns"
name = "模式"
hosts = ["p.example"]
cookie = "own"

[[step]]
url = "https://p.example/"
extract = { tail = { regex = '(a|aa)*(c)', group = 2 } }

[[outcome]]
regex = '(a|aa)*b'
class = "signed_in"
log = "模式:匹配{tail}"

[[outcome]]
class = "failed"
log = "模式:无匹配{tail}"
)";

// Patterns that make a backtracking engine take exponential time (or run
// out of stack) stay linear in RE2, on a whole mebibyte of reply.
TEST(RunRecipe, PatternsStayLinearOnALongReply) {
  // {tail} takes group 2 of its pattern: empty when the reply holds no c, so the catch-all logs
  // just its fixed text.
  const Recipe recipe = Load(kPatterns);
  for (const auto& [reply, line] : std::vector<std::pair<std::string, std::string>>{
           {std::string(1 << 20, 'a'), "模式:无匹配"},
           {std::string(1 << 20, 'a') + "c", "模式:无匹配c"},
           {std::string(1 << 20, 'a') + "b", "模式:匹配"}}) {
    CheckinFixture fixture;
    // An empty path part answers every request.
    fixture.transport.Script("", {reply});
    RunRecipe(fixture.Run(), recipe);
    EXPECT_EQ(fixture.log, std::vector<std::string>{line});
  }
}

TEST(RunRecipe, ReadsNoMoreThanTheReplyCap) {
  const Recipe recipe = Load(kPatterns);
  CheckinFixture fixture;
  // The b sits just past kMaxRecipeReplyBytes, and '(a|aa)*b' would match any b, so reaching the
  // catch-all shows that the reply was cut at the cap.
  fixture.transport.Script("", {std::string(kMaxRecipeReplyBytes, 'x') + "b"});
  RunRecipe(fixture.Run(), recipe);
  EXPECT_EQ(fixture.log, std::vector<std::string>{"模式:无匹配"});
}

TEST(RunRecipe, HtmlInputValues) {
  // Brackets around the placeholder make an empty value visible in the body.
  const Recipe recipe = Load(Replace(kDiscuz, "formhash={formhash}", "formhash=[{formhash}]"));
  // Covers tag and attribute names in any case and order, quoted and bare values, an exact name
  // match, an unclosed quote running to the end of the page, and a bare <input with nothing to
  // read.
  for (const auto& [page, value] : std::vector<std::pair<std::string, std::string>>{
           {R"(<INPUT value='v1' NAME='formhash'>)", "v1"},
           {R"(<input name="other" value="no"><input type=hidden name=formhash value=v2 />)", "v2"},
           {R"(<input name="formhashx" value="no">)", ""},
           {R"(<input name="formhash" value="unclosed)", "unclosed"},
           {"<input", ""}}) {
    CheckinFixture fixture;
    fixture.transport.Script("id=example_sign", {page});
    // An empty second reply still lets the second request be sent and inspected.
    fixture.transport.Script("operation=qiandao", {""});
    RunRecipe(fixture.Run(), recipe);
    ASSERT_EQ(fixture.transport.Sent().size(), 2u);
    EXPECT_EQ(fixture.transport.Sent()[1].body,
              "formhash=[" + value + "]&qdxq=kx&qdmode=2&todaysay=&fastreply=0")
        << page;
  }
}

TEST(RunRecipe, OwnCookieSlotInTheCookieFile) {
  const Recipe own = Load(kDiscuz);
  const Recipe builtin =
      Load(Replace(kDiscuz, "cookie = \"own\"",
                   "cookie = { section = \"吾爱论坛Cookies值\", key = \"Cookies\" }"));
  // An own slot uses the recipe's id as section and Cookies as key; a built-in slot keeps the
  // section it names.
  EXPECT_EQ(RecipeCookieSlot(own).section, "exampleforum");
  EXPECT_EQ(RecipeCookieSlot(own).key, "Cookies");
  EXPECT_EQ(RecipeCookieSlot(builtin).section, "吾爱论坛Cookies值");

  const auto file = std::filesystem::path(::testing::TempDir()) / "recipe_cookies.ini";
  // Removing the file first keeps an earlier run's entries out.
  std::filesystem::remove(file);
  foundation::ProfileFile(file).Write("exampleforum", "Cookies", "own=1");
  StoreCookie(file, ServiceId::Wuai, "wuai=1");
  AccountTable accounts;
  // The own slot fills accounts.Own by recipe id, while the built-in slot reads the section
  // StoreCookie wrote for Wuai and so fills the Wuai account.
  LoadRecipeCookie(accounts, file, own);
  LoadRecipeCookie(accounts, file, builtin);
  EXPECT_EQ(accounts.Own("exampleforum"), "own=1");
  EXPECT_EQ(accounts[ServiceId::Wuai], "wuai=1");
}

// A redirect from a host of the recipe to one that is not in `hosts` follows,
// but without the cookie.
TEST(RunRecipe, RedirectToAForeignHostNeverGetsTheCookie) {
  testing::TestServer foreign(
      [](const testing::ReceivedRequest&) { return testing::Reply{.body = "签到成功"}; }, nullptr,
      testing::TlsMode::kTlsOnly, "127.0.0.2");
  // The recipe's own server answers every request with a 302 to the foreign server's /landing.
  testing::TestServer own([&](const testing::ReceivedRequest&) {
    return testing::Reply{.status = 302,
                          .reason = "Found",
                          .headers = {{"Location", foreign.BaseUrl() + "/landing"}}};
  });
  const Recipe recipe = Load(R"(id = "redirect"
name = "跳转"
hosts = ["127.0.0.1"]
cookie = "own"

[[step]]
url = ")" + own.BaseUrl() + R"(/sign"

[[outcome]]
contains = "签到成功"
class = "signed_in"
log = "跳转:签到成功!"
)");
  CheckinFixture fixture;
  // The real HTTP transport replaces the fake one, so the redirect is actually followed.
  fixture.environment.transport = http::HttpPageRequest;
  RunContext& run = fixture.Run();
  RecipeCookie(run.accounts, recipe) = "sid=secret";

  RunRecipe(run, recipe);

  // The first request carries the cookie; the redirected one reaches /landing without it, and its
  // reply still decides the outcome.
  ASSERT_EQ(own.Requests().size(), 1u);
  EXPECT_EQ(own.Requests()[0].Header("Cookie"), "sid=secret");
  ASSERT_EQ(foreign.Requests().size(), 1u);
  EXPECT_EQ(foreign.Requests()[0].Path(), "/landing");
  EXPECT_FALSE(foreign.Requests()[0].HasHeader("Cookie"));
  EXPECT_EQ(fixture.log, std::vector<std::string>{"跳转:签到成功!"});
}

}  // namespace
}  // namespace tavirel::checkin
