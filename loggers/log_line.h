// The activity log as the harvest and the chart pages write to it.
#pragma once

#include <string_view>

#include "platform/site_context.h"

namespace grd {

// Appends one line to the activity log, which keeps its last 20000 characters before it.
void AppendLogLine(const SiteContext& site, std::string_view line);
// The same for a line about one logger ("HWM-P12 Jalan Baru"): the service log writes it at its
// debug level.
void AppendLoggerLine(const SiteContext& site, std::string_view line);

}  // namespace grd
