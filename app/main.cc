// grd-hub: the central station program of the utility's SCADA system.
#include <sys/resource.h>

#include <CLI/CLI.hpp>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/alarm_commands.h"
#include "app/check_command.h"
#include "app/db_commands.h"
#include "app/demo_command.h"
#include "app/history_commands.h"
#include "app/hub_commands.h"
#include "app/window_mode.h"

namespace {

// The default soft limit of open files (often 1024) is the hub's whole budget for the lists,
// pages, exports and web clients it has open at once; the hard limit is what the host allows.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::cerr << "grd-hub: cannot raise the open-file limit; it stays " << soft << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  RaiseOpenFileLimit();
  // The host's regional settings, as a window toolkit sets them; the hub's own formatting never
  // depends on them.
  std::setlocale(LC_ALL, "");

  CLI::App app{"GRD-HUB: central station of the water utility's SCADA system", "grd-hub"};
  app.set_version_flag("--version", std::string("grd-hub ") + GRD_HUB_VERSION);
  app.require_subcommand(0, 1);
  grd::AddDbCommands(app);
  int exitCode = 0;
  grd::AddHubCommands(app, &exitCode);
  grd::AddDemoCommand(app, &exitCode);
  grd::AddCheckCommand(app, &exitCode);
  grd::AddHistoryCommands(app, &exitCode);
  grd::AddAlarmCommands(app, &exitCode);
#ifndef GRD_HUB_GUI
  // This program carries no window: `run` without --headless is grd-hub-window's. Its options are
  // read (and --help answered) before the hand-over, so nothing has started yet.
  CLI::App* run = app.get_subcommand("run");
  run->parse_complete_callback([run, argv] {
    const bool headless = run->count("--headless") > 0 && run->get_option("--headless")->as<bool>();
    if (!headless) std::exit(grd::ExecWindowProgram(argv));
  });
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // The alarms' commands tell a command line they cannot take (2) from a failure (1).
    const int status = app.exit(e) == 0 ? 0 : 1;
    return status != 0 && app.got_subcommand("alarms") ? 2 : status;
  } catch (const std::exception& e) {
    std::cerr << "grd-hub: " << e.what() << '\n';
    return 1;
  }
  // Bare `grd-hub` is someone finding their way: the commands, as --help gives them.
  if (app.get_subcommands().empty()) {
    std::cout << app.help() << std::flush;
    return 0;
  }
  return exitCode;
}
