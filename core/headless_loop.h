// Drives the hub without a window: the tick right after every second boundary, the marquee step
// every 200 ms, until asked to stop.
#pragma once

#include <atomic>
#include <functional>

#include "core/hub.h"

namespace grd {

// Returns when `stop` is set (within 200 ms), with the hub asked to stop: the cycle in progress
// ends after its current task; the caller decides how long to wait for it. When `reload` is set
// (SIGHUP), the loop clears it and has the hub re-read its site file (read on a thread of its
// own; a tick puts it in place). `afterTick` runs on this
// thread after every tick (the service manager's watchdog is fed there).
void RunHeadless(Hub& hub, const Clock& clock, const std::atomic<bool>& stop,
                 std::atomic<bool>* reload = nullptr, const std::function<void()>& afterTick = {});

}  // namespace grd
