// `grd-hub check`: looks a site over without changing anything and prints what it found.
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds `check`. Its exit status (0: no ERROR, 1: at least one) is left in *exitCode.
void AddCheckCommand(CLI::App& app, int* exitCode);

}  // namespace grd
