// `grd-hub history export` (one thing's rows as CSV) and `grd-hub history status` (rows kept,
// rows waiting for the server, the oldest of them, the server's state).
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds `history` with `export` and `status`. Their exit status is left in *exitCode.
void AddHistoryCommands(CLI::App& app, int* exitCode);

}  // namespace grd
