// What reading the recipes costs a run: every run loads the catalogue afresh,
// so a user with many services must not wait for it. Writes 200 recipes
// (copies of the shipped forums, each with an id of its own) to a temporary
// directory and times LoadRecipeCatalogue over them.
//
//   recipe_bench [RUNS]      (RUNS defaults to 20)
//
// Nothing is asserted: the median is printed against the target.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "checkin/recipe_catalogue.h"

namespace {

namespace fs = std::filesystem;
using tavirel::bench::Median;
using tavirel::bench::Ms;

constexpr std::size_t kRecipes = 200;
constexpr double kTargetMs = 20;

// The shipped recipes' texts, in name order.
std::vector<std::pair<std::string, std::string>> ShippedTexts() {
  std::vector<std::pair<std::string, std::string>> texts;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(TAVIREL_SERVICES_DIR, error)) {
    if (entry.path().extension() != ".toml") continue;
    texts.emplace_back(entry.path().stem().string(),
                       tavirel::bench::ReadFile(entry.path()));
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  if (argc > 1) runs = std::max(1, std::atoi(argv[1]));

  const auto shipped = ShippedTexts();
  if (shipped.empty()) {
    std::fprintf(stderr, "recipe_bench: no recipes in %s\n", TAVIREL_SERVICES_DIR);
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "tavirel-recipe-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("recipe_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  for (std::size_t i = 0; i < kRecipes; ++i) {
    const auto& [id, text] = shipped[i % shipped.size()];
    const std::string copy_id = id + "_" + std::to_string(i);
    std::string copy = text;
    const std::string line = "id = \"" + id + "\"";
    const std::size_t at = copy.find(line);
    if (at == std::string::npos) {
      std::fprintf(stderr, "recipe_bench: %s.toml has no line %s\n", id.c_str(), line.c_str());
      fs::remove_all(dir);
      return 1;
    }
    copy.replace(at, line.size(), "id = \"" + copy_id + "\"");
    std::ofstream(dir / (copy_id + ".toml"), std::ios::binary) << copy;
  }

  std::vector<double> samples;
  std::size_t loaded = 0;
  std::size_t errors = 0;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const tavirel::checkin::RecipeCatalogue catalogue =
        tavirel::checkin::LoadRecipeCatalogue({}, dir);
    samples.push_back(Ms(std::chrono::steady_clock::now() - start));
    loaded = catalogue.entries.size();
    errors = catalogue.errors.size();
  }
  fs::remove_all(dir);

  const double median = *Median(samples);
  std::printf("recipe_bench: %zu recipes, %d run(s)\n", kRecipes, runs);
  std::printf("  catalogue load          %8.2f ms  (median; target <= %.0f ms) %s\n", median,
              kTargetMs, median <= kTargetMs ? "met" : "MISSED");
  if (loaded != kRecipes || errors != 0) {
    std::printf("  loaded %zu of %zu recipes, %zu error(s)\n", loaded, kRecipes, errors);
    return 1;
  }
  return 0;
}
