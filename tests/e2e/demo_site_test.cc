// The demo's site shows a newcomer every state the dashboards know, and no mark hides another.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

TEST(DemoSiteTest, ShowsEveryStateWithoutStackedMarks) {
  test::TempDir dir;
  // Second 5 of a minute that runs the five-minute work, as the demo's first cycle may not.
  const DateTime now{2026, 12, 13, 9, 1, 5};
  const demo::ScaleOptions options = demo::DemoSiteOptions(now);
  const demo::ScaleSite made = demo::MakeScaleSite(dir.path(), options);
  demo::DemoSimulator simulator(dir.path(), options);
  simulator.Step(now);

  FakeClock clock;
  clock.Set(now);
  FakeProcessLauncher launcher;
  Hub hub(LoadSiteFile(made.siteFile), clock, launcher);
  hub.FormLoad();
  hub.WaitForCycle();
  hub.Tick();  // an odd second: the clock line only
  clock.Set(now.AddSeconds(1));
  hub.Tick();  // an even second: the plant feeds
  hub.WaitForCycle();
  EXPECT_TRUE(hub.RunMinuteTasks().ok()) << hub.log().Text();

  const std::string data = (dir.path() / "e/dropbox/pusat/program/grd-hub/data/").string();
  const std::string page = test::ReadFile(data + "new.html");
  for (const char* state :
       {" ColAn\"", " ColAnErr\"", " ColAnLate\"", " BPMark\"", " BPMarkLate\"", " IPAMark\""}) {
    EXPECT_NE(page.find(state), std::string::npos) << "no mark of class" << state;
  }
  EXPECT_EQ(page.find("no dataV"), std::string::npos) << "every HWM logger shows its battery";

  std::set<std::string> states(hub.PlantState().begin(), hub.PlantState().end());
  EXPECT_TRUE(states.count("Ontime"));
  int late = 0, expired = 0;
  for (const std::string& state : states) {
    late += state.ends_with(" (late)");
    expired += state.ends_with(" (expired)");
  }
  EXPECT_EQ(late, 1);
  EXPECT_EQ(expired, 1);
  int absent = 0;
  for (int i = 0; i < options.boosters; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "BP%04d", i + 1);
    absent += !std::filesystem::exists(dir.path() / "e/dropbox/Booster" / name / "data/new.txt");
  }
  EXPECT_GE(absent, 1) << "a station without a file";

  // Every mark of a map at a place of its own.
  for (const char* styles : {"varstyle.css", "LBVStyle.css"}) {
    SCOPED_TRACE(styles);
    const std::string css = test::ReadFile(data + styles);
    const std::regex mark(R"(\.(A|BP-M|IPA-M)\d+ \{\r\ntop: ([^;]*)px;\r\nleft: ([^;]*)px;)");
    std::map<std::string, std::string> places;
    int marks = 0;
    for (auto it = std::sregex_iterator(css.begin(), css.end(), mark); it != std::sregex_iterator();
         ++it, ++marks) {
      const std::string place = (*it)[2].str() + "," + (*it)[3].str();
      const std::string name = (*it)[0].str().substr(0, (*it)[0].str().find(' '));
      EXPECT_TRUE(places.emplace(place, name).second)
          << name << " stands where " << places[place] << " stands (" << place << ")";
    }
    EXPECT_GE(marks, options.albBoosters);
  }
}

}  // namespace
}  // namespace grd
