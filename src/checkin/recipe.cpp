/*
 * Loads a check-in recipe written in TOML into a Recipe of hosts, cookie source, request steps and
 * outcomes, checking every key along the way. Problems are gathered as file, line and column
 * errors instead of stopping at the first one. Loader parses the text with toml++, then Read walks
 * the root and hands each part to a reader, and placeholders in URLs, headers, bodies and outcome
 * texts are split into literal and placeholder parts by ParseTemplate. Errors are sorted by
 * position at the end, and a recipe is returned only when there are none. LoadRecipe reads a file
 * under a size cap before handing its text over.
 */
#include "checkin/recipe.h"

#include <re2/re2.h>
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <tuple>

#include "foundation/text.h"
#include "http/url.h"

namespace tavirel::checkin {
namespace {

using Names = std::set<std::string, std::less<>>;

// 1-based place in the text; the default {1, 1} stands for errors that have no source place, such
// as a size error or a missing step key.
struct Position {
  int line = 1;
  int column = 1;
};

// Characters that may stand between a placeholder's braces; ':' lets the prefixed forms read by
// Placeholder scan as one name.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// Non-empty and only lowercase ASCII letters, digits or bytes of extra; uppercase fails.
// OnlyOf("a_1", "_") is true, while OnlyOf("", "_") and OnlyOf("A", "_") are false.
bool OnlyOf(std::string_view text, std::string_view extra) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           extra.find(c) != std::string_view::npos;
  });
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Names of the built-in placeholders. Placeholder checks them before variables, so an extract with
// one of these names could never be read; ReadExtracts therefore refuses them.
constexpr std::string_view kReservedNames[] = {"timestamp", "timestamp_ms", "date"};

// What a template may use where it stands.
struct Scope {
  bool request = false;          // {cookie:NAME} only goes out to the recipe's own hosts
  const Names* known = nullptr;  // variables taken before
  const Names* taken = nullptr;  // every variable of the recipe
};

// Each name table below maps the exact, case-sensitive spelling a recipe writes to its value;
// FindRow looks names up and Choices lists them in errors.
struct MethodName {
  std::string_view name;
  int method;
};
constexpr MethodName kMethods[] = {{"GET", http::kGet},         {"POST", http::kPost},
                                   {"HEAD", http::kHead},       {"PUT", http::kPut},
                                   {"OPTIONS", http::kOptions}, {"DELETE", http::kDelete}};

struct DecodingName {
  std::string_view name;
  Decoding decoding;
};
constexpr DecodingName kDecodings[] = {{"utf-8", Decoding::kUtf8},
                                       {"gbk", Decoding::kGbk},
                                       {"unescape", Decoding::kUnescapeUtf8},
                                       {"unescape-gbk", Decoding::kUnescapeGbk},
                                       {"percent", Decoding::kUrlDecodeUtf8}};

struct ClassName {
  std::string_view name;
  OutcomeClass cls;
};
constexpr ClassName kClasses[] = {{"signed_in", OutcomeClass::kSignedIn},
                                  {"already_signed", OutcomeClass::kAlreadySigned},
                                  {"failed", OutcomeClass::kFailed},
                                  {"cookie_expired", OutcomeClass::kCookieExpired}};

struct ThenName {
  std::string_view name;
  RecipeOutcome::Then then;
};
constexpr ThenName kThens[] = {{"end", RecipeOutcome::Then::kEnd},
                               {"next", RecipeOutcome::Then::kNext},
                               {"repeat", RecipeOutcome::Then::kRepeat}};

// Linear scan that compares names exactly; nullptr when no row matches, which each caller turns
// into an "unknown ..." error.
template <typename Row, std::size_t N>
const Row* FindRow(const Row (&rows)[N], std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Joins the names for an error text: for rows A, B and C it gives "A, B or C", because i + 1 == N
// puts " or " before the last name. A single row gives just its name.
template <typename Row, std::size_t N>
std::string Choices(const Row (&rows)[N]) {
  std::string out;
  for (std::size_t i = 0; i < N; ++i) {
    if (i > 0) out += i + 1 == N ? " or " : ", ";
    out += rows[i].name;
  }
  return out;
}

// Holds the text only as a view, so the caller's buffer must outlive the Loader; file_ is a copy
// because it goes into every error.
class Loader {
 public:
  // Records the byte offset at which each line starts, starting with 0; for "a\nb" it holds {0,
  // 2}. OffsetOf and PositionOfOffset use these offsets to convert between toml++ places and byte
  // offsets.
  Loader(std::string_view text, std::string_view file) : text_(text), file_(file) {
    line_starts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (text_[i] == '\n') line_starts_.push_back(i + 1);
    }
  }

  RecipeLoad Load() {
    RecipeLoad result;
    // Size is checked before parsing; LoadRecipe passes at most one byte past the cap, which is
    // enough to trip this test.
    if (text_.size() > kMaxRecipeFileBytes) {
      Error({}, "the recipe is larger than " + std::to_string(kMaxRecipeFileBytes) + " bytes");
    } else {
      try {
        const toml::table root = toml::parse(text_, std::string_view(file_));
        // Read reports problems through Error instead of throwing, so a Recipe is always built,
        // but it is handed out only when no error was recorded.
        Recipe recipe = Read(root);
        recipe.file = file_;
        if (errors_.empty()) result.recipe = std::move(recipe);
      } catch (const toml::parse_error& error) {
        // A TOML syntax error ends the load with that single error at its place, and no recipe
        // checks run.
        Error(PositionOf(error.source().begin), std::string(error.description()));
      }
    }
    // Errors arise in the order the keys are read (hosts before steps, row-level checks after
    // keys), not in text order. The stable sort orders them by place and keeps the reading order
    // of errors that share a place.
    std::stable_sort(errors_.begin(), errors_.end(), [](const auto& a, const auto& b) {
      return std::tie(a.line, a.column) < std::tie(b.line, b.column);
    });
    result.errors = std::move(errors_);
    return result;
  }

 private:
  void Error(Position at, std::string message) {
    errors_.push_back({file_, at.line, at.column, std::move(message)});
  }

  // A toml++ position with no line tests false and maps to the default {1, 1}.
  static Position PositionOf(const toml::source_position& position) {
    if (!position) return {};
    return {static_cast<int>(position.line), static_cast<int>(position.column)};
  }
  static Position At(const toml::node& node) { return PositionOf(node.source().begin); }

  // Byte offset of a toml++ position, whose columns count code points.
  std::size_t OffsetOf(const toml::source_position& position) const {
    // Walks from the line start one byte at a time and counts a column only at a byte that is not
    // a UTF-8 continuation byte (10xxxxxx). On the line "é=x", column 3 lands on offset 3 because
    // é takes two bytes. An unknown place or a line past the end gives 0, so a search then starts
    // at the top of the text.
    if (!position || position.line > line_starts_.size()) return 0;
    std::size_t offset = line_starts_[position.line - 1];
    for (toml::source_index column = 1; column < position.column && offset < text_.size();) {
      ++offset;
      if (offset >= text_.size() || (static_cast<unsigned char>(text_[offset]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return offset;
  }

  Position PositionOfOffset(std::size_t offset) const {
    const auto line = std::upper_bound(line_starts_.begin(), line_starts_.end(), offset) - 1;
    int column = 1;
    for (std::size_t i = *line; i < offset; ++i) {
      if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {static_cast<int>(line - line_starts_.begin()) + 1, column};
  }

  // Where `needle` stands in the source of `node` (a string's placeholder,
  // say); the node's own place when it is not found as written.
  Position Find(const toml::node& node, std::string_view needle) const {
    // The search runs from the node's own start, so the first match at or after it wins; a
    // placeholder written twice in one string puts both errors at its first appearance.
    const std::size_t found = text_.find(needle, OffsetOf(node.source().begin));
    return found == std::string_view::npos ? At(node) : PositionOfOffset(found);
  }

  // Reports every key that is not in allowed, at the key's own place; it does not require any key,
  // which is left to Get.
  void CheckKeys(const toml::table& table, std::initializer_list<std::string_view> allowed) {
    for (auto&& [key, node] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) == allowed.end()) {
        Error(PositionOf(key.source().begin), "unknown key " + std::string(key.str()));
      }
    }
  }

  // A missing required key is reported at the enclosing table, since the absent key has no place
  // in the text.
  const toml::node* Get(const toml::table& table, std::string_view key, bool required) {
    const toml::node* node = table.get(key);
    if (node == nullptr && required) Error(At(table), "missing key " + std::string(key));
    return node;
  }

  // nullptr both when the key is absent and when it has the wrong type, and only the latter (or a
  // required absence) records an error; callers simply skip on nullptr.
  const toml::value<std::string>* StringAt(const toml::table& table, std::string_view key,
                                           bool required) {
    const toml::node* node = Get(table, key, required);
    if (node == nullptr) return nullptr;
    if (!node->is_string()) {
      Error(At(*node), std::string(key) + " must be a string");
      return nullptr;
    }
    return node->as_string();
  }

  // Always optional; a float such as 1.0 is not a TOML integer and draws an error.
  std::optional<std::int64_t> IntegerAt(const toml::table& table, std::string_view key) {
    const toml::node* node = Get(table, key, false);
    if (node == nullptr) return std::nullopt;
    if (!node->is_integer()) {
      Error(At(*node), std::string(key) + " must be an integer");
      return std::nullopt;
    }
    return node->as_integer()->get();
  }

  std::optional<bool> BoolAt(const toml::table& table, std::string_view key) {
    const toml::node* node = Get(table, key, false);
    if (node == nullptr) return std::nullopt;
    if (!node->is_boolean()) {
      Error(At(*node), std::string(key) + " must be true or false");
      return std::nullopt;
    }
    return node->as_boolean()->get();
  }

  // The tables of an array of tables, at most `cap` of them.
  std::vector<const toml::table*> Tables(const toml::table& table, std::string_view key,
                                         std::size_t cap, std::string_view what) {
    std::vector<const toml::table*> tables;
    const toml::node* node = Get(table, key, false);
    if (node == nullptr) return tables;
    // is_array_of_tables means every element is a table, so as_table below yields a table for each
    // entry.
    if (!node->is_array_of_tables()) {
      Error(At(*node),
            std::string(key) + " must be a list of tables ([[" + std::string(key) + "]])");
      return tables;
    }
    const toml::array& array = *node->as_array();
    for (std::size_t i = 0; i < array.size(); ++i) {
      // i reaches cap only when there are more than cap entries. With a cap of 3 and five entries,
      // tables 0 to 2 are returned and one error points at the fourth; the rest are dropped.
      if (i == cap) {
        Error(At(array[i]), "more than " + std::to_string(cap) + " " + std::string(what));
        break;
      }
      tables.push_back(array[i].as_table());
    }
    return tables;
  }

  // Returns nullptr after recording an error for a pattern that is too long or does not compile,
  // and callers treat nullptr as having no regex. The length cap is tested before RE2 sees the
  // pattern.
  Regex Compile(const toml::value<std::string>& node) {
    const std::string& pattern = node.get();
    if (pattern.size() > kMaxRecipePatternBytes) {
      Error(At(node), "pattern longer than " + std::to_string(kMaxRecipePatternBytes) + " bytes");
      return nullptr;
    }
    RE2::Options options;
    // RE2's error text goes into the recipe error below, so RE2's own logging is turned off.
    options.set_log_errors(false);
    options.set_dot_nl(true);  // replies are pages: a quote may span lines
    auto regex = std::make_shared<const re2::RE2>(pattern, options);
    if (!regex->ok()) {
      Error(At(node), "bad regular expression: " + regex->error());
      return nullptr;
    }
    return regex;
  }

  // Only checks the syntax: a json_pointer throws for a non-empty string that lacks a leading '/'
  // or has a '~' not followed by 0 or 1. The empty string is valid and refers to the whole
  // document, and the caller stores the string itself.
  bool CheckJsonPointer(const toml::value<std::string>& node) {
    try {
      const nlohmann::json::json_pointer pointer(node.get());
      return true;
    } catch (const nlohmann::json::exception&) {
      Error(At(node), "bad JSON pointer " + node.get());
      return false;
    }
  }

  // Splits text into literal runs and placeholder parts. '{{' is a literal '{', '{NAME}' with only
  // IsNameChar characters is a placeholder, and any other brace stays as text; "}}" is not
  // unescaped. For "a{{b}{x}" the parts are text "a{b}" and then placeholder x. A placeholder that
  // fails is left out, but parsing goes on so that all its errors are reported.
  Template ParseTemplate(const toml::value<std::string>& node, std::string_view text,
                         const Scope& scope) {
    Template result;
    result.source = std::string(text);
    std::string literal;
    // The literal is cleared after the move so the same string is reused empty for the next run.
    auto flush = [&] {
      if (literal.empty()) return;
      result.parts.push_back({TemplatePart::Kind::kText, std::move(literal)});
      literal.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
        literal += '{';
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (text[i] == '{' && end < text.size() && IsNameChar(text[end])) ++end;
      // There is no placeholder when no name character follows the brace ("{}"), or when the run
      // reaches the end or stops on anything but '}'. In that case only the current character is
      // copied and scanning resumes at the next one, so "{a b}" stays literal.
      if (text[i] != '{' || end == i + 1 || end >= text.size() || text[end] != '}') {
        literal += text[i++];
        continue;
      }
      // The pending literal goes out before the placeholder so that the parts keep source order.
      flush();
      const std::string_view written = text.substr(i, end + 1 - i);
      if (auto part = Placeholder(node, written, scope)) result.parts.push_back(std::move(*part));
      i = end + 1;
    }
    flush();
    return result;
  }

  // Resolves a written placeholder in a fixed order: the url: prefix, then the time names,
  // cookie:, value:, host:, variables already taken, variables taken later, and otherwise unknown.
  // Every failure is reported at the placeholder's place within the string.
  std::optional<TemplatePart> Placeholder(const toml::value<std::string>& node,
                                          std::string_view written, const Scope& scope) {
    std::string_view name = written.substr(1, written.size() - 2);
    TemplatePart part;
    // url: only sets url_encoded and is stripped, so it combines with every other form;
    // {url:cookie:sid}, for instance, is a URL-encoded cookie.
    if (StartsWith(name, "url:")) {
      part.url_encoded = true;
      name.remove_prefix(4);
    }
    auto fail = [&](std::string message) {
      Error(Find(node, written), std::move(message));
      return std::nullopt;
    };
    using Kind = TemplatePart::Kind;
    if (name == "timestamp") {
      part.kind = Kind::kTimestamp;
    } else if (name == "timestamp_ms") {
      part.kind = Kind::kTimestampMs;
    } else if (name == "date") {
      part.kind = Kind::kDate;
    } else if (StartsWith(name, "cookie:") && name.size() > 7 &&
               name.find(':', 7) == std::string_view::npos) {
      // The name after cookie: must be non-empty and hold no further colon, so {cookie:} and
      // {cookie:a:b} fall through to the unknown-placeholder error. Outside a request, that is in
      // outcome log and summary texts, it is refused.
      if (!scope.request) return fail(std::string(written) + " may only stand in a request");
      part.kind = Kind::kCookie;
      part.text = std::string(name.substr(7));
    } else if (StartsWith(name, "value:") && FindFixedValue(name.substr(6))) {
      // value: with a name that FindFixedValue does not know is not an error of its own; it falls
      // through and is reported as unknown.
      part.kind = Kind::kValue;
      part.value = *FindFixedValue(name.substr(6));
    } else if (StartsWith(name, "host:") && FindEndpoint(name.substr(5))) {
      // A known {host:ENDPOINT} is accepted only as a URL's authority, which ReadUrl strips before
      // parsing the rest, so one in a path, header or body lands here. An unknown endpoint falls
      // through to the unknown-placeholder error.
      return fail(std::string(written) + " may only stand for the host of a URL");
    } else if (scope.known != nullptr && scope.known->contains(name)) {
      // known holds the names of earlier steps and, in a step's outcomes, its own extracts,
      // because ReadStep reads the extracts after the request parts but before the outcomes.
      part.kind = Kind::kVariable;
      part.text = std::string(name);
    } else if (scope.taken != nullptr && scope.taken->contains(name)) {
      // A name taken only by a later step gets its own message, which tells a misordered recipe
      // apart from a typo.
      return fail("placeholder " + std::string(written) + " is taken only by a later step");
    } else {
      return fail("unknown placeholder " + std::string(written));
    }
    return part;
  }

  // nullopt when the key is absent or not a string; otherwise the parsed template, even if some of
  // its placeholders failed.
  std::optional<Template> TextAt(const toml::table& table, std::string_view key, const Scope& scope,
                                 bool required = false) {
    const auto* node = StringAt(table, key, required);
    if (node == nullptr) return std::nullopt;
    return ParseTemplate(*node, node->get(), scope);
  }

  void ReadHosts(const toml::table& root, Recipe& recipe) {
    const toml::node* node = Get(root, "hosts", true);
    if (node == nullptr) return;
    const toml::array* array = node->as_array();
    if (array == nullptr || array->empty()) {
      Error(At(*node), "hosts must be a list of one or more host names");
      return;
    }
    if (array->size() > kMaxRecipeHosts) {
      Error(At(*node), "more than " + std::to_string(kMaxRecipeHosts) + " hosts");
      return;
    }
    for (const toml::node& entry : *array) {
      const auto* host = entry.as_string();
      // A non-string entry becomes empty text, which fails the host check below with the bad-host
      // error.
      const std::string text = host ? host->get() : std::string();
      // The prefix test runs first, so back() is only reached on non-empty text.
      if (StartsWith(text, "{host:") && text.back() == '}') {
        const auto endpoint = FindEndpoint(std::string_view(text).substr(6, text.size() - 7));
        if (!endpoint) {
          Error(At(entry), "unknown endpoint " + text);
          continue;
        }
        recipe.hosts.push_back({{}, endpoint});
        continue;
      }
      const std::string lower = foundation::ToLowerAscii(text);
      const auto target = http::ParseUrlTarget("https://" + lower + "/");
      if (lower.empty() || !target || target->has_userinfo || target->host != lower) {
        Error(At(entry), "bad host name in hosts: " + text);
        continue;
      }
      recipe.hosts.push_back({lower, std::nullopt});
    }
  }

  // cookie = "own" leaves cookie_service unset. The table form must match the section and key of
  // one built-in service exactly, and its id is recorded; any other string fails as_table and gets
  // the format error.
  void ReadCookie(const toml::table& root, Recipe& recipe) {
    const toml::node* node = Get(root, "cookie", true);
    if (node == nullptr) return;
    if (node->is_string() && node->as_string()->get() == "own") return;
    const toml::table* table = node->as_table();
    if (table == nullptr) {
      Error(At(*node), "cookie must be \"own\" or { section = \"...\", key = \"...\" }");
      return;
    }
    CheckKeys(*table, {"section", "key"});
    const auto* section = StringAt(*table, "section", true);
    const auto* key = StringAt(*table, "key", true);
    if (section == nullptr || key == nullptr) return;
    for (const ServiceInfo& service : Services()) {
      if (service.section == section->get() && service.key == key->get()) {
        recipe.cookie_service = service.id;
        return;
      }
    }
    Error(At(*node),
          "no built-in service keeps its cookie in [" + section->get() + "] " + key->get());
  }

  // The scheme must be http or https, in any case. With a {host:ENDPOINT} authority, the endpoint
  // must be listed in hosts and only what follows it becomes the template. Otherwise the authority
  // must be a literal host in hosts, and the whole URL, scheme included, is the template. Read
  // loads hosts before the steps so that these lookups see them.
  RecipeUrl ReadUrl(const toml::table& table, const Recipe& recipe, const Scope& scope) {
    RecipeUrl url;
    const auto* node = StringAt(table, "url", true);
    if (node == nullptr) return url;
    const std::string_view text = node->get();
    const std::size_t scheme_end = text.find("://");
    // Without "://", the whole text becomes the scheme, but the npos test below reports the error
    // before the scheme is used.
    url.scheme = foundation::ToLowerAscii(text.substr(0, scheme_end));
    if (scheme_end == std::string_view::npos || (url.scheme != "http" && url.scheme != "https")) {
      Error(At(*node), "the URL must start with http:// or https://");
      return url;
    }
    const std::string_view after = text.substr(scheme_end + 3);
    const std::string_view authority = after.substr(0, after.find_first_of("/?#"));
    if (StartsWith(authority, "{host:") && authority.back() == '}') {
      url.endpoint = FindEndpoint(authority.substr(6, authority.size() - 7));
      if (!url.endpoint) {
        Error(Find(*node, authority), "unknown endpoint " + std::string(authority));
      } else if (std::none_of(
                     recipe.hosts.begin(), recipe.hosts.end(),
                     [&](const RecipeHost& host) { return host.endpoint == url.endpoint; })) {
        Error(Find(*node, authority), "host " + std::string(authority) + " is not in hosts");
      }
      url.rest = ParseTemplate(*node, after.substr(authority.size()), scope);
      return url;
    }
    // Any other brace in the authority is refused, so a host is never filled from a variable or
    // cookie, and the hosts check sees the written host.
    if (authority.find('{') != std::string_view::npos) {
      Error(Find(*node, authority),
            "the host of a URL may hold no placeholder but {host:ENDPOINT}");
      return url;
    }
    const auto target = http::ParseUrlTarget(url.scheme + "://" + std::string(authority) + "/");
    if (!target || target->has_userinfo || target->host.empty()) {
      Error(Find(*node, authority), "bad host in the URL: " + std::string(authority));
      return url;
    }
    // The comparison uses the host as ParseUrlTarget reads it, not the raw authority text.
    if (std::none_of(recipe.hosts.begin(), recipe.hosts.end(),
                     [&](const RecipeHost& host) { return host.name == target->host; })) {
      Error(Find(*node, authority), "host " + target->host + " is not in hosts");
    }
    url.rest = ParseTemplate(*node, text, scope);
    return url;
  }

  // Each entry must be a string "Name: value" whose name is non-empty letters, digits and '-',
  // with no CR or LF in the written line; bad lines are skipped one by one. Cookie and Host are
  // refused whatever their case. The whole line becomes one template.
  void ReadHeaders(const toml::table& table, RecipeStep& step, const Scope& scope) {
    const toml::node* node = Get(table, "headers", false);
    if (node == nullptr) return;
    const toml::array* array = node->as_array();
    if (array == nullptr) {
      Error(At(*node), "headers must be a list of \"Name: value\" lines");
      return;
    }
    for (const toml::node& entry : *array) {
      const auto* line = entry.as_string();
      // A non-string entry becomes empty text, which has no colon and so gets the format error.
      const std::string text = line ? line->get() : std::string();
      const std::size_t colon = text.find(':');
      const std::string name = text.substr(0, colon);
      const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      });
      if (line == nullptr || colon == std::string::npos || !token ||
          text.find_first_of("\r\n") != std::string::npos) {
        Error(At(entry), "a header line must read \"Name: value\"");
        continue;
      }
      const std::string lower = foundation::ToLowerAscii(name);
      if (lower == "cookie" || lower == "host") {
        Error(At(entry), "the " + name + " header is not the recipe's to set");
        continue;
      }
      step.headers.push_back(ParseTemplate(*line, text, scope));
    }
  }

  // Each valid name joins known as it is read, so this step's outcomes and every later step may
  // use it, while this step's URL, headers and body, read earlier, may not. Each extract takes one
  // form: regex, json (a JSON pointer) or input (a non-empty HTML input name).
  void ReadExtracts(const toml::table& table, RecipeStep& step, Names& known) {
    const toml::node* node = Get(table, "extract", false);
    if (node == nullptr) return;
    const toml::table* extracts = node->as_table();
    if (extracts == nullptr) {
      Error(At(*node), "extract must be a table of names");
      return;
    }
    if (extracts->size() > kMaxRecipeExtracts) {
      Error(At(*node), "more than " + std::to_string(kMaxRecipeExtracts) + " values to extract");
      return;
    }
    for (auto&& [key, value] : *extracts) {
      const std::string name(key.str());
      const Position at = PositionOf(key.source().begin);
      const bool reserved = std::find(std::begin(kReservedNames), std::end(kReservedNames), name) !=
                            std::end(kReservedNames);
      if (!OnlyOf(name, "_") || reserved) {
        Error(at,
              "a value's name may hold only a-z, 0-9 and _, and not be a built-in one: " + name);
        continue;
      }
      // Known from here on even when its form is wrong, so its uses raise no error of their own.
      known.insert(name);
      const toml::table* how = value.as_table();
      if (how == nullptr) {
        Error(At(value),
              name + " must be { regex = \"...\" }, { json = \"...\" } or { input = \"...\" }");
        continue;
      }
      CheckKeys(*how, {"regex", "group", "json", "input"});
      RecipeExtract extract;
      extract.name = name;
      // contains() returns bool, so the sum counts the forms present; group may come with any of
      // them here and is checked below.
      const int forms = how->contains("regex") + how->contains("json") + how->contains("input");
      if (forms != 1) {
        Error(At(value), name + " needs exactly one of regex, json and input");
        continue;
      }
      const std::optional<std::int64_t> group = IntegerAt(*how, "group");
      if (const auto* regex = StringAt(*how, "regex", false)) {
        extract.kind = RecipeExtract::Kind::kRegex;
        extract.regex = Compile(*regex);
        if (extract.regex == nullptr) continue;
        const int groups = extract.regex->NumberOfCapturingGroups();
        if (group) {
          // group counts capture groups from 1. For the pattern "a(\d+)-(\d+)" there are 2 groups,
          // so 1 and 2 pass while 0 and 3 are refused. Without group, the pattern must have
          // exactly one group.
          if (*group < 1 || *group > groups) {
            Error(At(*how->get("group")), "group " + std::to_string(*group) +
                                              " is not in the pattern (" + std::to_string(groups) +
                                              " capture groups)");
            continue;
          }
          extract.group = static_cast<int>(*group);
        } else if (groups != 1) {
          Error(At(*regex), "the pattern has " + std::to_string(groups) +
                                " capture groups; one is wanted, or name it with group");
          continue;
        }
      } else if (group) {
        Error(At(*how->get("group")), "group goes with regex only");
        continue;
      } else if (const auto* json = StringAt(*how, "json", false)) {
        extract.kind = RecipeExtract::Kind::kJson;
        if (!CheckJsonPointer(*json)) continue;
        extract.argument = json->get();
      } else if (const auto* input = StringAt(*how, "input", false)) {
        extract.kind = RecipeExtract::Kind::kInput;
        if (input->get().empty()) {
          Error(At(*input), "input needs the name of an HTML input");
          continue;
        }
        extract.argument = input->get();
      } else {
        // Reached when the single form present is not a string; StringAt has already reported it.
        continue;
      }
      step.extracts.push_back(std::move(extract));
    }
  }

  // Reads up to kMaxRecipeOutcomes [[outcome]] rows in order, and only a step's rows may carry
  // then. A row's condition may combine contains, lacks, regex and a json test, and json needs
  // exactly one of equals and exists. class is required, while log and summary are optional
  // templates.
  std::vector<RecipeOutcome> ReadOutcomes(const toml::table& table, const Scope& scope,
                                          bool in_step) {
    std::vector<RecipeOutcome> outcomes;
    const std::vector<const toml::table*> tables =
        Tables(table, "outcome", kMaxRecipeOutcomes, "outcomes");
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const toml::table& row = *tables[i];
      if (in_step) {
        CheckKeys(row, {"contains", "lacks", "regex", "json", "equals", "exists", "class", "log",
                        "summary", "then"});
      } else {
        CheckKeys(row, {"contains", "lacks", "regex", "json", "equals", "exists", "class", "log",
                        "summary"});
      }
      RecipeOutcome outcome;
      RecipeCondition& when = outcome.when;
      for (std::string_view key : {"contains", "lacks"}) {
        const auto* marker = StringAt(row, key, false);
        if (marker == nullptr) continue;
        // An empty marker is reported but still stored; any error keeps the recipe from being
        // returned anyway.
        if (marker->get().empty()) Error(At(*marker), std::string(key) + " must not be empty");
        (key == "contains" ? when.contains : when.lacks) = marker->get();
      }
      if (const auto* regex = StringAt(row, "regex", false)) when.regex = Compile(*regex);
      if (const auto* json = StringAt(row, "json", false)) {
        if (CheckJsonPointer(*json)) when.json = json->get();
      }
      when.exists = BoolAt(row, "exists");
      // equals keeps the TOML type of its value: 1 is stored as an integer, 1.0 as a floating
      // point value, "1" as a string and true as a boolean.
      if (const toml::node* equals = row.get("equals")) {
        if (const auto* text = equals->as_string()) {
          when.equals = text->get();
        } else if (const auto* number = equals->as_integer()) {
          when.equals = number->get();
        } else if (const auto* real = equals->as_floating_point()) {
          when.equals = real->get();
        } else if (const auto* flag = equals->as_boolean()) {
          when.equals = flag->get();
        } else {
          Error(At(*equals), "equals must be a string, a number, true or false");
        }
      }
      const bool json_test = row.contains("equals") || row.contains("exists");
      // json_test equals the both-present flag only when neither or both of equals and exists are
      // given. With json and only exists, json_test is true and both is false, so no error is
      // raised.
      if (row.contains("json") && json_test == (row.contains("equals") && row.contains("exists"))) {
        Error(At(row), "json needs exactly one of equals and exists");
      } else if (!row.contains("json") && json_test) {
        Error(At(row), "equals and exists go with json only");
      }
      if (const auto* name = StringAt(row, "class", true)) {
        if (const ClassName* found = FindRow(kClasses, name->get())) {
          outcome.cls = found->cls;
        } else {
          Error(At(*name), "unknown class " + name->get() + " (" + Choices(kClasses) + ")");
        }
      }
      outcome.log = TextAt(row, "log", scope);
      outcome.summary = TextAt(row, "summary", scope);
      // then is looked at only in steps; at recipe level CheckKeys has already refused it, and an
      // absent then leaves the outcome's default.
      if (const auto* then = in_step ? StringAt(row, "then", false) : nullptr) {
        if (const ThenName* found = FindRow(kThens, then->get())) {
          outcome.then = found->then;
        } else {
          Error(At(*then), "unknown then " + then->get() + " (" + Choices(kThens) + ")");
        }
      }
      // Keys, not parsed parts: a pattern that failed to compile is no catch-all.
      const bool any = !row.contains("contains") && !row.contains("lacks") &&
                       !row.contains("regex") && !row.contains("json");
      // i + 1 < size means another outcome follows; a catch-all that is the only or the final row
      // passes.
      if (any && i + 1 < tables.size()) {
        Error(At(row), "an outcome without a condition takes every reply, so it must stand last");
      }
      outcomes.push_back(std::move(outcome));
    }
    return outcomes;
  }

  // The order of reading sets the scope: the URL, headers and body see only earlier steps'
  // variables. The extracts then join known, and the outcomes, read last with request off, may use
  // them but no cookie placeholders.
  RecipeStep ReadStep(const toml::table& table, const Recipe& recipe, Names& known,
                      const Names& taken) {
    CheckKeys(table,
              {"method", "url", "headers", "body", "decoding", "extract", "pause_ms", "outcome"});
    RecipeStep step;
    const Scope request{true, &known, &taken};
    if (const auto* method = StringAt(table, "method", false)) {
      if (const MethodName* found = FindRow(kMethods, method->get())) {
        step.method = found->method;
      } else {
        Error(At(*method), "unknown method " + method->get() + " (" + Choices(kMethods) + ")");
      }
    }
    step.url = ReadUrl(table, recipe, request);
    ReadHeaders(table, step, request);
    if (auto body = TextAt(table, "body", request)) step.body = std::move(*body);
    if (const auto* decoding = StringAt(table, "decoding", false)) {
      if (const DecodingName* found = FindRow(kDecodings, decoding->get())) {
        step.decoding = found->decoding;
      } else {
        Error(At(*decoding),
              "unknown decoding " + decoding->get() + " (" + Choices(kDecodings) + ")");
      }
    }
    if (const auto pause = IntegerAt(table, "pause_ms")) {
      // A value outside 0 to kMaxRecipePauseMs is reported and leaves step.pause_ms at its
      // default.
      if (*pause < 0 || *pause > kMaxRecipePauseMs) {
        Error(At(*table.get("pause_ms")),
              "pause_ms must lie between 0 and " + std::to_string(kMaxRecipePauseMs));
      } else {
        step.pause_ms = static_cast<int>(*pause);
      }
    }
    ReadExtracts(table, step, known);
    step.outcomes = ReadOutcomes(table, {false, &known, &taken}, true);
    return step;
  }

  // Every name any step takes, for telling "later" from "unknown".
  static Names AllExtracts(const std::vector<const toml::table*>& steps) {
    Names names;
    for (const toml::table* step : steps) {
      // Takes the names as written, without checks, from the tables kept after the step cap; a
      // non-table extract is skipped here and reported by ReadExtracts.
      if (const toml::table* extracts = (*step)["extract"].as_table()) {
        for (auto&& [key, value] : *extracts) names.insert(std::string(key.str()));
      }
    }
    return names;
  }

  // hosts are read before the steps because ReadUrl checks each host against recipe.hosts. All
  // extract names are gathered before any step is read, so an early use of a later name gets its
  // own message. The recipe outcomes are read last and see every variable.
  Recipe Read(const toml::table& root) {
    Recipe recipe;
    CheckKeys(root,
              {"id", "name", "hosts", "cookie", "user_agent", "repeat_once", "step", "outcome"});
    if (const auto* id = StringAt(root, "id", true)) {
      recipe.id = id->get();
      // The length is counted in bytes; OnlyOf already limits id to ASCII, so bytes and characters
      // agree.
      if (!OnlyOf(recipe.id, "_-") || recipe.id.size() > 64) {
        Error(At(*id), "id may hold only a-z, 0-9, _ and - (at most 64 of them)");
      }
    }
    if (const auto* name = StringAt(root, "name", true)) {
      recipe.name = name->get();
      // Trim rejects a blank name, and the OneLine comparison rejects any name that OneLine would
      // alter.
      if (foundation::Trim(recipe.name).empty() ||
          foundation::OneLine(recipe.name) != recipe.name) {
        Error(At(*name), "name must be one line of text");
      }
    }
    ReadHosts(root, recipe);
    ReadCookie(root, recipe);
    if (const auto* agent = StringAt(root, "user_agent", false)) {
      recipe.user_agent = agent->get();
      if (foundation::OneLine(recipe.user_agent) != recipe.user_agent) {
        Error(At(*agent), "user_agent must be one line of text");
      }
    }
    // A missing or mistyped repeat_once counts as false; the mistyped case is also reported.
    recipe.repeat_once = BoolAt(root, "repeat_once").value_or(false);

    const std::vector<const toml::table*> steps = Tables(root, "step", kMaxRecipeSteps, "steps");
    if (steps.empty() && !root.contains("step")) Error({}, "missing key step ([[step]])");
    const Names taken = AllExtracts(steps);
    Names known;
    for (const toml::table* step : steps)
      recipe.steps.push_back(ReadStep(*step, recipe, known, taken));
    recipe.outcomes = ReadOutcomes(root, {false, &known, &taken}, false);
    return recipe;
  }

  // Not owned: it points into the caller's text.
  std::string_view text_;
  std::string file_;
  // The byte offset of the first byte of each line, in ascending order, as needed by the
  // upper_bound in PositionOfOffset.
  std::vector<std::size_t> line_starts_;
  std::vector<RecipeError> errors_;
};

}  // namespace

// In the form "a.toml:3:7: unknown key foo".
std::string RecipeError::Text() const {
  return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}

RecipeLoad LoadRecipeText(std::string_view text, std::string_view file) {
  return Loader(text, file).Load();
}

// An open or read failure comes back as one error at 1:1 naming the file, with no recipe.
RecipeLoad LoadRecipe(const std::filesystem::path& file) {
  const std::string name = file.string();
  auto failed = [&](std::string message) {
    RecipeLoad result;
    result.errors.push_back({name, 1, 1, std::move(message)});
    return result;
  };
  std::ifstream in(file, std::ios::binary);
  if (!in) return failed("cannot read the file");
  // Read in pieces up to one byte past the cap, which tells a file that is
  // too large; recipes are small, and filling a buffer of the cap for each
  // one showed in the cost of a run.
  std::string text;
  std::array<char, 4096> piece;
  // The loop stops once more than the cap has been read or at end of file. A 4096-byte piece can
  // overshoot the cap by up to 4096 bytes, which is trimmed below. A short last read sets failbit,
  // so its bytes are appended before in is tested.
  while (text.size() <= kMaxRecipeFileBytes) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    text.append(piece.data(), static_cast<std::size_t>(in.gcount()));
    if (!in) break;
  }
  // End of file sets eofbit and failbit but not badbit, so only a real read error is reported
  // here.
  if (in.bad()) return failed("cannot read the file");
  // Trimming to the cap plus one byte keeps just enough for Load to report the size error.
  if (text.size() > kMaxRecipeFileBytes + 1) text.resize(kMaxRecipeFileBytes + 1);
  return LoadRecipeText(text, name);
}

}  // namespace tavirel::checkin
