// The logger harvest's two passes and the logger mirror on a scale site, minute after minute, with
// the HWM exports current (each grows by the line of its minute) or stalled (the clock hours past
// their last line, nothing grows: the first pass then looks back for a recent line). Each minute's
// work is timed on this thread: the pass without and the pass with takeLastLine, and one run of
// the mirror's copy job ("*D.mdb" into WorkDir\logger, newer only) as the cycle starts it.
#include <sys/resource.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "bench/scale_choice.h"
#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_growth.h"
#include "demo/scale_site.h"
#include "loggers/logger_harvest.h"
#include "platform/clock.h"
#include "platform/copy_job.h"
#include "platform/process.h"

namespace {

struct Cost {
  double wallMs = 0;
  double cpuMs = 0;  // this thread
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

template <typename F>
Cost Measure(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = ThreadCpuMs();
  work();
  const std::chrono::duration<double, std::milli> wall = std::chrono::steady_clock::now() - start;
  return {wall.count(), ThreadCpuMs() - cpu};
}

Cost Median(std::vector<Cost> costs) {
  const auto median = [&](double Cost::*field) {
    std::vector<double> values;
    for (const Cost& c : costs) values.push_back(c.*field);
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  };
  return {median(&Cost::wallMs), median(&Cost::cpuMs)};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the logger harvest and the logger mirror on a made-up site"};
  grd::bench::ScaleChoice choice;
  choice.AddOptions(app);
  int minutes = 7;
  app.add_option("--minutes", minutes, "minutes timed, after the first")
      ->check(CLI::PositiveNumber);
  double stalledHours = 0;
  app.add_option("--stalled-hours", stalledHours,
                 "start the clock that many hours after the exports' last line and grow nothing "
                 "(0: the exports grow by a line a minute)")
      ->check(CLI::NonNegativeNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    const grd::demo::ScaleOptions options = choice.Options();
    const std::filesystem::path root = choice.Root();
    const grd::demo::ScaleSite site = grd::demo::MakeScaleSite(root, options);
    grd::SiteSettings settings = grd::LoadSiteFile(site.siteFile);
    settings.history.enabled = false;
    const bool stalled = stalledHours > 0;
    grd::DateTime now = options.now.AddSeconds(static_cast<int64_t>(stalledHours * 3600));
    grd::FakeClock clock(now);
    grd::FakeProcessLauncher launcher;
    grd::Hub hub(settings, clock, launcher);
    grd::demo::ScaleGrowth growth(root, options);
    hub.FormLoad();
    hub.WaitForCycle();
    hub.WaitForCopies();

    grd::CopyJob mirror;
    mirror.sourceFolder = grd::MirrorSource(settings);
    mirror.pattern = "*D.mdb";
    mirror.destFolder = hub.site().workDir + "\\logger";
    mirror.onlyNewer = true;
    mirror.overwrite = true;
    mirror.quiet = true;

    std::printf("site: %s, %d loggers (%d HWM), exports %s\n", root.c_str(), options.loggers,
                (options.loggers + 1) / 2,
                stalled ? (std::to_string(stalledHours) + " h stalled").c_str() : "growing");
    std::vector<Cost> first, last, copies;
    for (int i = 0; i <= minutes; ++i) {
      now = now.AddSeconds(60);
      if (now.minute == 0) now = now.AddSeconds(60);
      if (!stalled) growth.Step(now);
      clock.Set(now);
      grd::CopyReport report;
      const Cost copy = Measure([&] { report = grd::RunCopy(mirror, hub.site().paths()); });
      const Cost a = Measure([&] { grd::HarvestLoggers(hub.site(), false); });
      const Cost b = Measure([&] { grd::HarvestLoggers(hub.site(), true); });
      std::printf(
          "%s harvest %7.1f ms (cpu %7.1f), last line %6.1f ms (cpu %6.1f), mirror %6.1f ms "
          "(cpu %6.1f, copied %d, skipped %d, failed %zu)\n",
          now.ToIsoText().c_str() + 11, a.wallMs, a.cpuMs, b.wallMs, b.cpuMs, copy.wallMs,
          copy.cpuMs, report.copied, report.skipped, report.failures.size());
      if (i == 0) continue;  // the first minute fills what is remembered
      first.push_back(a);
      last.push_back(b);
      copies.push_back(copy);
    }
    const Cost a = Median(first), b = Median(last), c = Median(copies);
    std::printf(
        "median of %d: harvest %.1f ms (cpu %.1f), last line %.1f ms (cpu %.1f), mirror "
        "%.1f ms (cpu %.1f)\n",
        minutes, a.wallMs, a.cpuMs, b.wallMs, b.cpuMs, c.wallMs, c.cpuMs);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_kb: %ld\n", usage.ru_maxrss);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "loggers: %s\n", e.what());
    return 1;
  }
  return 0;
}
