#include "app/window_mode.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#ifdef GRD_HUB_GUI
#include <QApplication>
#include <QTimer>

#include "ui/loop_watch.h"
#include "ui/main_form.h"
#include "ui/numeric_locale.h"
#endif

namespace grd {
namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
  return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM");
}

int ExecWindowProgram(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string window = (self.parent_path() / kWindowProgram).string();
  argv[0] = const_cast<char*>(window.c_str());
  ::execv(window.c_str(), argv);
  std::fprintf(stderr,
               "grd-hub run: the operator window is the program %s, which cannot be started (%s): "
               "install the package grd-hub-window, or run it with --headless\n",
               window.c_str(), std::strerror(errno));
  return 2;
}

#ifdef GRD_HUB_GUI
namespace {

// SIGINT and SIGTERM close the window as the Exit button does, so the hub stops cleanly; SIGHUP
// (set up by the caller) has the hub re-read its site file.
std::atomic<bool> windowStopRequested{false};
void OnWindowStopSignal(int) { windowStopRequested = true; }

}  // namespace

int RunWindow(Hub& hub, const Clock& clock, ProcessLauncher& launcher, std::atomic<bool>& reload,
              std::function<void()> alive) {
  static int argc = 1;
  static char name[] = "grd-hub";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  KeepNumbersOnCLocale();

  MainForm form(hub, clock, launcher);
  form.show();

  struct sigaction action {};
  action.sa_handler = OnWindowStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  QTimer stopWatch;
  // The ticking thread is this one: a re-read site file is applied here, between cycles.
  QObject::connect(&stopWatch, &QTimer::timeout, &form, [&form, &hub, &reload, &alive] {
    if (windowStopRequested) form.close();
    if (reload.exchange(false)) hub.ReloadSiteFile();
    if (alive) alive();
  });
  stopWatch.start(200);

  const char* screenshot = std::getenv("GRD_HUB_SCREENSHOT");
  if (screenshot != nullptr && *screenshot != '\0') {
    const char* after = std::getenv("GRD_HUB_SCREENSHOT_AFTER");
    const int seconds = (after != nullptr && *after != '\0') ? std::atoi(after) : 3;
    const QString file = QString::fromLocal8Bit(screenshot);
    QTimer::singleShot(seconds * 1000, &form, [&form, file] {
      if (!form.grab().save(file)) {
        std::fprintf(stderr, "grd-hub: cannot save the screenshot %s\n", qPrintable(file));
      }
      form.close();
    });
  }
  // With GRD_HUB_TICK_TIMING the window's thread reports every minute, and once more for the whole
  // run on exit: the longest tick (its own work), the latest a tick ran after it was due, and the
  // longest the event loop was held (a probe every few milliseconds: whatever held it shows).
  const bool timing = std::getenv("GRD_HUB_TICK_TIMING") != nullptr;
  std::unique_ptr<EventLoopWatch> watch;
  QTimer timingReport;
  double longestTick = 0, worstLateness = 0, largestGap = 0;
  auto report = [&](const char* over) {
    std::fprintf(stderr,
                 "grd-hub: window thread %s: longest tick %.1f ms, latest tick %.1f ms after it "
                 "was due, largest event loop gap %.1f ms\n",
                 over, form.LongestTickMs(), form.WorstTickLatenessMs(), watch->LargestGapMs());
  };
  if (timing) {
    watch = std::make_unique<EventLoopWatch>(&form);
    QObject::connect(&timingReport, &QTimer::timeout, &form, [&] {
      report("over the last minute");
      longestTick = std::max(longestTick, form.LongestTickMs());
      worstLateness = std::max(worstLateness, form.WorstTickLatenessMs());
      largestGap = std::max(largestGap, watch->LargestGapMs());
      form.ResetTickTimings();
      watch->Reset();
    });
    timingReport.start(60'000);
  }

  const int result = app.exec();
  hub.RequestStop();  // the caller waits for the cycle in progress, a bounded time
  if (timing) {
    std::fprintf(stderr,
                 "grd-hub: window thread over the whole run: longest tick %.1f ms, latest tick "
                 "%.1f ms after it was due, largest event loop gap %.1f ms\n",
                 std::max(longestTick, form.LongestTickMs()),
                 std::max(worstLateness, form.WorstTickLatenessMs()),
                 std::max(largestGap, watch->LargestGapMs()));
  }
  return result;
}
#else
int RunWindow(Hub&, const Clock&, ProcessLauncher&, std::atomic<bool>&, std::function<void()>) {
  std::fprintf(stderr, "grd-hub run: this build has no operator window; run it with --headless\n");
  return 2;
}
#endif

}  // namespace grd
