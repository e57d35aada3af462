// The service log: every line of the hub's activity log on standard error, through spdlog.
#pragma once

#include "core/hub.h"

namespace grd {

void EchoToStandardError(Hub& hub);

}  // namespace grd
