// What a full check-in run costs besides its fixed pauses: runs the real
// tavirel-cli against the local service simulator, every service logged in
// and answering with success, and reports per run the wall time minus the
// pauses, the CPU time and the peak RSS of the child process.
//
//   checkin_bench [RUNS] [--cli PATH]      (RUNS defaults to 3)
//
// The fixed pauses of such a run are a constant of the code path it takes:
//   load 300 + Tencent/iQiyi account checks 300 + 300 (JD none) + 300 before
//   the check-ins                                                   = 1200
//   Tencent Video: 300 after                                        =  300
//   iQiyi: 100 after the PC sign-in, 100 after each of 4 tasks (精选理财
//   succeeds, so no repetition), 300 after                          =  800
//   JD: bean page 200, bean 200, 3 draws x 200, coin 200, flip-card
//   home 200 and choice 200, 200 after                              = 1800
//   11 services with 200 after them (all but 卡饭论坛)              = 2200
//   first pages of 好赚网, 花粉俱乐部 and 卡饭论坛: 200 each           =  600
//   200 before the banner, 200 in the push trigger (reminders off)  =  400
//                                                                   = 7300 ms
// The bench checks that the run took exactly that path (40 log lines and 40
// requests, every outcome a success) and says so when it did not. Nothing is
// asserted: the figures are printed against the targets.
//
// Each run is made with two trust set-ups: a bundle holding only the
// simulator's CA, and a copy of the system's CA store (its hashed directory,
// which is what the program uses when no bundle is named) with the simulator's
// CA added. Their CPU should differ little: the system's ~150 CAs must not be
// parsed for every connection, nor all of them once per run.

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_figures.h"
#include "child_process.h"
#include "simulator.h"

namespace {

using tavirel::bench::Median;
using tavirel::bench::Ms;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavirel::testing::ChildResult;
using tavirel::testing::ChildRun;
using tavirel::testing::Simulator;

constexpr auto kFixedPauses = 7300ms;
constexpr std::size_t kLogLines = 40;
constexpr std::size_t kRequests = 40;
constexpr double kOverheadTargetMs = 50;
constexpr double kRssTargetMb = 15;
constexpr double kSystemCaCpuTargetPercent = 10;
constexpr const char* kSystemCaDirectory = "/etc/ssl/certs";

// Lines whose presence means some service did not take its success path.
constexpr std::string_view kNotSuccess[] = {"失效", "已经签到", "未知", "失败", "不是", "未登"};

struct Sample {
  double wall_ms;
  double overhead_ms;
  double cpu_ms;
  double rss_mb;
  bool on_path;
};

std::size_t CountLines(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

bool OnSuccessPath(const ChildResult& child, std::size_t requests) {
  if (child.exit_code != 0 || CountLines(child.out) != kLogLines || requests != kRequests) {
    return false;
  }
  for (std::string_view marker : kNotSuccess) {
    if (child.out.find(marker) != std::string::npos) return false;
  }
  return true;
}

bool IsHashName(std::string_view name) {
  return name.size() >= 10 && name[8] == '.' &&
         std::all_of(name.begin(), name.begin() + 8,
                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Links to every CA of a hashed directory ("xxxxxxxx.N" names).
bool CopyHashedDirectory(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_directory(to, error);
  std::size_t count = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(from, error)) {
    if (!IsHashName(entry.path().filename().string())) continue;
    const fs::path target = fs::canonical(entry.path(), error);
    if (error) continue;
    fs::create_symlink(target, to / entry.path().filename(), error);
    if (!error) ++count;
  }
  return count > 0;
}

bool AddHashedCa(const std::string& pem, const fs::path& directory) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (cert == nullptr) return false;
  char name[16];
  std::snprintf(name, sizeof name, "%08lx", X509_subject_name_hash(cert));
  X509_free(cert);
  for (int n = 0; n < 10; ++n) {
    const fs::path file = directory / (std::string(name) + "." + std::to_string(n));
    if (fs::exists(file)) continue;
    std::ofstream(file, std::ios::binary) << pem;
    return true;
  }
  return false;
}

void PrintRow(const char* label, double value, const char* unit, double target) {
  std::printf("  %-24s %9.1f %s   (target <= %.0f %s: %s)\n", label, value, unit, target, unit,
              value <= target ? "within" : "OVER");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string cli = TAVIREL_CLI_PATH;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cli" && i + 1 < argc) {
      cli = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      std::printf("usage: checkin_bench [RUNS] [--cli PATH]\n");
      return 0;
    } else {
      runs = std::atoi(argv[i]);
      if (runs <= 0) {
        std::fprintf(stderr, "checkin_bench: RUNS must be a positive number\n");
        return 2;
      }
    }
  }

  Simulator simulator;
  std::string pattern = (fs::temp_directory_path() / "tavirel-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("checkin_bench: mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path ca = simulator.WriteCaPem(dir / "ca.pem");
  simulator.WriteEndpointsIni(dir / "endpoints.ini");
  if (!Simulator::StoreLoggedInCookies(dir / "Cookies.ini")) {
    std::fprintf(stderr, "checkin_bench: cannot write %s\n", (dir / "Cookies.ini").c_str());
    return 1;
  }

  // The system set-up: its hashed CA directory, copied as links, with the
  // simulator's CA added under its subject hash.
  const fs::path system_ca = dir / "system-cas";
  if (!CopyHashedDirectory(kSystemCaDirectory, system_ca) ||
      !AddHashedCa(simulator.Ca().CertificatePem(), system_ca)) {
    std::fprintf(stderr, "checkin_bench: cannot copy the CA directory %s\n", kSystemCaDirectory);
    fs::remove_all(dir);
    return 1;
  }

  // The build type is known only for the CLI built alongside.
  const std::string build =
      cli == TAVIREL_CLI_PATH ? std::string(" (") + TAVIREL_BENCH_BUILD_TYPE + " build)" : "";
  std::printf(
      "checkin_bench: %d full run(s) per trust set-up of %s%s, fixed pauses %.0f ms per run\n",
      runs, cli.c_str(), build.c_str(), Ms(kFixedPauses));
  struct Setup {
    const char* name;
    fs::path bundle;
    std::vector<Sample> samples;
  };
  Setup setups[] = {{"one-certificate bundle", ca, {}},
                    {"system CAs + simulator CA", system_ca, {}}};
  for (int i = 0; i < runs; ++i) {
    for (Setup& setup : setups) {
      simulator.ClearRequests();
      ChildRun run;
      run.argv = {cli, "--data-dir", dir.string(), "run"};
      run.environment = tavirel::testing::CliEnvironment(setup.bundle);
      const ChildResult child = tavirel::testing::RunChild(run);
      if (!child.started) {
        std::fprintf(stderr, "checkin_bench: cannot start %s\n", cli.c_str());
        fs::remove_all(dir);
        return 1;
      }
      const Sample sample{Ms(child.wall), Ms(child.wall - kFixedPauses),
                          Ms(child.user_cpu + child.system_cpu),
                          static_cast<double>(child.max_rss_kib) / 1024.0,
                          OnSuccessPath(child, simulator.Requests().size())};
      setup.samples.push_back(sample);
      std::printf(
          "run %d, %s: wall %.1f ms, overhead %.1f ms, cpu %.1f ms, peak rss %.1f MiB%s\n", i + 1,
          setup.name, sample.wall_ms, sample.overhead_ms, sample.cpu_ms, sample.rss_mb,
          sample.on_path ? "" : "  [not the all-success path: pause figure does not apply]");
      if (!sample.on_path) std::printf("%s%s", child.out.c_str(), child.err.c_str());
    }
  }
  fs::remove_all(dir);

  std::vector<double> cpu_medians;
  for (const Setup& setup : setups) {
    std::vector<double> overhead, cpu, rss;
    for (const Sample& sample : setup.samples) {
      overhead.push_back(sample.overhead_ms);
      cpu.push_back(sample.cpu_ms);
      rss.push_back(sample.rss_mb);
    }
    std::printf("median of %d run(s), %s:\n", runs, setup.name);
    PrintRow("engine overhead (wall)", *Median(overhead), "ms", kOverheadTargetMs);
    std::printf("  %-24s %9.1f ms\n", "cpu (user+sys)", *Median(cpu));
    PrintRow("peak rss", *std::max_element(rss.begin(), rss.end()), "MiB", kRssTargetMb);
    cpu_medians.push_back(*Median(cpu));
  }
  const double extra = (cpu_medians[1] / cpu_medians[0] - 1) * 100;
  std::printf("system set-up cpu vs one-certificate bundle: %+.1f %% (target <= +%.0f %%: %s)\n",
              extra, kSystemCaCpuTargetPercent,
              extra <= kSystemCaCpuTargetPercent ? "within" : "OVER");
  std::printf(
      "(overhead = wall time of the child minus %.0f ms of fixed pauses; it includes\n"
      " process start and exit and the loopback TLS handshakes; the simulator's own\n"
      " work runs in this process and is not in the child's cpu or rss)\n",
      Ms(kFixedPauses));
  return 0;
}
