// What `check` says of the site's shape: what the site has, and that the parts it says it lacks
// are not looked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/site_check.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// Finding returns the first finding whose text contains `what`, rendered as level name, text and
// location joined by " | ", or "none" when nothing matches, so a short substring selects one
// finding and the test compares its whole rendering.
std::string Finding(const std::vector<CheckFinding>& findings, const std::string& what) {
  for (const CheckFinding& f : findings) {
    if (f.what.find(what) != std::string::npos) {
      return std::string(CheckLevelName(f.level)) + " " + f.what + " | " + f.where;
    }
  }
  return "none";
}

// Each setting below switches off one part of the site's shape, so `check` should report that part
// as absent with OK instead of looking for its files.
TEST(SiteShapeCheckTest, SaysWhatTheSiteHasAndLooksForNothingItLacks) {
  test::SiteFixture fixture;
  SiteSettings settings;
  settings.drives = fixture.paths().drives();
  settings.web.listenPort = 0;
  settings.feeds.clear();
  settings.production.enabled = false;
  settings.mirror.enabled = false;
  settings.appFolder = R"(C:\scada\hub)";  // not below the web root
  settings.maps.main = {"north.png", 800, 600};
  // The missing map is reported under the app folder's data subfolder, not under the assets folder
  // passed here.
  const std::vector<CheckFinding> findings = CheckSiteSettings(settings, fixture.root() / "assets");
  // The formatted list is used only as the failure message in the loop below.
  const std::string all = FormatFindings(findings);
  EXPECT_EQ(Finding(findings, "no plant feeds"),
            "OK no plant feeds (feeds = []): no status file looked for | ");
  // Even with production off, the finding still names where the list would be: the app folder plus
  // PRDLIST.mdb.
  EXPECT_EQ(Finding(findings, "no production list"),
            R"(OK no production list ([production] enabled = false): not looked for | )"
            R"(C:\scada\hub\PRDLIST.mdb)");
  EXPECT_EQ(Finding(findings, "no logger mirror"),
            "OK no logger mirror ([mirror]): no source looked for | ");
  // The app folder is on C: and so not below the web root, so the chart path falls back to the
  // fixed one and `check` warns.
  EXPECT_EQ(Finding(findings, "chart links"),
            "WARN data folder is not below [web] root; chart links keep the fixed path | "
            "http://localhost:6010/pusat/program/grd-hub/data/radwin/");
  EXPECT_EQ(Finding(findings, "main map"),
            R"(WARN main map north.png (800 x 600) is missing | C:\scada\hub\data\north.png)");
  // Each substring appears only in a finding about a part the site has, as the second half shows
  // for status files, the mirror source and production panels.
  for (const char* lacked : {"status file of", "PRDLIST.mdb is", "PRDLIST.mdb table",
                             "mirror source", "production panels show"}) {
    EXPECT_EQ(Finding(findings, lacked), "none") << all;
  }

  // The example's shape on the same site: what it has is looked for.
  settings = SiteSettings{};
  settings.drives = fixture.paths().drives();
  settings.web.listenPort = 0;
  const std::vector<CheckFinding> example = CheckSiteSettings(settings, fixture.root() / "assets");
  EXPECT_EQ(Finding(example, "status file of Wedomba"),
            R"(WARN status file of Wedomba is missing | )"
            R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)");
  EXPECT_EQ(Finding(example, "logger mirror source"),
            R"(WARN logger mirror source is missing | E:\dropbox\pusat\FieldArc\Data)");
  // The default production groups give these counts.
  EXPECT_EQ(Finding(example, "production panels"),
            "OK production panels show 7 plants, 5 mini plants, 52 bore wells | ");
  // With the default app folder below the default web root, the chart path is derived and `check`
  // reports OK.
  EXPECT_EQ(Finding(example, "chart links"),
            "OK chart links go to the data folder's radwin below the web root | "
            "http://localhost:6010/pusat/program/grd-hub/data/radwin/");
}

}  // namespace
}  // namespace grd
