// The recipes the README shows must load as they stand: a user copies them.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "checkin/recipe.h"

namespace tavirel::checkin {
namespace {

// Returns the contents of each ```toml fenced block inside the section whose heading line equals
// heading, without the fences. The section ends at the next level-two heading or at the end of the
// text. Returns nothing if the heading is absent.
std::vector<std::string> TomlBlocksOfSection(const std::string& text, const std::string& heading) {
  std::vector<std::string> blocks;
  // The leading newline makes the heading match only at the start of a line.
  const std::size_t start = text.find("\n" + heading + "\n");
  if (start == std::string::npos) return blocks;
  // Searching from start + 1 skips the heading's own newline. A "### " subheading does not end the
  // section, and npos takes the section to the end of the text.
  const std::size_t end = text.find("\n## ", start + 1);
  const std::string section = text.substr(start, end - start);
  constexpr std::string_view kOpen = "```toml\n";
  for (std::size_t at = section.find(kOpen); at != std::string::npos;
       at = section.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t close = section.find("```", at);
    blocks.push_back(section.substr(at, close - at));
    at = close;
  }
  return blocks;
}

TEST(ReadmeRecipesTest, EveryExampleLoads) {
  std::ifstream in(TAVIREL_README);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<std::string> blocks = TomlBlocksOfSection(text.str(), "## Writing a recipe");
  // Exactly two blocks are expected, so a renamed heading or a lost block fails instead of passing
  // with none.
  ASSERT_EQ(blocks.size(), 2u);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // Each block is named by its 1-based position, so its errors say which example broke.
    const RecipeLoad load = LoadRecipeText(blocks[i], "README example " + std::to_string(i + 1));
    for (const RecipeError& error : load.errors) ADD_FAILURE() << error.Text();
    EXPECT_TRUE(load.recipe.has_value());
  }
}

}  // namespace
}  // namespace tavirel::checkin
