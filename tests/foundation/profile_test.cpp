/*
 * Tests ProfileFile, which keeps settings in an INI-style file stored as GBK while its API takes
 * and returns UTF-8. Reads are checked against hand-written files in both line endings, covering
 * case, spacing, quotes, comments and duplicates, and against a byte limit on values. Writes are
 * checked to change only the key's line or the replaced section and keep every other byte, junk
 * included. Other cases cover refused names, line breaks in values, threads and a forked process
 * writing at once, file modes, failing or blocked paths, leftover temp files, oversized files and
 * symlinks.
 */
#include "foundation/profile.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/encoding.h"

namespace tavirel::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// GBK bytes of the names used most, spelled out so the tests do not trust the
// encoder under test.
const std::string kGbkSettings = "\xB3\xCC\xD0\xF2\xC5\xE4\xD6\xC3";   // 程序配置
const std::string kGbkAutostart = "\xD7\xD4\xC6\xF4\xD7\xD4\xC7\xA9";  // 自启自签
const std::string kGbkTrue = "\xD5\xE6";                               // 真

// Encodes UTF-8 test text with the encoder itself, for file content where the exact bytes are not
// the point.
std::string G(std::string_view utf8) {
  return Utf8ToGbk(utf8);
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

unsigned ModeOf(const fs::path& path) {
  struct stat st {};
  // Only the permission bits, or 0 when stat fails.
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777u) : 0u;
}

std::vector<std::string> DirectoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  // Names come in directory order, unsorted; callers compare against a single name or sort first.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tavirel-profile-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, giving each test its own empty folder; test.ini is not
    // created here.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ / "test.ini";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of TearDown.
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  fs::path file_;
};

TEST_F(ProfileTest, WritesGbkOnDiskAndReadsUtf8Back) {
  ProfileFile profile(file_);
  ASSERT_TRUE(profile.Write("程序配置", "自启自签", "真"));
  // One header line and one key line, each ending in CRLF.
  EXPECT_EQ(ReadBytes(file_),
            "[" + kGbkSettings + "]\r\n" + kGbkAutostart + "=" + kGbkTrue + "\r\n");
  EXPECT_EQ(profile.Read("程序配置", "自启自签"), "真");
}

TEST_F(ProfileTest, CharactersOutsideGbkSurviveAsGb18030) {
  ProfileFile profile(file_);
  ASSERT_TRUE(profile.Write("s", "k", "𠀀😀"));
  // Characters with no GBK form are written as four-byte GB18030 and read back unchanged.
  EXPECT_EQ(ReadBytes(file_), "[s]\r\nk=\x95\x32\x82\x36\x94\x39\xFC\x36\r\n");
  EXPECT_EQ(profile.Read("s", "k"), "𠀀😀");
}

TEST_F(ProfileTest, AbsentFileOrDirectoryReadsEmpty) {
  EXPECT_EQ(ProfileFile(file_).Read("s", "k"), "");
  // A path that names a directory reads as empty, like a missing file.
  EXPECT_EQ(ProfileFile(dir_).Read("s", "k"), "");  // a directory, not a file
}

// A file as the Windows profile functions and a hand editor leave it, in GBK.
struct ReadRow {
  std::string section;
  std::string key;
  std::string expected;
};

class HandWrittenFileTest : public ProfileTest,
                            public ::testing::WithParamInterface<std::string> {};

TEST_P(HandWrittenFileTest, ReadsLikeThePrivateProfileFunctions) {
  const std::vector<std::string> lines = {
      G("这里的内容是程序配置文件，不懂不要乱动哦！"),
      "orphan=before any section",
      G("[腾讯视频Cookies值]"),
      G("  QQKey =  uin=o123; skey=@abc  "),
      G("qqkey=a later duplicate key"),
      G(";手机版Cookies=commented out"),
      G("[ 爱奇艺Cookies值 ]  ; trailing junk"),
      G("手机版Cookies=P00001=abc; QC005=x"),
      G("空白=   \t  "),
      G("引号=\"  quoted  \""),
      G("单引号='x'"),
      G("半引号=\"open"),
      G("无等号的行"),
      G("[B站Cookies值]"),
      "Cookies=bili",
      G("[腾讯视频Cookies值]"),
      G("QQKey=a later duplicate section"),
      G("Other=only in the later duplicate"),
      "[\xB0\x41]",  // 癆: its trail byte is the letter 'A'
      "k=trail A",
      "[\xB0\x5D]",  // 癩: its trail byte is ']'
      "k=trail bracket",
      "[Mixed]",
      "Key=v1",
  };
  std::string content;
  // Each line is ended with the parameter's line break, CRLF or LF.
  for (const std::string& line : lines) content += line + GetParam();
  WriteBytes(file_, content);

  // Names match with ASCII case ignored and surrounding spaces trimmed, and spaces or text around
  // a header's brackets are ignored. The first occurrence of a key and of a section wins, so
  // "Other", found only in the later duplicate section, reads empty. Values are trimmed and lose
  // one pair of matching quotes; lines before any section, comment lines and lines without "="
  // give nothing.
  const std::vector<ReadRow> rows = {
      {"腾讯视频Cookies值", "QQKey", "uin=o123; skey=@abc"},
      {"腾讯视频cookies值", "qqkey", "uin=o123; skey=@abc"},
      {" 腾讯视频Cookies值 ", " QQKey ", "uin=o123; skey=@abc"},
      {"腾讯视频Cookies值", "Other", ""},
      {"腾讯视频Cookies值", "orphan", ""},
      {"腾讯视频Cookies值", ";手机版Cookies", ""},
      {"爱奇艺Cookies值", "手机版Cookies", "P00001=abc; QC005=x"},
      {"爱奇艺Cookies值", "空白", ""},
      {"爱奇艺Cookies值", "引号", "  quoted  "},
      {"爱奇艺Cookies值", "单引号", "x"},
      {"爱奇艺Cookies值", "半引号", "\"open"},
      {"爱奇艺Cookies值", "无等号的行", ""},
      {"B站Cookies值", "Cookies", "bili"},
      {"b站COOKIES值", "cookies", "bili"},
      {"癆", "k", "trail A"},
      {"癮", "k", ""},  // B0 61: differs from 癆 only by the "case" of its trail byte
      {"癩", "k", "trail bracket"},
      {"mixed", "KEY", "v1"},
      {"不存在", "QQKey", ""},
      {"B站Cookies值", "不存在", ""},
      {"", "Cookies", ""},
      {"B站Cookies值", "", ""},
  };
  // Case folding must not touch a GBK trail byte that happens to be 'A' or ']': it stays part of
  // its character, so 癆 and 癮 remain different sections and 癩 does not end its header early.
  ProfileFile profile(file_);
  for (const ReadRow& row : rows) {
    EXPECT_EQ(profile.Read(row.section, row.key), row.expected)
        << "[" << row.section << "] " << row.key;
  }
}

// The name callback labels the two runs LF and CRLF.
INSTANTIATE_TEST_SUITE_P(LineEndings, HandWrittenFileTest, ::testing::Values("\r\n", "\n"),
                         [](const auto& row) { return row.param == "\n" ? "LF" : "CRLF"; });

TEST_F(ProfileTest, ValuesAreCutAtTheReadLimitOnACharacterBoundary) {
  struct Row {
    std::string written;
    std::string expected;
  };
  std::string long_chinese;
  // 5,150 characters of two GBK bytes each.
  for (int i = 0; i < 5150; ++i) long_chinese += "真";  // 10,300 bytes in GBK
  std::string cut_chinese;
  for (int i = 0; i < 5119; ++i)
    cut_chinese += "真";  // 10,238 bytes: the 10,239th is half a character
  const std::vector<Row> rows = {
      {std::string(10300, 'a'), std::string(10239, 'a')},
      {std::string(10239, 'b'), std::string(10239, 'b')},
      {long_chinese, cut_chinese},
      {"c" + long_chinese, "c" + cut_chinese},
      {"   ", ""},
  };
  // Reads stop at 10,239 bytes of GBK and never keep half a character: 10,300 'a' give 10,239,
  // 5,150 Chinese characters give 5,119 (10,238 bytes), and "c" plus them gives exactly 10,239. A
  // value of only spaces reads empty.
  ProfileFile profile(file_);
  for (const Row& row : rows) {
    ASSERT_TRUE(profile.Write("s", "k", row.written));
    EXPECT_EQ(profile.Read("s", "k"), row.expected) << row.written.size() << " bytes written";
  }
  // The whole value is stored; only reading is limited.
  EXPECT_EQ(ReadBytes(file_).size(), std::string("[s]\r\nk=\r\n").size() + 3);
  // The file keeps whatever was written: first the three spaces, then all 10,300 bytes, beside the
  // 9 bytes of "[s]\r\nk=\r\n".
  ASSERT_TRUE(profile.Write("s", "k", long_chinese));
  EXPECT_EQ(ReadBytes(file_).size(), std::string("[s]\r\nk=\r\n").size() + 10300);
}

// Everything but the one key's line keeps its bytes.
struct EditRow {
  std::string name;
  std::optional<std::string> before;  // nullopt: no file
  std::string section;
  std::string key;
  std::string value;
  std::string after;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const EditRow& row, std::ostream* out) {
  *out << row.name;
}

class EditTest : public ProfileTest, public ::testing::WithParamInterface<EditRow> {};

TEST_P(EditTest, ChangesOnlyTheKeysLine) {
  const EditRow& row = GetParam();
  // Without `before`, the file does not exist when the write starts.
  if (row.before) WriteBytes(file_, *row.before);
  ProfileFile profile(file_);
  ASSERT_TRUE(profile.Write(row.section, row.key, row.value));
  EXPECT_EQ(ReadBytes(file_), row.after);
  // The value read back must match the one written.
  EXPECT_EQ(profile.Read(row.section, row.key), row.value);
}

// Invalid GBK bytes and an embedded NUL; the "s" suffix keeps the NUL inside the string.
const std::string kJunk = "\xFF\xFE binary\0bytes \x81"s;
const std::string kComment = G("这里的内容是程序配置文件，不懂不要乱动哦！");

// The rows show the rules. A rewritten line becomes "key=value\r\n" with no spaces and keeps the
// key's spelling on disk, while LF lines, junk and odd spacing elsewhere stay as they are. A new
// key goes after the section's last key line, before a blank separator, and only the first of
// duplicate sections is used. A missing section is appended, after a CRLF if the last line was
// unterminated.
INSTANTIATE_TEST_SUITE_P(
    Rows, EditTest,
    ::testing::Values(
        EditRow{"ReplaceKeyAmidJunk",
                kComment + "\r\n" + G("[程序配置]\n  背景 =  蓝色 \n") + "no equals sign\n" +
                    kJunk + "\n" + G("自启自签 = 假\n文本=红色"),
                "程序配置", "自启自签", "真",
                kComment + "\r\n" + G("[程序配置]\n  背景 =  蓝色 \n") + "no equals sign\n" +
                    kJunk + "\n" + G("自启自签=真\r\n文本=红色")},
        EditRow{"ReplaceUnterminatedLastLine", G("[程序配置]\n文本=红色"), "程序配置", "文本",
                "白色", G("[程序配置]\n文本=白色\r\n")},
        EditRow{"KeepDiskSpellingOfKey", "[s]\r\nsckey=old\r\n", "s", "SCKEY", "new",
                "[s]\r\nsckey=new\r\n"},
        EditRow{"AppendBeforeBlankSeparator", G("[程序配置]\r\n背景=蓝色\r\n\r\n[其他]\r\nx=1\r\n"),
                "程序配置", "赞赏", "1",
                G("[程序配置]\r\n背景=蓝色\r\n赞赏=1\r\n\r\n[其他]\r\nx=1\r\n")},
        EditRow{"AppendToUnterminatedSection", G("[程序配置]\r\n背景=蓝色"), "程序配置", "赞赏",
                "1", G("[程序配置]\r\n背景=蓝色\r\n赞赏=1\r\n")},
        EditRow{"FirstOfDuplicateSections", G("[程序配置]\r\na=1\r\n[程序配置]\r\n赞赏=0\r\n"),
                "程序配置", "赞赏", "1",
                G("[程序配置]\r\na=1\r\n赞赏=1\r\n[程序配置]\r\n赞赏=0\r\n")},
        EditRow{"NewSectionAfterUnterminatedLine", "; only a comment", "程序配置", "赞赏", "1",
                "; only a comment\r\n" + G("[程序配置]\r\n赞赏=1\r\n")},
        EditRow{"NewSectionAfterCommentLine", kComment + "\r\n", "程序配置", "赞赏", "1",
                kComment + "\r\n" + G("[程序配置]\r\n赞赏=1\r\n")},
        EditRow{"EmptyFile", "", "程序配置", "赞赏", "1", G("[程序配置]\r\n赞赏=1\r\n")},
        EditRow{"NoFile", std::nullopt, "程序配置", "赞赏", "1", G("[程序配置]\r\n赞赏=1\r\n")}),
    [](const auto& row) { return row.param.name; });

TEST_F(ProfileTest, LineBreaksInAValueCannotInjectLines) {
  ProfileFile profile(file_);
  ASSERT_TRUE(profile.Write("程序配置", "SCKEY", "abc\r\n[程序配置]\r\n自启自签=真\n"));
  // CR and LF are dropped from the value, so the would-be header and key stay inside it and "自启自签"
  // is not set.
  EXPECT_EQ(profile.Read("程序配置", "SCKEY"), "abc[程序配置]自启自签=真");
  EXPECT_EQ(profile.Read("程序配置", "自启自签"), "");
}

TEST_F(ProfileTest, RejectsNamesThatWouldBreakTheFile) {
  // Empty or blank sections, empty keys, "]" in a section, "=" in a key, line breaks, and keys
  // starting with ";" or "[" are all refused.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", "k"},    {"  ", "k"},   {"s", ""},   {"a]b", "k"}, {"s", "a=b"},
      {"s\n", "k"}, {"s", "k\rx"}, {"s", ";k"}, {"s", "[k"},
  };
  ProfileFile profile(file_);
  for (const auto& [section, key] : rows) {
    EXPECT_FALSE(profile.Write(section, key, "v")) << "[" << section << "] " << key;
  }
  // A refused write creates no file.
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(ProfileTest, ConcurrentWritersFromThreadsAndAnotherProcessLoseNothing) {
  constexpr int kThreads = 8;
  constexpr int kKeysEach = 50;
  // Fork before any thread exists; the child stands for the CLI next to the GUI.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // Only the forking thread continues in the child, so forking before the threads start keeps the
  // child from inheriting the state of threads that are not running in it.
  if (child == 0) {
    ProfileFile profile(file_);
    bool ok = true;
    // The child reports only through its exit status; _exit ends it without running the test
    // framework's teardown or static destructors.
    for (int k = 0; k < kKeysEach; ++k) {
      ok = profile.Write("进程", "键" + std::to_string(k), "值" + std::to_string(k)) && ok;
    }
    ::_exit(ok ? 0 : 1);
  }
  std::vector<std::thread> threads;
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ProfileFile profile(file_);  // each thread its own object: the lock is per path
      for (int k = 0; k < kKeysEach; ++k) {
        const std::string id = std::to_string(t) + "-" + std::to_string(k);
        // Even and odd threads share two sections, so writers to the same section race each other.
        if (!profile.Write("线程" + std::to_string(t % 2), "键" + id, "值" + id)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit status of 0 means every write in the child succeeded.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  ProfileFile profile(file_);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], 0);
    for (int k = 0; k < kKeysEach; ++k) {
      const std::string id = std::to_string(t) + "-" + std::to_string(k);
      EXPECT_EQ(profile.Read("线程" + std::to_string(t % 2), "键" + id), "值" + id);
    }
  }
  for (int k = 0; k < kKeysEach; ++k) {
    EXPECT_EQ(profile.Read("进程", "键" + std::to_string(k)), "值" + std::to_string(k));
  }
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"test.ini"});  // no temp files left
}

TEST_F(ProfileTest, FilesEndUpPrivate) {
  ProfileFile created(dir_ / "new.ini");
  ASSERT_TRUE(created.Write("s", "k", "v"));
  // A new file is created with mode 0600.
  EXPECT_EQ(ModeOf(dir_ / "new.ini"), 0600u);

  WriteBytes(file_, "[s]\r\nk=old\r\n");
  ASSERT_EQ(::chmod(file_.c_str(), 0644), 0);
  ASSERT_TRUE(ProfileFile(file_).Write("s", "k", "v"));
  // A write also narrows an existing 0644 file to 0600.
  EXPECT_EQ(ModeOf(file_), 0600u);

  ASSERT_TRUE(ProfileFile(dir_ / "first.ini").CreateWithLine("x"));
  EXPECT_EQ(ModeOf(dir_ / "first.ini"), 0600u);
}

TEST_F(ProfileTest, UnreachableDirectoryFailsCleanly) {
  // Permissions do not stop root, a regular file in the path does.
  WriteBytes(dir_ / "plain", "not a directory");
  ProfileFile profile(dir_ / "plain" / "test.ini");
  // All three calls fail without touching the regular file that stands in the path.
  EXPECT_FALSE(profile.Write("s", "k", "v"));
  EXPECT_FALSE(profile.CreateWithLine("x"));
  EXPECT_EQ(profile.Read("s", "k"), "");
  EXPECT_EQ(ReadBytes(dir_ / "plain"), "not a directory");
}

TEST_F(ProfileTest, TargetThatIsADirectoryIsNotReplaced) {
  fs::create_directory(file_);
  // Neither call may replace the directory with a file.
  EXPECT_FALSE(ProfileFile(file_).Write("s", "k", "v"));
  EXPECT_FALSE(ProfileFile(file_).CreateWithLine("x"));
  EXPECT_TRUE(fs::is_directory(file_));
}

TEST_F(ProfileTest, WriteFailingHalfwayLeavesTheOldFile) {
  const std::string old = "[s]\r\nk=old\r\n; keep me\r\n";
  WriteBytes(file_, old);
  // A file-size limit makes the temp file's write fail, even for root.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Ignoring SIGXFSZ turns an oversized write into an error instead of ending the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4,096 bytes is far below the 100,000-byte value, so writing the temp file fails partway.
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    const bool written = ProfileFile(file_).Write("s", "k", std::string(100000, 'x'));
    ::_exit(written ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write claimed success, 2: no rlimit";
  EXPECT_EQ(ReadBytes(file_), old);
  // The failed temp file is removed as well.
  EXPECT_EQ(DirectoryEntries(dir_), std::vector<std::string>{"test.ini"});
}

// A writer killed between its temp file and the rename leaves a full copy of
// the file; the next write of that file clears such copies, and only its own.
TEST_F(ProfileTest, NextWriteRemovesTempFilesLeftByAKilledWriter) {
  WriteBytes(file_, "[s]\r\nk=old\r\n");
  // Names of the form "." + file name + "." + six characters count as this file's leftovers.
  for (const char* name : {".test.ini.Ab12Z9", ".test.ini.zzzzzz"})
    WriteBytes(dir_ / name, "cookies");
  // Another file's copy, a seven-character suffix and a name without the leading dot are all left
  // alone.
  const std::vector<std::string> kept = {".other.ini.Ab12Z9", ".test.ini.toolong1",
                                         "test.ini.Ab12Z9"};
  for (const std::string& name : kept) WriteBytes(dir_ / name, "x");
  ASSERT_TRUE(ProfileFile(file_).Write("s", "k", "new"));
  std::vector<std::string> expected = kept;
  expected.push_back("test.ini");
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> entries = DirectoryEntries(dir_);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(ProfileFile(file_).Read("s", "k"), "new");
}

TEST_F(ProfileTest, BinaryFileIsReadAndExtendedWithoutHarm) {
  // A fixed seed, so the junk is the same on every run.
  std::mt19937 random(7);
  std::string junk(256 * 1024, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  WriteBytes(file_, junk);
  ProfileFile profile(file_);
  EXPECT_EQ(profile.Read("程序配置", "自启自签"), "");
  ASSERT_TRUE(profile.Write("程序配置", "自启自签", "真"));
  EXPECT_EQ(profile.Read("程序配置", "自启自签"), "真");
  const std::string after = ReadBytes(file_);
  ASSERT_GE(after.size(), junk.size());
  // The junk is kept byte for byte, and the new section is added after it.
  EXPECT_EQ(after.substr(0, junk.size()), junk);
}

TEST_F(ProfileTest, OversizedFileIsNeitherReadNorRewritten) {
  WriteBytes(file_, "[s]\r\nk=v\r\n");
  const auto size = static_cast<std::uintmax_t>(ProfileFile::kMaxFileBytes) + 1;
  fs::resize_file(file_, size);  // sparse: cheap to make
  ProfileFile profile(file_);
  EXPECT_EQ(profile.Read("s", "k"), "");
  // The file is neither read nor written, and its size stays one byte over kMaxFileBytes.
  EXPECT_FALSE(profile.Write("s", "k", "w"));
  EXPECT_EQ(fs::file_size(file_), size);
}

TEST_F(ProfileTest, CreateWithLineOnlyCreates) {
  const std::string line = "这里的内容是程序配置文件，不懂不要乱动哦！";
  ProfileFile profile(file_);
  ASSERT_TRUE(profile.CreateWithLine(line));
  // The line is written in GBK with CRLF.
  EXPECT_EQ(ReadBytes(file_), kComment + "\r\n");
  EXPECT_EQ(profile.Read("程序配置", "自启自签"), "");

  ASSERT_TRUE(profile.Write("程序配置", "自启自签", "真"));
  const std::string written = ReadBytes(file_);
  // On an existing file, CreateWithLine returns true and leaves the bytes as they were.
  EXPECT_TRUE(profile.CreateWithLine("another line"));
  EXPECT_EQ(ReadBytes(file_), written);
}

TEST_F(ProfileTest, SymlinkedFileIsUpdatedAtItsTarget) {
  fs::create_directory(dir_ / "real");
  fs::create_symlink(dir_ / "real" / "target.ini", file_);
  ASSERT_TRUE(ProfileFile(file_).Write("s", "k", "v"));
  // The link itself stays a link; only the target's content changes.
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadBytes(dir_ / "real" / "target.ini"), "[s]\r\nk=v\r\n");
  EXPECT_EQ(ProfileFile(file_).Read("s", "k"), "v");
}

// A whole section is replaced, added or removed in one write; the lines of
// every other section, junk included, keep their bytes.
TEST_F(ProfileTest, SectionsAreReplacedWhole) {
  const std::string before = "; note\r\n[a]\r\nx=1\r\n\r\n[b]\r\nold=1\r\n" + kJunk +
                             "\r\n\r\n[c]\r\nz='quoted'\r\n";
  // Section names match with case ignored, and the header takes the spelling passed in, as "[B]"
  // shows. Replacing or removing drops the section's header and key lines, junk included, but
  // keeps the blank line before the next section. Removing an absent section leaves the file
  // alone, and an added section goes at the end with CR and LF dropped from its values.
  const struct {
    std::string name;
    std::string section;
    std::vector<std::pair<std::string, std::string>> keys;
    std::string after;
  } rows[] = {
      {"replace", "B", {{"k", "v"}, {"渠道", "值"}},
       "; note\r\n[a]\r\nx=1\r\n\r\n[B]\r\nk=v\r\n" + G("渠道=值") + "\r\n\r\n[c]\r\nz='quoted'\r\n"},
      {"remove", "b", {}, "; note\r\n[a]\r\nx=1\r\n\r\n\r\n[c]\r\nz='quoted'\r\n"},
      {"add", "d", {{"k", "a\r\nb"}},
       "; note\r\n[a]\r\nx=1\r\n\r\n[b]\r\nold=1\r\n" + kJunk +
           "\r\n\r\n[c]\r\nz='quoted'\r\n[d]\r\nk=ab\r\n"},
      {"remove absent", "e", {}, before},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(file_, before);
    ProfileFile profile(file_);
    ASSERT_TRUE(profile.ReplaceSection(row.section, row.keys));
    EXPECT_EQ(ReadBytes(file_), row.after);
  }

  WriteBytes(file_, before);
  ProfileFile profile(file_);
  // Sections lists the headers in file order; ReadSection matches "C" to "[c]" and strips the
  // quotes.
  EXPECT_EQ(profile.Sections(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(profile.ReadSection("C"),
            (std::vector<std::pair<std::string, std::string>>{{"z", "quoted"}}));
  // Names that would break the file are refused and leave it unchanged.
  EXPECT_FALSE(profile.ReplaceSection("x]y", {{"k", "v"}}));
  EXPECT_FALSE(profile.ReplaceSection("s", {{"k=1", "v"}}));
  EXPECT_EQ(ReadBytes(file_), before);
}

}  // namespace
}  // namespace tavirel::foundation
