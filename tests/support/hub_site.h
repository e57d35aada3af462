// The small site the hub's end-to-end tests run on: the production list of the utility's
// installations, one booster, one ALB booster and one plant station, a database logger (DB01,
// already mirrored into the working folder) and an HWM logger (HW01), and a battery folder.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace grd::test
