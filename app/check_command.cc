/*
 * Registers `check`, whose callback finds the site file (the --config value when given, else the
 * default search), runs the site checks against it and the static files folder, prints every
 * finding to standard output and sets the exit status from whether any finding is an error.
 */
#include "app/check_command.h"

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "core/site_check.h"
#include "core/site_settings.h"
#include "web/static_files.h"

namespace grd {

void AddCheckCommand(CLI::App& app, int* exitCode) {
  auto config = std::make_shared<std::string>();
  CLI::App* check = app.add_subcommand(
      "check",
      "Check a site without changing it: site file, folders, lists, station files, "
      "feeds, static files, listen address");
  check->add_option("--config", *config, "Site file (default: ./grd-hub.toml)");
  check->callback([config, exitCode] {
    std::optional<std::filesystem::path> given;
    if (!config->empty()) given = *config;
    const std::vector<CheckFinding> findings = CheckSite(FindSiteFile(given), StaticAssetsFolder());
    std::cout << FormatFindings(findings) << std::flush;
    *exitCode = HasErrors(findings) ? 1 : 0;
  });
}

}  // namespace grd
