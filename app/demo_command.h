// The demo: a complete made-up site, the hub running headless on it with the web server, and a
// simulator that keeps the stations and loggers reporting.
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds `demo`. Its exit status is left in *exitCode.
void AddDemoCommand(CLI::App& app, int* exitCode);

}  // namespace grd
