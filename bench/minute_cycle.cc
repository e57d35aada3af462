// The hub's minute cycles on a scale site that lives on between them, as a real site does: every
// HWM export grows by a line a minute and the database loggers log a sample every five minutes
// (demo/scale_growth.h). The fake clock walks from minute to minute at second 5, so the plain
// minute cycle (no five-minute work) and the five-minute cycle (battery refresh, chart pages from
// grown exports) are timed apart; the hourly work is never run (minute 0 is stepped over).
//
// Three kinds of minute: --still (a quiet minute: nothing changed since the last), the default
// (the exports grow), and --stations-report (a realistic minute: every station's file renewed
// too).
//
// For each kind: the first cycle of this process and the median of the warm ones after it, each
// with its wall time, the CPU time of the thread that runs it and of the whole process (the
// mirror's copy thread works beside the cycle, as in the hub), and the peak resident memory
// during the cycle. The mirror is waited for after each cycle, outside the timing.
#include <sys/resource.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "bench/scale_choice.h"
#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_growth.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "stations/table_copies.h"

namespace {

using Seconds = std::chrono::duration<double>;

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // kilobytes on Linux
}

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The peak resident size since the last ResetPeak (VmHWM), in kilobytes; the process's peak when
// the kernel does not let it be reset.
bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.close();
  return static_cast<bool>(clear);
}

long PeakSinceReset() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
  }
  return PeakResidentKilobytes();
}

template <typename F>
Seconds Time(F&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::steady_clock::now() - start;
}

struct Sample {
  double wall = 0;        // s
  double threadCpu = 0;   // s, the thread that ran the cycle
  double processCpu = 0;  // s, every thread of the process
  long peakKb = 0;
};

Sample Median(std::vector<Sample> samples) {
  const auto median = [&](auto field) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(static_cast<double>(s.*field));
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
  };
  Sample result;
  result.wall = median(&Sample::wall);
  result.threadCpu = median(&Sample::threadCpu);
  result.processCpu = median(&Sample::processCpu);
  result.peakKb = static_cast<long>(median(&Sample::peakKb));
  return result;
}

void PrintSample(const char* label, const Sample& s) {
  std::printf("%-34s wall %6.3f s, cpu %6.3f s (cycle thread %6.3f s), peak %6.1f MB\n", label,
              s.wall, s.processCpu, s.threadCpu, s.peakKb / 1024.0);
}

struct Kind {
  const char* name;
  std::vector<Sample> samples;  // the first, then the warm ones
  grd::CycleResult last;
};

void Report(const Kind& kind) {
  if (kind.samples.empty()) return;
  PrintSample((std::string(kind.name) + " cycle, first:").c_str(), kind.samples.front());
  if (kind.samples.size() > 1) {
    const std::vector<Sample> warm(kind.samples.begin() + 1, kind.samples.end());
    const std::string label =
        std::string(kind.name) + " cycle, warm (median of " + std::to_string(warm.size()) + "):";
    PrintSample(label.c_str(), Median(warm));
    double slowest = 0;
    for (const Sample& s : warm) slowest = std::max(slowest, s.wall);
    std::printf("%-34s wall %6.3f s\n", (std::string(kind.name) + " cycle, warm, slowest:").c_str(),
                slowest);
  }
  std::printf("  where the last %s cycle spent its time:\n", kind.name);
  for (const auto& task : kind.last.timings) {
    std::printf("    task %-22s %8.1f ms%s\n", task.name.c_str(), task.milliseconds,
                task.abandoned ? " (abandoned)" : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Times the hub's minute and five-minute cycles on a made-up site that lives on"};
  grd::bench::ScaleChoice choice;
  choice.AddOptions(app);
  int runs = 3;
  app.add_option("--runs", runs, "warm cycles of each kind, after the first of that kind")
      ->check(CLI::PositiveNumber);
  bool noHistory = false;
  app.add_flag("--no-history", noHistory, "leave the readings' history out, to see what it adds");
  bool makeOnly = false;
  app.add_flag("--make-only", makeOnly, "only make the site (or find it made), then stop");
  bool still = false;
  app.add_flag("--still", still, "leave the exports and logger databases as they were made");
  bool stationsReport = false;
  app.add_flag("--stations-report", stationsReport,
               "every station's file renewed every minute as well (a realistic minute: with the "
               "exports growing, everything a live site changes in a minute)");
  bool freshReads = false;
  app.add_flag("--fresh-reads", freshReads,
               "read every list at every walk and every station file at every look, as if "
               "nothing were kept (to measure what the shared copies save)");
  bool minuteOnly = false;
  app.add_flag("--minute-only", minuteOnly,
               "step over the five-minute marks: only minute cycles (for a profiler)");
  bool alarms = false;
  app.add_flag("--alarms", alarms, "with the alarms on, evaluated after every cycle");
  int64_t stationLate = 0;
  app.add_option("--station-late", stationLate,
                 "seconds after which a station counts as not reporting (the made station files "
                 "are never renewed: a short time makes every station go silent at once)");
  std::string webhook;
  app.add_option("--webhook", webhook, "a webhook channel to this address (with --alarms)");
  CLI11_PARSE(app, argc, argv);

  try {
    grd::demo::ScaleOptions options = choice.Options();
    const std::filesystem::path root = choice.Root();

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
    settings.alarms.enabled = alarms;
    if (stationLate > 0) settings.alarms.stationLate = stationLate;
    if (alarms && !webhook.empty()) {
      grd::NotifyChannel channel;
      channel.name = "bench";
      channel.kind = grd::NotifyKind::kWebhook;
      channel.url = webhook;
      settings.notify.push_back(channel);
    }
    grd::TableCopies::Shared().SetSharing(!freshReads);
    grd::FakeClock clock(options.now);
    grd::FakeProcessLauncher launcher;
    grd::Hub hub(settings, clock, launcher);
    grd::demo::ScaleGrowth growth(root, options, stationsReport);
    if (!ResetPeak()) std::printf("(the peak cannot be reset: peaks are the process's)\n");
    std::printf("form_load_ms: %.1f\n", Time([&] {
                                          hub.FormLoad();
                                          hub.WaitForCycle();
                                        }).count() *
                                            1000);

    Kind minute{"minute", {}, {}};
    Kind fiveMinute{"five-minute", {}, {}};
    bool broken = false;
    grd::DateTime now = options.now;
    while (static_cast<int>(minute.samples.size()) <= runs ||
           (!minuteOnly && static_cast<int>(fiveMinute.samples.size()) <= runs)) {
      now = now.AddSeconds(60);
      if (now.minute == 0) continue;  // no hourly work
      if (minuteOnly && now.minute % 5 == 0) continue;
      Kind& kind = now.minute % 5 == 0 ? fiveMinute : minute;
      const Seconds grow = Time([&] {
        if (!still) growth.Step(now);
      });
      clock.Set(now);
      ResetPeak();
      Sample sample;
      const double thread0 = ThreadCpuSeconds();
      const double process0 = ProcessCpuSeconds();
      grd::CycleResult result;
      const grd::TableCopies::Counts lists0 = grd::TableCopies::Shared().counts();
      sample.wall = Time([&] { result = hub.RunMinuteTasks(); }).count();
      sample.threadCpu = ThreadCpuSeconds() - thread0;
      sample.processCpu = ProcessCpuSeconds() - process0;
      sample.peakKb = PeakSinceReset();
      // The mirror is never waited for by the cycle; waiting here keeps the runs apart.
      const Seconds copies = Time([&] { hub.WaitForCopies(); });
      double harvest = 0;
      double charts = 0;
      for (const auto& task : result.timings) {
        if (task.name.rfind("HarvestLoggers", 0) == 0) harvest += task.milliseconds;
        if (task.name == "DrawLoggerGraphs") charts += task.milliseconds;
      }
      const grd::TableCopies::Counts lists1 = grd::TableCopies::Shared().counts();
      std::string listed = ", list tables read " + std::to_string(lists1.read - lists0.read) +
                           ", shared " + std::to_string(lists1.served - lists0.served);
      if (grd::Alarms* kept = hub.alarms()) {
        listed += ", alarms listed " + std::to_string(kept->Listed().size());
      }
      std::printf(
          "%s %-11s wall %6.3f s, cpu %6.3f s (thread %6.3f s), peak %6.1f MB, tasks %d, "
          "abandoned %d; harvests %.0f ms, charts %.0f ms; growth %.2f s, copies_wait %.2f s%s\n",
          now.ToIsoText().c_str() + 11, kind.name, sample.wall, sample.processCpu, sample.threadCpu,
          sample.peakKb / 1024.0, result.tasks, result.abandoned, harvest, charts, grow.count(),
          copies.count(), listed.c_str());
      std::fflush(stdout);
      kind.samples.push_back(sample);
      kind.last = result;
      broken = broken || !result.ok();
    }
    std::printf("\n");
    Report(minute);
    if (!minuteOnly) Report(fiveMinute);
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
