/*
 * Builds one line on a minute cycle: the minute, its duration to a tenth of a second, and the task
 * counts, then the names of the abandoned tasks and, when freshness is given, how many stations
 * and loggers lack fresh data.
 */
#include "core/cycle_summary.h"

#include <fmt/format.h>

#include "platform/patterns.h"

namespace grd {

std::string CycleSummary(const DateTime& minute, std::chrono::duration<double> took,
                         const CycleResult& result, const SiteFreshness* freshness) {
  // fmt, not printf: the decimal point never follows the process locale.
  std::string text =
      fmt::format("cycle {} in {:.1f} s, {} tasks, {} abandoned", FormatDate(minute, "hh:mm"),
                  took.count(), result.tasks, result.abandoned);
  // The first abandoned name follows a colon and each later one a comma, so abandoned A and B give
  // ": A, B".
  const char* separator = ": ";
  for (const CycleResult::Task& task : result.timings) {
    if (!task.abandoned) continue;
    text += separator + task.name;
    separator = ", ";
  }
  if (freshness) {
    const int stations = freshness->StaleStations();
    const int loggers = freshness->StaleLoggers();
    text += fmt::format("; without fresh data: {} station{}, {} logger{}", stations,
                        stations == 1 ? "" : "s", loggers, loggers == 1 ? "" : "s");
  }
  return text;
}

}  // namespace grd
