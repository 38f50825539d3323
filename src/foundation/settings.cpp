/*
 * Resolves where the program keeps its files, and reads or writes single keys of the settings
 * section of config.ini there. The data directory is looked up afresh on every call. The order is
 * the in-process override held in a mutex-guarded static, then the environment variable, then a
 * default derived from the executable's directory. The config path, the cookie path and every
 * setting access go through that lookup.
 */
#include "foundation/settings.h"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <utility>

#include "foundation/data_dir.h"
#include "foundation/profile.h"

namespace tavirel::foundation {
namespace fs = std::filesystem;

namespace {

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

fs::path& OverrideDirectory() {
  static fs::path dir;
  return dir;
}


}  // namespace

fs::path ExecutableDirectory() {
  std::error_code ec;
  // On Linux this link names the running binary; failing that, the working directory is used, and
  // "." when even that fails.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) return exe.parent_path();
  fs::path cwd = fs::current_path(ec);
  return ec ? fs::path(".") : cwd;
}

fs::path DataDirectory() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverrideDirectory().empty()) return OverrideDirectory();
  }
  const char* env = std::getenv("TAVIREL_DATA_DIR");
  if (env != nullptr && *env != '\0') return fs::path(env);
  return DefaultDataDirectory(ExecutableDirectory());
}

void SetDataDirectoryOverride(fs::path dir) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverrideDirectory() = std::move(dir);
}

fs::path ConfigFilePath() {
  return DataDirectory() / "config.ini";
}

fs::path CookieFilePath() {
  return DataDirectory() / "Cookies.ini";
}

std::string ReadSetting(std::string_view key) {
  return ProfileFile(ConfigFilePath()).Read(setting::kSection, key);
}

bool WriteSetting(std::string_view key, std::string_view value) {
  return ProfileFile(ConfigFilePath()).Write(setting::kSection, key, value);
}

bool EnsureConfigFile() {
  return ProfileFile(ConfigFilePath()).CreateWithLine(setting::kComment);
}

}  // namespace tavirel::foundation
