// The central server's own status file, "new.txt" in the data folder, renewed every minute.
#pragma once

#include "platform/site_context.h"

namespace grd {

// Writes the six lines of the status file: a fixed heading, the time of writing and a rule.
void WriteServerStatus(const SiteContext& site);

}  // namespace grd
