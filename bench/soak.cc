// A week of the hub on the fake clock: the demo's site at the utility's size, renewed by the
// demo's simulator before every minute cycle (station files written anew, each HWM export one line
// longer, each database logger one sample more), then the tick at second 5 that runs the cycle,
// and with it the five-minute, hourly and twice-daily work. At the end of every simulated day the
// process's resident memory (VmRSS), its peak (VmHWM), its open files and its threads are
// reported; the run fails when the last day's figures have grown past day 1's by more than the
// tolerance: memory by 5% or 8 MiB, whichever is more; open files and threads not at all.
#include <dirent.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;

// Starts nothing and keeps only a count: FakeProcessLauncher records every call, and a week of
// batch-file starts would be growth of the bench's own.
class CountingLauncher final : public grd::ProcessLauncher {
 public:
  grd::StartResult Start(const std::vector<std::string>&, const fs::path&,
                         const fs::path&) override {
    ++starts_;
    grd::StartResult started;
    started.started = true;
    return started;
  }
  long starts() const { return starts_; }

 private:
  std::atomic<long> starts_{0};
};

struct Figures {
  long rssKb = 0;
  long hwmKb = 0;
  int openFiles = 0;
  int threads = 0;
};

long StatusKb(const std::string& status, const char* key) {
  const size_t at = status.find(key);
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key));
}

// Entries of a /proc folder, without "." and ".." (and without the listing's own descriptor).
int CountEntries(const char* folder) {
  DIR* dir = ::opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return std::string(folder) == "/proc/self/fd" ? count - 1 : count;
}

Figures Measure() {
  std::ifstream in("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return {StatusKb(status, "VmRSS:"), StatusKb(status, "VmHWM:"), CountEntries("/proc/self/fd"),
          CountEntries("/proc/self/task")};
}

long MemoryTolerance(long dayOneKb) { return std::max(dayOneKb / 20, 8L * 1024); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs the hub for simulated days on the demo's site and watches its resources"};
  int days = 7;
  int dayMinutes = 1440;
  std::string dir;
  bool keep = false;
  bool showLog = false;
  app.add_option("--days", days, "simulated days")->check(CLI::PositiveNumber);
  app.add_option("--day-minutes", dayMinutes,
                 "minute cycles per reported day (1440; fewer for a quick try)")
      ->check(CLI::PositiveNumber);
  app.add_option("--dir", dir,
                 "a new or empty folder for the site (default: a new one in the temporary "
                 "folder, removed at the end)");
  app.add_flag("--keep", keep, "keep the site's folder at the end");
  app.add_flag("--log", showLog, "print the hub's activity log at the end");
  CLI11_PARSE(app, argc, argv);

  fs::path root;
  if (dir.empty()) {
    std::string pattern = (fs::temp_directory_path() / "grd-hub-soak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("soak: mkdtemp");
      return 1;
    }
    root = pattern;
  } else {
    root = fs::absolute(dir);
  }

  int status = 0;
  try {
    // The utility's counts and file sizes; the clock starts at second 5 of midnight.
    const grd::DateTime start{2026, 3, 10, 0, 0, 5};
    grd::demo::ScaleOptions options = grd::demo::OptionsForScale(1);
    options.now = start;
    const grd::demo::ScaleSite made = grd::demo::MakeScaleSite(root, options);
    grd::demo::DemoSimulator simulator(root, options);

    grd::FakeClock clock(start.AddSeconds(-5));
    CountingLauncher launcher;
    grd::Hub hub(grd::LoadSiteFile(made.siteFile), clock, launcher);
    hub.FormLoad();
    hub.WaitForCycle();
    const Figures begin = Measure();
    std::printf("site: %s; %d boosters, %d ALB boosters, %d plants, %d loggers\n", root.c_str(),
                options.boosters, options.albBoosters, options.plants, options.loggers);
    std::printf("tolerance: VmRSS and VmHWM +max(5%%, 8 MiB) over day 1; open files, threads +0\n");
    std::printf("%-5s %10s %10s %6s %8s %10s %9s %8s %9s\n", "day", "VmRSS_kB", "VmHWM_kB", "fds",
                "threads", "cycles", "log_lines", "wall_s", "site_MB");
    std::printf("%-5s %10ld %10ld %6d %8d %10d %9d %8s %9s\n", "start", begin.rssKb, begin.hwmKb,
                begin.openFiles, begin.threads, 0, 0, "-", "-");
    std::fflush(stdout);

    std::vector<Figures> perDay;
    long cycles = 0;
    grd::DateTime now = start;
    for (int day = 1; day <= days; ++day) {
      const auto wallStart = std::chrono::steady_clock::now();
      const size_t logLines = hub.log().LineCount();
      for (int minute = 0; minute < dayMinutes; ++minute, now = now.AddSeconds(60)) {
        simulator.Step(now.AddSeconds(-5));
        clock.Set(now);
        hub.Tick();
        hub.WaitForCycle();
        hub.WaitForCopies();
        ++cycles;
      }
      const Figures f = Measure();
      perDay.push_back(f);
      const double wall =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
      const grd::demo::SiteSize size = grd::demo::MeasureSite(root);
      std::printf("%-5d %10ld %10ld %6d %8d %10ld %9zu %8.0f %9.1f\n", day, f.rssKb, f.hwmKb,
                  f.openFiles, f.threads, cycles, hub.log().LineCount() - logLines, wall,
                  size.bytes / 1048576.0);
      std::fflush(stdout);
    }
    std::printf("batch starts (not run): %ld\n", launcher.starts());
    if (showLog) std::printf("activity log:\n%s\n", hub.log().Text().c_str());

    if (perDay.size() >= 2) {
      const Figures& first = perDay.front();
      const Figures& last = perDay.back();
      std::vector<std::string> grown;
      if (last.rssKb - first.rssKb > MemoryTolerance(first.rssKb)) grown.push_back("VmRSS");
      if (last.hwmKb - first.hwmKb > MemoryTolerance(first.hwmKb)) grown.push_back("VmHWM");
      if (last.openFiles > first.openFiles) grown.push_back("open files");
      if (last.threads > first.threads) grown.push_back("threads");
      for (const std::string& what : grown) {
        std::fprintf(stderr, "soak: %s grew from day 1 to day %zu beyond the tolerance\n",
                     what.c_str(), perDay.size());
      }
      if (!grown.empty()) status = 3;
      if (grown.empty())
        std::printf("soak: within the tolerance from day 1 to day %zu\n", perDay.size());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "soak: %s\n", e.what());
    status = 1;
  }
  if (dir.empty() && !keep) {
    std::error_code error;
    fs::remove_all(root, error);
  } else {
    std::printf("site kept in %s\n", root.c_str());
  }
  return status;
}
