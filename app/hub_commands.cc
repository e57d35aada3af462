/*
 * Registers `run` and `cycle`, which both load the site file, take the site's instance lock and
 * build a Hub on a clock and the system process launcher. Run installs the signal handlers, starts
 * the hub, the optional HTTP server and the operators' alarm socket, hands control to the headless
 * loop or the window until a stop, then shuts them down, leaving at once when a cycle outlasts
 * kStopWait. Cycle runs one minute cycle, optionally after start-up, on the real clock or one set
 * by --at, and explains failures tied to lists missing from the working folder or named twice but
 * for letter case. Both give 2 for bad options and 1 when no lock is taken.
 */
#include "app/hub_commands.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/service_log.h"
#include "app/site_lock.h"
#include "app/window_mode.h"
#include "core/headless_loop.h"
#include "core/hub.h"
#include "core/list_copies.h"
#include "core/site_check.h"
#include "core/site_settings.h"
#include "platform/clock.h"
#include "platform/hub_error.h"
#include "platform/process.h"
#include "service/health.h"
#include "service/live_view.h"
#include "service/operator_socket.h"
#include "service/systemd_notify.h"
#include "web/static_files.h"
#include "web/static_server.h"

namespace grd {
namespace {

// How long a stop waits for the cycle in progress.
constexpr std::chrono::seconds kStopWait{5};

// The signal handlers only store to these atomics; the loops read the flags.
std::atomic<bool> stopRequested{false};

void OnStopSignal(int) { stopRequested = true; }

// SIGHUP: the ticking thread has the hub re-read its site file.
std::atomic<bool> reloadRequested{false};
void OnReloadSignal(int) { reloadRequested = true; }

// An empty --config lets FindSiteFile search its default.
SiteSettings LoadSettings(const std::string& config) {
  std::optional<std::filesystem::path> given;
  if (!config.empty()) given = config;
  return LoadSiteFile(FindSiteFile(given));
}

// "ADDR:PORT" (or ":PORT", or "PORT") over the site file's listen address.
void ApplyServeAddress(const std::string& address, SiteSettings& settings) {
  // An empty --serve value keeps the site file's listen address.
  if (address.empty()) return;
  // The last colon splits host from port, so H:8080 gives host H and port 8080, while :8080 and
  // 8080 keep the site file's host.
  const size_t colon = address.rfind(':');
  const std::string host = colon == std::string::npos ? std::string() : address.substr(0, colon);
  const std::string port = colon == std::string::npos ? address : address.substr(colon + 1);
  int value = 0;
  for (char c : port) {
    // Refusing once value passes 65535 keeps long digit strings from overflowing the int; 70000
    // gets through the loop and is refused by the range check below.
    if (c < '0' || c > '9' || value > 65535) throw std::invalid_argument("bad --serve " + address);
    value = value * 10 + (c - '0');
  }
  // An empty port, as in "H:", and 0 are refused here; the settings change only after every check
  // passes, so a bad address leaves them untouched.
  if (port.empty() || value < 1 || value > 65535) {
    throw std::invalid_argument("bad --serve port in " + address);
  }
  if (!host.empty()) settings.web.listenHost = host;
  settings.web.listenPort = value;
}

int Run(const std::string& config, bool headless, bool serve, const std::string& address) {
  // Without --headless a window is needed: a window build with no display, or a build without one,
  // gives status 2 before anything is loaded.
  if (!headless) {
#ifdef GRD_HUB_GUI
    if (!DisplayAvailable()) {
      std::fprintf(stderr,
                   "grd-hub run: no display for the operator window (DISPLAY, WAYLAND_DISPLAY and "
                   "QT_QPA_PLATFORM are unset); run it with --headless\n");
      return 2;
    }
#else
    std::fprintf(stderr,
                 "grd-hub run: this build has no operator window; run it with --headless\n");
    return 2;
#endif
  }
  SiteSettings settings = LoadSettings(config);
  ApplySiteLogLevel(settings);
  if (serve) {
    try {
      ApplyServeAddress(address, settings);
    } catch (const std::invalid_argument& e) {
      std::fprintf(stderr, "grd-hub run: %s (wants ADDR:PORT, :PORT or PORT)\n", e.what());
      return 2;
    }
  }
  // A null lock ends the run with status 1 before the hub is built.
  const std::unique_ptr<InstanceLock> lock = LockSite(settings);
  if (!lock) return 1;
  SystemClock clock;
  SystemProcessLauncher launcher;
  SystemdNotifier notifier;  // before the hub: the cycle's end may still call on it
  // Locals are destroyed in reverse order, so the hub goes before the clock, launcher and notifier
  // it was given.
  Hub hub(std::move(settings), clock, launcher);
  EchoToStandardError(hub);
  if (serve) {
    // The --serve address, already accepted above, is handed to the hub to apply to the settings
    // it loads later, such as on a SIGHUP re-read.
    hub.SetCommandLineSettings([address](SiteSettings& site) { ApplyServeAddress(address, site); });
  }
  // SIGHUP is installed in both modes, because both loops are given reloadRequested.
  struct sigaction reload {};
  reload.sa_handler = OnReloadSignal;
  sigemptyset(&reload.sa_mask);
  sigaction(SIGHUP, &reload, nullptr);

  if (headless) {  // the window ends by its Exit button or by closing it
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  hub.log().Append(std::string("GRD-HUB started (") + (headless ? "headless" : "window") +
                   ") with " +
                   (hub.settings().siteFile.empty() ? std::string("the default settings")
                                                    : hub.settings().siteFile.string()));
  // Each cycle's summary goes to the systemd status, and to the service log only when headless.
  hub.SetCycleListener([&notifier, headless](const std::string& summary) {
    if (headless) LogInfo(summary);
    notifier.Status(summary);
  });
  // A re-read site file can change the log level.
  hub.SetSettingsListener([](const SiteSettings& site) { ApplySiteLogLevel(site); });
  hub.FormLoad();
  // The server is built from hub.settings() after FormLoad, so it uses the settings the hub holds,
  // --serve address included.
  std::unique_ptr<StaticServer> server;
  if (serve) {
    const SiteSettings& site = hub.settings();
    server = std::make_unique<StaticServer>(site.web.root, hub.site().paths(), site.web.listenHost,
                                            site.web.listenPort, site.codepage);
    server->SetHomePage(hub.site().DataFolder() + "\\new.html");
    AddServiceRoutes(*server, hub);
    AddLiveRoutes(*server, hub, StaticAssetsFolder());
    server->Start();
    hub.log().Append("Serving " + site.web.root + " on http://" + site.web.listenHost + ":" +
                     std::to_string(server->port()) + "/");
  }
  // Null when alarms are off or the socket failed to start.
  std::unique_ptr<OperatorSocket> operatorSocket = StartOperatorSocket(hub, clock);
  // Ready is sent only after the lock, the server and the socket are up.
  notifier.Ready("started, waiting for the minute cycle");
  int result = 0;
  if (headless) {
    RunHeadless(hub, clock, stopRequested, &reloadRequested, [&notifier] { notifier.Watchdog(); });
  } else {
    result = RunWindow(hub, clock, launcher, reloadRequested, [&notifier] { notifier.Watchdog(); });
  }
  // The server and the socket, both built on the hub, are stopped before the hub is asked to stop.
  notifier.Stopping();
  if (server) server->Stop();
  if (operatorSocket) operatorSocket->Stop();
  hub.RequestStop();
  // Waits at most kStopWait, 5 seconds, for the cycle still running.
  if (!hub.WaitForCycleFor(kStopWait)) {
    // A cycle held by a file that does not answer must not hold the stop: every page and list
    // is written whole or not at all, so leaving now loses nothing that was done.
    hub.log().Append("WARNING GRD-HUB stops without waiting for the cycle still running (" +
                     hub.WorkInProgress() + ")");
    // std::_Exit runs no destructors and flushes no streams, so every stdio stream is flushed
    // first.
    std::fflush(nullptr);
    std::_Exit(result);
  }
  hub.log().Append("GRD-HUB stopped");
  return result;
}

// The lists of the application folder that have no working copy yet, "A, B"; "" for none.
std::string ListsWithoutWorkingCopy(const SiteContext& site) {
  // A list counts only when the application folder has it and the working folder does not: with A
  // in both and B only in the application folder, the result is "B".
  std::string names;
  for (const char* name : ListCopies::kNames) {
    try {
      if (site.files.IsNormalFile(site.workDir + "\\" + name) ||
          !site.files.IsNormalFile(site.appFolder + "\\" + name)) {
        continue;
      }
    } catch (const HubError&) {
      continue;  // the cycle's own error says what is wrong with it
    }
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  return names;
}

// The lists that share their name with another file but for letter case: which of them a task
// opens depends on how it writes the name, and tasks fail on the wrong one.
void SayListNamesakes(const SiteContext& site) {
  // Each list is looked for in both folders, plus PRDLIST.mdb in the application folder only.
  std::vector<std::string> lists;
  for (const char* name : ListCopies::kNames) {
    lists.push_back(site.workDir + "\\" + name);
    lists.push_back(site.appFolder + "\\" + name);
  }
  lists.push_back(site.appFolder + "\\PRDLIST.mdb");
  for (const std::string& list : lists) {
    const std::vector<std::string> found = CaseNamesakes(site.paths(), list);
    // A single spelling is the normal case; two or more are reported.
    if (found.size() < 2) continue;
    std::string names;
    for (const std::string& name : found) names += (names.empty() ? "\"" : ", \"") + name + "\"";
    // The folder printed is the list's path cut before its last backslash.
    std::fprintf(stderr,
                 "grd-hub cycle: %s holds %s, names that differ only in letter case; keep the list "
                 "under one name\n",
                 list.substr(0, list.rfind('\\')).c_str(), names.c_str());
  }
}

int Cycle(const std::string& config, const std::string& at, bool startUp, bool force) {
  std::unique_ptr<Clock> clock;  // --at is refused before the site is touched
  if (at.empty()) {
    clock = std::make_unique<SystemClock>();
  } else {
    const std::optional<DateTime> start = DateTime::ParseIso(at);
    // The length must be exactly 19, so a bare day that ParseIso accepts is refused here.
    if (!start || at.size() != 19) {
      std::fprintf(stderr, "grd-hub cycle: --at wants \"YYYY-MM-DD HH:MM:SS\", not \"%s\"\n",
                   at.c_str());
      return 2;
    }
    // The OffsetClock starts at the --at time and runs on from there.
    clock = std::make_unique<OffsetClock>(*start);
  }
  SiteSettings settings = LoadSettings(config);
  ApplySiteLogLevel(settings);
  // --force lets the cycle run beside a hub holding the lock; the text is given to LockSite for a
  // refusal.
  const std::unique_ptr<InstanceLock> lock =
      LockSite(settings, force, "stop it first, or give cycle --force to run beside it");
  if (!lock) return 1;
  SystemProcessLauncher launcher;
  Hub hub(std::move(settings), *clock, launcher);
  EchoToStandardError(hub);
  std::string notCopied;  // the lists start-up would copy into the working folder
  if (startUp) {
    // Start-up as run does it, waited for so its chart pages come before this cycle's.
    hub.FormLoad();
    hub.WaitForCycle();  // the chart pages of start-up come before the cycle's
  } else {
    // Computed only without start-up, which itself copies the lists in, and used only when the
    // cycle fails.
    notCopied = ListsWithoutWorkingCopy(hub.site());
  }
  const CycleResult result = hub.RunMinuteTasks();
  // The hub's copies are waited for before the result is logged and the process exits.
  hub.WaitForCopies();
  hub.log().Append("Minute cycle done: " + std::to_string(result.tasks) + " tasks, " +
                   std::to_string(result.abandoned) + " abandoned");
  // The hints are printed only for a failed cycle.
  if (!result.ok()) SayListNamesakes(hub.site());
  if (!result.ok() && !notCopied.empty()) {
    std::fprintf(stderr,
                 "grd-hub cycle: the working folder %s has no working copy of %s; start-up copies "
                 "the lists in: run cycle --start-up once (or run the hub)\n",
                 hub.WorkDir().c_str(), notCopied.c_str());
  }
  return result.ok() ? 0 : 1;
}

}  // namespace

// Returns null when alarms are off or the socket fails to start. Its callbacks capture the hub by
// reference, so the socket has to be stopped before the hub goes, as Run does.
std::unique_ptr<OperatorSocket> StartOperatorSocket(Hub& hub, const Clock& clock) {
  // Operators' alarm commands (`grd-hub alarms ack`, ...) come over the working folder's socket.
  if (!hub.settings().alarms.enabled) return nullptr;
  // The Windows form of the name goes to the log; the socket opens at its resolved host path.
  const std::string name = OperatorSocketPath(hub.WorkDir());
  auto operatorSocket = std::make_unique<OperatorSocket>(
      hub.site().paths().Resolve(name), [&hub] { return hub.alarms(); }, clock,
      [&hub](const std::string& line) { hub.log().Append(line); }, kOperatorReadLimit,
      hub.settings().codepage);
  // A failed start is logged as a warning and the hub runs on without operators' commands.
  try {
    operatorSocket->Start();
    hub.log().Append("Taking operators' alarm commands on " + name);
  } catch (const std::exception& e) {
    hub.log().Append(std::string("WARNING Operators' alarm commands are not taken: ") + e.what());
    return nullptr;
  }
  return operatorSocket;
}

void AddHubCommands(CLI::App& app, int* exitCode) {
  // One Options serves both run and cycle; --config is bound in each, and only the command chosen
  // fills it.
  struct Options {
    std::string config;
    std::string at;
    std::string serve;
    bool headless = false;
    bool startUp = false;
    bool force = false;
  };
  auto options = std::make_shared<Options>();

  CLI::App* run =
      app.add_subcommand("run", "Run the hub: start-up, then the schedule until stopped");
  run->add_option("--config", options->config, "Site file (default: ./grd-hub.toml)");
  run->add_flag("--headless", options->headless, "Run without the operator window");
  // expected(0, 1) lets --serve stand alone, giving an empty address that keeps the site file's
  // listen address.
  CLI::Option* serve =
      run->add_option("--serve", options->serve,
                      "Serve the published tree over HTTP, read-only (default address: the site "
                      "file's [web] listen, 127.0.0.1:6010)")
          ->expected(0, 1);
  AddLogLevelOption(*run);
  // serve->count() tells whether --serve was given at all, since its value may be empty.
  run->callback([options, exitCode, serve] {
    *exitCode = Run(options->config, options->headless, serve->count() > 0, options->serve);
  });

  CLI::App* cycle = app.add_subcommand(
      "cycle", "Run one minute cycle against the working copies as they are, then exit");
  cycle->add_option("--config", options->config, "Site file (default: ./grd-hub.toml)");
  cycle->add_option("--at", options->at,
                    "Run as if the local clock read this time when the cycle starts "
                    "(\"YYYY-MM-DD HH:MM:SS\"); the clock then runs on");
  cycle->add_flag("--start-up", options->startUp,
                  "Start-up first, as run does (working copies of the lists, leftovers of a "
                  "killed run removed, chart pages)");
  cycle->add_flag("--force", options->force,
                  "Run even beside a hub that runs on the same site (holding its lock)");
  AddLogLevelOption(*cycle);
  cycle->callback([options, exitCode] {
    *exitCode = Cycle(options->config, options->at, options->startUp, options->force);
  });
}

}  // namespace grd
