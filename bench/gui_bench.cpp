// What the desktop program costs on screen, next to a bare Qt window with the
// main window's controls (minimal_window), under X (Xvfb, started here when
// DISPLAY is unset). Medians of several runs of:
//   start -> first paint of the start-up window (terms accepted, no autostart)
//   start -> main window painted, with 自启自签 = 真 (the minimal window: its window)
//   VmRSS with the main window shown and the program idle (at least 12 s after
//   it showed, past the autostart run's 7.3 s of pauses and the trim after it,
//   and until a second passes without CPU and with at most 5 wake-ups)
//   wake-ups in 10 s of idling: voluntary + involuntary context switches of
//   every thread (/proc/PID/task/*/status)
// The programs report their first paints through the paint probe
// (TAVIREL_PAINT_PROBE=1); every endpoint of the data directory points at a
// closed loopback port, so the autostart run and the update check go nowhere.
// It prints figures against the targets and asserts nothing.
//
//   gui_bench [--runs N] [--idle-runs M] [--program PATH] [--minimal PATH]
//             [--main-window NAME]
//   gui_bench --prepare DIR first|autostart   (only writes such a data directory)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "checkin/endpoints.h"
#include "foundation/profile.h"
#include "foundation/settings.h"

extern char** environ;

namespace {

using tavirel::bench::Median;
using tavirel::bench::Ms;
using tavirel::bench::ReadFile;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double kStartupPaintTargetMs = 150;
constexpr double kMainWindowTargetMs = 300;
constexpr double kRssTargetMib = 40;
constexpr int kIdleSeconds = 10;
// The autostart run's fixed pauses (7.3 s), its requests to a closed port, and
// the memory trim a second after it: the run sleeps through its pauses, so
// quiet alone would call it idle too early.
constexpr auto kRunAndTrim = std::chrono::seconds(12);
constexpr int kClockTicks = kIdleSeconds;  // the one-second clock's share of the wake-ups

// The main window's name as the paint probe reports it (objectName, else caption).
constexpr std::string_view kMainWindowName = "Tavirel v1.8 —— Norwen";

// The number after `key` in a /proc status file, or -1.
long long StatusField(const std::string& status, std::string_view key) {
  const std::size_t at = status.find(std::string(key) + ":");
  if (at == std::string::npos) return -1;
  return std::strtoll(status.c_str() + at + key.size() + 1, nullptr, 10);
}

std::optional<double> RssMib(pid_t pid) {
  const long long kib = StatusField(ReadFile("/proc/" + std::to_string(pid) + "/status"), "VmRSS");
  if (kib < 0) return std::nullopt;
  return static_cast<double>(kib) / 1024;
}

// Context switches so far, per thread id.
std::map<std::string, long long> ContextSwitches(pid_t pid) {
  std::map<std::string, long long> counts;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    const std::string status = ReadFile(task.path() / "status");
    const long long voluntary = StatusField(status, "voluntary_ctxt_switches");
    const long long involuntary = StatusField(status, "nonvoluntary_ctxt_switches");
    if (voluntary >= 0 && involuntary >= 0) {
      counts[task.path().filename().string()] = voluntary + involuntary;
    }
  }
  return counts;
}

// utime + stime in clock ticks, or -1.
long long CpuTicks(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return -1;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  long long ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::strtoll(field.c_str(), nullptr, 10);
  }
  return ticks;
}

// A program under test: its stderr read line by line on a thread of ours,
// each line stamped when it arrived.
class Child {
 public:
  struct Line {
    Clock::time_point at;
    std::string text;
  };

  Child(const fs::path& program, const std::vector<std::string>& env) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    std::vector<char*> envp;
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::string program_text = program.string();
    char* argv[] = {program_text.data(), nullptr};
    started_ = Clock::now();
    if (::posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    reader_ = std::thread([this, fd = pipe_fds[0]] { ReadLines(fd); });
  }

  ~Child() {
    Stop();
    // Helpers the program started (the web engine's) may still hold its stderr.
    stopping_ = true;
    if (reader_.joinable()) reader_.join();
  }

  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !reaped_; }

  // Milliseconds from the spawn to the first "first-paint NAME ..." line for
  // which `wanted(NAME)` holds; nullopt on time-out or when the program ended.
  std::optional<double> WaitForPaint(const std::function<bool(const std::string&)>& wanted,
                                     Clock::duration timeout) {
    std::unique_lock lock(mutex_);
    std::size_t next = 0;
    const auto deadline = Clock::now() + timeout;
    while (true) {
      for (; next < lines_.size(); ++next) {
        const std::string& text = lines_[next].text;
        if (!text.starts_with("first-paint ")) continue;
        const std::size_t last_blank = text.rfind(' ');
        const std::string name = text.substr(12, last_blank > 12 ? last_blank - 12 : 0);
        painted_.push_back(name);
        if (wanted(name)) return Ms(lines_[next].at - started_);
      }
      if (eof_ ||
          !changed_.wait_until(lock, deadline, [&] { return eof_ || next < lines_.size(); })) {
        if (next == lines_.size()) return std::nullopt;  // ended, or out of time
      }
    }
  }

  // Waits for the program to end by itself.
  bool WaitExit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (running()) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_ || done < 0) {
        reaped_ = true;
        break;
      }
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  void Stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    if (!WaitExit(3s)) {
      ::kill(pid_, SIGKILL);
      WaitExit(3s);
    }
  }

  std::string Painted() const {
    std::lock_guard lock(mutex_);
    std::string names;
    for (const std::string& name : painted_) names += (names.empty() ? "" : ", ") + name;
    return names.empty() ? "none" : names;
  }

  std::string Stderr() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const Line& line : lines_) text += "    " + line.text + "\n";
    return text;
  }

 private:
  void ReadLines(int fd) {
    std::string pending;
    char buffer[4096];
    while (!stopping_) {
      pollfd ready{fd, POLLIN, 0};
      const int polled = ::poll(&ready, 1, 100);
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
      if (polled < 0) break;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const auto now = Clock::now();
      pending.append(buffer, static_cast<std::size_t>(got));
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back({now, pending.substr(0, end)});
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    eof_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  bool reaped_ = false;
  std::atomic<bool> stopping_ = false;
  Clock::time_point started_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Line> lines_;
  std::vector<std::string> painted_;
  bool eof_ = false;
};

// An X server of our own when there is no display.
class Xvfb {
 public:
  bool Start() {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);  // -displayfd 3
    const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                          "1280x800x24", "-nolisten",  "tcp", nullptr};
    const int spawned =
        ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string number;
    if (spawned == 0) {
      pollfd ready{pipe_fds[0], POLLIN, 0};
      char c = 0;
      while (::poll(&ready, 1, 10000) == 1 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') {
        number += c;
      }
    } else {
      pid_ = -1;
    }
    ::close(pipe_fds[0]);
    if (number.empty()) return false;
    display_ = ":" + number;
    return true;
  }

  ~Xvfb() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

enum class Start {
  kFirst,          // no config.ini: the start-up check and the terms
  kTermsAccepted,  // the start-up window's check, then its button
  kAutostart,      // 自启自签 = 真: the main window at once, and a run
};

// Fills `dir` for a start that never leaves the machine: every endpoint on a
// closed loopback port. `appreciated` spares the appreciation window after a run.
bool PrepareDataDir(const fs::path& dir, Start start, bool appreciated) {
  namespace s = tavirel::foundation::setting;
  std::error_code error;
  fs::create_directories(dir, error);
  tavirel::foundation::ProfileFile endpoints(dir / "endpoints.ini");
  for (std::size_t i = 0; i < tavirel::checkin::kEndpointCount; ++i) {
    const auto endpoint = static_cast<tavirel::checkin::Endpoint>(i);
    const bool page = endpoint == tavirel::checkin::Endpoint::ReleasePage;
    if (!endpoints.Write("hosts", tavirel::checkin::EndpointKey(endpoint),
                         page ? "http://127.0.0.1:1/" : "127.0.0.1:1")) {
      return false;
    }
  }
  if (start == Start::kFirst) return true;
  tavirel::foundation::ProfileFile config(dir / "config.ini");
  return config.Write(s::kSection, s::kTerms, s::kTermsAccepted) &&
         config.Write(s::kSection, s::kAutostart,
                      start == Start::kAutostart ? s::kTrue : s::kFalse) &&
         (!appreciated || config.Write(s::kSection, s::kAppreciation, s::kFlagSet));
}

// One program start's own files: the data directory and a runtime directory,
// so that a copy the user is running does not count as the running instance.
class Scratch {
 public:
  explicit Scratch(Start start) {
    std::string pattern = (fs::temp_directory_path() / "tavirel-gui-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directory(runtime());
    fs::permissions(runtime(), fs::perms::owner_all);
    // No appreciation window after the autostart run: the idle figures are the main window's.
    PrepareDataDir(data(), start, true);
  }
  ~Scratch() {
    std::error_code error;
    if (!root_.empty()) fs::remove_all(root_, error);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  fs::path data() const { return root_ / "data"; }
  fs::path runtime() const { return root_ / "runtime"; }

 private:
  fs::path root_;
};

std::vector<std::string> ChildEnvironment(const Scratch& scratch, std::string_view exit_after) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("TAVIREL_") || text.starts_with("QT_QPA_PLATFORM=") ||
        text.starts_with("XDG_RUNTIME_DIR=")) {
      continue;
    }
    env.emplace_back(text);
  }
  env.push_back("QT_QPA_PLATFORM=xcb");
  env.push_back("XDG_RUNTIME_DIR=" + scratch.runtime().string());
  env.push_back("TAVIREL_PAINT_PROBE=1");
  env.push_back("TAVIREL_DATA_DIR=" + scratch.data().string());
  if (!exit_after.empty()) env.push_back("TAVIREL_EXIT_AFTER_PAINT=" + std::string(exit_after));
  return env;
}

struct Figures {
  std::vector<double> startup_ms;
  std::vector<double> main_window_ms;
  std::vector<double> rss_mib;
  std::vector<double> wakeups;
  std::vector<double> threads;
  std::vector<double> settle_s;
};

void Complain(const std::string& label, const std::string& what, const Child& child) {
  std::fprintf(stderr, "%s: %s (windows painted: %s)\n%s", label.c_str(), what.c_str(),
               child.Painted().c_str(), child.Stderr().c_str());
}

long long TotalSwitches(const std::map<std::string, long long>& counts) {
  long long total = 0;
  for (const auto& [tid, count] : counts) total += count;
  return total;
}

// Waits at least `at_least` after the main window showed, then until a second
// passes with no CPU used and no more wake-ups than a clock tick and some
// slack (the autostart run sleeps through its pauses, so CPU alone does not
// show that it has ended); at most 30 s. Returns the seconds waited.
double Settle(pid_t pid, Clock::duration at_least) {
  const auto start = Clock::now();
  std::this_thread::sleep_for(at_least);
  const auto deadline = Clock::now() + 30s;
  long long cpu = CpuTicks(pid);
  long long switches = TotalSwitches(ContextSwitches(pid));
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(1s);
    const long long cpu_now = CpuTicks(pid);
    const long long switches_now = TotalSwitches(ContextSwitches(pid));
    if (cpu_now < 0 || (cpu_now == cpu && switches_now - switches <= 5)) break;
    cpu = cpu_now;
    switches = switches_now;
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void MeasureIdle(const std::string& label, Child& child, Figures& figures) {
  figures.settle_s.push_back(Settle(child.pid(), kRunAndTrim));
  if (const auto rss = RssMib(child.pid())) figures.rss_mib.push_back(*rss);
  const auto before = ContextSwitches(child.pid());
  std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
  const auto after = ContextSwitches(child.pid());
  if (!child.running() || after.empty()) {
    std::fprintf(stderr, "%s: the program ended while idling\n", label.c_str());
    return;
  }
  long long wakeups = 0;
  for (const auto& [tid, count] : after) {
    const auto old = before.find(tid);
    wakeups += count - (old == before.end() ? 0 : old->second);
  }
  figures.wakeups.push_back(static_cast<double>(wakeups));
  figures.threads.push_back(static_cast<double>(after.size()));
}

Figures Measure(const std::string& label, const fs::path& program, std::string_view main_window,
                int runs, int idle_runs) {
  Figures figures;
  for (int run = 0; run < runs; ++run) {
    Scratch scratch(Start::kTermsAccepted);
    Child child(program, ChildEnvironment(scratch, "*"));
    const auto ms = child.WaitForPaint([](const std::string&) { return true; }, 20s);
    if (ms) {
      figures.startup_ms.push_back(*ms);
    } else {
      Complain(label, "no window painted within 20 s", child);
      if (figures.startup_ms.empty()) {
        std::fprintf(stderr, "%s: no paint reported; is the paint probe installed?\n",
                     label.c_str());
        return figures;
      }
    }
    child.WaitExit(5s);
  }
  for (int run = 0; run < runs; ++run) {
    Scratch scratch(Start::kAutostart);
    Child child(program, ChildEnvironment(scratch, ""));
    const auto ms = child.WaitForPaint(
        [main_window](const std::string& name) { return name == main_window; }, 30s);
    if (!ms) {
      Complain(label, "no window named '" + std::string(main_window) + "' painted within 30 s",
               child);
      continue;
    }
    figures.main_window_ms.push_back(*ms);
    if (run < idle_runs) MeasureIdle(label, child, figures);
  }
  return figures;
}

std::string Cell(const std::optional<double>& value, const char* format) {
  if (!value) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

void PrintRow(const char* what, const std::vector<const std::vector<double>*>& columns,
              const char* format, const std::string& target) {
  std::printf("%-40s", what);
  for (const auto* column : columns) std::printf("%14s", Cell(Median(*column), format).c_str());
  std::printf("   %s\n", target.c_str());
}

int Usage() {
  std::fprintf(stderr,
               "usage: gui_bench [--runs N] [--idle-runs M] [--program PATH] [--minimal PATH]\n"
               "                 [--main-window NAME]\n"
               "       gui_bench --prepare DIR first|autostart\n");
  return 2;
}

// For scripts that start the program themselves (screenshots): a data
// directory that keeps it off the network.
int Prepare(const fs::path& dir, std::string_view mode) {
  if (mode != "first" && mode != "autostart") return Usage();
  if (!PrepareDataDir(dir, mode == "first" ? Start::kFirst : Start::kAutostart, false)) {
    std::fprintf(stderr, "gui_bench: cannot write the files in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int idle_runs = 3;
#ifdef TAVIREL_GUI_PATH
  fs::path program = TAVIREL_GUI_PATH;
#else
  fs::path program;
#endif
  fs::path minimal = TAVIREL_MINIMAL_WINDOW_PATH;
  std::string main_window(kMainWindowName);
  if (argc == 4 && std::string_view(argv[1]) == "--prepare") return Prepare(argv[2], argv[3]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 == argc) return Usage();
    const char* value = argv[++i];
    if (arg == "--runs") {
      runs = std::max(1, std::atoi(value));
    } else if (arg == "--idle-runs") {
      idle_runs = std::max(0, std::atoi(value));
    } else if (arg == "--program") {
      program = value;
    } else if (arg == "--minimal") {
      minimal = value;
    } else if (arg == "--main-window") {
      main_window = value;
    } else {
      return Usage();
    }
  }
  idle_runs = std::min(idle_runs, runs);

  std::optional<Xvfb> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb.emplace();
    if (!xvfb->Start()) {
      std::fprintf(stderr, "gui_bench: DISPLAY is unset and Xvfb did not start\n");
      return 1;
    }
    ::setenv("DISPLAY", xvfb->display().c_str(), 1);
  }
  std::printf("gui_bench: display %s, %d runs (%d of them idling), medians\n",
              std::getenv("DISPLAY"), runs, idle_runs);

  std::error_code error;
  const bool have_program = !program.empty() && fs::exists(program, error);
  if (!have_program) {
    std::printf("gui_bench: the desktop program is not built (%s); the minimal window only\n",
                program.empty() ? "no path" : program.c_str());
  }
  Figures ours;
  if (have_program) ours = Measure("tavirel", program, main_window, runs, idle_runs);
  // The minimal window is its own start-up and main window.
  const Figures base = Measure("minimal_window", minimal, "minimal_window", runs, idle_runs);

  std::printf("\n%-40s%14s%14s   %s\n", "", "tavirel", "minimal", "target");
  PrintRow("start -> start-up window painted (ms)", {&ours.startup_ms, &base.startup_ms}, "%.0f",
           "<= " + Cell(kStartupPaintTargetMs, "%.0f"));
  PrintRow("autostart: start -> main window (ms)", {&ours.main_window_ms, &base.main_window_ms},
           "%.0f", "<= " + Cell(kMainWindowTargetMs, "%.0f"));
  PrintRow("RSS, main window idle (MiB)", {&ours.rss_mib, &base.rss_mib}, "%.1f",
           "<= " + Cell(kRssTargetMib, "%.0f"));
  PrintRow("wake-ups in 10 s idle (all threads)", {&ours.wakeups, &base.wakeups}, "%.0f",
           "~" + std::to_string(kClockTicks) + " (the one-second clock)");
  PrintRow("threads", {&ours.threads, &base.threads}, "%.0f", "");
  PrintRow("idle reached after (s)", {&ours.settle_s, &base.settle_s}, "%.1f", "");
  return 0;
}
