#pragma once

// Where the files live when neither --data-dir nor $TAVIREL_DATA_DIR says:
// beside the program when its directory is writable (a portable copy, a build
// tree), else in the user's configuration directory (an installed program).

#include <filesystem>

namespace tavirel::foundation {

// `program_dir` when the effective user may create files there, else
// UserDataDirectory(), created with mode 0700 when missing.
std::filesystem::path DefaultDataDirectory(const std::filesystem::path& program_dir);

// Whether the effective user may create files in `dir`. Root passes every
// permission check, so for root the mode bits decide; and the system's program
// tree (/usr, /bin, /sbin) never counts, so an installed program run as root
// keeps its files out of it too.
bool IsWritableProgramDirectory(const std::filesystem::path& dir);

// $XDG_CONFIG_HOME/tavirel when that variable holds an absolute path, else
// ~/.config/tavirel. Not created here.
std::filesystem::path UserDataDirectory();

}  // namespace tavirel::foundation
