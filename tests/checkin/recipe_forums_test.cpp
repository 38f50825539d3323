// The nine forum recipes against the forum table's own cases: the same
// replies must give the same requests, pauses, log lines and summary line.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "checkin/recipe.h"
#include "checkin/recipe_run.h"
#include "forum_cases.h"

namespace tavirel::checkin {
namespace {

// The recipe file for each of the nine forums; at() throws for a forum case with no file listed
// here, which fails that row.
const std::map<ServiceId, std::string>& RecipeFiles() {
  static const std::map<ServiceId, std::string> files = {
      {ServiceId::Wuai, "wuai.toml"},     {ServiceId::Yuanjing, "yuanjing.toml"},
      {ServiceId::Jingyi, "jingyi.toml"}, {ServiceId::Piaoyunge, "piaoyunge.toml"},
      {ServiceId::Houdao, "houdao.toml"}, {ServiceId::Haozhuan, "haozhuan.toml"},
      {ServiceId::Enshan, "enshan.toml"}, {ServiceId::Huafen, "huafen.toml"},
      {ServiceId::Kafan, "kafan.toml"},
  };
  return files;
}

class ForumRecipeTest : public ::testing::TestWithParam<ForumCase> {};

TEST_P(ForumRecipeTest, SameAsTheForumTable) {
  const ForumCase& row = GetParam();
  // Loads the file from the services directory that TAVIREL_SERVICES_DIR names.
  const RecipeLoad load =
      LoadRecipe(std::filesystem::path(TAVIREL_SERVICES_DIR) / RecipeFiles().at(row.forum));
  // Each load error is reported separately, so a broken recipe shows all its faults.
  for (const RecipeError& error : load.errors) ADD_FAILURE() << error.Text();
  ASSERT_TRUE(load.recipe.has_value());
  // CheckForumCase drives the recipe on the forum's own summary line and compares requests,
  // pauses, log and line with the table row.
  CheckForumCase(row, [&](RunContext& run) { RunRecipe(run, *load.recipe, LineOf(row.forum)); });
}

INSTANTIATE_TEST_SUITE_P(Forums, ForumRecipeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace tavirel::checkin
