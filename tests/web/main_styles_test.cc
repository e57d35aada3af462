/*
 * Tests WriteMainStyles, which reads the PosX and PosY fields of three lists (Logger, Booster and
 * IPA tables) and writes CSS position rules into one stylesheet. The tests also cover its helpers
 * PositionText and IsOnMap. Each test builds the lists in a SiteFixture, runs the writer, and
 * compares the stylesheet with a golden file or looks for single rules in it. Some tests also
 * check the fixture's log and reporter for positions that are not numbers, and check that a failed
 * run leaves the previous stylesheet in place.
 */
#include "web/main_styles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// Windows paths that MakeList, ExecuteSql and ReadFile take as they stand; WriteMainStyles reads
// the three lists and writes the stylesheet at these places.
constexpr char kLoggerList[] = R"(e:\log\LOGERLST.mdb)";
constexpr char kBpList[] = R"(e:\log\BPLIST.mdb)";
constexpr char kIpaList[] = R"(e:\log\IPALIST.mdb)";
constexpr char kStyles[] = R"(E:\dropbox\pusat\program\grd-hub\data\varstyle.css)";

// The expected stylesheets sit in a golden folder beside this source file, found through __FILE__,
// so they are read from where the test was compiled.
std::string Golden(const std::string& name) {
  return test::ReadFile(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
}

// The three lists, each row given as "(PosX, PosY)" SQL values.
void MakeLists(test::SiteFixture& fixture, const std::string& loggers, const std::string& boosters,
               const std::string& plants) {
  // Rows carry only PosX and PosY, so every other column of a row takes its SQL default.
  fixture.MakeList(kLoggerList, {"Logger"}, "INSERT INTO Logger (PosX, PosY) VALUES " + loggers);
  fixture.MakeList(kBpList, {"Booster"}, "INSERT INTO Booster (PosX, PosY) VALUES " + boosters);
  fixture.MakeList(kIpaList, {"IPA"}, "INSERT INTO IPA (PosX, PosY) VALUES " + plants);
}

TEST(MainStylesTest, WorkedExampleLogger) {
  test::SiteFixture fixture;
  // The booster's PosX of 0 is below 1 and the plant's PosX is null, so IsOnMap rejects both, and
  // only the logger at (100, 200) is placed.
  MakeLists(fixture, "(100, 200)", "(0, 5)", "(NULL, 5)");
  WriteMainStyles(fixture.site());
  EXPECT_EQ(fixture.ReadFile(kStyles), Golden("main_styles_example.css"));
}

// Loggers all take rules (null positions written empty, offsets never added to them); boosters
// and plants only with PosX >= 1, indexes without gaps.
TEST(MainStylesTest, EveryTableInOrder) {
  test::SiteFixture fixture;
  MakeLists(fixture, "(100, 200), (NULL, NULL), (12.5, 0)",
            "(0, 1), (300, 400), (0.5, 1), (-3, 1), (NULL, 1), (1, NULL)", "(50, 60)");
  WriteMainStyles(fixture.site());
  EXPECT_EQ(fixture.ReadFile(kStyles), Golden("main_styles_tables.css"));
  // Null, fractional and negative positions are not reported as "not numbers"; only text that
  // parses as no number is.
  EXPECT_EQ(fixture.log().Text().find("not numbers"), std::string::npos);
}

TEST(MainStylesTest, PositionsThatAreNotNumbersAreWrittenEmptyAndReportedOnce) {
  test::SiteFixture fixture;
  MakeLists(fixture, "(100, 'abc')", "('x', 1), (7, 8)", "(1, 2)");
  WriteMainStyles(fixture.site());
  // Running twice lets the log check below prove that a bad position is reported once, not once
  // per run.
  WriteMainStyles(fixture.site());

  const std::string css = fixture.ReadFile(kStyles);
  // The logger's PosY "abc" gives an empty top, so the rule reads "top: px;". The same logger also
  // gives a .C0 rule whose left is 35 beyond its PosX: 100 + 35 = 135, as PositionText(100, 35)
  // gives below.
  EXPECT_NE(css.find(".A0 {\r\ntop: px;\r\nleft: 100px;\r\n}\r\n"), std::string::npos);
  EXPECT_NE(css.find(".C0 {\r\ntop: px;\r\nleft: 135px;\r\n}\r\n"), std::string::npos);
  // The booster whose PosX is not a number is off the map: the next one takes index 0.
  EXPECT_NE(css.find(".BP-M0 {\r\ntop: 8px;\r\nleft: 7px;\r\n}\r\n"), std::string::npos);
  EXPECT_EQ(css.find(".BP-M1"), std::string::npos);

  const std::string log = fixture.log().Text();
  const size_t first = log.find("not numbers");
  ASSERT_NE(first, std::string::npos) << log;
  // The second search starts past the first hit, so npos there means exactly one report.
  EXPECT_EQ(log.find("not numbers", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find(R"(LOGERLST.mdb record 1 PosY "abc")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(BPLIST.mdb record 1 PosX "x")"), std::string::npos) << log;

  // Once both bad fields are numbers, a run withdraws the reporter's "WriteMainStyles positions"
  // entry.
  fixture.ExecuteSql(kLoggerList, "UPDATE Logger SET PosY = 5;");
  fixture.ExecuteSql(kBpList, "UPDATE Booster SET PosX = 0 WHERE PosX = 'x';");
  WriteMainStyles(fixture.site());
  EXPECT_FALSE(fixture.site().reporter.Has("WriteMainStyles positions"));
}

TEST(MainStylesTest, PositionText) {
  struct Case {
    FieldValue value;
    int offset;
    std::string text;
  };
  // Each case is a value plus an offset, written as text: 12.25 + 10 gives "22.25" and the string
  // "7" + 20 gives "27". Text that is no number, a null or a DateTime gives "" whatever the
  // offset.
  const Case cases[] = {
      {int64_t{100}, 0, "100"}, {int64_t{100}, 35, "135"},    {100.0, 0, "100"},
      {12.25, 10, "22.25"},     {std::string("7"), 20, "27"}, {std::string("abc"), 0, ""},
      {FieldValue{}, 35, ""},   {DateTime{}, 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PositionText(c.value, c.offset), c.text) << FieldValueForMessage(c.value);
  }
  // IsOnMap accepts numbers and numeric strings from 1 up; 0.99 falls below, and null or "x" are
  // no numbers.
  EXPECT_TRUE(IsOnMap(int64_t{1}));
  EXPECT_TRUE(IsOnMap(std::string("2")));
  EXPECT_FALSE(IsOnMap(0.99));
  EXPECT_FALSE(IsOnMap(FieldValue{}));
  EXPECT_FALSE(IsOnMap(std::string("x")));
}

// An abandoned stylesheet leaves the previous one whole.
TEST(MainStylesTest, FailuresKeepThePreviousFile) {
  struct Case {
    const char* name;
    const char* boosters;  // SQL after the list is made; nullptr: no BPLIST.mdb at all
  };
  const Case cases[] = {
      {"missing list", nullptr},
      {"missing field",
       "ALTER TABLE Booster DROP COLUMN PosY; INSERT INTO Booster (PosX) "
       "VALUES (5);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SiteFixture fixture;
    fixture.MakeList(kLoggerList, {"Logger"}, "INSERT INTO Logger (PosX, PosY) VALUES (1, 2);");
    fixture.MakeList(kIpaList, {"IPA"}, "INSERT INTO IPA (PosX, PosY) VALUES (1, 2);");
    // With nullptr, BPLIST.mdb is never made; the other case makes the table and then drops PosY.
    // Either way WriteMainStyles throws HubError.
    if (c.boosters != nullptr) fixture.MakeList(kBpList, {"Booster"}, c.boosters);
    fixture.WriteFile(kStyles, "previous\r\n");
    EXPECT_THROW(WriteMainStyles(fixture.site()), HubError);
    // The old content survives the throw, so a failed run leaves no partial stylesheet in its
    // place.
    EXPECT_EQ(fixture.ReadFile(kStyles), "previous\r\n");
  }
}

// An empty table gives no rules of its kind; fractional positions come out as written.
TEST(MainStylesTest, EmptyTablesGiveNoRulesOfTheirKind) {
  test::SiteFixture fixture;
  MakeLists(fixture, "(100, 1.12)", "(300, 2.01)", "(1, 2)");
  fixture.ExecuteSql(kIpaList, "DELETE FROM IPA;");
  WriteMainStyles(fixture.site());
  EXPECT_EQ(fixture.ReadFile(kStyles), Golden("main_styles_empty_plants.css"));
  // Fractions such as 1.12 and 2.01 are not reported either, and the log stays empty.
  EXPECT_EQ(fixture.log().Text(), "");

  fixture.ExecuteSql(kLoggerList, "DELETE FROM Logger;");
  fixture.ExecuteSql(kBpList, "DELETE FROM Booster;");
  WriteMainStyles(fixture.site());
  // With every table empty, only the page head up to </style> remains, holding a placeholder
  // "dummy" rule.
  EXPECT_EQ(fixture.ReadFile(kStyles),
            "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<style>\r\ndummy {\r\n}\r\n</style>\r\n");
}

}  // namespace
}  // namespace grd
