// `grd-hub alarms`: the alarms kept in the history file (`list`, `journal`, `status`, read only,
// with or without a hub running) and the operators' actions on a running hub (`ack`, `shelve`,
// `unshelve`, sent over its socket, service/operator_socket.h).
#pragma once

#include <CLI/CLI.hpp>

namespace grd {

// Adds `alarms` and its commands. Their exit status is left in *exitCode: 0 done, 1 failed or no
// hub to ask, 2 a bad option value.
void AddAlarmCommands(CLI::App& app, int* exitCode);

}  // namespace grd
