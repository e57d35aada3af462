// Station reading extraction: every minute each booster and plant record takes the modification
// time of its station's "new.txt" and four values cut out of it (P1, P2, Lev1, Lev2) at the
// line and column positions the record configures.
//
// Per record: a station file that is absent leaves the record as it is. A record whose `File`
// could leave the group's station folder (empty, absolute, a drive, "..") or whose positions are
// not 16-bit whole numbers is reported through the site's reporter (key: procedure + " " + File)
// and left unchanged, not even `Time`; the walk goes on. The report clears when the record is
// read again without a problem.
//
// The walk is abandoned with a HubError (task: the procedure) for a missing database, table or
// field, and for an empty table; the records already moved past keep their stored values.
#pragma once

#include <string_view>

#include "platform/site_context.h"

namespace grd {

// What sets the three station groups apart.
struct StationGroup {
  std::string_view procedure;  // names the task in errors and reports
  std::string_view database;   // a list database in WorkDir
  std::string_view query;
  std::string_view folder;  // station folder prefix; the record's File and "\data\new.txt" follow
};

inline constexpr StationGroup kBoosterStations{"UpdateBoosters", "BPLIST.mdb",
                                               "SELECT * FROM Booster", "E:\\dropbox\\Booster\\"};
inline constexpr StationGroup kAlbBoosterStations{"UpdateAlbBoosters", "ALBPLIST.mdb",
                                                  "SELECT * FROM Booster", "E:\\dropbox\\"};
inline constexpr StationGroup kPlantStations{"UpdatePlants", "IPALIST.mdb", "SELECT * FROM IPA",
                                             "E:\\dropbox\\IPA\\"};

// Walks the group's table once and updates every record whose station file is there.
void UpdateStations(const SiteContext& site, const StationGroup& group);

void UpdateBoosters(const SiteContext& site);
void UpdateAlbBoosters(const SiteContext& site);
void UpdatePlants(const SiteContext& site);

}  // namespace grd
