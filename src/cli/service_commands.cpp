/*
 * Implements the service subcommands: list merges the built-in services with the recipe catalogue
 * of shipped and user recipes, check loads recipe files and prints how they were understood, and
 * run performs one recipe or, with --dry-run, prints its requests with cookie values masked. The
 * exported LoadServiceCatalogue and RecipeCookieService(s) decide which recipe ids name a cookie
 * slot of their own. Misuse is thrown as ServiceUsageError and turned into kExitUsage only in
 * ServiceCommand.
 */
#include "cli/service_commands.h"

#include <re2/re2.h>

#include <algorithm>
#include <ostream>
#include <optional>
#include <stop_token>

#include "checkin/endpoints.h"
#include "checkin/engine.h"
#include "checkin/services.h"
#include "cli/cli.h"
#include "cli/cli_output.h"
#include "foundation/profile.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/url_codec.h"
#include "http/page_request.h"
#include "http/url.h"

namespace tavirel::cli {

// Printed whole when args[1] names no known action.
const char* const kServiceUsage =
    "usage: service list\n"
    "       service check FILE…\n"
    "       service run ID [--dry-run]";

namespace {

using checkin::CatalogueEntry;
using checkin::Recipe;
using checkin::Template;
using checkin::TemplatePart;

// Thrown by the handlers and caught only in ServiceCommand.
struct ServiceUsageError {
  std::string message;
};

// Stands in for every cookie value in dry-run output, both in the Cookie line and in templates
// that insert the cookie.
constexpr std::string_view kMasked = "***";

// Two slots match only when both section and key are equal.
bool SameSlot(const checkin::CookieSlot& slot, const checkin::ServiceInfo& info) {
  return slot.section == info.section && slot.key == info.key;
}

// Reads the cookie file anew on each call; an empty result means no cookie is stored in that slot.
std::string StoredCookie(const checkin::CookieSlot& slot) {
  return foundation::ProfileFile(foundation::CookieFilePath()).Read(slot.section, slot.key);
}

// Names used in the check printout; an unknown method value prints "?".
std::string_view MethodName(int method) {
  switch (method) {
    case http::kGet:
      return "GET";
    case http::kPost:
      return "POST";
    case http::kHead:
      return "HEAD";
    case http::kPut:
      return "PUT";
    case http::kOptions:
      return "OPTIONS";
    case http::kDelete:
      return "DELETE";
    default:
      return "?";
  }
}

// The return after the switch covers a value outside the enumerators, printed as "?".
std::string_view DecodingName(checkin::Decoding decoding) {
  switch (decoding) {
    case checkin::Decoding::kUtf8:
      return "utf-8";
    case checkin::Decoding::kGbk:
      return "gbk";
    case checkin::Decoding::kUnescapeUtf8:
      return "unescape";
    case checkin::Decoding::kUnescapeGbk:
      return "unescape-gbk";
    case checkin::Decoding::kUrlDecodeUtf8:
      return "percent";
  }
  return "?";
}

// Every class other than the three named, kNone included, prints as "failed".
std::string_view ClassName(checkin::OutcomeClass cls) {
  switch (cls) {
    case checkin::OutcomeClass::kSignedIn:
      return "signed_in";
    case checkin::OutcomeClass::kAlreadySigned:
      return "already_signed";
    case checkin::OutcomeClass::kCookieExpired:
      return "cookie_expired";
    default:
      return "failed";
  }
}

// kEnd breaks out to the shared return, so it and any out-of-range value both print "end".
std::string_view ThenName(checkin::RecipeOutcome::Then then) {
  switch (then) {
    case checkin::RecipeOutcome::Then::kNext:
      return "next";
    case checkin::RecipeOutcome::Then::kRepeat:
      return "repeat";
    case checkin::RecipeOutcome::Then::kEnd:
      break;
  }
  return "end";
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The URL as the recipe writes it.
std::string UrlSource(const checkin::RecipeUrl& url) {
  if (!url.endpoint) return url.rest.source;
  return url.scheme + "://{host:" + std::string(checkin::EndpointKey(*url.endpoint)) + "}" +
         url.rest.source;
}

std::string HostText(const checkin::RecipeHost& host) {
  return host.endpoint ? "{host:" + std::string(checkin::EndpointKey(*host.endpoint)) + "}"
                       : host.name;
}

// Joins every condition set with " and ", e.g. contains "ok" plus json code equal to 0 gives
// contains "ok" and json code equals 0; exists and equals are printed only when json is set, and a
// condition with nothing set reads "any reply".
std::string ConditionText(const checkin::RecipeCondition& when) {
  std::vector<std::string> parts;
  if (when.contains) parts.push_back("contains " + Quoted(*when.contains));
  if (when.lacks) parts.push_back("lacks " + Quoted(*when.lacks));
  if (when.regex) parts.push_back("regex " + Quoted(when.regex->pattern()));
  if (when.json) {
    std::string part = "json " + *when.json;
    if (when.exists) part += *when.exists ? " exists" : " missing";
    if (when.equals) {
      // Strings are quoted, bools become true/false, and any other alternative goes through
      // std::to_string.
      part += " equals " + std::visit(
                               [](const auto& value) -> std::string {
                                 using T = std::decay_t<decltype(value)>;
                                 if constexpr (std::is_same_v<T, std::string>) {
                                   return Quoted(value);
                                 } else if constexpr (std::is_same_v<T, bool>) {
                                   return value ? "true" : "false";
                                 } else {
                                   return std::to_string(value);
                                 }
                               },
                               *when.equals);
    }
    parts.push_back(part);
  }
  if (parts.empty()) return "any reply";
  std::string text;
  for (const std::string& part : parts) text.append(text.empty() ? "" : " and ").append(part);
  return text;
}

// One line per outcome, followed by its optional log and summary templates as written in the
// recipe, indented two more spaces.
void PrintOutcomes(std::ostream& out, const std::vector<checkin::RecipeOutcome>& outcomes,
                   std::string_view indent) {
  for (const checkin::RecipeOutcome& outcome : outcomes) {
    out << indent << "outcome: " << ConditionText(outcome.when) << " -> " << ClassName(outcome.cls)
        << ", then " << ThenName(outcome.then) << '\n';
    if (outcome.log) out << indent << "  log: " << outcome.log->source << '\n';
    if (outcome.summary) out << indent << "  summary: " << outcome.summary->source << '\n';
  }
}

// For kRegex the compiled regex is expected to be present, since its pattern is read without a
// check.
std::string ExtractText(const checkin::RecipeExtract& extract) {
  switch (extract.kind) {
    case checkin::RecipeExtract::Kind::kRegex:
      return "regex " + Quoted(extract.regex->pattern()) + " group " +
             std::to_string(extract.group);
    case checkin::RecipeExtract::Kind::kJson:
      return "json " + extract.argument;
    case checkin::RecipeExtract::Kind::kInput:
      return "input " + Quoted(extract.argument);
  }
  return {};
}

// Steps are numbered from 1, and outcomes for the last reply are printed only when the recipe has
// any.
void PrintRecipe(std::ostream& out, const Recipe& recipe) {
  out << recipe.file << ": " << recipe.id << " (" << recipe.name << ")\n";
  std::string hosts;
  for (const checkin::RecipeHost& host : recipe.hosts) {
    hosts.append(hosts.empty() ? "" : ", ").append(HostText(host));
  }
  out << "  hosts: " << hosts << '\n';
  const checkin::CookieSlot slot = checkin::RecipeCookieSlot(recipe);
  // A recipe with no cookie_service keeps its own slot, shown with the "own, " prefix.
  out << "  cookie: " << (recipe.cookie_service ? "" : "own, ") << "Cookies.ini [" << slot.section
      << "] " << slot.key << '\n';
  if (!recipe.user_agent.empty()) out << "  user agent: " << recipe.user_agent << '\n';
  if (recipe.repeat_once) out << "  repeats once when it leaves no summary line\n";
  for (std::size_t i = 0; i < recipe.steps.size(); ++i) {
    const checkin::RecipeStep& step = recipe.steps[i];
    out << "  step " << i + 1 << ": " << MethodName(step.method) << ' ' << UrlSource(step.url)
        << '\n';
    for (const Template& header : step.headers) out << "    header: " << header.source << '\n';
    if (!step.body.source.empty()) out << "    body: " << step.body.source << '\n';
    out << "    decoding: " << DecodingName(step.decoding) << '\n';
    for (const checkin::RecipeExtract& extract : step.extracts) {
      out << "    extract " << extract.name << ": " << ExtractText(extract) << '\n';
    }
    PrintOutcomes(out, step.outcomes, "    ");
    if (step.pause_ms > 0) out << "    pause: " << step.pause_ms << " ms\n";
  }
  if (!recipe.outcomes.empty()) {
    out << "  on the last reply:\n";
    PrintOutcomes(out, recipe.outcomes, "    ");
  }
}

// Every file is loaded and reported even after a failure; a recipe is printed only when it loaded
// with no errors, and one bad file makes the exit code kExitFailure.
int Check(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 3) throw ServiceUsageError{"usage: service check FILE…"};
  bool all_good = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    const checkin::RecipeLoad load = checkin::LoadRecipe(args[i]);
    for (const checkin::RecipeError& error : load.errors) err << error.Text() << '\n';
    if (load.recipe && load.errors.empty()) {
      PrintRecipe(out, *load.recipe);
    } else {
      all_good = false;
    }
  }
  return all_good ? kExitOk : kExitFailure;
}

// The built-in service a shipped recipe (or a user's replacing one) stands for;
// a user's new service never hides a built-in one (the catalogue refuses
// the other built-in codes).
std::optional<checkin::ServiceId> TakesPlaceOf(const CatalogueEntry& entry) {
  // A user recipe that does not replace a shipped one takes no built-in place; otherwise the
  // result is whatever FindService makes of the recipe id, possibly nothing.
  if (entry.origin != checkin::RecipeOrigin::kShipped && !entry.replaces_shipped) return {};
  return checkin::FindService(entry.recipe.id);
}

// The wording of the ORIGIN column.
std::string_view OriginText(const CatalogueEntry& entry) {
  if (entry.origin == checkin::RecipeOrigin::kShipped) return "shipped recipe";
  return entry.replaces_shipped ? "user recipe (replaces shipped)" : "user recipe";
}

// Catalogue errors are written after the table and do not change the kExitOk result.
int List(std::ostream& out, std::ostream& err) {
  const checkin::RecipeCatalogue catalogue = LoadServiceCatalogue();
  const foundation::ProfileFile cookies(foundation::CookieFilePath());
  struct Row {
    std::string id, name, origin, cookie;
  };
  std::vector<Row> rows;
  // "-" when the slot's cookie is empty, "stored" otherwise.
  auto stored = [&](const checkin::CookieSlot& slot) {
    return cookies.Read(slot.section, slot.key).empty() ? "-" : "stored";
  };
  // Catalogue entries not yet shown; each matched entry is erased so it appears once, and whatever
  // is left is listed after the built-in services in catalogue order.
  std::vector<const CatalogueEntry*> left;
  for (const CatalogueEntry& entry : catalogue.entries) left.push_back(&entry);
  // The fifteen in a run's order, a recipe in a built-in service's place; then new services.
  for (const checkin::ServiceInfo& service : checkin::Services()) {
    // The first remaining entry that takes this service's place replaces the built-in row.
    const auto recipe = std::find_if(left.begin(), left.end(), [&](const CatalogueEntry* entry) {
      return TakesPlaceOf(*entry) == service.id;
    });
    if (recipe == left.end()) {
      rows.push_back({std::string(service.code), std::string(service.name), "built-in",
                      stored({std::string(service.section), std::string(service.key)})});
      continue;
    }
    const Recipe& found = (*recipe)->recipe;
    rows.push_back({found.id, found.name, std::string(OriginText(**recipe)),
                    stored(checkin::RecipeCookieSlot(found))});
    left.erase(recipe);
  }
  for (const CatalogueEntry* entry : left) {
    rows.push_back({entry->recipe.id, entry->recipe.name, std::string(OriginText(*entry)),
                    stored(checkin::RecipeCookieSlot(entry->recipe))});
  }
  // The header row goes in before the widths are measured, so each column is at least as wide as
  // its title.
  rows.insert(rows.begin(), Row{"ID", "NAME", "ORIGIN", "COOKIE"});
  std::size_t id_width = 0, name_width = 0, origin_width = 0;
  for (const Row& row : rows) {
    id_width = std::max(id_width, DisplayWidth(row.id));
    name_width = std::max(name_width, DisplayWidth(row.name));
    origin_width = std::max(origin_width, DisplayWidth(row.origin));
  }
  for (const Row& row : rows) {
    out << PadColumn(row.id, id_width) << PadColumn(row.name, name_width)
        << PadColumn(row.origin, origin_width) << row.cookie << '\n';
  }
  for (const std::string& error : catalogue.errors) err << error << '\n';
  return kExitOk;
}

// "a=***; b=***": which values go out, none of them shown.
std::string MaskedCookie(std::string_view cookie) {
  std::string masked;
  for (const std::string& pair : foundation::Split(cookie, ";")) {
    const std::string trimmed = foundation::Trim(pair);
    if (trimmed.empty()) continue;
    const std::size_t equals = trimmed.find('=');
    masked.append(masked.empty() ? "" : "; ");
    if (equals != std::string::npos) masked.append(trimmed.substr(0, equals + 1));
    masked.append(kMasked);
  }
  return masked;
}

// What a step sends, as far as it can be known without a reply: values taken
// from earlier replies stay their placeholders, cookie values are masked.
class DryRun {
 public:
  // Endpoint hosts are taken from the endpoint's URL built with "https" and "/"; if that URL
  // cannot be parsed the host is left out, and no Cookie line is shown for it.
  DryRun(const Recipe& recipe, std::string cookie, const checkin::EndpointConfig& endpoints,
         const foundation::Clock& clock)
      : recipe_(recipe), cookie_(std::move(cookie)), endpoints_(endpoints), clock_(clock) {
    for (const checkin::RecipeHost& host : recipe.hosts) {
      if (!host.endpoint) {
        hosts_.push_back(host.name);
      } else if (const auto target =
                     http::ParseUrlTarget(endpoints.Url(*host.endpoint, "https", "/"))) {
        hosts_.push_back(target->host);
      }
    }
  }

  // The recipe's user agent is added only when no header of the step already is a User-Agent,
  // compared without letter case.
  void Print(std::ostream& out) const {
    for (std::size_t i = 0; i < recipe_.steps.size(); ++i) {
      const checkin::RecipeStep& step = recipe_.steps[i];
      out << "step " << i + 1 << ": " << MethodName(step.method) << ' '
          << Url(step.url, Shown::kPlaceholders) << '\n';
      bool agent = false;
      for (const Template& header : step.headers) {
        const std::string line = Expand(header, Shown::kPlaceholders);
        agent = agent || foundation::ToLowerAscii(foundation::HeaderName(line)) == "user-agent";
        out << "  " << line << '\n';
      }
      if (!agent && !recipe_.user_agent.empty()) {
        out << "  User-Agent: " << recipe_.user_agent << '\n';
      }
      // The URL is expanded with variables blank so a placeholder cannot change the host seen by
      // CookieAllowed.
      if (CookieAllowed(Url(step.url, Shown::kBlank))) {
        out << "  Cookie: " << MaskedCookie(cookie_) << '\n';
      }
      if (!step.body.parts.empty()) {
        out << "  body: " << Expand(step.body, Shown::kPlaceholders) << '\n';
      }
    }
  }

 private:
  // kPlaceholders prints variables as {name} or {url:name}; kBlank leaves them out entirely.
  enum class Shown { kPlaceholders, kBlank };

  // kTimestamp drops the last three characters of the millisecond timestamp to give seconds; kDate
  // is the first ten characters of the log prefix for the clock's current time.
  std::string Value(const TemplatePart& part, Shown shown) const {
    using Kind = TemplatePart::Kind;
    switch (part.kind) {
      case Kind::kText:
        return part.text;
      case Kind::kVariable:
        if (shown == Shown::kBlank) return {};
        return "{" + std::string(part.url_encoded ? "url:" : "") + part.text + "}";
      case Kind::kCookie:
        return std::string(kMasked);
      case Kind::kValue:
        return endpoints_.Value(part.value);
      case Kind::kTimestamp: {
        const std::string ms = foundation::TimestampMs(clock_);
        return ms.substr(0, ms.size() - 3);
      }
      case Kind::kTimestampMs:
        return foundation::TimestampMs(clock_);
      case Kind::kDate:
        return foundation::FormatLogPrefix(clock_.Now()).substr(0, 10);
    }
    return {};
  }

  // URL encoding is applied only to computed parts (endpoint values, timestamps, the date); text,
  // variables and cookies stay as they are, so placeholders and the mask remain readable.
  std::string Expand(const Template& text, Shown shown) const {
    std::string out;
    for (const TemplatePart& part : text.parts) {
      const bool raw = part.kind == TemplatePart::Kind::kText ||
                       part.kind == TemplatePart::Kind::kVariable ||
                       part.kind == TemplatePart::Kind::kCookie;
      const std::string value = Value(part, shown);
      out += part.url_encoded && !raw ? foundation::UrlEncodeComponent(value) : value;
    }
    return out;
  }

  // With an endpoint, the endpoint configuration builds the full URL from scheme and expanded
  // rest; otherwise the expanded rest is the whole URL.
  std::string Url(const checkin::RecipeUrl& url, Shown shown) const {
    const std::string rest = Expand(url.rest, shown);
    return url.endpoint ? endpoints_.Url(*url.endpoint, url.scheme, rest) : rest;
  }

  // The cookie goes only to a URL that parses, has no user info and names one of the recipe's
  // hosts exactly.
  bool CookieAllowed(const std::string& url) const {
    const auto target = http::ParseUrlTarget(url);
    return target && !target->has_userinfo &&
           std::find(hosts_.begin(), hosts_.end(), target->host) != hosts_.end();
  }

  // recipe_, endpoints_ and clock_ are references, so those objects must outlive the DryRun;
  // RunOne uses it as a temporary.
  const Recipe& recipe_;
  std::string cookie_;
  const checkin::EndpointConfig& endpoints_;
  const foundation::Clock& clock_;
  std::vector<std::string> hosts_;
};

bool Succeeded(checkin::OutcomeClass cls) {
  return cls == checkin::OutcomeClass::kSignedIn || cls == checkin::OutcomeClass::kAlreadySigned;
}

// Accepts "service run ID" or "service run ID --dry-run"; any other shape is a usage error.
int RunOne(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           foundation::Clock& clock) {
  const bool dry_run = args.size() == 4 && args[3] == "--dry-run";
  if (args.size() != 3 && !dry_run) throw ServiceUsageError{"usage: service run ID [--dry-run]"};
  const std::string& id = args[2];
  const checkin::RecipeCatalogue catalogue = LoadServiceCatalogue();
  const CatalogueEntry* entry = catalogue.Find(id);
  // Catalogue errors are shown only here, as they may explain why the id was not found.
  if (entry == nullptr) {
    for (const std::string& error : catalogue.errors) err << error << '\n';
    if (checkin::FindService(id)) {
      err << "tavirel-cli: " << id
          << " is a built-in service without a recipe; 'tavirel-cli run' checks it in\n";
    } else {
      err << "tavirel-cli: no service with the id '" << id << "' (see: service list)\n";
    }
    return kExitFailure;
  }
  const Recipe& recipe = entry->recipe;
  const std::string cookie = StoredCookie(checkin::RecipeCookieSlot(recipe));
  // A stored cookie is required even for a dry run, since its masked form is part of what is
  // printed.
  if (cookie.empty()) {
    err << "tavirel-cli: no cookie stored for " << recipe.id << " (" << recipe.name
        << "); add it with: tavirel-cli cookie set " << recipe.id << '\n';
    return kExitFailure;
  }
  const std::filesystem::path data_dir = foundation::DataDirectory();
  if (dry_run) {
    const auto endpoints = checkin::EndpointConfig::Load(data_dir / "endpoints.ini");
    DryRun(recipe, cookie, endpoints, clock).Print(out);
    out << "nothing sent (--dry-run)\n";
    return kExitOk;
  }
  ApplyTimeoutFromEnvironment(err);
  checkin::RunEnvironment environment = checkin::DefaultEnvironment(data_dir);
  environment.clock = &clock;
  checkin::OutcomeClass cls = checkin::OutcomeClass::kNone;
  {
    const StdoutLog log(out, clock);
    // A default stop_token never requests a stop, so this run is not cancelled from outside.
    checkin::RunContext run(environment, std::stop_token());
    checkin::LoadRecipeCookie(run.accounts, environment.cookie_file, recipe);
    checkin::RunRecipe(run, recipe);
    // When several summary lines carry this id, the last one decides the class.
    for (const auto& line : run.summary.Extras()) {
      if (line.id == recipe.id) cls = line.cls;
    }
  }
  // kNone means the run left no summary line for this recipe, and the command fails.
  if (cls == checkin::OutcomeClass::kNone) {
    err << "tavirel-cli: " << recipe.id << ": no outcome of the recipe matched the reply\n";
  }
  return Succeeded(cls) ? kExitOk : kExitFailure;
}

}  // namespace

// Shipped recipes come from the shipped directory, user recipes from the user directory under the
// data directory.
checkin::RecipeCatalogue LoadServiceCatalogue() {
  return checkin::LoadRecipeCatalogue(checkin::ShippedRecipeDirectory(),
                                      checkin::UserRecipeDirectory(foundation::DataDirectory()));
}

// Returns the catalogue entry whose cookie slot the name refers to, or nullptr when the name
// belongs elsewhere.
const CatalogueEntry* RecipeCookieService(const checkin::RecipeCatalogue& catalogue,
                                          std::string_view name) {
  // Recipe ids are lower case; built-in codes take any letter case too.
  const CatalogueEntry* entry = catalogue.Find(foundation::ToLowerAscii(name));
  if (entry == nullptr) return nullptr;
  const auto service = checkin::FindService(name);
  if (!service) return entry;
  // A built-in service's name stays its own, unless a recipe took its place
  // with a cookie slot of its own.
  const auto replaced = TakesPlaceOf(*entry);
  // A recipe standing for another service, or one sharing the built-in's slot, gives nullptr, so
  // the name keeps meaning the built-in slot.
  if (replaced != service ||
      SameSlot(checkin::RecipeCookieSlot(entry->recipe), checkin::Info(*service))) {
    return nullptr;
  }
  return entry;
}

// Collects every entry whose own id leads back to itself, i.e. the recipes addressed by their id
// in cookie commands.
std::vector<const CatalogueEntry*> RecipeCookieServices(const checkin::RecipeCatalogue& catalogue) {
  std::vector<const CatalogueEntry*> entries;
  for (const CatalogueEntry& entry : catalogue.entries) {
    if (RecipeCookieService(catalogue, entry.recipe.id) == &entry) entries.push_back(&entry);
  }
  return entries;
}

// list takes exactly two arguments; check and run check their own counts and throw on a mismatch.
int ServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   foundation::Clock& clock) {
  try {
    const std::string action = args.size() >= 2 ? args[1] : "";
    if (action == "list" && args.size() == 2) return List(out, err);
    if (action == "check") return Check(args, out, err);
    if (action == "run") return RunOne(args, out, err, clock);
    throw ServiceUsageError{kServiceUsage};
  } catch (const ServiceUsageError& error) {
    err << "tavirel-cli: " << error.message << "\nTry 'tavirel-cli --help'.\n";
    return kExitUsage;
  }
}

}  // namespace tavirel::cli
