// The service log's lines. On a terminal: time, level, text. When standard error goes to the
// journal (JOURNAL_STREAM set), every line starts with its syslog priority ("<3>" error, "<4>"
// warning, "<6>" info, "<7>" debug) and has no time: the journal keeps its own.
#pragma once

#include <spdlog/formatter.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <optional>
#include <string_view>

namespace grd {

bool StandardErrorIsJournal();
int SyslogPriority(spdlog::level::level_enum level);
std::unique_ptr<spdlog::formatter> ServiceLogFormatter(bool journal);
// "error", "warning", "info", "debug"; nothing for any other word.
std::optional<spdlog::level::level_enum> ParseLogLevel(std::string_view word);

}  // namespace grd
