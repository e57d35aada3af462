/*
 * Tests the reading of plant status files and the feed states built from them. StatusFilePath puts
 * the shared root, a fixed-length prefix of the application folder, before each fed plant's path.
 * GetDataTxt cuts a field out of one line, or gives the file's age in minutes or its time, and
 * falls back on the caller's text when the file cannot be found or read. RefreshPlantStatus turns
 * each fed plant's age into a state and colour, logs a missing file once, and reads the flow only
 * once the file's minute has passed.
 */
#include "feeds/plant_status.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "feeds/marquee.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

const DateTime kNow{2020, 12, 7, 10, 20, 30};  // the fixture's clock

// `count` lines "line N", CR LF ended, with `line` put at `lineNo`.
std::string Lines(int count, int lineNo = 0, const std::string& line = {}) {
  std::string text;
  for (int n = 1; n <= count; ++n)
    text += (n == lineNo ? line : "line " + std::to_string(n)) + "\r\n";
  return text;
}

class PlantStatusTest : public ::testing::Test {
 protected:
  std::string PathOf(int index) { return StatusFilePath(site_.site(), *FindFedPlant(index)); }

  void WritePlantFile(int index, const std::string& bytes, DateTime modified) {
    site_.WriteFile(PathOf(index), bytes, modified);
  }

  // A plant file whose flow field (at the plant's own line and column) holds `flow`.
  void WriteFlow(int index, const std::string& flow, DateTime modified) {
    const FedPlant& plant = *FindFedPlant(index);
    // flowColumn - 1 dots put the first character of flow at the plant's 1-based flow column.
    const std::string line = std::string(plant.flowColumn - 1, '.') + flow + " l/s";
    WritePlantFile(index, Lines(30, plant.flowLine, line), modified);
  }

  std::string Get(int index, int lineNo, int startCol, int length, const std::string& fallback,
                  int mode) {
    return GetDataTxt(site_.site(), index, lineNo, startCol, length, fallback, mode);
  }

  FeedRefresh RefreshOf(int index) {
    // Runs a whole refresh of every fed plant and keeps only the wanted one; an index with no fed
    // plant fails the test and gives an empty result.
    for (const FeedRefresh& result : RefreshPlantStatus(site_.site())) {
      if (result.index == index) return result;
    }
    ADD_FAILURE() << "no refresh for plant " << index;
    return {};
  }

  test::SiteFixture site_;
};

TEST_F(PlantStatusTest, StatusFilesLieBelowTheSharedRoot) {
  EXPECT_EQ(SharedRoot(site_.site()), R"(E:\dropbox\)");
  EXPECT_EQ(PathOf(0), R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)");
  EXPECT_EQ(PathOf(1), R"(E:\dropbox\Kemalat\program\IPA-KML\data\new.txt)");
  EXPECT_EQ(PathOf(2), R"(E:\dropbox\Parangwesi\program\prw-pasir\data\new.txt)");
  EXPECT_EQ(PathOf(5), R"(E:\dropbox\Banpulo\program\IPA-BPL\data\new.txt)");
  // Only 0, 1, 2 and 5 are fed plants; the gaps and the indexes out of range give no plant.
  for (int index : {3, 4, 6, -1, 7}) EXPECT_EQ(FindFedPlant(index), nullptr) << index;

  // A fixed-length prefix, not a folder found by name.
  site_.site().appFolder = R"(C:\dropbox2\x\grd-hub)";
  // The root is the first 11 characters of the application folder, as many as "E:\dropbox\" has,
  // so here it ends without a backslash and runs into the plant folder.
  EXPECT_EQ(PathOf(0), R"(C:\dropbox2Wedomba\program\IPA-WDB\data\new.txt)");
}

// The age is the count of minute boundaries between the two times, not the seconds elapsed: one
// second across a boundary gives 1, 59 seconds within a minute give 0, and a modification time
// after now gives a negative age.
TEST(FeedAgeTest, CountsMinuteBoundaries) {
  struct Case {
    DateTime modified;
    DateTime now;
    int64_t age;
  };
  const std::vector<Case> cases = {
      {{2020, 12, 7, 10, 5, 59}, {2020, 12, 7, 10, 6, 0}, 1},
      {{2020, 12, 7, 10, 6, 0}, {2020, 12, 7, 10, 6, 59}, 0},
      {{2020, 12, 7, 10, 20, 30}, {2020, 12, 7, 10, 20, 30}, 0},
      {{2020, 12, 7, 10, 17, 59}, {2020, 12, 7, 10, 20, 0}, 3},
      {{2020, 12, 6, 23, 59, 59}, {2020, 12, 7, 0, 0, 0}, 1},
      {{2020, 12, 7, 10, 25, 0}, {2020, 12, 7, 10, 20, 30}, -5},
      {{2020, 12, 7, 10, 20, 59}, {2020, 12, 7, 10, 20, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FeedAge(c.modified, c.now), c.age)
        << c.modified.ToIsoText() << " at " << c.now.ToIsoText();
  }
}

TEST_F(PlantStatusTest, AgeClassifiesTheFeed) {
  struct Case {
    int age;
    std::string state;
    std::optional<uint32_t> background;
  };
  // The file is written at second 45 of its minute: the age counts minutes, not seconds.
  const std::vector<Case> cases = {
      {0, "Ontime", std::nullopt},
      {1, "Ontime", std::nullopt},
      {2, "Ontime", std::nullopt},
      {3, "07/12/2020 10:17:45 (late)", kLateColour},
      {30, "07/12/2020 09:50:45 (late)", kLateColour},
      {31, "07/12/2020 09:49:45 (expired)", kExpiredColour},
      {600, "07/12/2020 00:20:45 (expired)", kExpiredColour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age);
    // The file lies age minutes back at second 45; for age 3, 10:20:30 - 180 + 15 = 10:17:45. Ages
    // 0 to 2 count as on time, 3 to 30 as late and 31 on as expired.
    const DateTime modified = kNow.AddSeconds(-60 * c.age + 15);
    WriteFlow(5, " 42.50", modified);
    // Mode 1 gives the age in minutes as text.
    EXPECT_EQ(Get(5, 0, 0, 0, "0", 1), std::to_string(c.age));
    const FeedRefresh result = RefreshOf(5);
    EXPECT_EQ(result.state, c.state);
    EXPECT_EQ(result.background, c.background);
    // Read whatever the class, once the file's minute is over.
    EXPECT_EQ(result.flow, c.age >= 1 ? std::optional<std::string>(" 42.50") : std::nullopt);
  }
}

TEST_F(PlantStatusTest, ModesOnAPresentFile) {
  WriteFlow(1, "123.45", DateTime{2020, 12, 7, 10, 12, 3});
  EXPECT_EQ(Get(1, 16, 15, 6, "x", 0), "123.45");
  // From 10:12:03 to 10:20:30 the boundaries 10:13 through 10:20 give an age of 8.
  EXPECT_EQ(Get(1, 0, 0, 0, "x", 1), "8");
  EXPECT_EQ(Get(1, 0, 0, 0, "x", 2), "07/12/2020 10:12:03");
  // Modes 3 and -1 give empty text for a present file, not the fallback.
  EXPECT_EQ(Get(1, 0, 0, 0, "x", 3), "");
  EXPECT_EQ(Get(1, 0, 0, 0, "x", -1), "");
}

TEST_F(PlantStatusTest, MissingFileGivesTheFallbackInEveryMode) {
  WriteFlow(0, "111111", DateTime{2020, 12, 7, 10, 0, 0});  // other plants' files do not count
  // Plant 1 is fed but has no file, while 3, 4, 6 and 9 are not fed plants; both give the
  // fallback, even in the age and time modes.
  for (int index : {1, 3, 4, 6, 9}) {
    for (int mode : {0, 1, 2, 3}) {
      EXPECT_EQ(Get(index, 16, 15, 6, "12.5", mode), "12.5") << index << " mode " << mode;
    }
  }
}

// A feed that is not there is not on time: the marquee says so, and the log once, and once more
// when the file is back.
TEST_F(PlantStatusTest, MissingFilesReadNoStatusFileAndAreReportedOnce) {
  const std::vector<FeedRefresh> results = RefreshPlantStatus(site_.site());
  const int indexes[] = {0, 1, 2, 5};
  // Results come in the order of the fed plants: 0, 1, 2, 5.
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i].index, indexes[i]);
    EXPECT_EQ(results[i].state, "no status file");
    EXPECT_EQ(results[i].background, std::nullopt);
    EXPECT_EQ(results[i].flow, std::nullopt);
  }
  PlantStates states;
  for (const FeedRefresh& result : results) states[result.index] = result.state;
  Marquee marquee;
  marquee.MakeRunText(states);
  EXPECT_NE(marquee.RunLine().find("IPA Kemalat = no status file, "), std::string::npos);

  // This second refresh sees the file still missing and must not log it again.
  RefreshPlantStatus(site_.site());
  // 70 seconds back is 10:19:20, one minute boundary before now, so the feed is on time again.
  WriteFlow(1, " 10.00", kNow.AddSeconds(-70));
  EXPECT_EQ(RefreshOf(1).state, "Ontime");
  RefreshOf(1);
  const std::string log = site_.log().Text();
  const std::string problem = "ERROR plant feed Kemalat: no status file " + PathOf(1) + "\r\n";
  const size_t first = log.find(problem);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(problem, first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("OK plant feed Kemalat works again\r\n"), std::string::npos) << log;
  // Wedomba stayed missing, so it gets no recovery line.
  EXPECT_EQ(log.find("OK plant feed Wedomba"), std::string::npos) << log;
}

TEST_F(PlantStatusTest, EachPlantReadsItsOwnField) {
  const DateTime modified{2020, 12, 7, 10, 15, 0};
  WriteFlow(0, "  10.1", modified);
  WriteFlow(1, "  20.2", modified);
  WriteFlow(2, "  30.3", modified);
  WriteFlow(5, "  50.5", modified);
  const std::vector<FeedRefresh> results = RefreshPlantStatus(site_.site());
  // results[3] is plant 5, the fourth fed plant.
  EXPECT_EQ(results[0].flow, "  10.1");
  EXPECT_EQ(results[1].flow, "  20.2");
  EXPECT_EQ(results[2].flow, "  30.3");
  EXPECT_EQ(results[3].flow, "  50.5");
  // 10:15:00 lies five minute boundaries before 10:20:30, so every feed is late.
  for (const FeedRefresh& result : results) EXPECT_EQ(result.state, "07/12/2020 10:15:00 (late)");
}

TEST_F(PlantStatusTest, FlowWaitsForTheFilesMinuteToEnd) {
  WriteFlow(0, "  77.0", DateTime{2020, 12, 7, 10, 5, 59});
  site_.clock().Set(DateTime{2020, 12, 7, 10, 5, 59});
  // Within the file's own minute the age is 0, so mode 0 gives the fallback and the refresh no
  // flow; at 10:06:00 the age is 1 and the field is read.
  EXPECT_EQ(Get(0, 26, 15, 6, "old", 0), "old");
  EXPECT_EQ(RefreshOf(0).flow, std::nullopt);
  site_.clock().Set(DateTime{2020, 12, 7, 10, 6, 0});
  EXPECT_EQ(Get(0, 26, 15, 6, "old", 0), "  77.0");
  EXPECT_EQ(RefreshOf(0).flow, "  77.0");
}

TEST_F(PlantStatusTest, FutureFileIsOnTimeAndNotRead) {
  WriteFlow(2, "  99.9", DateTime{2020, 12, 7, 11, 0, 0});
  // 11:00:00 lies 40 minute boundaries after 10:20:30, so the age is -40; a negative age counts as
  // on time and the file is not read.
  EXPECT_EQ(Get(2, 0, 0, 0, "0", 1), "-40");
  EXPECT_EQ(Get(2, 16, 9, 6, "old", 0), "old");
  const FeedRefresh result = RefreshOf(2);
  EXPECT_EQ(result.state, "Ontime");
  EXPECT_EQ(result.background, std::nullopt);
  EXPECT_EQ(result.flow, std::nullopt);
}

TEST_F(PlantStatusTest, CutsTheFieldOutOfTheLine) {
  struct Case {
    std::string name;
    std::string bytes;
    int lineNo, startCol, length;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"the wanted line", Lines(30, 26, "Debit (l/s) : 123.45 x"), 26, 15, 6, "123.45"},
      {"blanks kept", Lines(30, 26, "Debit (l/s) :   7.5  x"), 26, 15, 6, "  7.5 "},
      {"fewer lines: the last", "a\r\nb\r\nDebit (l/s) : 321.00\r\n", 26, 15, 6, "321.00"},
      {"last line without ending", "a\r\nDebit (l/s) : 5", 26, 15, 6, "5"},
      {"empty file", "", 26, 15, 6, ""},
      {"line shorter than the column", Lines(30, 26, "short"), 26, 15, 6, ""},
      {"line ends inside the field", Lines(30, 26, "Debit (l/s) : 12"), 26, 15, 6, "12"},
      {"lone CR ends a line", "1\r2\r3\rDebit (l/s) : 44.44\r", 4, 15, 6, "44.44"},
      {"lone LF stays in the line", "1\n2\r\n", 1, 3, 1, "2"},
      {"line 0 is the empty text", Lines(3), 0, 1, 6, ""},
      {"zero length", Lines(3), 1, 1, 0, ""},
      {"code page bytes",
       Lines(30, 26,
             "Suhu (\xB0"
             "C)   : 27\xB0"
             "C   "),
       26, 15, 6,
       "27\xC2\xB0"
       "C  "},
      {"column below 1", Lines(30), 26, 0, 6, "fallback"},
      {"negative length", Lines(30), 26, 1, -1, "fallback"},
  };
  for (const Case& c : cases) {
    WritePlantFile(0, c.bytes, DateTime{2020, 12, 7, 10, 0, 0});
    EXPECT_EQ(Get(0, c.lineNo, c.startCol, c.length, "fallback", 0), c.expected) << c.name;
  }
}

TEST_F(PlantStatusTest, CodePageOfTheSiteConvertsTheField) {
  // The site's code page decides how the field's bytes are converted; a code page that cannot be
  // found gives the fallback.
  site_.site().codePage = "iso-8859-5";
  WritePlantFile(0,
                 Lines(30, 26,
                       "Debit (l/s) : \xB0"
                       "12"),
                 DateTime{2020, 12, 7, 10, 0, 0});
  EXPECT_EQ(Get(0, 26, 15, 6, "x", 0),
            "\xD0\x90"
            "12");  // Cyrillic A
  site_.site().codePage = "no-such-code-page";
  EXPECT_EQ(Get(0, 26, 15, 6, "x", 0), "x");
}

TEST_F(PlantStatusTest, FolderInPlaceOfTheFileIsMissing) {
  // A folder at the file's path counts as no file: the fallback in every mode and "no status file"
  // in the refresh.
  fs::create_directories(site_.Host(PathOf(1)));
  EXPECT_EQ(Get(1, 16, 15, 6, "old", 0), "old");
  EXPECT_EQ(Get(1, 0, 0, 0, "0", 1), "0");
  const FeedRefresh result = RefreshOf(1);
  EXPECT_EQ(result.state, "no status file");
  EXPECT_EQ(result.background, std::nullopt);
  EXPECT_EQ(result.flow, std::nullopt);
}

TEST_F(PlantStatusTest, NameThatTwoEntriesMatchIsMissing) {
  // Neither spelling is exact, so the resolver cannot choose: no file, no exception.
  WriteFlow(0, "  11.0", DateTime{2020, 12, 7, 10, 0, 0});
  const fs::path plantFolder = site_.Host(R"(E:\dropbox\Wedomba)");
  // Both entries differ from the plant folder only in letter case, so the lookup finds two matches
  // and treats the file as missing.
  fs::rename(plantFolder, plantFolder.parent_path() / "wedomba");
  fs::create_directories(plantFolder.parent_path() / "WEDOMBA");
  EXPECT_EQ(Get(0, 26, 15, 6, "old", 0), "old");
  EXPECT_EQ(Get(0, 0, 0, 0, "0", 2), "0");
  EXPECT_EQ(RefreshOf(0).state, "no status file");
  EXPECT_EQ(RefreshOf(0).flow, std::nullopt);

  // One spelling in another letter case is the file.
  fs::remove(plantFolder.parent_path() / "WEDOMBA");
  EXPECT_EQ(Get(0, 26, 15, 6, "old", 0), "  11.0");
}

TEST_F(PlantStatusTest, FileThatCannotBeOpenedKeepsTheFlow) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  WriteFlow(2, "  12.0", DateTime{2020, 12, 7, 10, 10, 0});
  // No permission lets the file be read, but its modification time still dates the feed: 10:10:00
  // lies ten boundaries back, so the feed is late.
  fs::permissions(site_.Host(PathOf(2)), fs::perms::none);
  EXPECT_EQ(Get(2, 16, 9, 6, "old", 0), "old");
  const FeedRefresh result = RefreshOf(2);
  EXPECT_EQ(result.state, "07/12/2020 10:10:00 (late)");  // the directory entry still counts
  EXPECT_EQ(result.flow, std::nullopt);
}

TEST_F(PlantStatusTest, FileWhoseReadFailsKeepsTheFlow) {
  // A normal file that opens but fails at the first read (EIO), even for root.
  const fs::path host = site_.Host(PathOf(5));
  fs::create_directories(host.parent_path());
  fs::create_symlink("/proc/self/mem", host);
  const std::optional<DateTime> modified = site_.files().ModificationTime(PathOf(5));
  ASSERT_TRUE(modified.has_value());
  // Five minutes after the link's modification time the age is 5, so the feed is late while the
  // field falls back.
  site_.clock().Set(modified->AddSeconds(5 * 60));
  EXPECT_EQ(Get(5, 9, 15, 6, "old", 0), "old");
  EXPECT_EQ(Get(5, 0, 0, 0, "0", 1), "5");
  const FeedRefresh result = RefreshOf(5);
  EXPECT_EQ(result.state, StatusTimeText(*modified) + " (late)");
  EXPECT_EQ(result.background, kLateColour);
  EXPECT_EQ(result.flow, std::nullopt);
}

}  // namespace
}  // namespace grd

namespace grd {
namespace {

// A site's own feeds: a file below the shared root or at a whole path, each into its own row,
// told in the running line by its own label; a site without feeds refreshes nothing.
TEST_F(PlantStatusTest, TheSitesOwnFeedsReadTheirOwnFilesAndRows) {
  const std::vector<FedPlant> feeds{
      {6, "Hulu", R"(F:\feeds\hulu.txt)", 2, 3, 4, "WTP Hulu = "},
      {3, "Sungai", R"(Sungai\data\new.txt)", 1, 1, 5, DefaultMarqueeLabel("Sungai")},
  };
  // An absolute path is used as it stands, and a relative one goes below the shared root.
  EXPECT_EQ(StatusFilePath(site_.site(), feeds[0]), R"(F:\feeds\hulu.txt)");
  EXPECT_EQ(StatusFilePath(site_.site(), feeds[1]), R"(E:\dropbox\Sungai\data\new.txt)");
  site_.WriteFile(R"(E:\dropbox\Sungai\data\new.txt)", "12.75 l/s\r\n", kNow.AddSeconds(-300));
  EXPECT_EQ(GetDataTxt(site_.site(), 3, 1, 1, 5, "-", 0, feeds), "12.75");
  // Index 0 is not among these feeds, so only the fallback comes back.
  EXPECT_EQ(GetDataTxt(site_.site(), 0, 1, 1, 5, "-", 0, feeds), "-");  // not a feed here

  // Results follow the order of the feeds given, not their indexes.
  const std::vector<FeedRefresh> results = RefreshPlantStatus(site_.site(), feeds);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].index, 6);
  EXPECT_EQ(results[0].state, "no status file");
  EXPECT_EQ(results[1].index, 3);
  EXPECT_EQ(results[1].flow, "12.75");
  // 300 seconds back is 10:15:30, five minute boundaries before now, so the feed is late.
  EXPECT_EQ(results[1].state, "07/12/2020 10:15:30 (late)");
  EXPECT_NE(site_.log().Text().find("ERROR plant feed Hulu: no status file F:\\feeds\\hulu.txt"),
            std::string::npos);

  PlantStates states;
  for (const FeedRefresh& result : results) states[result.index] = result.state;
  // The text takes each feed's own label in the order of the feeds; the default label gives "IPA
  // Sungai : ".
  EXPECT_EQ(Marquee::PlantText(states, feeds),
            "Update Data WTP Hulu = no status file, IPA Sungai : 07/12/2020 10:15:30 (late) ");

  const std::string logBefore = site_.log().Text();
  // An empty feed list refreshes nothing and writes nothing to the log.
  EXPECT_TRUE(RefreshPlantStatus(site_.site(), {}).empty());
  EXPECT_EQ(site_.log().Text(), logBefore);
  EXPECT_EQ(Marquee::PlantText(states, {}), "");
  Marquee marquee;
  marquee.SetFeeds({});
  marquee.MakeRunText(states);
  // With no feeds the run line holds only the kWidth blanks.
  EXPECT_EQ(marquee.RunLine(), std::string(Marquee::kWidth, ' '));
}

}  // namespace
}  // namespace grd
