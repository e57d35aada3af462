// The site's shape in the site file: its plant feeds, production groups, map pictures, chart
// path and logger mirror, each defaulting to the example utility's.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "core/site_settings.h"

namespace grd {
namespace {

// Every parse uses the same file name, which is why each expected error message below starts with
// "grd-hub.toml:".
SiteSettings Parse(std::string_view text) { return ParseSiteText(text, "grd-hub.toml"); }

// Returns the SiteFileError's message, or an empty string when the text parses; any other
// exception escapes and fails the test.
std::string ErrorOf(std::string_view text) {
  try {
    Parse(text);
  } catch (const SiteFileError& e) {
    return e.what();
  }
  return "";
}

TEST(SiteShapeSettingsTest, DefaultsAreTheExampleUtilitys) {
  // A file holding only a comment sets nothing, so every field keeps its default.
  const SiteSettings site = Parse("# nothing set\n");
  ASSERT_EQ(site.feeds.size(), 4u);
  EXPECT_EQ(site.feeds, DefaultFedPlants());
  EXPECT_EQ(site.feeds[3].name, "Bandar Pulogo");
  // The defaults equal a value-initialized ProductionGroups and yet are enabled, so the struct's
  // own defaults have enabled set to true.
  EXPECT_EQ(site.production, ProductionGroups{});
  EXPECT_TRUE(site.production.enabled);
  EXPECT_EQ(site.maps.main, (MapPicture{"kalba-area.jpg", 1281, 2746}));
  EXPECT_EQ(site.maps.alb, (MapPicture{"ALBarea.jpg", 1380, 3248}));
  // With no [maps.live] table, LiveMap falls back to the main map.
  EXPECT_EQ(LiveMap(site), site.maps.main);
  EXPECT_EQ(ChartPath(site), "pusat/program/grd-hub/data/radwin/");
  EXPECT_EQ(site.web.loggerPath, "pusat/FieldArc/data/");
  EXPECT_EQ(MirrorSource(site), R"(E:\dropbox\pusat\FieldArc\Data)");
}

// Every shape key is set to a value that differs from its default, so each one is seen to be read.
TEST(SiteShapeSettingsTest, ReadsEveryShapeKey) {
  const SiteSettings site = Parse(R"(
[[feeds]]
name = 'Sungai'
status_file = 'Sungai\prog\data\new.txt'
row = 3
flow_line = 4
flow_column = 2
flow_length = 5
[[feeds]]
name = 'Hulu'
status_file = 'F:\feeds\hulu.txt'
row = 6
flow_line = 1
flow_column = 1
marquee = 'WTP Hulu = '
[production]
enabled = true
plants = 2
mini_plants = 0
bore_wells = 12
[maps.main]
picture = 'maps/north.png'
width = 800
height = 600
[maps.alb]
picture = 'south.jpg'
width = 300
height = 200
[maps.live]
picture = 'live.jpg'
width = 10
height = 20
[web]
chart_path = 'charts/'
logger_path = 'loggers/x/'
[mirror]
source = 'D:\collect\Data'
)");
  ASSERT_EQ(site.feeds.size(), 2u);
  // The first feed sets flow_length to 5 and has no marquee, so its marquee is built from the name
  // as "IPA " + name + " : ".
  EXPECT_EQ(site.feeds[0],
            (FedPlant{3, "Sungai", R"(Sungai\prog\data\new.txt)", 4, 2, 5, "IPA Sungai : "}));
  // The second feed omits flow_length and gets 6, and it keeps the marquee it sets.
  EXPECT_EQ(site.feeds[1], (FedPlant{6, "Hulu", R"(F:\feeds\hulu.txt)", 1, 1, 6, "WTP Hulu = "}));
  EXPECT_EQ(site.production, (ProductionGroups{true, 2, 0, 12}));
  EXPECT_EQ(site.maps.main, (MapPicture{"maps/north.png", 800, 600}));
  EXPECT_EQ(site.maps.alb, (MapPicture{"south.jpg", 300, 200}));
  EXPECT_EQ(LiveMap(site), (MapPicture{"live.jpg", 10, 20}));
  EXPECT_EQ(ChartPath(site), "charts/");
  EXPECT_EQ(site.web.loggerPath, "loggers/x/");
  EXPECT_EQ(MirrorSource(site), R"(D:\collect\Data)");

  // The named-table form, in the file's order; and a site that says it has none.
  const SiteSettings named = Parse(
      "[feeds.Zeta]\nstatus_file = 'z.txt'\nrow = 1\nflow_line = 1\nflow_column = 1\n"
      "[feeds.Alpha]\nstatus_file = 'a.txt'\nrow = 0\nflow_line = 1\nflow_column = 1\n");
  ASSERT_EQ(named.feeds.size(), 2u);
  EXPECT_EQ(named.feeds[0].name, "Zeta");
  EXPECT_EQ(named.feeds[1].marquee, "IPA Alpha : ");
  // An empty list means the site has no feeds; it does not bring back the four defaults.
  EXPECT_TRUE(Parse("feeds = []\n").feeds.empty());
  EXPECT_FALSE(Parse("[production]\nenabled = false\n").production.enabled);
  // An empty source, or a mirror with enabled = false, makes MirrorSource empty even when a source
  // is given.
  EXPECT_EQ(MirrorSource(Parse("[mirror]\nsource = ''\n")), "");
  EXPECT_EQ(MirrorSource(Parse("[mirror]\nenabled = false\nsource = 'D:\\x'\n")), "");
}

TEST(SiteShapeSettingsTest, ChartPathFollowsTheDataFolderBelowTheWebRoot) {
  struct Case {
    std::string appFolder, root, chartPath;
    std::string expected;
    bool derived;
  };
  const Case cases[] = {
      {R"(E:\dropbox\pusat\program\grd-hub)", R"(E:\dropbox\)", "",
       "pusat/program/grd-hub/data/radwin/", true},
      {R"(E:\dropbox\hq\grdhub)", R"(E:\dropbox\)", "", "hq/grdhub/data/radwin/", true},
      {R"(E:\web\Ops\scada\)", R"(e:\WEB)", "", "Ops/scada/data/radwin/", true},
      {R"(E:\web\ops center\hub)", R"(E:\web\)", "", "ops%20center/hub/data/radwin/", true},
      {R"(E:\web\hub)", R"(E:\web\)", "radwin/", "radwin/", false},  // as set
      // Not below the root: the fixed path, which `check` warns of.
      {R"(D:\scada\hub)", R"(E:\dropbox\)", "", "pusat/program/grd-hub/data/radwin/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.appFolder + " below " + c.root);
    SiteSettings site;
    site.appFolder = c.appFolder;
    site.web.root = c.root;
    site.web.chartPath = c.chartPath;
    // The flag starts as the opposite of the expected value, so the test proves that ChartPath
    // writes it in every case.
    bool derived = !c.derived;
    EXPECT_EQ(ChartPath(site, &derived), c.expected);
    EXPECT_EQ(derived, c.derived);
  }
  // The mirror's default: the first 16 characters, not a folder found by name.
  SiteSettings site;
  site.appFolder = R"(E:\dropbox\hq\grdhub)";
  // The first 16 characters of E:\dropbox\hq\grdhub are E:\dropbox\hq\gr, which cuts through a
  // folder name; \FieldArc\Data is then appended.
  EXPECT_EQ(MirrorSource(site), R"(E:\dropbox\hq\gr\FieldArc\Data)");
}

TEST(SiteShapeSettingsTest, ErrorsNameFileLineAndKey) {
  const std::string feed = "[[feeds]]\nname = 'A'\nstatus_file = 'a.txt'\nrow = 0\n";
  const std::pair<std::string, std::string_view> cases[] = {
      {"feeds = 3\n", "grd-hub.toml:1: 'feeds' must be [[feeds]] tables, [feeds.<name>] or []"},
      {"feeds = [1]\n", "grd-hub.toml:1: 'feeds' must be a list of tables"},
      {feed, "grd-hub.toml:1: feed 'A' lacks 'flow_line'"},
      {"[[feeds]]\nrow = 1\n", "grd-hub.toml:1: a feed lacks 'name'"},
      {feed + "flow_line = 1\nflow_column = 1\nflow_col = 2\n",
       "grd-hub.toml:7: unknown key 'flow_col' in [[feeds]]"},
      {feed + "flow_line = 1\nflow_column = 0\n",
       "grd-hub.toml:6: bad value '0' for 'feeds.flow_column': expected a whole number from 1"},
      {"[[feeds]]\nrow = 7\n", "grd-hub.toml:2: bad value '7' for 'feeds.row'"},
      {"[[feeds]]\nrow = 'x'\n", "grd-hub.toml:2: 'feeds.row' must be a whole number"},
      {"[[feeds]]\nstatus_file = 'a/b.txt'\n", "grd-hub.toml:2: bad value 'a/b.txt' for"},
      {"[[feeds]]\nstatus_file = 'E:x.txt'\n", "grd-hub.toml:2: bad value 'E:x.txt' for"},
      {feed + "flow_line = 1\nflow_column = 1\n" + feed + "flow_line = 1\nflow_column = 1\n",
       "grd-hub.toml:7: feeds 'A' and 'A' both feed row 0"},
      {"[feeds.B]\nname = 'C'\n", "grd-hub.toml:2: unknown key 'name' in [feeds.B]"},
      {"[production]\nplants = 8\n",
       "grd-hub.toml:2: bad value '8' for 'production.plants': expected a whole number from 0 to "
       "7"},
      {"[production]\nmini_plants = 6\n", "grd-hub.toml:2: bad value '6' for"},
      {"[production]\nwells = 6\n", "grd-hub.toml:2: unknown key 'wells' in [production]"},
      {"[maps.north]\npicture = 'a.jpg'\n",
       "grd-hub.toml:1: unknown map 'north' in [maps]: expected main, alb or live"},
      {"[maps.main]\npicture = 'a.jpg'\nwidth = 5\n", "grd-hub.toml:1: [maps.main] lacks 'height'"},
      {"[maps.alb]\npicture = 'a\"b.jpg'\n", "grd-hub.toml:2: bad value 'a\"b.jpg' for"},
      {"[maps.alb]\npicture = 'C:\\a.jpg'\n", "grd-hub.toml:2: bad value"},
      {"[maps.live]\nwidth = 0\n", "grd-hub.toml:2: bad value '0' for 'maps.live.width'"},
      {"[maps.live]\ndepth = 0\n", "grd-hub.toml:2: unknown key 'depth' in [maps.live]"},
      {"[web]\nchart_path = '/pusat/radwin/'\n", "grd-hub.toml:2: bad value '/pusat/radwin/' for"},
      {"[web]\nchart_path = 'radwin'\n", "grd-hub.toml:2: bad value 'radwin' for 'web.chart_path'"},
      {"[web]\nlogger_path = 'a b/'\n", "grd-hub.toml:2: bad value 'a b/' for 'web.logger_path'"},
      {"[mirror]\nsource = 'collect'\n", "grd-hub.toml:2: bad value 'collect' for 'mirror.source'"},
      {"[mirror]\nenabled = 1\n", "grd-hub.toml:2: 'mirror.enabled' must be true or false"},
      {"[mirror]\nfrom = ''\n", "grd-hub.toml:2: unknown key 'from' in [mirror]"},
  };
  // Some expected texts stop early, so only the start of each message is checked; rfind at
  // position 0 is a starts-with test.
  for (const auto& [text, expected] : cases) {
    const std::string message = ErrorOf(text);
    EXPECT_EQ(message.rfind(expected, 0), 0u)
        << "text:\n"
        << text << "message: " << message << "\nexpected start: " << expected;
  }
}

// Taking the shape's settings out of a running file is refused as for any other; naming them
// with their running values is not.
TEST(SiteShapeSettingsTest, AReloadThatWouldLoseTheShapeIsRefused) {
  // The running file names five shape settings, each with a non-default value.
  const std::string running =
      "feeds = []\n[production]\nenabled = false\n[mirror]\nenabled = false\n[web]\n"
      "chart_path = 'c/'\n[maps.main]\npicture = 'm.jpg'\nwidth = 1\nheight = 2\n";
  const SiteSettings before = Parse(running);
  // `named` records the keys a file sets: maps.main counts as one whole table, and feeds counts
  // even as an empty list.
  EXPECT_EQ(before.named, (std::set<std::string>{"feeds", "production.enabled", "mirror.enabled",
                                                 "web.chart_path", "maps.main"}));
  // Leaving out named settings gives a refusal that lists them in sorted order. Naming them again
  // with the same values, or adding a setting such as maps.alb, is not refused.
  const std::pair<std::string, std::string> cases[] = {
      {"[production]\nenabled = false\n",
       "it no longer names feeds, maps.main, mirror.enabled, web.chart_path"},
      {"feeds = []\n[production]\nenabled = false\n[mirror]\nenabled = false\n",
       "it no longer names maps.main, web.chart_path"},
      {running, ""},
      {running + "[maps.alb]\npicture = 'a.jpg'\nwidth = 1\nheight = 2\n", ""},
  };
  for (const auto& [text, refusal] : cases) {
    SCOPED_TRACE(text);
    // ReloadRefusal compares the running settings with the new parse; an empty string means the
    // reload is accepted.
    const std::string said = ReloadRefusal(before, Parse(text));
    if (refusal.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said.rfind(refusal, 0), 0u) << said;
    }
  }
}

}  // namespace
}  // namespace grd
