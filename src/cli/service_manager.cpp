#include "cli/service_manager.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>

namespace tavirel::cli {

bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char end = '\0';
  if (std::sscanf(named, "%llu:%llu%c", &device, &inode, &end) != 2) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return static_cast<unsigned long long>(info.st_dev) == device &&
         static_cast<unsigned long long>(info.st_ino) == inode;
}

int LinePriority(std::string_view line) {
  const auto has = [line](std::string_view marker) {
    return line.find(marker) != std::string_view::npos;
  };
  static constexpr std::array<std::string_view, 12> kFailures = {
      "失败", "无法", "异常", "错误", "超时", "出错",
      // tavirel-cli's own diagnostics.
      "cannot ", "did not ", "out of range", "unknown ", "usage:", "needs "};
  for (const std::string_view marker : kFailures) {
    if (has(marker)) return kPriorityError;
  }
  // "Cookies失效信息已成功推送" reports a push that worked.
  if (has("失效") && !has("成功")) return kPriorityError;
  if (has("ignoring ")) return kPriorityWarning;
  return kPriorityInfo;
}

// Holds back each line until its end, then writes it with its priority in
// front; a last line without its line break goes out at the end all the same.
class JournalPriorities::Buffer : public std::streambuf {
 public:
  explicit Buffer(std::streambuf* target) : target_(target) {}
  ~Buffer() override { Emit(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    line_.push_back(traits_type::to_char_type(c));
    if (line_.back() == '\n') Emit();
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
    return count;
  }
  int sync() override { return target_->pubsync(); }

 private:
  void Emit() {
    if (line_.empty()) return;
    const std::string prefix = "<" + std::to_string(LinePriority(line_)) + ">";
    target_->sputn(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    target_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
    line_.clear();
  }

  std::streambuf* target_;
  std::string line_;
};

JournalPriorities::JournalPriorities(std::ostream& stream)
    : stream_(stream),
      buffer_(std::make_unique<Buffer>(stream.rdbuf())),
      previous_(stream.rdbuf(buffer_.get())) {}

JournalPriorities::~JournalPriorities() {
  stream_.flush();
  stream_.rdbuf(previous_);
  buffer_.reset();
  stream_.flush();
}

namespace {

// libsystemd is loaded only when a service manager asked to be told
// ($NOTIFY_SOCKET): with the libraries it pulls in, it would add close to a
// megabyte to every one-shot run.
void Notify(const std::string& state) {
  if (std::getenv("NOTIFY_SOCKET") == nullptr) return;
  using NotifyFunction = decltype(&::sd_notify);
  static const NotifyFunction notify = []() -> NotifyFunction {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    void* symbol = library != nullptr ? ::dlsym(library, "sd_notify") : nullptr;
    if (symbol == nullptr) {
      std::fputs("tavirel-cli: libsystemd.so.0 cannot be loaded; the service manager is not told\n",
                 stderr);
      return nullptr;
    }
    return reinterpret_cast<NotifyFunction>(symbol);
  }();
  if (notify != nullptr) notify(0, state.c_str());
}

}  // namespace

void NotifyReady(std::string_view status) { Notify("READY=1\nSTATUS=" + std::string(status)); }

void NotifyStopping() { Notify("STOPPING=1\nSTATUS=stopping"); }

}  // namespace tavirel::cli
