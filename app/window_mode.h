// `grd-hub run` with the operator window. The window is its own program, grd-hub-window (the same
// command line, linked with Qt), so that grd-hub and a headless install carry no Qt at all.
#pragma once

#include <atomic>
#include <functional>

#include "core/hub.h"
#include "platform/clock.h"
#include "platform/process.h"

namespace grd {

// The operator window's program, installed beside grd-hub.
inline constexpr char kWindowProgram[] = "grd-hub-window";

// grd-hub without the window hands `run` without --headless to grd-hub-window beside it, the
// command line unchanged (argv[0] becomes its path). Returns only when it cannot be started,
// having said why: the exit status to end with.
int ExecWindowProgram(char** argv);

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
