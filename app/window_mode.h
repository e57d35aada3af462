// `grd-hub run` with the operator window.
#pragma once

#include <atomic>
#include <functional>

#include "core/hub.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace grd {

// A display to open the window on: $DISPLAY, $WAYLAND_DISPLAY or QT_QPA_PLATFORM set.
bool DisplayAvailable();

// Shows the window over a hub that has run FormLoad and runs it until it is closed; the hub
// then stops taking cycles and the one in progress ends. GRD_HUB_SCREENSHOT=FILE.png saves the
// window to the file after GRD_HUB_SCREENSHOT_AFTER seconds (default 3) and closes it. When
// `reload` is set (SIGHUP), the window's thread clears it and has the hub re-read its site file.
// `alive` is called on the window's thread, the one that ticks, every 200 ms while its event loop
// turns (the service manager's watchdog).
int RunWindow(Hub& hub, const Clock& clock, ProcessLauncher& launcher, std::atomic<bool>& reload,
              std::function<void()> alive = {});

}  // namespace grd
