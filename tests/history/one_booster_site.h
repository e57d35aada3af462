// The small site the history's tests start from: a Booster list with one station, BP01, last
// seen at 2020-12-07 09:00:00, its fields at fixed places of its station file.
#pragma once

#include <memory>

#include "tests/support/site_fixture.h"

namespace grd::test {

inline constexpr char kOneBoosterList[] = R"(e:\log\BPLIST.mdb)";

inline std::unique_ptr<SiteFixture> MakeOneBoosterSite() {
  auto fixture = std::make_unique<SiteFixture>();
  fixture->MakeList(kOneBoosterList, {"Booster"},
                    "INSERT INTO Booster (File, Time, P1Line, P1LStart, P1Long, P2Line, "
                    "P2LStart, P2Long, Lev1Line, Lev1LStart, Lev1Long, Lev2Line, Lev2LStart, "
                    "Lev2Long) VALUES "
                    "('BP01', '2020-12-07 09:00:00', 1, 1, 5, 1, 7, 4, 2, 1, 4, 2, 6, 7);");
  return fixture;
}

}  // namespace grd::test
