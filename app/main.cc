// grd-hub: the central station program of the utility's SCADA system.
#include <CLI/CLI.hpp>
#include <clocale>
#include <exception>
#include <iostream>

#include "app/db_commands.h"
#include "app/demo_command.h"
#include "app/hub_commands.h"

int main(int argc, char** argv) {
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::cerr << "grd-hub: " << e.what() << '\n';
    return 1;
  }
  return exitCode;
}
