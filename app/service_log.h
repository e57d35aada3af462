// The service log: every line of the hub's activity log on standard error, through spdlog, in
// the journal's form when standard error is the journal (service/journal_log.h).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "core/hub.h"

namespace grd {

void EchoToStandardError(Hub& hub);
// A line of the service log only, at info level (not in the activity log).
void LogInfo(const std::string& line);
// --log-level LEVEL (error, warning, info, debug; default info): the lowest level written.
void AddLogLevelOption(CLI::App& command);
// The site file's [log] level, unless --log-level was given.
void ApplySiteLogLevel(const SiteSettings& settings);

}  // namespace grd
