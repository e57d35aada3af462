/*
 * Forwards activity lines to the site log, logger lines through its detail append.
 */
#include "loggers/log_line.h"

namespace grd {

void AppendLogLine(const SiteContext& site, std::string_view line) { site.log.Append(line); }

void AppendLoggerLine(const SiteContext& site, std::string_view line) {
  site.log.AppendDetail(line);
}

}  // namespace grd
