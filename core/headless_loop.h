// Drives the hub without a window: the tick right after every second boundary, the marquee step
// every 200 ms, until asked to stop.
#pragma once

#include <atomic>

#include "core/hub.h"

namespace grd {

// Returns when `stop` is set (within 200 ms), after the cycle in progress has finished its
// current task.
void RunHeadless(Hub& hub, const Clock& clock, const std::atomic<bool>& stop);

}  // namespace grd
