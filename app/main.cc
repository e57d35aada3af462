// grd-hub: the central station program of the utility's SCADA system.
#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app{"GRD-HUB: central station of the water utility's SCADA system", "grd-hub"};
  app.set_version_flag("--version", std::string("grd-hub ") + GRD_HUB_VERSION);
  app.require_subcommand(0, 1);
  CLI11_PARSE(app, argc, argv);
  return 0;
}
