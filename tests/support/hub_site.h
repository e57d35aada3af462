// The small site the hub's end-to-end tests run on: the production list of the utility's
// installations, one booster, one ALB booster and one plant station, a database logger (DB01,
// already mirrored into the working folder) and an HWM logger (HW01), and a battery folder.
#pragma once

#include <string>
#include <string_view>

#include "core/site_settings.h"
#include "platform/date_time.h"
#include "tests/support/site_fixture.h"

namespace grd::test {

inline constexpr char kHubSiteApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

// A station file whose values sit on line 2: P1 from column 4 (5 characters), P2 from column
// 10 (4), Lev1 on line 3 from column 1 (3), Lev2 on line 9 (past the end: the last line).
std::string StationFile(const std::string& p1, const std::string& p2, const std::string& lev1);

// The list fields that place those values, and their settings.
inline constexpr char kStationFields[] =
    "P1Line, P1LStart, P1Long, P2Line, P2LStart, P2Long, Lev1Line, Lev1LStart, Lev1Long, "
    "Lev2Line, Lev2LStart, Lev2Long";
inline constexpr char kStationSettings[] = "2, 4, 5, 2, 10, 4, 3, 1, 3, 9, 1, 3";

// PRDLIST.mdb at `path`: 7 IPA, 5 WT and 52 SB installations.
void MakeProductionList(SiteFixture& fixture, std::string_view path);

// Every list of the site in the application folder `app`, DB01's database and the battery folder.
void MakeHubSiteLists(SiteFixture& fixture, std::string_view app = kHubSiteApp);

// The lists, the data folder's radwin and the three batch files (each an "echo").
void MakeHubSite(SiteFixture& fixture, std::string_view app = kHubSiteApp);

// The settings of a hub on that site (working folder e:\log, the fixture's drives, no jitter).
// Inline: only the tests that make a hub link the settings.
inline SiteSettings HubSiteSettings(const SiteFixture& fixture,
                                    std::string_view app = kHubSiteApp) {
  SiteSettings settings;
  settings.appFolder = std::string(app);
  settings.workDir = R"(e:\log)";
  settings.drives = fixture.paths().drives();
  settings.panel.jitter = false;
  return settings;
}

// The stations' files (written 3 s before `now`, P1 as given; the booster's only when asked)
// and the HWM export (two lines, 125 and 65 s before `now`) as they stand at a cycle.
void FeedHubSiteStations(SiteFixture& fixture, const DateTime& now, const std::string& p1,
                         bool booster = true);

}  // namespace grd::test
