/*
 * Tests how the data directory is chosen and how settings are stored in it. The folder can come
 * from an override, from TAVIREL_DATA_DIR, or from a default worked out from the program's folder
 * and its permission bits. Both the override and the environment are process-wide state, so the
 * fixture saves and clears them before each test and restores them afterwards. Each test also
 * works in its own mkdtemp folder, which keeps settings written by one test from being seen by
 * another. The checks cover precedence, creating config.ini, reading and writing keys, rereading
 * the file on every call, and the permission rules for the program folder.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "foundation/data_dir.h"
#include "foundation/profile.h"

namespace tavirel::foundation {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; binary mode keeps CR LF as written, and a file that cannot be
// opened yields an empty string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own data directory and a clean override / environment.
class SettingsTest : public ::testing::Test {
 protected:
  // The variable is saved before it is unset so TearDown can put it back, and the override is
  // cleared so a folder chosen by an earlier test cannot leak in.
  void SetUp() override {
    if (const char* env = ::getenv("TAVIREL_DATA_DIR")) saved_env_ = env;
    ::unsetenv("TAVIREL_DATA_DIR");
    SetDataDirectoryOverride({});
    std::string pattern = (fs::temp_directory_path() / "tavirel-settings-XXXXXX").string();
    // mkdtemp rewrites the trailing XXXXXX in the buffer itself, which is why a mutable copy of
    // the pattern is passed; a failed ASSERT here stops the test before it runs.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // The error_code overload of remove_all does not throw, so a tree that cannot be fully deleted
  // does not turn into a TearDown failure.
  void TearDown() override {
    SetDataDirectoryOverride({});
    if (saved_env_) {
      ::setenv("TAVIREL_DATA_DIR", saved_env_->c_str(), 1);
    } else {
      ::unsetenv("TAVIREL_DATA_DIR");
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // nullopt means the variable was unset, which differs from set-but-empty, so TearDown can
  // restore the exact earlier state.
  std::optional<std::string> saved_env_;
  fs::path dir_;
};

// The override wins over the environment, and the environment wins over the default; an empty
// variable counts as unset.
TEST_F(SettingsTest, DataDirectoryPrecedence) {
  struct Row {
    const char* name;
    std::optional<fs::path> override_dir;
    std::optional<std::string> env;
    fs::path expected;  // empty: the default for the executable's directory
  };
  const std::vector<Row> rows = {
      {"nothing set", std::nullopt, std::nullopt, {}},
      {"empty env", std::nullopt, "", {}},
      {"env", std::nullopt, "/env/dir", "/env/dir"},
      {"override beats env", "/override/dir", "/env/dir", "/override/dir"},
      {"override alone", "/override/dir", std::nullopt, "/override/dir"},
  };
  // The default is computed from the running executable's real folder, which is what DataDirectory
  // falls back to when neither source is set.
  const fs::path default_dir =
      DefaultDataDirectory(fs::read_symlink("/proc/self/exe").parent_path());
  for (const Row& row : rows) {
    // Passing an empty path means no override.
    SetDataDirectoryOverride(row.override_dir.value_or(fs::path()));
    if (row.env) {
      ::setenv("TAVIREL_DATA_DIR", row.env->c_str(), 1);
    } else {
      ::unsetenv("TAVIREL_DATA_DIR");
    }
    // For example, the "empty env" row has an empty expected path, so it is compared with
    // default_dir.
    const fs::path expected = row.expected.empty() ? default_dir : row.expected;
    EXPECT_EQ(DataDirectory(), expected) << row.name;
    // Both file paths sit in the same folder that DataDirectory returns.
    EXPECT_EQ(ConfigFilePath(), expected / "config.ini") << row.name;
    EXPECT_EQ(CookieFilePath(), expected / "Cookies.ini") << row.name;
  }
  // Clearing the override falls back to the environment again.
  ::setenv("TAVIREL_DATA_DIR", "/env/dir", 1);
  SetDataDirectoryOverride("/override/dir");
  // Clearing the override right after setting it shows that a cleared override leaves nothing
  // behind.
  SetDataDirectoryOverride({});
  EXPECT_EQ(DataDirectory(), fs::path("/env/dir"));
}

// A new file holds only the comment line. Every key reads as "" until it is written, and then
// reads back byte-equal, including non-ASCII values.
TEST_F(SettingsTest, FreshFileHoldsTheCommentAndEveryKeyRoundTrips) {
  SetDataDirectoryOverride(dir_);
  ASSERT_TRUE(EnsureConfigFile());
  // 这里的内容是程序配置文件，不懂不要乱动哦！ in GBK, then CR LF.
  const std::string comment =
      "\xD5\xE2\xC0\xEF\xB5\xC4\xC4\xDA\xC8\xDD\xCA\xC7\xB3\xCC\xD0\xF2\xC5\xE4\xD6\xC3\xCE\xC4"
      "\xBC\xFE\xA3\xAC\xB2\xBB\xB6\xAE\xB2\xBB\xD2\xAA\xC2\xD2\xB6\xAF\xC5\xB6\xA3\xA1\r\n";
  // The comparison is exact, so no section header may exist before the first write.
  EXPECT_EQ(ReadBytes(dir_ / "config.ini"), comment);

  namespace s = setting;
  const std::vector<std::pair<std::string_view, std::string_view>> rows = {
      {s::kAutostart, s::kTrue},
      {s::kScheduleHour, "00"},
      {s::kScheduleMinute, "05"},
      {s::kScheduleSecond, "20"},
      {s::kScheduleArmed, s::kFalse},
      {s::kBackground, "蓝色"},
      {s::kTextColor, "白色"},
      {s::kFirstUseCheckin, s::kFlagSet},
      {s::kFirstUseSchedule, s::kFlagSet},
      {s::kFirstUseLogin, s::kFlagSet},
      {s::kFirstUseReminder, s::kFlagSet},
      {s::kAppreciation, s::kFlagClear},
      {s::kTerms, s::kTermsAccepted},
      {s::kReminderEnabled, s::kTrue},
      {s::kReminderCheckinStatus, s::kFalse},
      {s::kReminderCookieStatus, s::kTrue},
      {s::kSckey, "SCT12345abc"},
      {s::kLoginService, "B站"},
  };
  // A missing key reads as an empty string.
  for (const auto& [key, value] : rows) EXPECT_EQ(ReadSetting(key), "") << key;
  for (const auto& [key, value] : rows) EXPECT_TRUE(WriteSetting(key, value)) << key;
  for (const auto& [key, value] : rows) EXPECT_EQ(ReadSetting(key), value) << key;
  // The comment line stays first, the section follows it.
  EXPECT_EQ(
      ReadBytes(dir_ / "config.ini").rfind(comment + "[\xB3\xCC\xD0\xF2\xC5\xE4\xD6\xC3]\r\n", 0),
      0u);
  // An existing file is left alone.
  EXPECT_TRUE(EnsureConfigFile());
  // The second EnsureConfigFile call must not truncate the file, so the value written earlier is
  // still there.
  EXPECT_EQ(ReadSetting(s::kAutostart), s::kTrue);
}

TEST_F(SettingsTest, EveryReadGoesToTheFileNow) {
  SetDataDirectoryOverride(dir_);
  ASSERT_TRUE(WriteSetting(setting::kAutostart, setting::kTrue));
  EXPECT_EQ(ReadSetting(setting::kAutostart), setting::kTrue);

  // Another writer (say the CLI) changes the file behind our back.
  ASSERT_TRUE(ProfileFile(dir_ / "config.ini").Write("程序配置", "自启自签", "假"));
  EXPECT_EQ(ReadSetting(setting::kAutostart), setting::kFalse);

  // The path is worked out on each call as well.
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  SetDataDirectoryOverride(other);
  // Switching the override to an empty folder makes the read return "", and the following check
  // shows that reading did not create config.ini.
  EXPECT_EQ(ReadSetting(setting::kAutostart), "");
  EXPECT_FALSE(fs::exists(other / "config.ini"));
}

// Sets an environment variable for one scope and puts the old state back.
class ScopedEnv {
 public:
  // Only the name pointer is kept, so the caller's string must outlive this object; a null value
  // unsets the variable for the scope.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the old value twice.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Mode 0555 keeps out everyone but root; the check must keep out root too,
// since CI runs as root and an installed program must not write into /usr/bin.
// A folder that others may write to, or that is someone else's, is never
// trusted: another user could plant an endpoints.ini there.
TEST_F(SettingsTest, ProgramDirectoryWritableOnlyByItsBits) {
  // Without root, chown to another owner fails. The row then holds an empty path, whose expected
  // results (false, false) are the same.
  const auto make_dir = [this](const char* name, unsigned mode, uid_t owner) {
    const fs::path dir = dir_ / name;
    fs::create_directory(dir);
    fs::permissions(dir, fs::perms(mode));
    // A group id of -1 leaves the group unchanged.
    if (owner != ::geteuid() && ::chown(dir.c_str(), owner, static_cast<gid_t>(-1)) != 0) {
      return fs::path();  // cannot give it away: the row tests an empty path instead
    }
    return dir;
  };
  // The other owner differs from the current user whether or not the tests run as root.
  const uid_t someone_else = ::geteuid() == 0 ? 65534 : 0;
  // Writable is true only for the user's own folders that carry the owner write bit and no group
  // or other write bit. IsTrustedProgramDirectory also accepts the user's 0555 folder and the
  // system bin folders. It rejects missing, relative and empty paths.
  const struct {
    fs::path dir;
    bool writable;
    bool trusted;
  } rows[] = {
      {make_dir("portable", 0755, ::geteuid()), true, true},
      {make_dir("private", 0700, ::geteuid()), true, true},
      {make_dir("installed", 0555, ::geteuid()), false, true},
      {make_dir("shared", 01777, ::geteuid()), false, false},
      {make_dir("open", 0777, ::geteuid()), false, false},
      {make_dir("group", 0775, ::geteuid()), false, false},
      {make_dir("others", 0757, ::geteuid()), false, false},
      {make_dir("someone_else", 0755, someone_else), false, false},
      {make_dir("someone_else_open", 0777, someone_else), false, false},
      {dir_ / "missing", false, false},
      {"/usr/bin", false, true},
      {"/usr/local/bin", false, true},
      {"/bin", false, true},
      {"relative/dir", false, false},
      {fs::path(), false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsWritableProgramDirectory(row.dir), row.writable) << row.dir;
    EXPECT_EQ(IsTrustedProgramDirectory(row.dir), row.trusted) << row.dir;
  }
  // Puts the owner write bit back on the folder before TearDown removes the tree.
  fs::permissions(dir_ / "installed", fs::perms(0755));
}

// A program folder without its write bit sends the default to XDG_CONFIG_HOME/tavirel when that
// variable is an absolute path, and otherwise to HOME/.config/tavirel. The folder is created with
// mode 0700.
TEST_F(SettingsTest, InstalledProgramUsesThePrivateConfigDirectory) {
  const fs::path program_dir = dir_ / "bin";
  fs::create_directory(program_dir);
  fs::permissions(program_dir, fs::perms(0555));
  const fs::path home = dir_ / "home";
  fs::create_directory(home);
  // The xdg folder is not created here, so the stat check below shows that DefaultDataDirectory
  // creates the whole path.
  const std::string xdg = (dir_ / "xdg").string();

  const struct {
    const char* name;
    const char* xdg_config_home;
    fs::path expected;
  } rows[] = {
      {"XDG_CONFIG_HOME set", xdg.c_str(), dir_ / "xdg" / "tavirel"},
      {"XDG_CONFIG_HOME unset", nullptr, home / ".config" / "tavirel"},
      {"XDG_CONFIG_HOME empty", "", home / ".config" / "tavirel"},
      {"XDG_CONFIG_HOME relative", "xdg", home / ".config" / "tavirel"},
  };
  // HOME points into the temporary folder so the real home directory is never touched.
  ScopedEnv home_env("HOME", home.c_str());
  for (const auto& row : rows) {
    // This is destroyed at the end of each iteration, so one row's value cannot carry into the
    // next.
    ScopedEnv xdg_env("XDG_CONFIG_HOME", row.xdg_config_home);
    EXPECT_EQ(DefaultDataDirectory(program_dir), row.expected) << row.name;
    struct stat st {};
    ASSERT_EQ(::stat(row.expected.c_str(), &st), 0) << row.name;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << row.name;
    // The 07777 mask keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << row.name;
    // A stat result of -1 shows that nothing was written beside the program.
    EXPECT_EQ(::stat((program_dir / "config.ini").c_str(), &st), -1) << row.name;
  }

  // The settings follow, and a portable copy keeps its files beside it.
  {
    ScopedEnv xdg_env("XDG_CONFIG_HOME", xdg.c_str());
    const fs::path config_dir = dir_ / "xdg" / "tavirel";
    // The value is written through the path DefaultDataDirectory returns and read directly from
    // the XDG path, which shows both name the same file.
    ASSERT_TRUE(ProfileFile(DefaultDataDirectory(program_dir) / "config.ini")
                    .Write(setting::kSection, setting::kAutostart, setting::kTrue));
    EXPECT_EQ(ProfileFile(config_dir / "config.ini").Read(setting::kSection, setting::kAutostart),
              setting::kTrue);
    // Once the folder has its write bit again, the default goes back to the program folder itself.
    fs::permissions(program_dir, fs::perms(0755));
    EXPECT_EQ(DefaultDataDirectory(program_dir), program_dir);
  }
  fs::permissions(program_dir, fs::perms(0755));
}

}  // namespace
}  // namespace tavirel::foundation
