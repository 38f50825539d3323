#pragma once

// Where the files live when neither --data-dir nor $TAVIREL_DATA_DIR says:
// beside the program when its directory is the user's own and writable (a
// portable copy, a build tree), else in the user's configuration directory
// (an installed program).

#include <filesystem>

namespace tavirel::foundation {

// `program_dir` when IsWritableProgramDirectory(program_dir), else
// UserDataDirectory(), created with mode 0700 when missing.
std::filesystem::path DefaultDataDirectory(const std::filesystem::path& program_dir);

// Whether `dir` belongs to the effective user (or to root) and neither its
// group nor others may write to it. Only such a program directory is trusted with the
// data (endpoints.ini decides where the cookies go) and with the web helper.
bool IsTrustedProgramDirectory(const std::filesystem::path& dir);

// Whether `dir` is trusted and the effective user may create files in it.
// Root passes every permission check, so for root the owner's bits decide;
// and the system's program tree (/usr, /bin, /sbin) never counts, so an
// installed program run as root keeps its files out of it too.
bool IsWritableProgramDirectory(const std::filesystem::path& dir);

// $XDG_CONFIG_HOME/tavirel when that variable holds an absolute path, else
// ~/.config/tavirel. Not created here.
std::filesystem::path UserDataDirectory();

}  // namespace tavirel::foundation
