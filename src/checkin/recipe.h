#pragma once

// Services described as data: a TOML recipe names the hosts its cookie may go
// to, the requests in order, what to take from each reply and the outcomes
// that judge it. Loading checks everything a run would otherwise meet late
// (keys, types, placeholders, hosts, patterns, sizes) and names each fault by
// file, line and column. Nothing in a recipe runs as code.
//
// Templates (URLs, header lines, bodies, log and summary texts) take:
//   {NAME}          a variable taken by an earlier step (in outcome texts: by
//                   the step itself or, for the top-level outcomes, any step)
//   {cookie:NAME}   one value of the cookie text (requests only)
//   {value:KEY}     a fixed value of endpoints.ini [values], e.g. jingyi_member_id
//   {timestamp}     Unix time in seconds; {timestamp_ms} in milliseconds
//   {date}          the local date, YYYY-MM-DD
//   {url:...}       any of the above percent-encoded (letters, digits and
//                   "-._~" stay bare), e.g. {url:formhash} or {url:cookie:uid}
//   {{              a literal "{"; any other "{" that opens no placeholder
//                   (a JSON body's "{\"a\":1}") is literal as it stands.
// A URL's host may be "{host:ENDPOINT}" (e.g. https://{host:wuai}/path): the
// host endpoints.ini configures for that endpoint id, the same one the
// built-in services use. `hosts` names it the same way.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "checkin/endpoints.h"
#include "checkin/run_context.h"
#include "checkin/services.h"

namespace re2 {
class RE2;
}

namespace tavirel::checkin {

// Caps, so that a recipe cannot make a run slow or large.
inline constexpr std::size_t kMaxRecipeFileBytes = 64 * 1024;
inline constexpr std::size_t kMaxRecipeSteps = 16;
inline constexpr std::size_t kMaxRecipeOutcomes = 32;  // per list
inline constexpr std::size_t kMaxRecipeExtracts = 16;  // per step
inline constexpr std::size_t kMaxRecipeHosts = 16;
inline constexpr std::size_t kMaxRecipePatternBytes = 1024;
inline constexpr std::size_t kMaxRecipeReplyBytes = std::size_t{4} << 20;  // read of each reply
inline constexpr int kMaxRecipePauseMs = 60'000;

struct TemplatePart {
  enum class Kind { kText, kVariable, kCookie, kValue, kTimestamp, kTimestampMs, kDate };
  Kind kind = Kind::kText;
  std::string text;  // the literal text, variable name or cookie name
  FixedValue value{};
  bool url_encoded = false;
};

struct Template {
  std::string source;  // as written in the recipe
  std::vector<TemplatePart> parts;
};

struct RecipeUrl {
  std::optional<Endpoint> endpoint;  // "{host:ID}" stood for the host
  std::string scheme;                // with an endpoint: what a configured bare host takes
  Template rest;                     // with an endpoint: what follows the host; else the whole URL
};

// A host the cookie may go to: a name, or an endpoint's configured host.
struct RecipeHost {
  std::string name;  // lower case; empty with an endpoint
  std::optional<Endpoint> endpoint;
};

using Regex = std::shared_ptr<const re2::RE2>;

struct RecipeExtract {
  enum class Kind { kRegex, kJson, kInput };
  std::string name;
  Kind kind = Kind::kRegex;
  Regex regex;
  int group = 1;
  std::string argument;  // the JSON pointer or the input's name
};

// Every part given must hold; an outcome with none takes any reply.
struct RecipeCondition {
  std::optional<std::string> contains;
  std::optional<std::string> lacks;
  Regex regex;
  std::optional<std::string> json;  // a JSON pointer, with `equals` or `exists`
  std::optional<std::variant<std::string, std::int64_t, double, bool>> equals;
  std::optional<bool> exists;
};

struct RecipeOutcome {
  enum class Then {
    kEnd,     // the recipe ends here
    kNext,    // the next step follows
    kRepeat,  // the step runs once more; met again, it ends the recipe
  };
  RecipeCondition when;
  OutcomeClass cls = OutcomeClass::kFailed;
  std::optional<Template> log;      // none: no log line
  std::optional<Template> summary;  // none: the line keeps its text, the class is set all the same
  Then then = Then::kEnd;
};

struct RecipeStep {
  int method = http::kGet;
  RecipeUrl url;
  std::vector<Template> headers;  // "Name: value" lines
  Template body;
  Decoding decoding = Decoding::kUtf8;
  std::vector<RecipeExtract> extracts;
  std::vector<RecipeOutcome> outcomes;
  int pause_ms = 0;  // after the step, unless an outcome ended the recipe
};

struct Recipe {
  std::string file;  // as given to the loader, for messages
  std::string id;
  std::string name;
  std::vector<RecipeHost> hosts;
  // The built-in service whose Cookies.ini slot holds the cookie; none: its own slot.
  std::optional<ServiceId> cookie_service;
  std::string user_agent;  // empty: the default agent
  // When the run leaves the summary line empty, the whole recipe runs once more.
  bool repeat_once = false;
  std::vector<RecipeStep> steps;
  std::vector<RecipeOutcome> outcomes;  // judge the last step's reply
};

struct RecipeError {
  std::string file;
  int line = 0;
  int column = 0;
  std::string message;
  // "file:line:column: message"
  std::string Text() const;
};

struct RecipeLoad {
  std::optional<Recipe> recipe;     // set when there is no error
  std::vector<RecipeError> errors;  // in the order of the file
};

RecipeLoad LoadRecipe(const std::filesystem::path& file);
// `file` names the text in messages.
RecipeLoad LoadRecipeText(std::string_view text, std::string_view file);

}  // namespace tavirel::checkin
