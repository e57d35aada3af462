// The list databases of the made-up site and its logger databases.
#pragma once

#include <filesystem>

#include "demo/scale_layout.h"
#include "demo/scale_site.h"

namespace grd::demo {

// PRDLIST.mdb: table Instalasi with IPA 1-7, WT 1-5 and SB 1-52.
void WriteProductionList(const std::filesystem::path& file);

// BPLIST.mdb / ALBPLIST.mdb (table Booster) or IPALIST.mdb (table IPA) with one record per
// station, its extraction settings matching StationPlaces.
void WriteStationList(const std::filesystem::path& file, const ScaleOptions& options,
                      StationGroup group);

// LOGERLST.mdb: table Logger, HWM and database loggers alternating.
void WriteLoggerList(const std::filesystem::path& file, const ScaleOptions& options);

// A logger database (File + "D.mdb"): table Log with options.logRows samples five minutes
// apart, the newest at the last five-minute mark not after options.now.
void WriteLoggerDatabase(const std::filesystem::path& file, const ScaleOptions& options,
                         int loggerIndex);

}  // namespace grd::demo
