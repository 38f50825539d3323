/*
 * Spawns a program with stdin on /dev/null and stdout and stderr on two separate pipes. It drains
 * both pipes with poll until they close, then reaps the child with wait4 to collect its exit
 * status and resource use. A deadline past kill_after sends SIGKILL, and a marker seen on stdout
 * can send one SIGTERM. The /proc helpers read the state letter and parent pid from a stat file.
 * ProcessAlive uses this for one pid, and LiveDescendants uses it to walk a whole process tree.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

extern char** environ;

namespace tavirel::testing {
namespace {

// The state letter and parent of a /proc/<pid>/stat text; state 0 when unreadable.
std::pair<char, pid_t> StateAndParent(const std::filesystem::path& stat_file) {
  std::ifstream in(stat_file);
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold anything, spaces and ')' included.
  const std::size_t close = stat.rfind(')');
  // After the last ')' come a blank, the state letter, a blank and the parent pid. For "17 (a b) S
  // 1", close is 7, the state sits at 9 and the parent starts at 11. An unreadable file leaves the
  // text empty, so rfind fails and the pair is {0, 0}.
  if (close == std::string::npos || close + 4 >= stat.size()) return {0, 0};
  return {stat[close + 2], static_cast<pid_t>(std::atol(stat.c_str() + close + 4))};
}

std::chrono::microseconds ToMicroseconds(const timeval& value) {
  return std::chrono::seconds(value.tv_sec) + std::chrono::microseconds(value.tv_usec);
}

// The parent's environment with the run's entries applied, as "NAME=VALUE" texts.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& changes) {
  // The map is keyed by name, so a later duplicate wins and the result comes out sorted by name.
  // An environ entry without '=' is dropped.
  std::map<std::string, std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) continue;
    entries[std::string(text.substr(0, eq))] = std::string(text);
  }
  // Changes apply after the parent's entries: with PATH=/bin inherited, {"PATH=/x", "HOME"} yields
  // PATH=/x and no HOME.
  for (const std::string& change : changes) {
    const std::size_t eq = change.find('=');
    if (eq == std::string::npos) {
      entries.erase(change);
    } else {
      entries[change.substr(0, eq)] = change;
    }
  }
  std::vector<std::string> merged;
  merged.reserve(entries.size());
  for (auto& [name, entry] : entries) merged.push_back(std::move(entry));
  return merged;
}

// The pointers alias the strings' buffers, so `texts` must outlive them and must not be changed.
// The trailing null ends the list as posix_spawn expects.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildResult RunChild(const ChildRun& run) {
  ChildResult result;
  if (run.argv.empty()) return result;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps every pipe end out of the child except where dup2 copies the write ends onto
  // descriptors 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  // The child gets default signal handling whatever the test runner set up.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = run.argv;
  std::vector<std::string> envp = MergedEnvironment(run.environment);
  std::vector<char*> argv_pointers = Pointers(argv);
  std::vector<char*> envp_pointers = Pointers(envp);

  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attributes,
                                    argv_pointers.data(), envp_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return result;
  }
  result.started = true;

  // Drains both pipes until the child closes them, killing it when it hangs.
  const auto deadline = start + run.kill_after;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The first pass past the deadline kills the child once; later passes poll in one-second
    // steps.
    if (left.count() <= 0 && !result.killed_on_hang) {
      ::kill(pid, SIGKILL);
      result.killed_on_hang = true;
    }
    // Before the deadline the poll waits at most the time left, so a silent child wakes the loop
    // just when it must be killed.
    const int ready = ::poll(fds, 2, result.killed_on_hang ? 1000 : static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0 && result.killed_on_hang) break;  // a grandchild may hold the pipes
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[65536];
      const long got = ::read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<std::size_t>(got));
        // The marker is searched in all stdout gathered so far, so a marker split across two reads
        // still matches. SIGTERM goes out only once.
        if (i == 0 && !result.terminated && !run.terminate_on_output.empty() &&
            result.out.find(run.terminate_on_output) != std::string::npos) {
          ::kill(pid, SIGTERM);
          result.terminated = true;
        }
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // End of file, or a read error other than EINTR, retires that pipe. Its fd becomes -1 so
        // poll ignores it from then on.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // Pipes still open after an early break out of the loop are closed here.
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }

  int status = 0;
  rusage usage{};
  // Blocks until the child ends, retrying whenever a signal interrupts the wait.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Wall time runs from before the spawn to the reaping, so it includes the whole drain.
  result.wall = std::chrono::steady_clock::now() - start;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  result.user_cpu = ToMicroseconds(usage.ru_utime);
  result.system_cpu = ToMicroseconds(usage.ru_stime);
  // Linux reports ru_maxrss in kilobytes.
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

bool ProcessAlive(pid_t pid) {
  // A missing or unreadable process reads as state 0 and a zombie as 'Z'; both count as not alive.
  const char state = StateAndParent("/proc/" + std::to_string(pid) + "/stat").first;
  return state != 0 && state != 'Z';
}

std::set<pid_t> LiveDescendants(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> links;  // pid, parent
  // Takes one snapshot of every live process and its parent. Non-numeric entries such as self are
  // skipped, and so are processes that vanish or are zombies by the time their stat is read.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto [state, parent] = StateAndParent(entry.path() / "stat");
    if (state == 0 || state == 'Z') continue;
    links.emplace_back(static_cast<pid_t>(std::stol(name)), parent);
  }
  std::set<pid_t> found;
  // Full passes repeat until one adds nothing, so the listing order does not matter. For root→a→b
  // with b listed before a, the first pass adds a, the second adds b and the third ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, parent] : links) {
      if ((parent == root || found.count(parent)) && !found.count(pid)) {
        found.insert(pid);
        grew = true;
      }
    }
  }
  return found;
}

}  // namespace tavirel::testing
