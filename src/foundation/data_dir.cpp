#include "foundation/data_dir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace tavirel::foundation {
namespace fs = std::filesystem;

namespace {

bool InSystemTree(const fs::path& dir) {
  const fs::path normal = dir.lexically_normal();
  for (const char* root : {"/usr", "/bin", "/sbin"}) {
    const fs::path relative = normal.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// Like mkdir -p, every missing level private to the user; failures show up
// later as failed reads and writes of the files.
void CreatePrivateDirectories(const fs::path& dir) {
  fs::path level;
  for (const fs::path& part : dir) {
    level /= part;
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

bool IsTrustedProgramDirectory(const fs::path& dir) {
  struct stat st {};
  if (dir.empty() || !dir.is_absolute() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return false;
  }
  // Root's own folders (/usr/bin) are as safe as the user's: root can change anything anyway.
  const bool owner_trusted = st.st_uid == ::geteuid() || st.st_uid == 0;
  return owner_trusted && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsWritableProgramDirectory(const fs::path& dir) {
  if (!IsTrustedProgramDirectory(dir) || InSystemTree(dir)) return false;
  // Catches a read-only file system for root as well.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // Root passes every permission check: the owner's bits decide.
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

fs::path UserDataDirectory() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return fs::path(xdg) / "tavirel";
  const std::string home = HomeDirectory();
  if (home.empty()) return {};
  return fs::path(home) / ".config" / "tavirel";
}

fs::path DefaultDataDirectory(const fs::path& program_dir) {
  if (IsWritableProgramDirectory(program_dir)) return program_dir;
  const fs::path user_dir = UserDataDirectory();
  if (user_dir.empty()) return program_dir;  // no home at all: nowhere better to go
  CreatePrivateDirectories(user_dir);
  return user_dir;
}

}  // namespace tavirel::foundation
