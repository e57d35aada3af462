// The logger harvest: the newest reading of every logger into table Logger of "LOGERLST.mdb" in
// WorkDir. The minute cycle runs it twice, with takeLastLine off and then on; the flag only
// changes which line of an HWM logger's export counts (wims_export.h).
//
// Per logger: the log gets Tipe + "-" + lokasi; an HWM logger (Tipe exactly "HWM") takes
// Tanggal, Press and Flow from its export's chosen line (Batt is the battery walk's); any other
// logger takes Tanggal = Time, Press = <Zone column> x 10, Flow = A1 x 10 and Batt = Bat / 10 as
// "00.0" from the newest row of its database. A logger whose values cannot all be had (missing
// file, empty Log, a Zone that names no column, a null, a value its field does not take) keeps
// all four, is reported through the reporter (once until it changes), and the harvest goes on.
// The log ends with "Update datalogger completed..".
#pragma once

#include "platform/site_context.h"

namespace grd {

// HubError (task "HarvestLoggers") when "LOGERLST.mdb" cannot be opened, its table Logger is
// missing or empty, or a store fails; the rows walked before keep their values.
void HarvestLoggers(const SiteContext& site, bool takeLastLine);

}  // namespace grd
