/*
 * Tests the generator of a large made-up site. MakeScaleSite writes station status files, list
 * databases, logger exports, battery folders and logger databases below a temporary folder, and
 * the fixture reads them back through the hub's own path resolver, file layer and station-value
 * reader, with drives c and e mapped to its subfolders. The tests check that values sit where the
 * lists say and that counts follow the options. They also check that a second make with the same
 * options reuses the site and puts it back as it was made, while changed options or a half-made
 * site cause a rebuild. Make must run before any file is read.
 */
#include "demo/scale_site.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "demo/scale_growth.h"
#include "demo/scale_layout.h"
#include "platform/activity_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/reporter.h"
#include "platform/site_context.h"
#include "platform/text_lines.h"
#include "stations/database.h"
#include "stations/station_value.h"
#include "tests/support/test_support.h"

namespace grd::demo {
namespace {
namespace fs = std::filesystem;

// The counts are kept small so each test runs fast; with staleEvery at 4, every fourth station's
// file is old, as the first test checks.
ScaleOptions SmallOptions() {
  ScaleOptions options;
  options.boosters = 5;
  options.albBoosters = 3;
  options.plants = 2;
  options.loggers = 5;
  options.exportLines = 40;
  options.logRows = 12;
  options.staleEvery = 4;
  return options;
}

// The made-up site as the hub's own readers see it, through Windows-form paths.
class ScaleSiteTest : public ::testing::Test {
 protected:
  // Keeps the last ScaleSite returned, so tests can read its siteFile and reused flag.
  void Make(const ScaleOptions& options) { lastSite_ = MakeScaleSite(dir_.path(), options); }

  // Maps a Windows-form path onto the temporary folder through the drive table.
  fs::path Host(std::string_view windowsPath) const { return paths_.Resolve(windowsPath); }
  // Reads `length` characters from `line` at column `start` of a status file, using the same
  // reader the hub uses.
  std::string Value(const std::string& windowsPath, int line, int start, int length) const {
    return ReadStationValue(site_, windowsPath, line, start, length);
  }

  test::TempDir dir_;
  ScaleSite lastSite_;
  // Only drives c and e are mapped, both to subfolders of the folder MakeScaleSite writes into.
  // Members are built in declaration order, so paths_ comes before files_ and files_ before site_.
  PathResolver paths_{DriveTable{{'c', dir_.path() / "c"}, {'e', dir_.path() / "e"}}};
  Files files_{paths_};
  FakeClock clock_;
  ActivityLog log_;
  Reporter reporter_{log_};
  SiteContext site_{files_,     clock_, log_, reporter_, R"(E:\dropbox\pusat\program\grd-hub)",
                    R"(e:\log)"};
};

std::string Text(const Recordset& records, std::string_view field) {
  return FieldValueToText(records.Get(field));
}

// std::stoi throws on text that is not a number, which ends the test with an error.
int Number(const Recordset& records, std::string_view field) {
  return std::stoi(Text(records, field));
}

// Strips only leading spaces: "  12.5" gives "12.5", and text made only of spaces gives "".
std::string TrimLeft(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first);
}

// True only when strtod uses up the whole text: "12.5" passes, while "12.5x" and "" fail.
bool IsNumberText(const std::string& text) {
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return !text.empty() && *end == '\0';
}

TEST_F(ScaleSiteTest, StationValuesSitWhereTheListsSayAndEveryListIsInBothFolders) {
  const ScaleOptions options = SmallOptions();
  Make(options);
  const std::string siteFile = test::ReadFile(lastSite_.siteFile);
  EXPECT_NE(siteFile.find(R"(app_folder = 'E:\dropbox\pusat\program\grd-hub')"), std::string::npos);
  EXPECT_NE(siteFile.find("jitter = false"), std::string::npos);

  struct Group {
    const char* list;
    const char* table;
    std::string folder;
    int count;
  };
  // Stations on the ALB list sit directly under E:\dropbox\, while the others sit under a folder
  // named for their kind.
  const Group groups[] = {
      {"BPLIST.mdb", "Booster", R"(E:\dropbox\Booster\)", options.boosters},
      {"ALBPLIST.mdb", "Booster", R"(E:\dropbox\)", options.albBoosters},
      {"IPALIST.mdb", "IPA", R"(E:\dropbox\IPA\)", options.plants},
  };
  for (const Group& group : groups) {
    SCOPED_TRACE(group.list);
    // Each list must be written byte for byte the same into the log folder and the app folder.
    EXPECT_EQ(
        test::ReadFile(Host(std::string(R"(e:\log\)") + group.list)),
        test::ReadFile(Host(std::string(R"(E:\dropbox\pusat\program\grd-hub\)") + group.list)));
    Database db(Host(std::string(R"(e:\log\)") + group.list));
    Recordset records = db.OpenRecordset(std::string("SELECT * FROM ") + group.table);
    int count = 0;
    for (records.MoveFirst(); !records.eof(); records.MoveNext(), ++count) {
      // A station's status file is its group folder, plus the list's File field, plus
      // \data\new.txt.
      const std::string path = group.folder + Text(records, "File") + R"(\data\new.txt)";
      ASSERT_TRUE(files_.IsNormalFile(path)) << path;
      for (const char* value : {"P1", "P2", "Lev1", "Lev2"}) {
        const std::string v = value;
        // Each of the four values is located by the fields named after it: <value>Line,
        // <value>LStart and <value>Long.
        const std::string text = Value(path, Number(records, v + "Line"),
                                       Number(records, v + "LStart"), Number(records, v + "Long"));
        EXPECT_TRUE(IsNumberText(TrimLeft(text))) << path << " " << v << ": '" << text << "'";
      }
    }
    EXPECT_EQ(count, group.count);
  }
  // Every fourth station reported two hours ago; the others within the last minute.
  EXPECT_EQ(files_.ModificationTime(R"(E:\dropbox\Booster\BP0004\data\new.txt)"),
            options.now.AddSeconds(-7200));
  const DateTime fresh = *files_.ModificationTime(R"(E:\dropbox\Booster\BP0001\data\new.txt)");
  EXPECT_LT(fresh, options.now);
  EXPECT_GT(fresh, options.now.AddSeconds(-60));

  Database production(Host(R"(E:\dropbox\pusat\program\grd-hub\PRDLIST.mdb)"));
  Recordset installations = production.OpenRecordset("SELECT * FROM Instalasi");
  std::string pairs;
  for (installations.MoveFirst(); !installations.eof(); installations.MoveNext()) {
    // Only index 1 and indexes from 5 up are kept, to shorten the expected text; it shows 7 IPA, 5
    // WT and 52 SB installations.
    if (Number(installations, "IDXINS") == 1 || Number(installations, "IDXINS") >= 5) {
      pairs += Text(installations, "JENIS") + Text(installations, "IDXINS") + " ";
    }
  }
  EXPECT_EQ(pairs,
            "IPA1 IPA5 IPA6 IPA7 WT1 WT5 SB1 SB5 SB6 SB7 SB8 SB9 SB10 SB11 SB12 SB13 SB14 SB15 "
            "SB16 SB17 SB18 SB19 SB20 SB21 SB22 SB23 SB24 SB25 SB26 SB27 SB28 SB29 SB30 SB31 "
            "SB32 SB33 SB34 SB35 SB36 SB37 SB38 SB39 SB40 SB41 SB42 SB43 SB44 SB45 SB46 SB47 "
            "SB48 SB49 SB50 SB51 SB52 ");
}

TEST_F(ScaleSiteTest, LoggersHaveTheirExportsBatteryFoldersAndDatabases) {
  const ScaleOptions options = SmallOptions();
  Make(options);
  Database list(Host(R"(e:\log\LOGERLST.mdb)"));
  Recordset loggers = list.OpenRecordset("SELECT * FROM Logger");
  // Loggers are split by Tipe: HWM loggers get a CSV export and a battery folder, and the others
  // get a collection database and its copy. With 5 loggers that makes 3 and 2.
  int hwm = 0;
  int database = 0;
  for (loggers.MoveFirst(); !loggers.eof(); loggers.MoveNext()) {
    const std::string file = Text(loggers, "File");
    SCOPED_TRACE(file);
    if (Text(loggers, "Tipe") == "HWM") {
      ++hwm;
      const std::string csv = test::ReadFile(Host(R"(c:\radwin\data\wims\)" + file + ".csv"));
      int lines = 0;
      size_t lastStart = 0;
      // Counts CRLF endings; lastStart tracks the start of the last line, and because the file
      // ends in CRLF the final ending does not move it.
      for (size_t pos = 0; (pos = csv.find("\r\n", pos)) != std::string::npos; pos += 2) {
        ++lines;
        if (pos + 2 < csv.size()) lastStart = pos + 2;
      }
      EXPECT_EQ(lines, options.exportLines);
      EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
      EXPECT_EQ(csv.substr(lastStart, 20), "10/03/2026;10:35:05;");
      // Forty lines one minute apart span 39 minutes, so the first stamp is 39 minutes before the
      // last.
      EXPECT_EQ(csv.substr(0, 20), "10/03/2026;09:56:05;");  // 40 lines, one a minute

      char id[8];
      // The Id is zero-padded to two digits, so Id 1 gives the folder hdz01.
      std::snprintf(id, sizeof id, "%02d", Number(loggers, "Id"));
      const std::string folder = std::string(R"(C:\Radwin\DATA\vwc\hdz)") + id;
      const std::vector<std::string> names = files_.ListNormalFiles(folder);
      ASSERT_EQ(names.size(), 3u);
      const std::string volts = Value(folder + "\\" + names.back(), 6, 12, 3);
      EXPECT_TRUE(volts.size() == 3 && volts[1] == '.' && IsNumberText(volts)) << volts;
      EXPECT_LT(files_.ModificationTime(folder + "\\" + names[1]),
                files_.ModificationTime(folder + "\\" + names[2]));
    } else {
      ++database;
      EXPECT_EQ(Text(loggers, "Zone"), "A2");
      // The copy in the log folder is named File + "D.mdb" and must keep the source's modification
      // time.
      const std::string copy = R"(e:\log\logger\)" + file + "D.mdb";
      const std::string source = R"(E:\dropbox\pusat\FieldArc\Data\)" + file + "D.mdb";
      ASSERT_TRUE(files_.IsNormalFile(source));
      EXPECT_EQ(files_.ModificationTime(copy), files_.ModificationTime(source));
      Database db(Host(copy));
      Recordset log = db.OpenRecordset("SELECT * FROM Log ORDER BY TIME");
      int rows = 0;
      for (log.MoveFirst(); !log.eof(); log.MoveNext()) ++rows;
      EXPECT_EQ(rows, options.logRows);
      log.MoveLast();
      // A silent logger's rows end days before the others'.
      EXPECT_EQ(Text(log, "Time"), IsSilentLogger(Number(loggers, "Id") - 1)
                                       ? "2026-03-07 10:35:00"
                                       : "2026-03-10 10:35:00");
      EXPECT_EQ(Text(log, "Bat").size(), 2u);
    }
  }
  EXPECT_EQ(hwm, 3);
  EXPECT_EQ(database, 2);
}

TEST_F(ScaleSiteTest, TheSameOptionsReuseTheSiteAndPutTheBatteryFilesBack) {
  ScaleOptions options = SmallOptions();
  Make(options);
  const fs::path station = Host(R"(E:\dropbox\Booster\BP0001\data\new.txt)");
  test::WriteFile(station, "changed by a cycle");
  const fs::path battery = Host(R"(C:\Radwin\DATA\vwc\hdz01)");
  // Removes two of the three battery files; the second make restores all three but leaves the
  // edited station file alone.
  for (int i = 0; i < 2; ++i) fs::remove(*fs::directory_iterator(battery));

  Make(options);
  EXPECT_TRUE(lastSite_.reused);
  EXPECT_EQ(test::ReadFile(station), "changed by a cycle");
  EXPECT_EQ(std::distance(fs::directory_iterator(battery), fs::directory_iterator()), 3);

  // A changed count stops reuse: the site is made again, which overwrites the edit and adds
  // BP0007.
  options.boosters = 7;
  Make(options);
  EXPECT_FALSE(lastSite_.reused);
  EXPECT_NE(test::ReadFile(station), "changed by a cycle");
  EXPECT_TRUE(fs::exists(Host(R"(E:\dropbox\Booster\BP0007\data\new.txt)")));
}

// The benchmark's site lives on between cycles (a line a minute in every export, a sample every
// five minutes in the collection program's databases); made again with the same options, it is
// as it was made.
TEST_F(ScaleSiteTest, AGrownSiteIsPutBackAsItWasMade) {
  const ScaleOptions options = SmallOptions();
  Make(options);
  const fs::path exportFile = Host(R"(c:\radwin\data\wims\LG0001.csv)");
  const fs::path collection = Host(R"(E:\dropbox\pusat\FieldArc\Data\LG0002D.mdb)");
  const fs::path mirror = Host(R"(e:\log\logger\LG0002D.mdb)");
  // Returns the Time field of the last row when rows are ordered by time.
  const auto newest = [](const fs::path& file) {
    Database database(file);
    Recordset records = database.OpenRecordset("SELECT * FROM Log ORDER BY Time");
    records.MoveLast();
    return Text(records, "Time");
  };
  const std::string made = test::ReadFile(exportFile);
  const std::string madeNewest = newest(collection);

  ScaleGrowth growth(dir_.path(), options);
  // The options' time is five seconds past a minute, so 55 seconds later is the next whole minute,
  // which adds one export line. The 295-second step lands on a five-minute mark and adds both a
  // line and a sample, giving 40 + 2 = 42 lines.
  growth.Step(options.now.AddSeconds(55));   // 10:36: a line
  growth.Step(options.now.AddSeconds(295));  // 10:40: a line and a sample
  const std::string grown = test::ReadFile(exportFile);
  EXPECT_EQ(grown.substr(0, made.size()), made);
  const std::vector<std::string> lines = SplitLines(grown);
  ASSERT_EQ(lines.size(), 42u);
  EXPECT_EQ(lines.back().substr(0, 20), "10/03/2026;10:40:00;");
  EXPECT_EQ(newest(collection), FieldValueToText(DateTime{2026, 3, 10, 10, 40, 0}));
  // Growing the mirror copy as well means the remake must also put the copy back.
  fs::copy_file(collection, mirror, fs::copy_options::overwrite_existing);  // as the mirror does

  // The same options reuse the site and restore the export, the collection database and its copy
  // to their first state.
  Make(options);
  EXPECT_TRUE(lastSite_.reused);
  EXPECT_EQ(test::ReadFile(exportFile), made);
  EXPECT_EQ(newest(collection), madeNewest);
  EXPECT_EQ(newest(mirror), madeNewest);
}

TEST_F(ScaleSiteTest, AFolderItDidNotMakeIsLeftAloneAndAHalfMadeOneIsMadeAgain) {
  // A folder holding a file the generator did not make causes a throw, and the file is left
  // untouched.
  test::WriteFile(dir_ / "e" / "keep.txt", "someone's");
  EXPECT_THROW(Make(SmallOptions()), std::runtime_error);
  EXPECT_EQ(test::ReadFile(dir_ / "e" / "keep.txt"), "someone's");

  // Once scale-site.txt says "incomplete", the folder counts as a half-made site: it is rebuilt
  // and the stray file is removed.
  test::WriteFile(dir_ / "scale-site.txt", "incomplete\n");
  Make(SmallOptions());
  EXPECT_FALSE(lastSite_.reused);
  EXPECT_FALSE(fs::exists(dir_ / "e" / "keep.txt"));
  EXPECT_TRUE(fs::exists(Host(R"(e:\log\LOGERLST.mdb)")));
}

TEST(OptionsForScaleTest, MultipliesTheCountsAndKeepsTheFileSizes) {
  const ScaleOptions one = OptionsForScale(1);
  const ScaleOptions hundred = OptionsForScale(100);
  // At scale 1 the three station counts total 46; scale 100 multiplies each count, gives 2000
  // loggers and keeps the per-file sizes.
  EXPECT_EQ(one.boosters + one.albBoosters + one.plants, 46);
  EXPECT_EQ(hundred.boosters, 100 * one.boosters);
  EXPECT_EQ(hundred.albBoosters, 100 * one.albBoosters);
  EXPECT_EQ(hundred.plants, 100 * one.plants);
  EXPECT_EQ(hundred.loggers, 2000);
  EXPECT_EQ(hundred.exportLines, one.exportLines);
  EXPECT_EQ(hundred.logRows, one.logRows);
  // The start time is five seconds past a nonzero minute that is a multiple of five, and a scale
  // of 0 is rejected.
  EXPECT_EQ(one.now.second, 5);
  EXPECT_EQ(one.now.minute % 5, 0);
  EXPECT_NE(one.now.minute, 0);
  EXPECT_THROW(OptionsForScale(0), std::invalid_argument);
}

}  // namespace
}  // namespace grd::demo
