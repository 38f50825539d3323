/*
 * Builds the recipe catalogue from two directories. RecipeFiles lists each directory's .toml files
 * in sorted order, Load turns each file into a Recipe and its errors into text, and
 * LoadRecipeCatalogue merges the results. Shipped files go in first, and a repeated id is
 * rejected. User files then either append, take a shipped entry's place at its position, or are
 * rejected when another user file or a built-in service code holds the id. Errors gather in the
 * catalogue's list while loading goes on with the next file.
 */
#include "checkin/recipe_catalogue.h"

#include <algorithm>
#include <system_error>

#include "checkin/checkins.h"
#include "foundation/settings.h"

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;

// The *.toml files of `dir` in name order; none when it is missing.
std::vector<fs::path> RecipeFiles(const fs::path& dir, std::vector<std::string>& errors) {
  std::vector<fs::path> files;
  std::error_code error;
  // A missing or unreadable directory gives no files and no error; only a failure while iterating
  // is reported.
  if (dir.empty() || !fs::is_directory(dir, error)) return files;
  // The loop stops at the first iteration error and keeps the files found so far; that error is
  // reported once, below, with the directory's name.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == ".toml" && it->is_regular_file(error)) {
      files.push_back(it->path());
    }
  }
  if (error) errors.push_back(dir.string() + ": " + error.message());
  // Every path shares the directory, so this is name order, and it decides which of two files with
  // one id keeps it.
  std::sort(files.begin(), files.end());
  return files;
}

// Each error of the file becomes one "file:line:column: message" text; the recipe comes back only
// when the loader set it.
std::optional<Recipe> Load(const fs::path& file, std::vector<std::string>& errors) {
  RecipeLoad load = LoadRecipe(file);
  for (const RecipeError& error : load.errors) errors.push_back(error.Text());
  return std::move(load.recipe);
}

}  // namespace

// Linear search for the first entry with that id; the pointer refers into `entries` and is
// invalidated once `entries` grows.
const CatalogueEntry* RecipeCatalogue::Find(std::string_view id) const {
  for (const CatalogueEntry& entry : entries) {
    if (entry.recipe.id == id) return &entry;
  }
  return nullptr;
}

fs::path ShippedRecipeDirectory() {
  return foundation::ExecutableDirectory().parent_path() / "share" / "tavirel" / "services";
}

fs::path UserRecipeDirectory(const fs::path& data_dir) {
  return data_dir / "services";
}

RecipeCatalogue LoadRecipeCatalogue(const fs::path& shipped_dir, const fs::path& user_dir) {
  RecipeCatalogue catalogue;
  for (const fs::path& file : RecipeFiles(shipped_dir, catalogue.errors)) {
    std::optional<Recipe> recipe = Load(file, catalogue.errors);
    if (!recipe) continue;
    // Of two shipped files with one id, the first in name order stays; the later one is reported
    // at 1:1.
    if (catalogue.Find(recipe->id) != nullptr) {
      catalogue.errors.push_back(file.string() + ":1:1: id " + recipe->id + " is taken already");
      continue;
    }
    catalogue.entries.push_back({std::move(*recipe), RecipeOrigin::kShipped, file, false});
  }
  for (const fs::path& file : RecipeFiles(user_dir, catalogue.errors)) {
    std::optional<Recipe> recipe = Load(file, catalogue.errors);
    if (!recipe) continue;
    const auto same = std::find_if(catalogue.entries.begin(), catalogue.entries.end(),
                                   [&](const CatalogueEntry& entry) {
                                     return entry.recipe.id == recipe->id;
                                   });
    // The built-in code check covers only ids new to the catalogue, so a user recipe with a
    // shipped recipe's id is not rejected here.
    if (same == catalogue.entries.end() && FindService(recipe->id) &&
        !IsForumRecipeId(recipe->id)) {
      // Its cookie commands and lines would reach the built-in service of that code.
      catalogue.errors.push_back(file.string() + ":1:1: id " + recipe->id +
                                 " is the code of a built-in service");
      continue;
    }
    CatalogueEntry entry{std::move(*recipe), RecipeOrigin::kUser, file, false};
    if (same == catalogue.entries.end()) {
      catalogue.entries.push_back(std::move(entry));
    } else if (same->origin == RecipeOrigin::kShipped) {
      // Assigning in place keeps the shipped recipe's position, so the order of `entries` stays
      // shipped-file order.
      entry.replaces_shipped = true;
      *same = std::move(entry);
    } else {
      // The id belongs to an earlier user file in name order, either a new one or one that already
      // replaced a shipped entry; that first file keeps it.
      catalogue.errors.push_back(file.string() + ":1:1: id " + entry.recipe.id +
                                 " is taken already by " + same->file.filename().string());
    }
  }
  return catalogue;
}

}  // namespace tavirel::checkin
