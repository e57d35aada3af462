/*
 * Tests for WriteAlbPage and WriteAlbStyles. Each test builds a Booster table in the list through
 * the site fixture, runs one or both writers, and checks the resulting HTML page and CSS
 * stylesheet against golden files or expected fragments. Each placed record takes the next index
 * n, a mark, name, pressure and level div on the page, and four positioned rules in the
 * stylesheet. Bad field values are reported once to the activity log, with "works again" once they
 * are fixed. A list that cannot be read makes each writer throw a HubError naming itself and
 * leaves both files as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"
#include "web/alb_page.h"
#include "web/alb_styles.h"

namespace grd {
namespace {

// kList is the list both writers read, and kPage and kStyles are the files they write, as site
// paths that the fixture maps. Each record's link is kPublicUrl followed by its File value and
// "/index.html".
constexpr char kList[] = R"(e:\log\ALBPLIST.mdb)";
constexpr char kPage[] = R"(E:\dropbox\pusat\program\grd-hub\data\ALB.html)";
constexpr char kStyles[] = R"(E:\dropbox\pusat\program\grd-hub\data\LBVStyle.css)";
constexpr char kPublicUrl[] = "http://localhost:6010/";
// Twenty minutes after the worked example's report.
constexpr DateTime kNow{2023, 12, 25, 8, 0, 0};

// Every line ends in CR LF. With no placed record the page is exactly kPageHead followed by
// kPageFoot.
constexpr char kPageHead[] =
    "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<meta http-equiv=\"refresh\" content=\"60\">\r\n"
    "<link rel=\"stylesheet\" href=\"ALBstyle.css\">\r\n"
    "<link rel=\"stylesheet\" href=\"LBVStyle.css\">\r\n</head>\r\n"
    "<body background=\"./air.jpg\" link=\"#000080\" vlink=\"#000080\" alink=\"#00ddff\">\r\n"
    "<img src=\"ALBarea.jpg\" width=\"1380\" height=\"3248\">\r\n";
constexpr char kPageFoot[] = "</body>\r\n</html>\r\n";
// The empty dummy rule is why the stylesheet holds one more " {" than four per placed record.
constexpr char kStylesHead[] = "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n<style>\r\ndummy {\r\n}\r\n";
constexpr char kStylesFoot[] = "</style>\r\n";

// Expected files sit in a golden folder beside this source file, found through __FILE__.
std::string Golden(const std::string& name) {
  return test::ReadFile(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
}

// An INSERT of a Booster record; every argument is an SQL literal.
std::string Insert(std::string_view file, std::string_view posX, std::string_view posY,
                   std::string_view time = "'2023-12-25 07:40:00'",
                   std::string_view lokasi = "'Pasar Baru'") {
  // Arguments are pasted in raw, so text needs its own quotes and NULL goes bare. The labels and
  // values after PosY are the same for every record.
  return "INSERT INTO Booster (File, Lokasi, Time, PosX, PosY, P1Lbl, P1Val, P2Lbl, P2Val, "
         "Lev1Lbl, Lev1Val, Lev2Lbl, Lev2Val) VALUES (" +
         std::string(file) + ", " + std::string(lokasi) + ", " + std::string(time) + ", " +
         std::string(posX) + ", " + std::string(posY) +
         ", 'P1:', '2.5', 'P2:', '1.8', 'L1:', '3.0', 'L2:', 'no data');";
}

class AlbTest : public ::testing::Test {
 protected:
  // The clock is set before any writer runs, so on-time and late marks are judged against kNow.
  AlbTest() { fixture_.clock().Set(kNow); }

  void MakeList(const std::string& inserts) { fixture_.MakeList(kList, {"Booster"}, inserts); }
  void WriteBoth() {
    WriteAlbStyles(fixture_.site());
    WriteAlbPage(fixture_.site(), kPublicUrl);
  }
  std::string Page() const { return fixture_.ReadFile(kPage); }
  std::string Styles() const { return fixture_.ReadFile(kStyles); }
  // Each search restarts one byte after the last match, so overlapping matches are counted too.
  size_t Count(const std::string& text, const std::string& part) const {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
    }
    return count;
  }

  test::SiteFixture fixture_;
};

// The worked example, after a record that is off the map and so takes no index.
TEST_F(AlbTest, WorkedExampleMatchesTheGoldenFiles) {
  // 'off' has PosX 0 and is skipped, so 'st1' takes index 0.
  MakeList(Insert("'off'", "0", "50") + Insert("'st1'", "100", "200"));
  WriteBoth();
  EXPECT_EQ(Page(), Golden("alb_page_example.html"));
  EXPECT_EQ(Styles(), Golden("alb_styles_example.css"));
  EXPECT_EQ(fixture_.log().Text(), "");
}

TEST_F(AlbTest, OnlyRecordsWithPosXOfOneOrMoreTakeAnIndex) {
  // Only b (PosX 100) and e (PosX 1) are placed, as indexes 0 and 1. PosX 0, NULL, 0.5 and -5 take
  // none.
  MakeList(Insert("'a'", "0", "1") + Insert("'b'", "100", "200") + Insert("'c'", "NULL", "3") +
           Insert("'d'", "0.5", "4") + Insert("'e'", "1", "7") + Insert("'f'", "-5", "8"));
  WriteBoth();
  const std::string page = Page();
  EXPECT_NE(page.find("<div class=\"BP-N0 ColT\"> <a href=\"http://localhost:6010/b/index.html\">"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"BP-N1 ColT\"> <a href=\"http://localhost:6010/e/index.html\">"),
            std::string::npos);
  // Eight divs means four per placed record.
  EXPECT_EQ(Count(page, "<div class="), 8u);
  const std::string styles = Styles();
  // Worked offsets for e at PosX 1, PosY 7: the mark sits at 7/1, the name at left 1+35=36, the
  // pressure at top 7+10=17 and the level at top 7+20=27.
  EXPECT_NE(styles.find(".BP-M1 {\r\ntop: 7px;\r\nleft: 1px;\r\n}\r\n.BP-N1 {\r\ntop: 7px;\r\n"
                        "left: 36px;\r\n}\r\n.BP-VP1 {\r\ntop: 17px;\r\nleft: 36px;\r\n}\r\n"
                        ".BP-VL1 {\r\ntop: 27px;\r\nleft: 36px;\r\n}\r\n</style>\r\n"),
            std::string::npos);
  EXPECT_EQ(Count(styles, " {\r\n"), 1u + 8u);  // "dummy {" and four rules per placed record
}

TEST_F(AlbTest, NoPlacedRecordGivesOnlyHeadAndFoot) {
  MakeList(Insert("'a'", "0", "1") + Insert("'b'", "NULL", "2"));
  WriteBoth();
  EXPECT_EQ(Page(), std::string(kPageHead) + kPageFoot);
  EXPECT_EQ(Styles(), std::string(kStylesHead) + kStylesFoot);
}

// A site without ALB boosters still gets its page and stylesheet.
TEST_F(AlbTest, AnEmptyTableGivesOnlyHeadAndFoot) {
  MakeList("");
  WriteBoth();
  EXPECT_EQ(Page(), Golden("alb_page_empty.html"));
  EXPECT_EQ(Styles(), std::string(kStylesHead) + kStylesFoot);
  EXPECT_EQ(fixture_.log().Text(), "");
}

// A report counts as on time from exactly one hour before kNow up to an hour after it; outside
// that, or with no time, it is late. The time text is dd/mm/yy hh:mm, or empty when there is none.
TEST_F(AlbTest, MarkClassAndTimeTextFollowTheReportTime) {
  struct Case {
    const char* time;  // SQL literal
    const char* markClass;
    const char* timeText;
  };
  const std::vector<Case> cases = {
      {"'2023-12-25 07:00:00'", "BPMark", "25/12/23 07:00"},  // exactly one hour old
      {"'2023-12-25 06:59:59'", "BPMarkLate", "25/12/23 06:59"},
      {"NULL", "BPMarkLate", ""},
      {"''", "BPMarkLate", ""},
      {"'2023-12-25 09:00:00'", "BPMark", "25/12/23 09:00"},      // an hour ahead of the clock
      {"'2024-01-02 00:05:00'", "BPMarkLate", "02/01/24 00:05"},  // far ahead: a clock gone wrong
  };
  std::string inserts;
  // Every record is placed at the same spot, so index n is case n.
  for (const Case& c : cases) inserts += Insert("'s'", "10", "20", c.time);
  MakeList(inserts);
  WriteAlbPage(fixture_.site(), kPublicUrl);
  const std::string page = Page();
  for (size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE(cases[n].time);
    const std::string i = std::to_string(n);
    // Checks the mark's class and that the time text sits between the name link and the pressure
    // div.
    EXPECT_NE(page.find("<div class=\"BP-M" + i + " " + cases[n].markClass + "\"> PS </div>\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("PASAR BARU</a> - " + std::string(cases[n].timeText) + "</div>\r\n" +
                        "<div class=\"BP-VP" + i + " "),
              std::string::npos);
  }
  EXPECT_EQ(fixture_.log().Text(), "");  // an empty Time is no problem to report
}

TEST_F(AlbTest, FieldValuesAreEscapedAndTheNameUpperCased) {
  // The values hold quotes, an ampersand, angle brackets, a doubled SQL quote and a UTF-8 "é".
  // P2Val and Lev1Lbl are NULL, and the expected text shows both as nothing.
  MakeList(
      "INSERT INTO Booster (File, Lokasi, Time, PosX, PosY, P1Lbl, P1Val, P2Lbl, P2Val, Lev1Lbl, "
      "Lev1Val, Lev2Lbl, Lev2Val) VALUES ('a\"b&c', 'Tom & \"Jerry''s\" <b>caf\xC3\xA9', "
      "'2023-12-25 07:40:00', 100, 200, '<P1>', '5 & 6', 'P2:', NULL, NULL, '''x''', 'L2:', "
      "'ok');");
  // The prefix holds an ampersand too, and it is escaped in the href just like the field values.
  WriteAlbPage(fixture_.site(), "http://h/?a=1&b=2/");
  const std::string page = Page();
  // The page is in windows-1252: "É" is one byte.
  EXPECT_NE(page.find("<div class=\"BP-N0 ColT\"> <a href=\"http://h/?a=1&amp;b=2/a&quot;b&amp;c"
                      "/index.html\">TOM &amp; &quot;JERRY&#39;S&quot; &lt;B&gt;CAF\xC9</a> - "
                      "25/12/23 07:40</div>\r\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<div class=\"BP-VP0 ColT\"> &lt;P1&gt;5 &amp; 6 - P2: </div>\r\n"),
            std::string::npos);
  EXPECT_NE(page.find("<div class=\"BP-VL0 ColT\"> &#39;x&#39; - L2:ok </div>\r\n"),
            std::string::npos);
}

TEST_F(AlbTest, PositionsAreWrittenAsTheFieldsHoldThem) {
  // A real PosX is kept as 100.5, giving the name a left of 135.5. Text positions are written
  // trimmed: ' 40 ' gives left 40 and the name's left 75.
  MakeList(Insert("'real'", "100.5", "200") + Insert("'text'", "' 40 '", "' 60'"));
  WriteAlbStyles(fixture_.site());
  const std::string styles = Styles();
  EXPECT_NE(styles.find(".BP-M0 {\r\ntop: 200px;\r\nleft: 100.5px;\r\n}\r\n.BP-N0 {\r\n"
                        "top: 200px;\r\nleft: 135.5px;\r\n}\r\n"),
            std::string::npos);
  EXPECT_NE(styles.find(".BP-M1 {\r\ntop: 60px;\r\nleft: 40px;\r\n}\r\n.BP-N1 {\r\ntop: 60px;\r\n"
                        "left: 75px;\r\n}\r\n.BP-VP1 {\r\ntop: 70px;\r\nleft: 75px;\r\n}\r\n"),
            std::string::npos);
}

// 'abc' as PosX takes the record off the map. 'xyz' and NULL as PosY both leave top empty ("px"),
// but only 'xyz' is reported.
TEST_F(AlbTest, PositionsThatAreNotNumbersAreWrittenEmptyAndReportedOnce) {
  MakeList(Insert("'badx'", "'abc'", "5") + Insert("'bady'", "100", "'xyz'") +
           Insert("'nully'", "100", "NULL"));
  WriteBoth();
  // The second pass must not report the same problems again.
  WriteBoth();
  const std::string styles = Styles();
  // The record with PosX "abc" is off the map; "bady" takes index 0.
  EXPECT_NE(styles.find(".BP-M0 {\r\ntop: px;\r\nleft: 100px;\r\n}\r\n.BP-N0 {\r\ntop: px;\r\n"
                        "left: 135px;\r\n}\r\n.BP-VP0 {\r\ntop: px;\r\nleft: 135px;\r\n}\r\n"
                        ".BP-VL0 {\r\ntop: px;\r\nleft: 135px;\r\n}\r\n.BP-M1 {\r\ntop: px;\r\n"),
            std::string::npos);
  EXPECT_EQ(Count(styles, ".BP-M"), 2u);
  EXPECT_NE(Page().find("<div class=\"BP-N1 ColT\"> <a href=\"http://localhost:6010/nully/"),
            std::string::npos);

  const std::string log = fixture_.log().Text();
  // A single ERROR across both passes, although both bad fields are named.
  EXPECT_EQ(Count(log, "ERROR"), 1u) << log;
  EXPECT_NE(log.find("PosX \"abc\" is not a number"), std::string::npos) << log;
  EXPECT_NE(log.find("PosY \"xyz\" is not a number"), std::string::npos) << log;
  EXPECT_EQ(log.find("nully"), std::string::npos) << log;  // null is no problem

  // Once both fields are fixed, the next write logs "works again" exactly once.
  fixture_.ExecuteSql(kList,
                      "UPDATE Booster SET PosX = 0 WHERE File = 'badx';"
                      "UPDATE Booster SET PosY = 9 WHERE File = 'bady';");
  WriteBoth();
  EXPECT_EQ(Count(fixture_.log().Text(), "works again"), 1u) << fixture_.log().Text();
}

TEST_F(AlbTest, ATimeThatIsNotADateIsShownLateAndReported) {
  // 'soon' is not a date, so the record is marked late with empty time text. It is reported only
  // once across two writes.
  MakeList(Insert("'s'", "10", "20", "'soon'"));
  WriteAlbPage(fixture_.site(), kPublicUrl);
  WriteAlbPage(fixture_.site(), kPublicUrl);
  const std::string page = Page();
  EXPECT_NE(page.find("<div class=\"BP-M0 BPMarkLate\"> PS </div>\r\n"), std::string::npos);
  EXPECT_NE(page.find("PASAR BARU</a> - </div>\r\n"), std::string::npos);
  const std::string log = fixture_.log().Text();
  EXPECT_EQ(Count(log, "ERROR"), 1u) << log;
  EXPECT_NE(log.find("Time \"soon\" is not a date-time"), std::string::npos) << log;
}

// A list that cannot be walked abandons both writers; the files of the last good minute stay.
TEST_F(AlbTest, AnAbandonedWriteLeavesThePreviousFiles) {
  // Each case leaves the list unreadable in its own way: no list file, a list without a Booster
  // table, or a Booster table lacking the label and value fields.
  struct Case {
    const char* name;
    std::function<void(test::SiteFixture&)> makeList;
  };
  const std::vector<Case> cases = {
      {"missing list", [](test::SiteFixture&) {}},
      {"missing table", [](test::SiteFixture& f) { f.MakeList(kList, {"Logger"}); }},
      {"missing field",
       [](test::SiteFixture& f) {
         f.ExecuteSql(kList,
                      "CREATE TABLE Booster (File TEXT, Lokasi TEXT, Time DATETIME, PosX INTEGER);"
                      "INSERT INTO Booster VALUES ('st1', 'x', '2023-12-25 07:40:00', 100);");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case, so no earlier case's list or files carry over. Both files are
    // written first, so it can be seen that neither writer touches them.
    test::SiteFixture fixture;
    fixture.WriteFile(kPage, "old page");
    fixture.WriteFile(kStyles, "old styles");
    c.makeList(fixture);
    try {
      WriteAlbStyles(fixture.site());
      ADD_FAILURE() << "WriteAlbStyles did not fail";
    } catch (const HubError& e) {
      EXPECT_EQ(e.task(), "WriteAlbStyles");
    }
    try {
      WriteAlbPage(fixture.site(), kPublicUrl);
      ADD_FAILURE() << "WriteAlbPage did not fail";
    } catch (const HubError& e) {
      EXPECT_EQ(e.task(), "WriteAlbPage");
    }
    EXPECT_EQ(fixture.ReadFile(kPage), "old page");
    EXPECT_EQ(fixture.ReadFile(kStyles), "old styles");
  }
}

}  // namespace
}  // namespace grd
