// The site's shape from the site file, through the hub: a site whose application folder lies
// elsewhere below the web root, with its own map pictures, and a site without plant feeds, a
// production list or a logger mirror.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/hub_site.h"
#include "tests/support/site_fixture.h"
#include "web/static_server.h"

namespace grd {
namespace {

constexpr char kOtherApp[] = R"(E:\web\ops\scada)";
constexpr char kUrl[] = "http://localhost:6010/";

class SiteShapeTest : public ::testing::Test {
 protected:
  void Start(SiteSettings settings) {
    settings.workDir = R"(e:\log)";
    settings.drives = fixture_.paths().drives();
    settings.panel.jitter = false;
    settings.publicUrl = kUrl;
    hub_ = std::make_unique<Hub>(std::move(settings), fixture_.clock(), launcher_);
    hub_->FormLoad();
    hub_->WaitForCycle();
  }

  void TicksTo(const DateTime& last) {
    for (DateTime at = fixture_.clock().Now(); !(last < at); at = at.AddSeconds(1)) {
      fixture_.clock().Set(at);
      hub_->Tick();
      hub_->WaitForCycle();
    }
    hub_->WaitForCopies();
  }

  // The hub's small site, with its HWM logger's export.
  void MakeSite(std::string_view app = test::kHubSiteApp) {
    test::MakeHubSiteLists(fixture_, app);
    fixture_.WriteFile(R"(c:\radwin\data\wims\HW01.csv)", "06/12/2020;23:58:00;31;7;\r\n");
  }

  // The lines of the log that report a fault.
  std::string Errors() const {
    std::string errors;
    const std::string log = hub_->log().Text();
    for (size_t at = log.find("ERROR"); at != std::string::npos; at = log.find("ERROR", at + 1)) {
      errors += log.substr(at, log.find('\n', at) - at + 1);
    }
    return errors;
  }

  test::SiteFixture fixture_;
  FakeProcessLauncher launcher_;
  std::unique_ptr<Hub> hub_;
};

// The chart links follow the data folder below the web root, and the page they name is there;
// the pages show the site's own map pictures.
TEST_F(SiteShapeTest, AnotherApplicationFolderGetsChartLinksThatResolve) {
  MakeSite(kOtherApp);
  fixture_.clock().Set(DateTime{2020, 12, 7, 10, 5, 4});
  SiteSettings settings;
  settings.appFolder = kOtherApp;
  settings.web.root = R"(E:\web\)";
  settings.maps.main = {"north.png", 800, 600};
  settings.maps.alb = {"maps/south.png", 300, 200};
  Start(settings);
  TicksTo(DateTime{2020, 12, 7, 10, 5, 5});

  const std::string page = fixture_.ReadFile(std::string(kOtherApp) + R"(\data\new.html)");
  EXPECT_NE(page.find("\r\n<img src=\"north.png\" width=\"800\" height=\"600\">\r\n"),
            std::string::npos)
      << page;
  const std::string link = std::string("<a href=\"") + kUrl + "ops/scada/data/radwin/HW01.html\">";
  ASSERT_NE(page.find(link), std::string::npos) << page;
  const std::optional<std::string> chart =
      PathBelowRoot(R"(E:\web\)", "/ops/scada/data/radwin/HW01.html");
  ASSERT_TRUE(chart);
  EXPECT_TRUE(fixture_.files().IsNormalFile(*chart)) << *chart;
  EXPECT_NE(fixture_.ReadFile(std::string(kOtherApp) + R"(\data\ALB.html)")
                .find("\r\n<img src=\"maps/south.png\" width=\"300\" height=\"200\">\r\n"),
            std::string::npos);
}

// What a site says it lacks is not looked for: no error lines for it at start-up, at the ticks
// or in the cycle, where the example's shape on the same site has them.
TEST_F(SiteShapeTest, ASiteWithoutFeedsProductionListOrMirrorRunsWithoutErrorsForThem) {
  MakeSite();
  fixture_.files().Delete(std::string(test::kHubSiteApp) + R"(\PRDLIST.mdb)");
  fixture_.clock().Set(DateTime{2020, 12, 7, 10, 6, 0});
  SiteSettings settings;
  settings.feeds.clear();
  settings.production.enabled = false;
  settings.mirror.enabled = false;
  Start(settings);
  TicksTo(DateTime{2020, 12, 7, 10, 6, 6});
  ASSERT_NE(hub_->status().Read().last, std::nullopt) << "a cycle ran";
  EXPECT_EQ(Errors(), "");
  EXPECT_TRUE(hub_->status().Read().feeds.empty());
  EXPECT_EQ(hub_->marquee().RunLine(), std::string(Marquee::kWidth, ' '));
  EXPECT_EQ(hub_->panel().Text4[0].text, "");
  hub_->SBNext_Click();
  EXPECT_EQ(Errors(), "");

  // The same site in the example's shape reports the parts it has not got.
  hub_.reset();
  Start(SiteSettings{});
  TicksTo(DateTime{2020, 12, 7, 10, 7, 6});
  const std::string errors = Errors();
  EXPECT_NE(errors.find("ERROR plant feed Wedomba: no status file"), std::string::npos) << errors;
  EXPECT_NE(errors.find("PRDLIST.mdb"), std::string::npos) << errors;
  EXPECT_NE(errors.find("FieldArc"), std::string::npos) << errors;
}

// A site's own feed writes into its own row and is named in the status and the running line.
TEST_F(SiteShapeTest, ASitesOwnFeedFeedsItsRow) {
  MakeSite();
  fixture_.WriteFile(R"(E:\dropbox\Sungai\new.txt)", "line\r\n  42.5 l/s\r\n",
                     DateTime{2020, 12, 7, 10, 3, 0});
  fixture_.clock().Set(DateTime{2020, 12, 7, 10, 6, 0});
  SiteSettings settings;
  settings.feeds = {{6, "Sungai", R"(Sungai\new.txt)", 2, 1, 6, "WTP Sungai = "}};
  Start(settings);
  TicksTo(DateTime{2020, 12, 7, 10, 6, 2});
  EXPECT_EQ(hub_->panel().Text4[6].text, "  42.5");
  EXPECT_EQ(hub_->panel().Text4[6].background, 0xFFC080u);  // late: three minutes old
  EXPECT_EQ(hub_->PlantState()[6], "07/12/2020 10:03:00 (late)");
  EXPECT_EQ(hub_->PlantState()[0], "");
  ASSERT_EQ(hub_->status().Read().feeds.size(), 1u);
  EXPECT_EQ(hub_->status().Read().feeds[0].name, "Sungai");
  EXPECT_EQ(hub_->marquee().RunLine(), std::string(Marquee::kWidth, ' ') +
                                           "Update Data WTP Sungai = 07/12/2020 10:03:00 (late) ");
}

}  // namespace
}  // namespace grd
