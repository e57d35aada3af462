// The database tools of the command line: "grd-hub db init|import|dump".
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds the "db" command and its subcommands to the application. The commands run while the
// command line is parsed and throw HubError on failure.
void AddDbCommands(CLI::App& app);

}  // namespace grd
