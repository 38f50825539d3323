#pragma once

// Windows-style private-profile ("INI") files: GBK/GB18030 on disk, UTF-8 in
// memory. Both config.ini and Cookies.ini go through this; nothing is cached,
// every call opens the file again.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavirel::foundation {

class ProfileFile {
 public:
  // A value comes back through a 10,240-byte buffer as with the Windows profile functions.
  static constexpr std::size_t kMaxValueBytes = 10239;
  // Larger files are not read (Read gives "") and not rewritten (Write fails).
  static constexpr std::size_t kMaxFileBytes = 64u << 20;

  explicit ProfileFile(std::filesystem::path path);

  const std::filesystem::path& Path() const { return path_; }

  // Value of `key` in `section`; empty when the file, section or key is
  // absent. Names match ASCII-case-insensitively, the first matching section
  // and the first matching key in it win. Blanks around the value and one
  // pair of matching quotes ('...' or "...") around it are dropped; at most
  // kMaxValueBytes bytes of the on-disk value are returned, cut at a
  // character boundary.
  std::string Read(std::string_view section, std::string_view key) const;

  // Writes one key, creating the file and the section when missing; every
  // other line keeps its bytes. CR, LF and NUL are removed from `value`.
  // Atomic (temp file, fsync, rename), serialised against other writers in
  // this process and, through a lock on the directory, in other processes.
  // The file ends up with mode 0600. Returns false, leaving the old file
  // intact, when it cannot write or a name is unusable (empty, or holding
  // CR/LF, "=" in a key, "]" in a section).
  bool Write(std::string_view section, std::string_view key, std::string_view value);

  // Names of every section in file order (each name once, as first spelled).
  std::vector<std::string> Sections() const;

  // Keys and values of the first matching section in file order, values
  // unquoted as by Read.
  std::vector<std::pair<std::string, std::string>> ReadSection(std::string_view section) const;

  // Replaces every line of the first matching section with `keys`, in one
  // atomic write as Write; appends the section when missing, and removes it
  // (header included) when `keys` is empty. Fails, changing nothing, when a
  // name is unusable.
  bool ReplaceSection(std::string_view section,
                      const std::vector<std::pair<std::string, std::string>>& keys);

  // Creates the file holding only `line` + CR LF when it does not exist.
  // True if the file exists afterwards; an existing file is left alone.
  bool CreateWithLine(std::string_view line);

 private:
  std::filesystem::path path_;
};

}  // namespace tavirel::foundation
