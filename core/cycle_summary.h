// One line on a minute cycle, for the service log and the service manager's status:
// "cycle 10:05 in 1.2 s, 19 tasks, 0 abandoned".
#pragma once

#include <chrono>
#include <string>

#include "core/hub.h"
#include "core/site_freshness.h"
#include "platform/date_time.h"

namespace grd {

// The abandoned tasks follow by name: "..., 2 abandoned: HarvestLoggers, WriteAlbPage"; then,
// given the freshness read after the cycle, "; without fresh data: 3 stations, 2 loggers".
std::string CycleSummary(const DateTime& minute, std::chrono::duration<double> took,
                         const CycleResult& result, const SiteFreshness* freshness = nullptr);

}  // namespace grd
