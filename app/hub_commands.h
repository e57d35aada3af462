// The commands that run the hub: `run` (the schedule until stopped) and `cycle` (one minute
// cycle now, or as if the clock read a given time).
#pragma once

#include <CLI/CLI.hpp>
#include <memory>

#include "service/operator_socket.h"

namespace grd {

class Clock;
class Hub;

// Adds `run` and `cycle`. Their exit status is left in *exitCode.
void AddHubCommands(CLI::App& app, int* exitCode);

// Takes operators' alarm commands on the working folder's socket when the site has its alarms
// on; null when off or when the socket cannot be made (said in the activity log).
std::unique_ptr<OperatorSocket> StartOperatorSocket(Hub& hub, const Clock& clock);

}  // namespace grd
