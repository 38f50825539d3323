#pragma once

// The recipes a run uses: the shipped ones (share/tavirel/services beside the
// program's bin directory, installed or in a build tree), then the user's own
// (<data dir>/services/*.toml). A user recipe with a shipped recipe's id
// replaces it; one that fails to load is reported and the others still load.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "checkin/recipe.h"

namespace tavirel::checkin {

enum class RecipeOrigin { kShipped, kUser };

struct CatalogueEntry {
  Recipe recipe;
  RecipeOrigin origin = RecipeOrigin::kShipped;
  std::filesystem::path file;
  bool replaces_shipped = false;  // a user recipe that took a shipped one's place
};

struct RecipeCatalogue {
  // Shipped recipes in file-name order (each replaced in place by a user
  // recipe of its id), then the user's new services in file-name order.
  std::vector<CatalogueEntry> entries;
  // One per file that did not load, or per error in it, as "file:line:column: reason".
  std::vector<std::string> errors;

  const CatalogueEntry* Find(std::string_view id) const;
};

// <program dir>/../share/tavirel/services.
std::filesystem::path ShippedRecipeDirectory();
// <data dir>/services.
std::filesystem::path UserRecipeDirectory(const std::filesystem::path& data_dir);

// Every *.toml of the two directories (either may be missing). Files are read
// in name order; a second user file with an id already taken by a user file
// is an error of its own.
RecipeCatalogue LoadRecipeCatalogue(const std::filesystem::path& shipped_dir,
                                    const std::filesystem::path& user_dir);

}  // namespace tavirel::checkin
