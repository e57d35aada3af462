#include "app/window_mode.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef GRD_HUB_GUI
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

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
  // With GRD_HUB_TICK_TIMING a probe fires every 50 ms; what it waits beyond that is how long the
  // event loop was held, whatever held it.
  const bool timing = std::getenv("GRD_HUB_TICK_TIMING") != nullptr;
  constexpr int kProbeMs = 50;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QElapsedTimer sinceProbe;
  qint64 largestGapMs = 0;
  QObject::connect(&probe, &QTimer::timeout, &form,
                   [&] { largestGapMs = std::max(largestGapMs, sinceProbe.restart() - kProbeMs); });
  if (timing) {
    sinceProbe.start();
    probe.start(kProbeMs);
  }

  const int result = app.exec();
  hub.RequestStop();  // the caller waits for the cycle in progress, a bounded time
  if (timing) {
    std::fprintf(stderr,
                 "grd-hub: on the window's thread: longest tick %.2f ms, latest tick %.2f ms after "
                 "its second, largest event loop gap %lld ms\n",
                 form.LongestTickMs(), form.WorstTickLatenessMs(),
                 static_cast<long long>(largestGapMs));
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
