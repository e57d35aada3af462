// One minute cycle of the hub on a scale site: the median wall time of a cycle and the peak
// resident memory. The clock stands at second 5 of a fifth minute, so every cycle runs the
// five-minute work too (battery refresh, chart pages) and none runs the hourly work.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace {

using Seconds = std::chrono::duration<double>;

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

double Milliseconds(Seconds d) { return d.count() * 1000.0; }

template <typename F>
Seconds Time(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::steady_clock::now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the hub's minute cycle on a made-up site"};
  int scale = 1;
  std::string dir;
  int runs = 3;
  int exportLines = 0;
  int logRows = 0;
  app.add_option("--scale", scale, "1: the utility's size; 100: a hundred times its counts")
      ->check(CLI::PositiveNumber);
  app.add_option("--dir", dir, "folder of the site (default: grd-hub-scale-<scale> in /tmp)");
  app.add_option("--runs", runs, "timed cycles, after one warm-up cycle")
      ->check(CLI::PositiveNumber);
  app.add_option("--export-lines", exportLines, "lines of each HWM export")
      ->check(CLI::PositiveNumber);
  app.add_option("--log-rows", logRows, "rows of each logger database")->check(CLI::PositiveNumber);
  bool noHistory = false;
  app.add_flag("--no-history", noHistory, "leave the readings' history out, to see what it adds");
  bool makeOnly = false;
  app.add_flag("--make-only", makeOnly, "only make the site (or find it made), then stop");
  CLI11_PARSE(app, argc, argv);

  try {
    grd::demo::ScaleOptions options = grd::demo::OptionsForScale(scale);
    if (exportLines > 0) options.exportLines = exportLines;
    if (logRows > 0) options.logRows = logRows;
    const std::filesystem::path root =
        dir.empty() ? grd::demo::DefaultSiteFolder(scale) : std::filesystem::path(dir);

    grd::demo::ScaleSite site;
    const Seconds generate = Time([&] { site = grd::demo::MakeScaleSite(root, options); });
    const grd::demo::SiteSize size = grd::demo::MeasureSite(root);
    std::printf("site: %s (%s in %.2f s), %d files, %ju bytes\n", root.c_str(),
                site.reused ? "reused" : "generated", generate.count(), size.files, size.bytes);
    std::printf("stations: %d boosters, %d ALB boosters, %d plants; loggers: %d (%d HWM)\n",
                options.boosters, options.albBoosters, options.plants, options.loggers,
                (options.loggers + 1) / 2);
    std::printf("rss_after_site_kb: %ld\n", PeakResidentKilobytes());
    std::printf("site_file: %s\n", site.siteFile.c_str());
    if (makeOnly) return 0;

    grd::SiteSettings settings = grd::LoadSiteFile(site.siteFile);
    settings.history.enabled = !noHistory;
    grd::FakeClock clock(options.now);
    grd::FakeProcessLauncher launcher;
    grd::Hub hub(settings, clock, launcher);
    std::printf("form_load_ms: %.1f\n", Milliseconds(Time([&] {
                  hub.FormLoad();
                  hub.WaitForCycle();
                })));

    std::vector<double> cycles;
    bool broken = false;
    for (int run = 0; run <= runs; ++run) {
      grd::CycleResult result;
      const Seconds cycle = Time([&] { result = hub.RunMinuteTasks(); });
      // The mirror is never waited for by the cycle; waiting here keeps the runs apart.
      const Seconds copies = Time([&] { hub.WaitForCopies(); });
      std::printf("run %d%s: cycle_ms %.1f, copies_wait_ms %.1f, tasks %d, abandoned %d\n", run,
                  run == 0 ? " (warm-up)" : "", Milliseconds(cycle), Milliseconds(copies),
                  result.tasks, result.abandoned);
      if (run > 0) cycles.push_back(Milliseconds(cycle));
      if (run == runs) {  // where the last cycle spent its time
        for (const auto& task : result.timings) {
          std::printf("  task %-22s %8.1f ms%s\n", task.name.c_str(), task.milliseconds,
                      task.abandoned ? " (abandoned)" : "");
        }
      }
      broken = broken || !result.ok();
    }
    std::sort(cycles.begin(), cycles.end());
    const size_t mid = cycles.size() / 2;
    const double median =
        cycles.size() % 2 == 1 ? cycles[mid] : (cycles[mid - 1] + cycles[mid]) / 2;
    std::printf("median_cycle_ms: %.1f\n", median);
    std::printf("peak_rss_kb: %ld\n", PeakResidentKilobytes());
    if (broken) {
      const std::string log = hub.log().Text();
      std::fprintf(stderr, "abandoned tasks; the end of the activity log:\n%s\n",
                   log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "minute_cycle: %s\n", e.what());
    return 1;
  }
  return 0;
}
