// The history at scale: one minute cycle's changes of a scale site (every station and logger
// reading, about 24,000 rows at --scale 100) into a fresh history.sqlite, then --minutes more of
// them into the growing file, and, with --postgres, on to a PostgreSQL server; rows per second of
// each, and the read of the lists. Compare the append with bench_minute_cycle's median at the same
// scale.
#include "history/history.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scale_choice.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "history/list_readings.h"
#include "history/local_history.h"
#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/reporter.h"

namespace {

using Seconds = std::chrono::duration<double>;

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Wall time; the thread's CPU time of the work goes to the line printed after it, so a loaded
// machine's waits can be told from the work.
double lastCpuMs = 0;

template <typename F>
Seconds Time(F&& work) {
  const double cpu = ThreadCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  work();
  const Seconds wall = std::chrono::steady_clock::now() - start;
  lastCpuMs = (ThreadCpuSeconds() - cpu) * 1000;
  return wall;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the history's writes of one minute cycle's changes on a made-up site"};
  grd::bench::ScaleChoice choice;
  choice.scale = 100;
  choice.AddOptions(app, true, " (not read here)");
  std::string postgres;
  app.add_option("--postgres", postgres, "a libpq connection string: also send the rows there");
  int minutes = 5;
  app.add_option("--minutes", minutes, "minutes appended after the first, every reading moved")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  try {
    grd::demo::ScaleOptions options = choice.Options();
    const std::filesystem::path root = choice.Root();
    const grd::demo::ScaleSite made = grd::demo::MakeScaleSite(root, options);
    const grd::SiteSettings settings = grd::LoadSiteFile(made.siteFile);
    grd::PathResolver paths(settings.drives);
    grd::Files files(paths);
    grd::FakeClock clock(options.now);
    grd::ActivityLog log;
    grd::Reporter reporter(log);
    grd::SiteContext site{files, clock, log, reporter, settings.appFolder, settings.workDir};
    // The working copies are what the cycle reads: the site's own lists.
    const std::filesystem::path file = paths.Resolve(grd::HistoryFilePath(site));
    for (const char* suffix : {"", "-wal", "-shm"}) {
      std::filesystem::remove(file.string() + suffix);
    }

    std::vector<grd::ListReading> readings;
    const Seconds cold = Time([&] { readings = grd::ReadListReadings(site); });
    std::printf("list_read_ms: %.1f, cpu %.1f (%zu readings, first read)\n", cold.count() * 1000,
                lastCpuMs, readings.size());
    const Seconds read = Time([&] { readings = grd::ReadListReadings(site); });
    std::printf(
        "list_read_ms: %.1f, cpu %.1f (again; the minute cycle reads them with the walk "
        "that finds who has fresh data)\n",
        read.count() * 1000, lastCpuMs);

    grd::HistorySettings history = settings.history;
    history.site = "bench";
    history.postgres = postgres;
    history.timeout = std::chrono::seconds(60);
    grd::History local(site, history);
    // No BeginCycle: nothing is known, so every reading counts as moved, as in a cycle where all
    // stations and loggers reported. What the cycle waits for is the append; the rows go to the
    // server on the history's own thread, timed apart.
    const Seconds append = Time([&] { local.EndCycle(readings); });
    const double appendCpuMs = lastCpuMs;
    const auto sendStart = std::chrono::steady_clock::now();
    local.WaitForSends();
    const Seconds send = std::chrono::steady_clock::now() - sendStart;
    const grd::HistoryCounters counters = local.Counters();
    std::printf("rows: %ju\n", static_cast<uintmax_t>(counters.rowsWritten));
    std::printf("append_ms: %.1f, cpu %.1f (the history's part of the minute cycle)\n",
                append.count() * 1000, appendCpuMs);
    if (!postgres.empty()) {
      std::printf("send_ms: %.1f (beside the cycle), rows_per_second %.0f\n", send.count() * 1000,
                  static_cast<double>(counters.rowsWritten) / send.count());
    }
    {
      grd::LocalHistory sqlite(file, file.string());
      const grd::HistoryStatus status = sqlite.Status();
      std::printf("rows_kept: %jd, unsent: %jd\n", static_cast<intmax_t>(status.rows),
                  static_cast<intmax_t>(status.unsent));
    }
    const Seconds idle = Time([&] { local.EndCycle(readings); });
    std::printf("idle_append_ms: %.1f, cpu %.1f (nothing moved)\n", idle.count() * 1000, lastCpuMs);
    // Every reading moves again, minute after minute: the append into a file that already holds
    // the rows of the cycles before.
    std::vector<double> again;
    for (int minute = 1; minute <= minutes; ++minute) {
      for (grd::ListReading& reading : readings) {
        reading.reported = reading.reported.AddSeconds(60);
      }
      again.push_back(Time([&] { local.EndCycle(readings); }).count() * 1000);
    }
    const double last = again.back();
    std::sort(again.begin(), again.end());
    std::printf(
        "append_again_ms: median %.1f, last %.1f, worst %.1f (every reading moved, %d "
        "minutes more)\n",
        again[again.size() / 2], last, again.back(), minutes);
    if (counters.rowsWritten > 0) {
      std::printf("rows_per_second: %.0f (the append)\n",
                  static_cast<double>(counters.rowsWritten) / append.count());
    }
    const std::string text = log.Text();
    if (text.find("ERROR") != std::string::npos) {
      std::fprintf(stderr, "%s\n", text.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "history bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
