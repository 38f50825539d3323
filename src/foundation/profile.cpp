#include "foundation/profile.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/encoding.h"

namespace tavirel::foundation {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

unsigned char Byte(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Bytes of the GB18030 character at `i`. GBK trail bytes reach into ASCII
// (0x40..0x7E, "]" and the letters included), so any scan for an ASCII
// delimiter or any case folding has to step whole characters.
std::size_t CharLength(std::string_view s, std::size_t i) {
  const unsigned char lead = Byte(s, i);
  if (lead < 0x81 || lead == 0xFF || i + 1 >= s.size()) return 1;
  const unsigned char second = Byte(s, i + 1);
  if (second >= 0x30 && second <= 0x39) {
    if (i + 3 < s.size() && Byte(s, i + 2) >= 0x81 && Byte(s, i + 2) <= 0xFE &&
        Byte(s, i + 3) >= 0x30 && Byte(s, i + 3) <= 0x39) {
      return 4;
    }
    return 1;
  }
  if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) return 2;
  return 1;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// ASCII-case-insensitive comparison of two GB18030 names.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  while (i < a.size()) {
    const std::size_t n = CharLength(a, i);
    if (n != CharLength(b, i)) return false;
    if (n == 1) {
      if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    } else if (a.substr(i, n) != b.substr(i, n)) {
      return false;
    }
    i += n;
  }
  return true;
}

std::size_t FindAsciiChar(std::string_view s, char c, std::size_t from) {
  for (std::size_t i = from; i < s.size(); i += CharLength(s, i)) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

// Longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view CutAtCharBoundary(std::string_view s, std::size_t limit) {
  if (s.size() <= limit) return s;
  std::size_t end = 0;
  while (end < s.size()) {
    const std::size_t n = CharLength(s, end);
    if (end + n > limit) break;
    end += n;
  }
  return s.substr(0, end);
}

std::size_t Utf8LeadLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// UTF-8 -> GB18030. GBK characters give the same bytes as GBK, and the rest
// of Unicode is not lost the way Utf8ToGbk loses it.
std::string Utf8ToGb18030(std::string_view utf8) {
  bool ascii = true;
  for (char c : utf8) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(utf8);

  const std::string clean = SanitizeUtf8(utf8);
  struct Descriptor {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    ~Descriptor() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  thread_local Descriptor descriptor;
  if (descriptor.cd == reinterpret_cast<iconv_t>(-1)) return Utf8ToGbk(clean);

  std::string out;
  out.reserve(clean.size());
  iconv(descriptor.cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(clean.data());
  std::size_t src_left = clean.size();
  char buffer[4096];
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = iconv(descriptor.cd, &src, &src_left, &dst, &dst_left);
    const int err = errno;
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    if (rc != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    out += '?';
    const std::size_t skip = std::min(src_left, Utf8LeadLength(static_cast<unsigned char>(*src)));
    src += skip;
    src_left -= skip;
    iconv(descriptor.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

struct Line {
  std::size_t begin = 0;
  std::size_t content_end = 0;  // before the CR LF / LF
  std::size_t end = 0;          // after it
};

std::vector<Line> SplitLines(std::string_view bytes) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    Line line;
    line.begin = pos;
    const std::size_t lf = bytes.find('\n', pos);
    if (lf == std::string_view::npos) {
      line.content_end = line.end = bytes.size();
    } else {
      line.content_end = lf > pos && bytes[lf - 1] == '\r' ? lf - 1 : lf;
      line.end = lf + 1;
    }
    lines.push_back(line);
    pos = line.end;
  }
  return lines;
}

enum class LineKind { kBlank, kOther, kSection, kKey };

struct ParsedLine {
  LineKind kind = LineKind::kBlank;
  std::string_view name;   // section or key, trimmed
  std::string_view value;  // trimmed
};

ParsedLine ParseLine(std::string_view content) {
  ParsedLine parsed;
  const std::string_view text = TrimBlanks(content);
  if (text.empty()) return parsed;
  parsed.kind = LineKind::kOther;
  if (text.front() == ';') return parsed;
  if (text.front() == '[') {
    const std::size_t close = FindAsciiChar(text, ']', 1);
    if (close != std::string_view::npos) {
      parsed.kind = LineKind::kSection;
      parsed.name = TrimBlanks(text.substr(1, close - 1));
      return parsed;
    }
    // Without "]" the line is an ordinary key line, as the Windows profile parser does.
  }
  // "=" (0x3D) never occurs inside a GBK or GB18030 character.
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return parsed;
  parsed.kind = LineKind::kKey;
  parsed.name = TrimBlanks(text.substr(0, eq));
  parsed.value = TrimBlanks(text.substr(eq + 1));
  return parsed;
}

struct Location {
  std::optional<std::size_t> section;        // header line of the first matching section
  std::optional<std::size_t> key;            // first matching key line in it
  std::size_t last_nonblank_in_section = 0;  // valid when section is set
  std::string_view value;                    // of the key line
};

Location Locate(std::string_view bytes, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
  Location where;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed =
        ParseLine(bytes.substr(lines[i].begin, lines[i].content_end - lines[i].begin));
    if (parsed.kind == LineKind::kSection) {
      if (where.section) break;  // only the first matching section counts
      if (NamesEqual(parsed.name, section)) {
        where.section = i;
        where.last_nonblank_in_section = i;
      }
      continue;
    }
    if (!where.section) continue;
    if (parsed.kind != LineKind::kBlank) where.last_nonblank_in_section = i;
    if (parsed.kind == LineKind::kKey && NamesEqual(parsed.name, key)) {
      where.key = i;
      where.value = parsed.value;
      break;
    }
  }
  return where;
}

enum class ReadStatus { kOk, kMissing, kFailed };

// Whole file into `out`. Non-regular files (a FIFO would block, a directory
// cannot be read) and files over the size cap count as failures.
ReadStatus ReadWholeFile(const fs::path& path, std::string& out, struct stat* info) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kFailed;
  struct stat st {};
  ReadStatus status = ReadStatus::kOk;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > ProfileFile::kMaxFileBytes) {
    status = ReadStatus::kFailed;
  } else {
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t used = 0;
    while (true) {
      // The file may grow while it is read: allow up to one byte over the cap.
      if (used == out.size()) {
        if (out.size() > ProfileFile::kMaxFileBytes) {
          status = ReadStatus::kFailed;
          break;
        }
        out.resize(std::min(out.size() + 4096, ProfileFile::kMaxFileBytes + 1));
      }
      const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        status = ReadStatus::kFailed;
        break;
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
    }
    out.resize(used);
  }
  if (info != nullptr) *info = st;
  ::close(fd);
  if (status != ReadStatus::kOk) out.clear();
  return status;
}

std::string EncodeName(std::string_view utf8) {
  return Utf8ToGb18030(TrimBlanks(utf8));
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out += c;
  }
  return out;
}

// Where a write really goes: a symlinked file is updated at its target, so
// the link itself survives the rename.
fs::path ResolveTarget(const fs::path& path) {
  std::error_code ec;
  fs::path target = path;
  // Follow the links by hand: canonical() gives up on a link whose target
  // does not exist yet, which is exactly the case of a first write.
  for (int hops = 0; hops < 40 && fs::is_symlink(target, ec); ++hops) {
    const fs::path link = fs::read_symlink(target, ec);
    if (ec) break;
    target = link.is_absolute() ? link : target.parent_path() / link;
  }
  fs::path absolute = fs::weakly_canonical(target, ec);
  if (ec) absolute = fs::absolute(target, ec);
  return ec ? target : absolute;
}

std::mutex& PathMutex(const fs::path& target) {
  static std::mutex guard;
  static std::map<std::string, std::mutex> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  return mutexes[target.string()];  // map nodes stay put
}

// Serialises writers in this process (mutex) and across processes (flock on
// the directory, which survives the rename that replaces the file).
class WriterLock {
 public:
  explicit WriterLock(const fs::path& target) : lock_(PathMutex(target)) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";
    dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) return;
    // A filesystem without flock still gets the in-process serialisation.
    while (::flock(dir_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~WriterLock() {
    if (dir_fd_ >= 0) ::close(dir_fd_);  // also drops the flock
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  bool ok() const { return dir_fd_ >= 0; }
  int dir_fd() const { return dir_fd_; }

 private:
  std::lock_guard<std::mutex> lock_;
  int dir_fd_ = -1;
};

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class ReplaceMode { kReplace, kOnlyIfAbsent };

bool IsTempName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 6) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// A writer killed between its temp file and the rename leaves a full copy of
// the file behind (cookies included). Every write of a file holds the
// directory's lock, so any temp file of it found now is such a leftover.
void RemoveStaleTemps(const WriterLock& lock, const std::string& filename) {
  const int fd = ::dup(lock.dir_fd());
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  ::rewinddir(dir);
  const std::string prefix = "." + filename + ".";
  while (const dirent* entry = ::readdir(dir)) {
    if (IsTempName(entry->d_name, prefix)) ::unlinkat(lock.dir_fd(), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Writes `content` to a 0600 temp file next to `target`, syncs it and renames
// it into place. The old file stays untouched on any failure.
bool ReplaceFile(const WriterLock& lock, const fs::path& target, std::string_view content,
                 const struct stat* old, ReplaceMode mode) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  RemoveStaleTemps(lock, target.filename().string());
  std::string temp = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  if (ok && old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Rewritten as root, a user's file should stay the user's.
    if (::fchown(fd, old->st_uid, old->st_gid) != 0) {
      // Not fatal: the content still lands, owned by us.
    }
  }
  ok = ok && WriteAll(fd, content) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (ok) {
    if (mode == ReplaceMode::kOnlyIfAbsent) {
      const int rc =
          ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
      if (rc != 0 && errno == EEXIST) {
        ::unlink(temp.c_str());
        return true;  // someone outside our lock created it: keep theirs
      }
      // Filesystems without RENAME_NOREPLACE: the lock already covers our writers.
      ok = rc == 0 ||
           ((errno == EINVAL || errno == ENOSYS) && ::rename(temp.c_str(), target.c_str()) == 0);
    } else {
      ok = ::rename(temp.c_str(), target.c_str()) == 0;
    }
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  ::fsync(lock.dir_fd());
  return true;
}

// Under the writer lock: `edit` makes the new content from the old ("" when
// the file is missing), or nullopt when nothing needs writing; then the file
// is replaced atomically.
bool Rewrite(const fs::path& path,
             const std::function<std::optional<std::string>(const std::string&)>& edit) {
  const fs::path target = ResolveTarget(path);
  const WriterLock lock(target);
  if (!lock.ok()) return false;
  std::string old;
  struct stat info {};
  const ReadStatus status = ReadWholeFile(target, old, &info);
  if (status == ReadStatus::kFailed) return false;
  const std::optional<std::string> updated = edit(old);
  if (!updated) return true;
  return ReplaceFile(lock, target, *updated, status == ReadStatus::kOk ? &info : nullptr,
                     ReplaceMode::kReplace);
}

bool UsableSection(std::string_view name) {
  const std::string_view t = TrimBlanks(name);
  return !t.empty() && t.find_first_of(std::string_view("\r\n\0]", 4)) == std::string_view::npos;
}

bool UsableKey(std::string_view name) {
  const std::string_view t = TrimBlanks(name);
  return !t.empty() && t.front() != ';' && t.front() != '[' &&
         t.find_first_of(std::string_view("\r\n\0=", 4)) == std::string_view::npos;
}

// The value is handed over as a C string by the Windows profile functions.
std::string UnquotedValue(std::string_view value) {
  value = TrimBlanks(value.substr(0, value.find('\0')));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return GbkToUtf8(CutAtCharBoundary(value, ProfileFile::kMaxValueBytes));
}

}  // namespace

ProfileFile::ProfileFile(fs::path path) : path_(std::move(path)) {}

std::string ProfileFile::Read(std::string_view section, std::string_view key) const {
  if (TrimBlanks(section).empty() || TrimBlanks(key).empty()) return {};
  std::string bytes;
  if (ReadWholeFile(path_, bytes, nullptr) != ReadStatus::kOk) return {};
  const std::vector<Line> lines = SplitLines(bytes);
  const Location where = Locate(bytes, lines, EncodeName(section), EncodeName(key));
  if (!where.key) return {};

  return UnquotedValue(where.value);
}

bool ProfileFile::Write(std::string_view section, std::string_view key, std::string_view value) {
  if (!UsableSection(section) || !UsableKey(key)) return false;
  const std::string section_bytes = EncodeName(section);
  const std::string key_bytes = EncodeName(key);
  const std::string value_bytes = Utf8ToGb18030(WithoutLineBreaks(value));

  return Rewrite(path_, [&](const std::string& old) -> std::optional<std::string> {
    const std::vector<Line> lines = SplitLines(old);
    const Location where = Locate(old, lines, section_bytes, key_bytes);
    std::string updated;
    updated.reserve(old.size() + key_bytes.size() + value_bytes.size() + section_bytes.size() + 8);
    const auto key_line = [&](std::string_view name) {
      updated.append(name).append("=").append(value_bytes).append(kCrLf);
    };
    if (where.key) {
      // Keep the key as spelled on disk; only this line changes.
      const Line& line = lines[*where.key];
      const std::string_view content(old.data() + line.begin, line.content_end - line.begin);
      const ParsedLine parsed = ParseLine(content);
      updated.append(old, 0, line.begin);
      key_line(parsed.name);
      updated.append(old, line.end);
    } else if (where.section) {
      // Append after the section's last non-blank line, so blank separators
      // before the next section stay where they are.
      const Line& line = lines[where.last_nonblank_in_section];
      updated.append(old, 0, line.end);
      if (line.end == line.content_end) updated.append(kCrLf);  // it was the unterminated last line
      key_line(key_bytes);
      updated.append(old, line.end);
    } else {
      updated = old;
      if (!updated.empty() && updated.back() != '\n') updated.append(kCrLf);
      updated.append("[").append(section_bytes).append("]").append(kCrLf);
      key_line(key_bytes);
    }
    return updated;
  });
}

namespace {

ParsedLine ParseAt(std::string_view bytes, const Line& line) {
  return ParseLine(bytes.substr(line.begin, line.content_end - line.begin));
}

// Lines [first, end) of the first section named `section` (encoded), header
// included; nullopt when absent.
std::optional<std::pair<std::size_t, std::size_t>> SectionSpan(std::string_view bytes,
                                                               const std::vector<Line>& lines,
                                                               std::string_view section) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const ParsedLine parsed = ParseAt(bytes, lines[i]);
    if (parsed.kind != LineKind::kSection || !NamesEqual(parsed.name, section)) continue;
    std::size_t end = i + 1;
    while (end < lines.size() && ParseAt(bytes, lines[end]).kind != LineKind::kSection) ++end;
    return std::make_pair(i, end);
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> ProfileFile::Sections() const {
  std::string bytes;
  if (ReadWholeFile(path_, bytes, nullptr) != ReadStatus::kOk) return {};
  std::vector<std::string> names;
  std::vector<std::string> encoded;
  for (const Line& line : SplitLines(bytes)) {
    const ParsedLine parsed = ParseAt(bytes, line);
    if (parsed.kind != LineKind::kSection) continue;
    if (std::any_of(encoded.begin(), encoded.end(),
                    [&](const std::string& seen) { return NamesEqual(seen, parsed.name); })) {
      continue;
    }
    encoded.emplace_back(parsed.name);
    names.push_back(GbkToUtf8(parsed.name));
  }
  return names;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::ReadSection(
    std::string_view section) const {
  if (TrimBlanks(section).empty()) return {};
  std::string bytes;
  if (ReadWholeFile(path_, bytes, nullptr) != ReadStatus::kOk) return {};
  const std::vector<Line> lines = SplitLines(bytes);
  const auto span = SectionSpan(bytes, lines, EncodeName(section));
  if (!span) return {};
  std::vector<std::pair<std::string, std::string>> keys;
  for (std::size_t i = span->first + 1; i < span->second; ++i) {
    const ParsedLine parsed = ParseAt(bytes, lines[i]);
    if (parsed.kind == LineKind::kKey) {
      keys.emplace_back(GbkToUtf8(parsed.name), UnquotedValue(parsed.value));
    }
  }
  return keys;
}

bool ProfileFile::ReplaceSection(std::string_view section,
                                 const std::vector<std::pair<std::string, std::string>>& keys) {
  if (!UsableSection(section)) return false;
  for (const auto& [key, value] : keys) {
    if (!UsableKey(key)) return false;
  }
  const std::string section_bytes = EncodeName(section);
  std::string block;
  if (!keys.empty()) {
    block.append("[").append(section_bytes).append("]").append(kCrLf);
    for (const auto& [key, value] : keys) {
      block.append(EncodeName(key))
          .append("=")
          .append(Utf8ToGb18030(WithoutLineBreaks(value)))
          .append(kCrLf);
    }
  }

  return Rewrite(path_, [&](const std::string& old) -> std::optional<std::string> {
    const std::vector<Line> lines = SplitLines(old);
    const auto span = SectionSpan(old, lines, section_bytes);
    std::string updated;
    if (span) {
      // Blank lines that close the section stay, so the next header keeps its gap.
      std::size_t last = span->second;
      while (last > span->first + 1 && ParseAt(old, lines[last - 1]).kind == LineKind::kBlank) {
        --last;
      }
      const std::size_t cut_begin = lines[span->first].begin;
      const std::size_t cut_end = lines[last - 1].end;
      updated.append(old, 0, cut_begin);
      if (!updated.empty() && updated.back() != '\n') updated.append(kCrLf);
      updated.append(block);
      updated.append(old, cut_end);
    } else {
      if (keys.empty()) return std::nullopt;  // nothing to remove
      updated = old;
      if (!updated.empty() && updated.back() != '\n') updated.append(kCrLf);
      updated.append(block);
    }
    return updated;
  });
}

bool ProfileFile::CreateWithLine(std::string_view line) {
  const fs::path target = ResolveTarget(path_);
  const WriterLock lock(target);
  if (!lock.ok()) return false;
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0) return S_ISREG(info.st_mode);
  if (errno != ENOENT) return false;
  const std::string content = Utf8ToGb18030(WithoutLineBreaks(line)) + std::string(kCrLf);
  return ReplaceFile(lock, target, content, nullptr, ReplaceMode::kOnlyIfAbsent);
}

}  // namespace tavirel::foundation
