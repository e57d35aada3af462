// The commands that run the hub: `run` (the schedule until stopped) and `cycle` (one minute
// cycle now, or as if the clock read a given time).
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds `run` and `cycle`. Their exit status is left in *exitCode.
void AddHubCommands(CLI::App& app, int* exitCode);

}  // namespace grd
