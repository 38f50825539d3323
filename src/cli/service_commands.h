#pragma once

// `tavirel-cli service …`: the services a run knows, built-in and recipes.

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/recipe_catalogue.h"
#include "checkin/recipe_run.h"
#include "foundation/clock.h"

namespace tavirel::cli {

// `args` starts with "service". Throws nothing; usage errors give kExitUsage.
int ServiceCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   foundation::Clock& clock);

extern const char* const kServiceUsage;

// The shipped recipes and those of the data directory's services folder.
checkin::RecipeCatalogue LoadServiceCatalogue();

// The catalogue's recipe `name` names when it has a cookie slot of its own
// choosing: a shipped forum that keeps its built-in service's slot is left to
// that service, so `cookie set` and `cookie list` treat it as before.
const checkin::CatalogueEntry* RecipeCookieService(const checkin::RecipeCatalogue& catalogue,
                                                   std::string_view name);
// Every recipe of the catalogue that RecipeCookieService takes, in catalogue order.
std::vector<const checkin::CatalogueEntry*> RecipeCookieServices(
    const checkin::RecipeCatalogue& catalogue);

}  // namespace tavirel::cli
