#include "app/demo_command.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "app/hub_commands.h"
#include "app/service_log.h"
#include "app/site_lock.h"
#include "core/headless_loop.h"
#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "service/health.h"
#include "service/live_view.h"
#include "web/static_files.h"
#include "web/static_server.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

std::atomic<bool> demoStop{false};
void OnDemoSignal(int) { demoStop = true; }

// The site file made for the demo listens on the chosen port and links to it. Its chart pages
// load the local chart loader from the data folder, so they draw without the internet.
void SetPortAndChartLoader(const fs::path& siteFile, int port) {
  const SiteSettings made = LoadSiteFile(siteFile);
  const std::optional<std::string> loader =
      PublishedUrlPath(made.web.root, made.appFolder + "\\data\\" + std::string(kLocalChartLoader));
  std::ifstream in(siteFile);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::ofstream out(siteFile, std::ios::trunc);
  out << "public_url = 'http://localhost:" << port << "/'\n";
  if (loader) out << "chart_loader = '" << *loader << "'\n";
  out << text.str() << "\n[web]\nlisten = '127.0.0.1:" << port << "'\n";
  // The alarms on, and a channel to try them with, left to be turned on.
  out << "\n[alarms]\nenabled = true\n"
         "\n# A webhook receiver on this machine gets the alarms still unacknowledged after a\n"
         "# minute (see docs/notifications.md):\n"
         "# [notify.hook]\n# kind = 'webhook'\n# url = 'http://127.0.0.1:9000/'\n# delay = 60\n";
}

// The address of a file of the application folder below the published root, or "" when the
// application folder does not lie below it.
std::string AddressOf(const SiteSettings& settings, const std::string& file) {
  const std::optional<std::string> path =
      PublishedUrlPath(settings.web.root, settings.appFolder + "\\" + file);
  if (!path) return {};
  return "http://" + settings.web.listenHost + ":" + std::to_string(settings.web.listenPort) +
         *path;
}

int Demo(const std::string& dirGiven, int port) {
  const fs::path root =
      fs::absolute(dirGiven.empty() ? fs::path("grd-hub-demo") : fs::path(dirGiven));
  const fs::path siteFile = root / "grd-hub.toml";
  SystemClock clock;
  const demo::ScaleOptions options = demo::DemoSiteOptions(clock.Now());
  if (!fs::exists(siteFile)) {
    std::fprintf(stderr, "grd-hub demo: making a demo site in %s\n", root.c_str());
    demo::MakeScaleSite(root, options);
    SetPortAndChartLoader(siteFile, port);
  }
  SiteSettings settings = LoadSiteFile(siteFile);
  ApplySiteLogLevel(settings);
  if (port != settings.web.listenPort) settings.web.listenPort = port;
  const std::unique_ptr<InstanceLock> lock = LockSite(settings);
  if (!lock) return 1;

  demo::DemoSimulator simulator(root, options);
  simulator.Step(clock.Now());

  SystemProcessLauncher launcher;
  Hub hub(settings, clock, launcher);
  EchoToStandardError(hub);

  struct sigaction action {};
  action.sa_handler = OnDemoSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  hub.log().Append("GRD-HUB started (demo) with " + siteFile.string());
  // As run --headless: each cycle's summary in the service log at level info.
  hub.SetCycleListener([](const std::string& summary) { LogInfo(summary); });
  hub.FormLoad();
  hub.WaitForCycle();    // the chart pages
  hub.RunMinuteTasks();  // the pages are there at once, not only after the next second 5
  if (const HubStatus::Snapshot status = hub.status().Read(); status.last) {
    LogInfo(status.last->summary);  // the scheduled cycles' summaries come through the listener
  }
  StaticServer server(settings.web.root, hub.site().paths(), settings.web.listenHost,
                      settings.web.listenPort, settings.codepage);
  server.SetHomePage(hub.site().DataFolder() + "\\new.html");
  AddServiceRoutes(server, hub);
  AddLiveRoutes(server, hub, StaticAssetsFolder());
  server.Start();
  std::unique_ptr<OperatorSocket> operatorSocket = StartOperatorSocket(hub, clock);
  const std::string site =
      "http://" + settings.web.listenHost + ":" + std::to_string(server.port()) + "/";
  hub.log().Append("Serving " + settings.web.root + " on " + site);
  std::printf("GRD-HUB demo on %s\nmain page: %s\nALB page:  %s\n", root.c_str(),
              AddressOf(settings, "data\\new.html").c_str(),
              AddressOf(settings, "data\\ALB.html").c_str());
  if (LiveViewAllowed(settings)) std::printf("live view: %slive\n", site.c_str());
  std::printf("(Ctrl-C stops it)\n");
  std::fflush(stdout);

  // The stations and loggers report every 30 seconds.
  std::mutex mutex;
  std::condition_variable wake;
  std::thread feeder([&] {
    std::unique_lock lock(mutex);
    while (!wake.wait_for(lock, std::chrono::seconds(30), [] { return demoStop.load(); })) {
      try {
        simulator.Step(clock.Now());
      } catch (const std::exception& e) {
        hub.log().Append(std::string("ERROR demo: ") + e.what());
      }
    }
  });
  RunHeadless(hub, clock, demoStop);
  wake.notify_all();
  feeder.join();
  if (operatorSocket) operatorSocket->Stop();
  server.Stop();
  hub.RequestStop();
  hub.WaitForCycle();
  hub.log().Append("GRD-HUB stopped");
  return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& app, int* exitCode) {
  struct Options {
    std::string dir;
    int port = 6010;
  };
  auto options = std::make_shared<Options>();
  CLI::App* demo = app.add_subcommand(
      "demo", "Run the hub on a made-up site with the web server and simulated stations");
  demo->add_option("--dir", options->dir, "Folder of the demo site (made when it has none)");
  demo->add_option("--port", options->port, "Port of the web server")->check(CLI::Range(1, 65535));
  AddLogLevelOption(*demo);
  demo->callback([options, exitCode] { *exitCode = Demo(options->dir, options->port); });
}

}  // namespace grd
