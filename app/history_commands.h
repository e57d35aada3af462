// `grd-hub history export` (one thing's rows as CSV) and `grd-hub history status` (rows kept,
// rows waiting for the server, the oldest of them, the server's state).
#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/site_settings.h"
#include "platform/date_time.h"

namespace grd {

// The site file named by --config, else ./grd-hub.toml.
SiteSettings LoadSettings(const std::string& config);
// The history file of the site, Windows form and host path.
std::pair<std::string, std::filesystem::path> HistoryFile(const SiteSettings& settings);
// A field of the commands' CSV, quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text);
// A --from or --to time, "YYYY-MM-DD HH:MM:SS" or a day; nothing when empty. A day given to --to
// is all of it. std::invalid_argument naming the option and the valid forms.
std::optional<DateTime> TimeOption(const std::string& text, const char* option);

// Adds `history` with `export` and `status`. Their exit status is left in *exitCode.
void AddHistoryCommands(CLI::App& app, int* exitCode);

}  // namespace grd
