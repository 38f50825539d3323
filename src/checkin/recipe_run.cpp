/*
 * Runs one loaded recipe against a RunContext. RecipeRun resolves the hosts the cookie may go to
 * once. Once then walks the steps: Send expands the templates into a Request and attaches the
 * cookie only for allowed hosts, extracts fill variables_ from the reply, Match picks the first
 * outcome whose condition holds, and Apply writes the log and summary line. Free helpers cut
 * cookie values and <input> values from text without a parser. RunRecipe may call Once a second
 * time; variables_ is cleared at each start, so no variable carries over between passes.
 */
#include "checkin/recipe_run.h"

#include <re2/re2.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <variant>

#include "foundation/profile.h"
#include "foundation/text.h"
#include "foundation/url_codec.h"
#include "http/url.h"

namespace tavirel::checkin {
namespace {

// Every summary line ends so, for the next to start on a line of its own.
constexpr std::string_view kLineEnd = "\r\n\r\n";
// Key of a recipe's own cookie slot in Cookies.ini, under a section named by the recipe id.
constexpr std::string_view kOwnCookieKey = "Cookies";

// The value of `name` in "a=1; b=2"; empty when it is not there.
std::string CookieValue(std::string_view cookies, std::string_view name) {
  // Pairs are split on ";" and trimmed around the first "="; the first pair with that name wins,
  // so "a=1; a=2" gives "1", and a pair without "=" is skipped.
  for (const std::string& pair : foundation::Split(cookies, ";")) {
    const std::size_t equals = pair.find('=');
    if (equals != std::string::npos && foundation::Trim(pair.substr(0, equals)) == name) {
      return foundation::Trim(pair.substr(equals + 1));
    }
  }
  return {};
}

// The value of attribute `name` (lower case) in the text of one tag.
std::string Attribute(std::string_view tag, std::string_view name) {
  // Reads attribute by attribute: skip blanks, read a name up to a blank or "=", then take an
  // optional value, quoted with " or ' or bare. For tag ` type=hidden name="formhash"
  // value='ab12'`, asking for "value" gives "ab12". The first attribute with the name wins.
  std::size_t at = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/'; };
  while (at < tag.size()) {
    while (at < tag.size() && blank(tag[at])) ++at;
    const std::size_t name_start = at;
    while (at < tag.size() && !blank(tag[at]) && tag[at] != '=') ++at;
    const std::string attribute = foundation::ToLowerAscii(tag.substr(name_start, at - name_start));
    while (at < tag.size() && blank(tag[at]) && tag[at] != '/') ++at;
    std::string_view value;
    if (at < tag.size() && tag[at] == '=') {
      ++at;
      while (at < tag.size() && blank(tag[at]) && tag[at] != '/') ++at;
      if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) {
        const std::size_t close = tag.find(tag[at], at + 1);
        const std::size_t end = close == std::string_view::npos ? tag.size() : close;
        value = tag.substr(at + 1, end - at - 1);
        // An unclosed quote takes the rest of the tag; `at` then lies past the end, which ends the
        // outer loop.
        at = end + 1;
      } else {
        const std::size_t start = at;
        while (at < tag.size() && !blank(tag[at])) ++at;
        value = tag.substr(start, at - start);
      }
    }
    if (attribute == name) return std::string(value);
    if (attribute.empty() && value.empty()) ++at;  // a stray byte
  }
  return {};
}

// The value of the first <input> named `name`, as written in the page.
std::string InputValue(std::string_view page, std::string_view name) {
  for (std::size_t at = foundation::FindNoCase(page, "<input"); at != std::string_view::npos;
       at = foundation::FindNoCase(page, "<input", at + 6)) {
    // With no ">" after the hit, find gives npos and the tag runs to the end of the page.
    const std::size_t end = std::min(page.find('>', at), page.size());
    const std::string_view tag = page.substr(at + 6, end - at - 6);
    // Only the first input with that name counts, even when it has no value attribute, which gives
    // empty text.
    if (Attribute(tag, "name") == name) return Attribute(tag, "value");
  }
  return {};
}

class RecipeRun {
 public:
  // A named host is kept as written. An endpoint host comes from the URL this run's endpoint
  // config builds, parsed back into a host; if that URL does not parse, no host is added and the
  // cookie never goes there. cookie_ binds to the account table's text, so what Send refreshes
  // lands there.
  RecipeRun(RunContext& run, const Recipe& recipe, std::optional<SummaryLine> line)
      : run_(run), recipe_(recipe), line_(line), cookie_(RecipeCookie(run.accounts, recipe)) {
    for (const RecipeHost& host : recipe.hosts) {
      if (!host.endpoint) {
        hosts_.push_back(host.name);
      } else if (const auto target = http::ParseUrlTarget(run.Url(*host.endpoint, "https", "/"))) {
        hosts_.push_back(target->host);
      }
    }
  }

  // A kRepeat outcome resends the same step after its pause, and a second match applies it and
  // ends the recipe. No match moves on to the next step and leaves the line unchanged. A kEnd
  // outcome returns at once, with no pause and no top-level outcomes; only after every step has
  // passed do recipe_.outcomes judge the last reply.
  void Once() {
    variables_.clear();
    for (const RecipeStep& step : recipe_.steps) {
      for (bool repeated = false;;) {
        Send(step);
        for (const RecipeExtract& extract : step.extracts) {
          // An extract that finds nothing stores empty text, overwriting an earlier value of the
          // same name.
          variables_[extract.name] = Extract(extract);
        }
        const RecipeOutcome* outcome = Match(step.outcomes);
        if (outcome == nullptr) break;
        if (outcome->then == RecipeOutcome::Then::kRepeat && !repeated) {
          repeated = true;
          Pause(step);
          continue;
        }
        Apply(*outcome);
        if (outcome->then != RecipeOutcome::Then::kNext) return;
        break;
      }
      Pause(step);
    }
    if (const RecipeOutcome* outcome = Match(recipe_.outcomes)) Apply(*outcome);
  }

  const std::string& LineText() const {
    return line_ ? run_.summary[*line_] : run_.summary.Extra(recipe_.id);
  }

 private:
  enum class Use { kRequest, kText };

  // A variable no step has taken expands to empty text. kTimestamp drops the last three digits of
  // the millisecond stamp, so "1234567890123" gives "1234567890". kDate takes the first ten
  // characters of the log prefix.
  std::string Value(const TemplatePart& part) const {
    using Kind = TemplatePart::Kind;
    switch (part.kind) {
      case Kind::kText:
        return part.text;
      case Kind::kVariable: {
        const auto found = variables_.find(part.text);
        return found == variables_.end() ? std::string() : found->second;
      }
      case Kind::kCookie:
        return CookieValue(cookie_, part.text);
      case Kind::kValue:
        return run_.Value(part.value);
      case Kind::kTimestamp: {
        const std::string ms = run_.Timestamp();
        return ms.substr(0, ms.size() - 3);
      }
      case Kind::kTimestampMs:
        return run_.Timestamp();
      case Kind::kDate:
        return foundation::FormatLogPrefix(run_.Now()).substr(0, 10);
    }
    return {};
  }

  // Values never become placeholders themselves; in texts for the log and the
  // summary a value cut from a reply cannot start a line of its own.
  std::string Expand(const Template& text, Use use) const {
    std::string out;
    for (const TemplatePart& part : text.parts) {
      if (part.kind == TemplatePart::Kind::kText) {
        out += part.text;
        continue;
      }
      std::string value = Value(part);
      if (part.url_encoded) value = foundation::UrlEncodeComponent(value);
      out += use == Use::kText ? foundation::OneLine(value) : value;
    }
    return out;
  }

  // The cookie goes only to a URL that parses, carries no userinfo, and has a host string exactly
  // equal to one in hosts_, so a subdomain of a listed host does not match.
  bool CookieAllowed(const std::string& url) const {
    const auto target = http::ParseUrlTarget(url);
    return target && !target->has_userinfo &&
           std::find(hosts_.begin(), hosts_.end(), target->host) != hosts_.end();
  }

  // The check below uses the final expanded URL, so a placeholder that changes the host also drops
  // the cookie.
  void Send(const RecipeStep& step) {
    const std::string url = step.url.endpoint ? run_.Url(*step.url.endpoint, step.url.scheme,
                                                         Expand(step.url.rest, Use::kRequest))
                                              : Expand(step.url.rest, Use::kRequest);
    std::string headers;
    bool agent = false;
    for (const Template& line : step.headers) {
      // A value taken from a reply must not split its line into two headers.
      const std::string text = foundation::OneLine(Expand(line, Use::kRequest));
      // A recipe header named User-Agent, in any case, keeps the recipe's user_agent from being
      // added.
      agent = agent || foundation::ToLowerAscii(foundation::HeaderName(text)) == "user-agent";
      if (!headers.empty()) headers += "\r\n";
      headers += text;
    }
    if (!agent && !recipe_.user_agent.empty()) {
      if (!headers.empty()) headers += "\r\n";
      headers += "User-Agent: " + recipe_.user_agent;
    }
    // request.headers views the local `headers`, which lives until run_.Send has returned.
    Request request{.method = step.method,
                    .url = url,
                    .body = Expand(step.body, Use::kRequest),
                    .cookies = {},
                    .headers = headers,
                    .decoding = step.decoding,
                    .cookie_text = nullptr,
                    .reply_limit = kMaxRecipeReplyBytes};
    // With cookie_service, the cookie goes by account entry; otherwise Send reads and refreshes
    // cookie_ through the pointer.
    if (CookieAllowed(url)) {
      if (recipe_.cookie_service) {
        request.cookies = recipe_.cookie_service;
      } else {
        request.cookie_text = &cookie_;
      }
    }
    // Clearing the cache here makes JsonAt parse the new reply, not the previous step's.
    json_.reset();
    run_.Send(request);
  }

  // The reply as JSON, parsed on first use; null when it is none.
  const nlohmann::json* JsonAt(const std::string& pointer) {
    // Parsing without exceptions yields a discarded value on invalid JSON; that value stays
    // cached, so later lookups on the same reply return null without parsing again.
    if (!json_) json_ = nlohmann::json::parse(run_.Reply(), nullptr, false);
    if (json_->is_discarded()) return nullptr;
    try {
      const nlohmann::json::json_pointer at(pointer);
      // Both building the pointer and the lookup may throw a json exception, and either way the
      // result is null.
      return json_->contains(at) ? &json_->at(at) : nullptr;
    } catch (const nlohmann::json::exception&) {
      return nullptr;  // an index into something that is no array
    }
  }

  std::string Extract(const RecipeExtract& extract) {
    const std::string& reply = run_.Reply();
    switch (extract.kind) {
      case RecipeExtract::Kind::kRegex: {
        // One piece per group from 0 to `group`; the last piece is the wanted group, and it is
        // empty when that group took no part in the match.
        std::vector<re2::StringPiece> groups(static_cast<std::size_t>(extract.group) + 1);
        if (!extract.regex->Match(reply, 0, reply.size(), RE2::UNANCHORED, groups.data(),
                                  static_cast<int>(groups.size()))) {
          return {};
        }
        const re2::StringPiece& group = groups.back();
        return std::string(group.data(), group.size());
      }
      case RecipeExtract::Kind::kJson: {
        const nlohmann::json* value = JsonAt(extract.argument);
        if (value == nullptr || value->is_null() || value->is_structured()) return {};
        // Strings come without quotes and numbers and booleans as dumped, so 12 gives "12" and
        // true gives "true"; null, objects and arrays give empty text.
        return value->is_string() ? value->get<std::string>() : value->dump();
      }
      case RecipeExtract::Kind::kInput:
        return InputValue(reply, extract.argument);
    }
    return {};
  }

  // contains and lacks are substring tests on the decoded reply. With json, `exists` decides alone
  // and `equals` is then ignored. Without `exists`, `equals` must be set and compares JSON values,
  // so the string "1" does not equal the number 1. A json pointer with neither fails.
  bool Holds(const RecipeCondition& when) {
    if (when.contains && !run_.ReplyHas(*when.contains)) return false;
    if (when.lacks && run_.ReplyHas(*when.lacks)) return false;
    if (when.regex && !RE2::PartialMatch(run_.Reply(), *when.regex)) return false;
    if (when.json) {
      const nlohmann::json* value = JsonAt(*when.json);
      if (when.exists) return (value != nullptr) == *when.exists;
      return value != nullptr && when.equals &&
             std::visit([&](const auto& expected) { return *value == nlohmann::json(expected); },
                        *when.equals);
    }
    return true;
  }

  // Recipe order is priority: the first outcome whose condition holds wins, so one with an empty
  // condition makes any outcome after it unreachable.
  const RecipeOutcome* Match(const std::vector<RecipeOutcome>& outcomes) {
    for (const RecipeOutcome& outcome : outcomes) {
      if (Holds(outcome.when)) return &outcome;
    }
    return nullptr;
  }

  // Without a summary template, the line's current text is written back with the new class. An
  // expanded summary gets kLineEnd only when it is not empty, so an empty one leaves the line
  // empty, which lets repeat_once run the recipe again. ClassFor makes the class kFailed when the
  // reply was empty.
  void Apply(const RecipeOutcome& outcome) {
    if (outcome.log) run_.Log(Expand(*outcome.log, Use::kText));
    std::string text = LineText();
    if (outcome.summary) {
      text = Expand(*outcome.summary, Use::kText);
      if (!text.empty()) text += kLineEnd;
    }
    const OutcomeClass cls = run_.ClassFor(outcome.cls);
    if (line_) {
      run_.summary.Set(*line_, std::move(text), cls);
    } else {
      run_.summary.SetExtra(recipe_.id, std::move(text), cls);
    }
  }

  void Pause(const RecipeStep& step) {
    // Wait throws RunStopped on a stop, which unwinds Once and RunRecipe.
    if (step.pause_ms > 0) run_.Wait(step.pause_ms);
  }

  RunContext& run_;
  const Recipe& recipe_;
  std::optional<SummaryLine> line_;
  // Refers into run_.accounts, so a RecipeRun must not outlive its RunContext.
  std::string& cookie_;
  std::vector<std::string> hosts_;  // where the cookie may go, as this run resolves them
  std::map<std::string, std::string, std::less<>> variables_;
  // Empty until the first JsonAt after each Send.
  std::optional<nlohmann::json> json_;
};

}  // namespace

// A built-in service's section and key, or section recipe id with key "Cookies" for a cookie of
// its own.
CookieSlot RecipeCookieSlot(const Recipe& recipe) {
  if (recipe.cookie_service) {
    const ServiceInfo& info = Info(*recipe.cookie_service);
    return {std::string(info.section), std::string(info.key)};
  }
  return {recipe.id, std::string(kOwnCookieKey)};
}

// Returns a reference into `accounts`, so the text LoadRecipeCookie assigns is the same string
// that Send sends and refreshes.
std::string& RecipeCookie(AccountTable& accounts, const Recipe& recipe) {
  return recipe.cookie_service ? accounts[*recipe.cookie_service] : accounts.Own(recipe.id);
}

void LoadRecipeCookie(AccountTable& accounts, const std::filesystem::path& cookie_file,
                      const Recipe& recipe) {
  const CookieSlot slot = RecipeCookieSlot(recipe);
  RecipeCookie(accounts, recipe) =
      foundation::ProfileFile(cookie_file).Read(slot.section, slot.key);
}

// One RecipeRun serves both passes, so hosts are resolved once; the second pass runs only with
// repeat_once and a line left empty by the first.
void RunRecipe(RunContext& run, const Recipe& recipe, std::optional<SummaryLine> line) {
  RecipeRun recipe_run(run, recipe, line);
  recipe_run.Once();
  if (recipe.repeat_once && recipe_run.LineText().empty()) recipe_run.Once();
}

}  // namespace tavirel::checkin
