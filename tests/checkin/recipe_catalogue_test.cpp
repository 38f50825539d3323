/*
 * Loads a recipe catalogue from a "shipped" and a "user" directory built fresh for each table row.
 * It checks which entries result, in what order, from which file, and with which errors. SetUp
 * writes each row's files under a temporary directory named by process id and row. The test turns
 * each entry into the string "id origin file [replaces]" relative to that directory, cuts the
 * directory off each error, and checks Find for every expected id and for an unknown one. TearDown
 * removes the directory.
 */
#include "checkin/recipe_catalogue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;

// A minimal valid recipe whose id, name and step URL all come from id, so rows differ only in
// which ids sit in which files.
std::string RecipeText(std::string_view id) {
  return "id = \"" + std::string(id) +
         "\"\n"
         "name = \"服务" +
         std::string(id) +
         "\"\n"
         "hosts = [\"sign.example\"]\n"
         "cookie = \"own\"\n"
         "\n"
         "[[step]]\n"
         "url = \"https://sign.example/" +
         std::string(id) +
         "\"\n"
         "\n"
         "[[outcome]]\n"
         "contains = \"ok\"\n"
         "class = \"signed_in\"\n";
}

// Line 6 names a placeholder that no step takes.
constexpr char kBroken[] =
    "id = \"broken\"\nname = \"坏\"\nhosts = [\"sign.example\"]\ncookie = \"own\"\n"
    "[[step]]\nurl = \"https://sign.example/{nosuch}\"\n";

// The name is also part of the temporary directory and of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct CatalogueCase {
  std::string name;
  // Paths under the test's directory ("shipped/…" or "user/…") and their text.
  std::map<std::string, std::string> files;
  // "id origin file", with " replaces" for a user recipe in a shipped one's place.
  std::vector<std::string> entries;
  // Each error with the test's directory cut off its front.
  std::vector<std::string> errors;
};

// Makes gtest print a row by its name rather than by its bytes.
void PrintTo(const CatalogueCase& row, std::ostream* out) {
  *out << row.name;
}

std::vector<CatalogueCase> Cases() {
  const std::map<std::string, std::string> shipped = {{"shipped/a.toml", RecipeText("alpha")},
                                                      {"shipped/b.toml", RecipeText("beta")}};
  // Adds the two shipped files to a row's user files; the map is taken by value, so shipped stays
  // unchanged for later rows.
  auto with = [&](std::map<std::string, std::string> more) {
    more.insert(shipped.begin(), shipped.end());
    return more;
  };
  // The rows set the rules. A user id equal to a shipped one takes that entry's place, and new
  // user ids follow the shipped ones. A broken or duplicate user file is reported while the rest
  // still load. A missing directory is no error, and only .toml files count.
  return {
      {"ShippedOnly",
       shipped,
       {"alpha shipped shipped/a.toml", "beta shipped shipped/b.toml"},
       {}},
      {"UserReplacesShippedInPlace",
       with({{"user/z.toml", RecipeText("alpha")}}),
       {"alpha user user/z.toml replaces", "beta shipped shipped/b.toml"},
       {}},
      {"NewUserServiceAfterTheShipped",
       with({{"user/0.toml", RecipeText("gamma")}}),
       {"alpha shipped shipped/a.toml", "beta shipped shipped/b.toml", "gamma user user/0.toml"},
       {}},
      {"BrokenUserFileOthersStillLoad",
       with({{"user/bad.toml", kBroken}, {"user/good.toml", RecipeText("gamma")}}),
       {"alpha shipped shipped/a.toml", "beta shipped shipped/b.toml",
        "gamma user user/good.toml"},
       {"user/bad.toml:6:29: unknown placeholder {nosuch}"}},
      {"TwoUserFilesWithOneId",
       with({{"user/g1.toml", RecipeText("gamma")}, {"user/g2.toml", RecipeText("gamma")}}),
       {"alpha shipped shipped/a.toml", "beta shipped shipped/b.toml", "gamma user user/g1.toml"},
       {"user/g2.toml:1:1: id gamma is taken already by g1.toml"}},
      {"MissingShippedDirectory",
       {{"user/g.toml", RecipeText("gamma")}},
       {"gamma user user/g.toml"},
       {}},
      {"NothingAtAll", {}, {}, {}},
      // A built-in service's code would send the recipe's cookie commands to
      // that service; a forum's id replaces the forum.
      {"BuiltInCodeRefused",
       {{"user/jd.toml", RecipeText("jd")}, {"user/wuai.toml", RecipeText("wuai")}},
       {"wuai user user/wuai.toml"},
       {"user/jd.toml:1:1: id jd is the code of a built-in service"}},
      {"OnlyTomlFilesCount",
       with({{"user/notes.txt", kBroken}, {"user/g.toml.bak", RecipeText("gamma")}}),
       {"alpha shipped shipped/a.toml", "beta shipped shipped/b.toml"},
       {}},
  };
}

class RecipeCatalogueTest : public ::testing::TestWithParam<CatalogueCase> {
 protected:
  void SetUp() override {
    // The process id and row name keep parallel processes and rows out of each other's directory.
    dir_ = fs::temp_directory_path() /
           ("tavirel-catalogue-" + std::to_string(::getpid()) + "-" + GetParam().name);
    // Clears whatever an interrupted earlier run left behind.
    fs::remove_all(dir_);
    for (const auto& [path, text] : GetParam().files) {
      fs::create_directories((dir_ / path).parent_path());
      // Binary mode writes the text byte for byte; the temporary stream closes at the end of the
      // statement, so the file is complete before loading.
      std::ofstream(dir_ / path, std::ios::binary) << text;
    }
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(RecipeCatalogueTest, ShippedThenUserRecipes) {
  const CatalogueCase& row = GetParam();
  const RecipeCatalogue catalogue = LoadRecipeCatalogue(dir_ / "shipped", dir_ / "user");

  std::vector<std::string> entries;
  for (const CatalogueEntry& entry : catalogue.entries) {
    // lexically_relative and generic_string give forward-slash paths relative to the row's
    // directory, matching the table on any platform.
    entries.push_back(entry.recipe.id +
                      (entry.origin == RecipeOrigin::kShipped ? " shipped " : " user ") +
                      entry.file.lexically_relative(dir_).generic_string() +
                      (entry.replaces_shipped ? " replaces" : ""));
  }
  EXPECT_EQ(entries, row.entries);

  // Errors name files by full path; this prefix is cut so they compare with the table, and errors
  // without it are kept whole.
  const std::string prefix = dir_.string() + "/";
  std::vector<std::string> errors;
  for (const std::string& error : catalogue.errors) {
    errors.push_back(error.starts_with(prefix) ? error.substr(prefix.size()) : error);
  }
  EXPECT_EQ(errors, row.errors);

  for (const std::string& expected : row.entries) {
    // The id is the text before the first space of an expected entry.
    const std::string id = expected.substr(0, expected.find(' '));
    const CatalogueEntry* found = catalogue.Find(id);
    ASSERT_NE(found, nullptr) << id;
    EXPECT_EQ(found->recipe.id, id);
  }
  EXPECT_EQ(catalogue.Find("nosuch"), nullptr);
}

// Row names become test names.
INSTANTIATE_TEST_SUITE_P(Catalogue, RecipeCatalogueTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tavirel::checkin
