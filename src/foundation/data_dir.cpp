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

bool InGroup(gid_t gid) {
  if (gid == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The write and search bits that apply to the effective user, as they would
// for anyone who is not root.
bool ModeBitsAllowWrite(const struct stat& st) {
  if (st.st_uid == ::geteuid()) return (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
  if (InGroup(st.st_gid)) return (st.st_mode & (S_IWGRP | S_IXGRP)) == (S_IWGRP | S_IXGRP);
  return (st.st_mode & (S_IWOTH | S_IXOTH)) == (S_IWOTH | S_IXOTH);
}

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

bool IsWritableProgramDirectory(const fs::path& dir) {
  if (dir.empty() || !dir.is_absolute() || InSystemTree(dir)) return false;
  // Catches a read-only file system for root as well.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if (::geteuid() != 0) return true;
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ModeBitsAllowWrite(st);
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
