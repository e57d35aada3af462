// The operator window through minute cycles on a scale site, on the real event loop (offscreen):
// how long the window's thread is held while a cycle runs on the worker and after it ends. A probe
// every 10 ms gives the event loop's largest gap; the window's own figure gives the ticks' worst
// lateness. The clock runs in real time and jumps whole minutes between cycles, so each cycle
// starts at second 5 of the next minute without waiting for it.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "bench/scale_choice.h"
#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "ui/loop_watch.h"
#include "ui/main_form.h"
#include "ui/numeric_locale.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double MillisecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// What the window's thread went through in one stretch of the run.
struct Phase {
  std::string name;
  double wallMs = 0;
  double largestGapMs = 0;
  double largestWorkMs = 0;
  double worstLatenessMs = 0;
  double longestTickMs = 0;
  int logRefreshes = 0;
  int logFullSets = 0;
};

// The steps of the run, driven by a poll on the event loop itself.
class Run {
 public:
  Run(grd::Hub& hub, grd::MainForm& form, std::atomic<int64_t>& jumpSeconds,
      const grd::Clock& clock, int cycles, int afterMs)
      : hub_(hub),
        form_(form),
        jumpSeconds_(jumpSeconds),
        clock_(clock),
        cycles_(cycles),
        afterMs_(afterMs),
        watch_(&form) {}

  // Prints every gap of at least `ms` as it happens, with the phase and the time into it.
  void Trace(double ms) {
    watch_.longGapMs = ms;
    watch_.onLongGap = [this](double gapMs, double workMs, double waitMs) {
      std::printf(
          "  gap %6.1f ms (own work %5.1f ms, waiting for a processor %5.1f ms) at %6.0f ms "
          "into %s\n",
          gapMs, workMs, waitMs, MillisecondsSince(since_), current_.name.c_str());
    };
  }

  void Start() {
    Begin("start-up chart pages");
    step_ = Step::kLoad;
    QObject::connect(&poll_, &QTimer::timeout, &form_, [this] { Poll(); });
    poll_.start(20);
  }

  const std::vector<Phase>& phases() const { return phases_; }
  bool failed() const { return failed_; }

 private:
  enum class Step { kLoad, kWaitStart, kDuring, kAfter };

  void Begin(std::string name) {
    current_ = Phase{};
    current_.name = std::move(name);
    since_ = SteadyClock::now();
    refreshesAtStart_ = form_.LogRefreshes();
    fullSetsAtStart_ = form_.LogFullSets();
    watch_.Reset();
    form_.ResetTickTimings();
  }

  void End() {
    current_.wallMs = MillisecondsSince(since_);
    current_.largestGapMs = watch_.LargestGapMs();
    current_.largestWorkMs = watch_.LargestWorkMs();
    current_.worstLatenessMs = form_.WorstTickLatenessMs();
    current_.longestTickMs = form_.LongestTickMs();
    current_.logRefreshes = form_.LogRefreshes() - refreshesAtStart_;
    current_.logFullSets = form_.LogFullSets() - fullSetsAtStart_;
    phases_.push_back(current_);
    const Phase& p = phases_.back();
    std::printf(
        "%-30s wall %7.0f ms | loop gap %6.1f ms, own work %6.1f ms | tick late %6.1f ms, "
        "longest tick %5.1f ms | log refreshes %d (%d whole)\n",
        p.name.c_str(), p.wallMs, p.largestGapMs, p.largestWorkMs, p.worstLatenessMs,
        p.longestTickMs, p.logRefreshes, p.logFullSets);
    std::fflush(stdout);
  }

  // Moves the clock on by whole seconds to second 4 of the next minute: the tick of second 5
  // starts the cycle, and the ticks stay on the turns of the clock's seconds.
  void JumpToNextCycle() {
    const grd::DateTime now = clock_.Now();
    const int64_t to = 60 - now.second + 4;
    jumpSeconds_ += to;
    kind_ = clock_.Now().minute % 5 == 0 ? "five-minute" : "minute";
    ++cycle_;
    Begin("cycle " + std::to_string(cycle_) + " (" + kind_ + "), during");
    waitStart_ = SteadyClock::now();
    step_ = Step::kWaitStart;
  }

  void Poll() {
    switch (step_) {
      case Step::kLoad:
        if (hub_.CycleRunning()) return;
        End();
        JumpToNextCycle();
        return;
      case Step::kWaitStart:
        if (hub_.CycleRunning()) {
          step_ = Step::kDuring;
        } else if (MillisecondsSince(waitStart_) > 3000) {
          std::fprintf(stderr, "window_cycle: the cycle did not start\n");
          Fail();
        }
        return;
      case Step::kDuring:
        if (hub_.CycleRunning()) return;
        End();
        Begin("cycle " + std::to_string(cycle_) + " (" + kind_ + "), after");
        step_ = Step::kAfter;
        return;
      case Step::kAfter:
        if (MillisecondsSince(since_) < afterMs_) return;
        End();
        if (cycle_ == cycles_) {
          poll_.stop();
          form_.close();
          QApplication::quit();
        } else {
          JumpToNextCycle();
        }
        return;
    }
  }

  void Fail() {
    failed_ = true;
    poll_.stop();
    QApplication::quit();
  }

  grd::Hub& hub_;
  grd::MainForm& form_;
  std::atomic<int64_t>& jumpSeconds_;
  const grd::Clock& clock_;
  const int cycles_;
  const int afterMs_;
  grd::EventLoopWatch watch_;
  QTimer poll_;
  Step step_ = Step::kLoad;
  int cycle_ = 0;
  std::string kind_;
  SteadyClock::time_point since_, waitStart_;
  Phase current_;
  int refreshesAtStart_ = 0;
  int fullSetsAtStart_ = 0;
  std::vector<Phase> phases_;
  bool failed_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The operator window's event loop through minute cycles on a made-up site"};
  grd::bench::ScaleChoice choice;
  choice.scale = 100;
  choice.AddOptions(app, false);
  int cycles = 3;
  int afterMs = 3000;
  app.add_option("--cycles", cycles, "minute cycles; the first is a five-minute one")
      ->check(CLI::PositiveNumber);
  app.add_option("--after-ms", afterMs, "how long the window is watched after each cycle")
      ->check(CLI::NonNegativeNumber);
  double traceMs = 0;
  app.add_option("--trace-ms", traceMs, "print every event loop gap of at least this many ms");
  CLI11_PARSE(app, argc, argv);

  // Offscreen unless told otherwise: the widgets are laid out and painted all the same.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  try {
    const grd::demo::ScaleOptions options = choice.Options();
    const std::filesystem::path root = choice.Root();
    const grd::demo::ScaleSite site = grd::demo::MakeScaleSite(root, options);
    std::printf("site: %s (%s), %d loggers, %d boosters\n", root.c_str(),
                site.reused ? "reused" : "generated", options.loggers, options.boosters);

    int qtArgc = 1;
    char name[] = "bench_window_cycle";
    char* qtArgv[] = {name, nullptr};
    QApplication qt(qtArgc, qtArgv);
    grd::KeepNumbersOnCLocale();

    // The site's own time, just after second 5 of the minute before its files end, so no cycle
    // starts while the start-up chart pages are drawn; it runs in real time from here and jumps
    // whole seconds forward between cycles.
    std::atomic<int64_t> jumpSeconds{0};
    grd::OffsetClock clock(options.now.AddSeconds(-59), [&jumpSeconds] {
      return SteadyClock::now() + std::chrono::seconds(jumpSeconds.load());
    });
    grd::FakeProcessLauncher launcher;
    grd::Hub hub(grd::LoadSiteFile(site.siteFile), clock, launcher);
    hub.FormLoad();  // the chart pages are drawn on the worker while the window comes up
    grd::MainForm form(hub, clock, launcher);
    form.show();

    Run run(hub, form, jumpSeconds, clock, cycles, afterMs);
    if (traceMs > 0) run.Trace(traceMs);
    run.Start();
    qt.exec();
    hub.RequestStop();
    hub.WaitForCycle();
    hub.WaitForCopies();
    if (run.failed()) return 2;

    double gap = 0, work = 0, late = 0;
    for (const Phase& p : run.phases()) {
      if (p.name.rfind("cycle", 0) != 0) continue;
      gap = std::max(gap, p.largestGapMs);
      work = std::max(work, p.largestWorkMs);
      late = std::max(late, p.worstLatenessMs);
    }
    std::printf("largest_loop_gap_ms: %.1f\n", gap);
    // The window thread's own work between two probes: what is left of the gap on a quiet host.
    std::printf("largest_own_work_ms: %.1f\n", work);
    std::printf("worst_tick_lateness_ms: %.1f\n", late);
    std::printf("goal (both under 50 ms during and after the cycles): %s\n",
                gap < 50 && late < 50 ? "met" : "missed");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window_cycle: %s\n", e.what());
    return 1;
  }
  return 0;
}
