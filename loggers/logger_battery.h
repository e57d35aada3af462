// The battery walk: every logger's download folder "C:\Radwin\DATA\vwc\hdz" + Id as "00" keeps
// only its newest data file (the last normal file in ascending name order), and the three
// characters from column 12 of line 6 of that file become the logger's Batt ("no data" when the
// folder is missing or holds no file, or the file cannot be read).
//
// Only the normal files directly in the folder are listed, deleted or read: symbolic links and
// folders are left alone, and a download folder that is itself a link is not walked. A folder
// that cannot be listed (or is a link) or a file that cannot be deleted is
// reported through the reporter; that logger keeps its Batt and the walk goes on.
#pragma once

#include <string>

#include "platform/site_context.h"

namespace grd {

// "C:\Radwin\DATA\vwc\hdz" + id formatted with "00" + "\".
std::string BatteryFolder(double id);

// HubError (task "UpdateLoggerBattery") when "LOGERLST.mdb" cannot be opened, its table Logger
// is missing or empty, or a store fails; the rows walked before keep their Batt.
void UpdateLoggerBattery(const SiteContext& site);

}  // namespace grd
