#pragma once

// Running a loaded recipe on a check-in run: each step's request goes out
// through RunContext::Send like a built-in service's, with the recipe's
// cookie only for its own hosts.

#include <filesystem>
#include <optional>
#include <string>

#include "checkin/recipe.h"
#include "checkin/run_context.h"

namespace tavirel::checkin {

// Cookies.ini slot of a recipe's cookie: a built-in service's, or section
// `id`, key "Cookies" for a cookie of its own.
struct CookieSlot {
  std::string section;
  std::string key;
};
CookieSlot RecipeCookieSlot(const Recipe& recipe);
// The cookie text a run sends for the recipe (and refreshes).
std::string& RecipeCookie(AccountTable& accounts, const Recipe& recipe);
void LoadRecipeCookie(AccountTable& accounts, const std::filesystem::path& cookie_file,
                      const Recipe& recipe);

// Runs the recipe on `run`. Its outcome goes to `line` (a shipped forum keeps
// its place among the built-in lines) or, without one, to a line of its own
// under the recipe's id. Throws RunStopped when stopped during a pause.
void RunRecipe(RunContext& run, const Recipe& recipe, std::optional<SummaryLine> line = {});

}  // namespace tavirel::checkin
