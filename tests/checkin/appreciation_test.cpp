#include "checkin/appreciation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "foundation/settings.h"

namespace tavirel::checkin {
namespace {

namespace fs = std::filesystem;
namespace setting = foundation::setting;

class AppreciationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavirel-appreciation-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    foundation::SetDataDirectoryOverride(dir_);
  }
  void TearDown() override {
    foundation::SetDataDirectoryOverride({});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
};

// The window after run 1 is closed with 关闭; runs 2 to 6 stay quiet; run 7
// clears the flag and brings the window back, and the cycle starts over.
TEST_F(AppreciationTest, SeventhRunClearsTheFlag) {
  RunCounter counter;
  EXPECT_TRUE(AppreciationDue(counter));  // 赞赏 absent
  ASSERT_TRUE(foundation::WriteSetting(setting::kAppreciation, setting::kFlagSet));
  for (int run = 2; run <= 6; ++run) {
    EXPECT_FALSE(AppreciationDue(counter)) << "run " << run;
  }
  EXPECT_TRUE(AppreciationDue(counter));
  EXPECT_EQ(foundation::ReadSetting(setting::kAppreciation), setting::kFlagClear);
  EXPECT_EQ(counter.Value(), 0);

  ASSERT_TRUE(foundation::WriteSetting(setting::kAppreciation, setting::kFlagSet));
  for (int run = 1; run <= 6; ++run) EXPECT_FALSE(AppreciationDue(counter)) << "run " << run;
  EXPECT_TRUE(AppreciationDue(counter));
}

// Only "1" silences the window; "0" (or any hand-edited word) does not.
TEST_F(AppreciationTest, AnyValueButOneIsDue) {
  RunCounter counter;
  for (const char* value : {"0", "", "真", "11"}) {
    ASSERT_TRUE(foundation::WriteSetting(setting::kAppreciation, value));
    EXPECT_TRUE(AppreciationDue(counter)) << value;
  }
}

}  // namespace
}  // namespace tavirel::checkin
