/*
 * These tests cover the main page that WriteMainPage writes from three lists (loggers, boosters,
 * plants), the mark classes that color its boxes, field conversions, the stylesheet of box rules
 * and the HTML and JavaScript escape helpers. WritePage sets the fixture clock to kNow, builds the
 * three lists and writes page "new" under kData. Each test then checks parts of the page with
 * Contains, or the whole page against a stored one. A list that is missing or lacks a needed
 * column must make WriteMainPage throw HubError for task "WriteMainPage" and leave the previous
 * page as it was.
 */
#include "web/main_page.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"
#include "web/html_text.h"
#include "web/main_styles.h"
#include "web/mark_class.h"

namespace grd {
namespace {

// List paths that MakeList fills with the Logger, Booster and IPA tables.
constexpr char kLoggerList[] = R"(e:\log\LOGERLST.mdb)";
constexpr char kBpList[] = R"(e:\log\BPLIST.mdb)";
constexpr char kIpaList[] = R"(e:\log\IPALIST.mdb)";
// Folder where the pages and varstyle.css are written; it ends in a backslash so a name can be
// appended.
constexpr char kData[] = R"(E:\dropbox\pusat\program\grd-hub\data\)";
// Base of the links the page builds to logger and booster pages.
constexpr char kUrl[] = "http://localhost:6010/";
// The fixture clock's time, against which the late rules are judged.
constexpr DateTime kNow{2023, 12, 25, 8, 0, 0};

std::string Golden(const std::string& name) {
  return test::ReadFile(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
}

// Reads kData + name + ".html", "new" by default.
std::string Page(const test::SiteFixture& fixture, const std::string& name = "new") {
  return fixture.ReadFile(std::string(kData) + name + ".html");
}

// SQL values of a logger row: Tipe, Lokasi, File, Tanggal, Press, Batt, Alm7, then any more
// columns named in `more`.
std::string InsertLogger(const std::string& values, const std::string& more = {}) {
  // `more` must begin with ", " and `values` must hold one value per column, the extra ones
  // included.
  return "INSERT INTO Logger (Tipe, Lokasi, File, Tanggal, Press, Batt, Alm7" + more +
         ") VALUES (" + values + ");";
}

const std::string kExampleLogger =
    InsertLogger("'HWM', 'P12 Jalan Baru', 'LG01', '2023-12-25 07:40:00', 23, '12.4', 2");

// Station rows: PosX, File (or url), Lokasi, Time, then the labels and values.
std::string InsertStation(const std::string& table, const std::string& values) {
  // Plants keep their link in a url column, boosters in File.
  const std::string link = table == "IPA" ? "url" : "File";
  return "INSERT INTO " + table + " (PosX, " + link +
         ", Lokasi, Time, P1Lbl, P1Val, P2Lbl, P2Val, Lev1Lbl, Lev1Val, Lev2Lbl, Lev2Val) "
         "VALUES (" +
         values + ");";
}

// A booster at PosX 100 and a plant at PosX 20, both placed on the map. The booster's reading is
// 20 minutes old, the plant's two hours.
const std::string kPlacedBooster = InsertStation(
    "Booster",
    "100, 'bp01', 'Pasar Baru', '2023-12-25 07:40:00', 'P1:', '2.5', 'P2:', '1.8', 'L1:', "
    "'3.0', 'L2:', 'no data'");
const std::string kPlacedPlant = InsertStation(
    "IPA",
    "20, 'http://ipa1.example/index.html', 'Ipa Kota', '2023-12-25 06:00:00', 'P1:', '1.2', "
    "'P2:', '0.9', 'L1:', '4.1', 'L2:', '2.2'");

// Writes the three lists and the page "new" from them; returns the page.
std::string WritePage(test::SiteFixture& fixture, const std::string& loggers,
                      const std::string& boosters = kPlacedBooster,
                      const std::string& plants = kPlacedPlant) {
  fixture.clock().Set(kNow);
  fixture.MakeList(kLoggerList, {"Logger"}, loggers);
  fixture.MakeList(kBpList, {"Booster"}, boosters);
  fixture.MakeList(kIpaList, {"IPA"}, plants);
  WriteMainPage(fixture.site(), "new", kUrl);
  return Page(fixture);
}

// True when `part` occurs anywhere in `text`.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(MarkClassTest, LoggerRulesAtTheirBoundaries) {
  // Two days before kNow, the edge of the late rule.
  const DateTime twoDaysAgo = kNow.AddSeconds(-2 * 86400);
  struct Case {
    std::optional<double> pressure, limit;
    std::optional<DateTime> time;
    const char* expected;
  };
  // A pressure at or above the limit gives ColAn and one below gives ColAnErr. A reading more than
  // two days old, or any missing value, gives ColAnLate whatever the pressure. A time ahead of the
  // clock is not late.
  const Case cases[] = {
      {2.3, 2.0, kNow, " ColAn\""},
      {2.0, 2.0, kNow, " ColAn\""},  // at the limit
      {1.99, 2.0, kNow, " ColAnErr\""},
      {1.0, 2.0, twoDaysAgo, " ColAnErr\""},  // exactly two days: not late
      {1.0, 2.0, twoDaysAgo.AddSeconds(-1), " ColAnLate\""},
      {3.0, 2.0, twoDaysAgo.AddSeconds(-1), " ColAnLate\""},
      {3.0, 2.0, kNow.AddSeconds(3600), " ColAn\""},  // a clock ahead is not late
      {std::nullopt, 2.0, kNow, " ColAnLate\""},
      {3.0, std::nullopt, kNow, " ColAnLate\""},
      {3.0, 2.0, std::nullopt, " ColAnLate\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggerMarkClass(c.pressure, c.limit, c.time, kNow), c.expected)
        << c.pressure.value_or(-1) << " " << c.limit.value_or(-1) << " "
        << (c.time ? c.time->ToIsoText() : "null");
  }
}

TEST(MarkClassTest, StationRulesAtTheirBoundaries) {
  struct Case {
    std::optional<DateTime> time;
    const char* booster;
    const char* plant;
  };
  // A reading up to one hour either side of now is current. Beyond an hour either way, or with no
  // time, it is late, the same for boosters and plants.
  const Case cases[] = {
      {kNow, " BPMark\"", " IPAMark\""},
      {kNow.AddSeconds(-3600), " BPMark\"", " IPAMark\""},  // exactly one hour
      {kNow.AddSeconds(-3601), " BPMarkLate\"", " IPAMarkLate\""},
      {std::nullopt, " BPMarkLate\"", " IPAMarkLate\""},
      {kNow.AddSeconds(3600), " BPMark\"", " IPAMark\""},  // a clock a little ahead
      {kNow.AddSeconds(3601), " BPMarkLate\"", " IPAMarkLate\""},
      {kNow.AddSeconds(365 * 86400), " BPMarkLate\"", " IPAMarkLate\""},
  };
  for (const Case& c : cases) {
    const std::string when = c.time ? c.time->ToIsoText() : "null";
    EXPECT_EQ(BoosterMarkClass(c.time, kNow), c.booster) << when;
    EXPECT_EQ(PlantMarkClass(c.time, kNow), c.plant) << when;
  }
}

TEST(MarkClassTest, FieldConversions) {
  // Text dates parse. A number is taken as a day count with a fraction, so 45285.5 gives noon on
  // 2023-12-25.
  EXPECT_EQ(FieldDateTime(std::string("2023-12-25 07:40:00")), (DateTime{2023, 12, 25, 7, 40, 0}));
  EXPECT_EQ(FieldDateTime(45285.5), (DateTime{2023, 12, 25, 12, 0, 0}));
  EXPECT_EQ(FieldDateTime(std::string("soon")), std::nullopt);
  EXPECT_EQ(FieldDateTime(FieldValue{}), std::nullopt);
  // Text numbers are trimmed and integers widen. Text that is not a number, or a date, gives no
  // number.
  EXPECT_EQ(FieldNumber(std::string(" 2.5 ")), 2.5);
  EXPECT_EQ(FieldNumber(int64_t{23}), 23.0);
  EXPECT_EQ(FieldNumber(std::string("no data")), std::nullopt);
  EXPECT_EQ(FieldNumber(DateTime{}), std::nullopt);
}

// The worked example logger at index 0, a booster placed after an unplaced one, a late plant.
TEST(MainPageTest, WorkedExample) {
  test::SiteFixture fixture;
  // A booster and a plant with no time come first, each unplaced (PosX 0 and 0.5), so the placed
  // ones still take index 0.
  WritePage(
      fixture, kExampleLogger,
      InsertStation("Booster", "0, 'off', 'Off Map', NULL, '', '', '', '', '', '', '', ''") +
          kPlacedBooster,
      InsertStation("IPA", "0.5, 'x', 'Off', NULL, '', '', '', '', '', '', '', ''") + kPlacedPlant);
  EXPECT_EQ(Page(fixture), Golden("main_page_example.html"));

  // "last" is the same procedure under another name.
  WriteMainPage(fixture.site(), "last", kUrl);
  EXPECT_EQ(Page(fixture, "last"), Golden("main_page_example.html"));
}

TEST(MainPageTest, LoggerLines) {
  struct Case {
    const char* name;
    std::string row;
    std::string expected;  // a part of the page
  };
  // The page shows Press divided by ten with two decimals (30 gives 3.00) and compares it with
  // Alm<hour of the reading>, so 00:15 reads Alm0 and 23:59 Alm23. The location is split at its
  // first blank: the part before is the link text, the rest follows the link.
  const Case cases[] = {
      // Alm7 is 9 and the hour's own limit 1: ColAn shows which field was read.
      {"00:15 uses Alm0",
       InsertLogger("'X', 'A B', 'f', '2023-12-25 00:15:00', 30, '1', 9, 1", ", Alm0"),
       "<div class=\"A0 ColAn\"> 3.00 </div>"},
      {"23:59 uses Alm23",
       InsertLogger("'X', 'A B', 'f', '2023-12-24 23:59:00', 30, '1', 9, 1", ", Alm23"),
       "<div class=\"A0 ColAn\"> 3.00 </div>\r\n<div class=\"T0 ColT\"> 24/12/23 23:59</div>"},
      {"late below the limit", InsertLogger("'X', 'A B', 'f', '2023-12-23 07:59:59', 1, '1', 9"),
       "<div class=\"A0 ColAnLate\"> 0.10 </div>"},
      {"lower-case hwm", InsertLogger("'hwm', 'A B', 'f', '2023-12-25 07:40:00', 30, '1', 2"),
       "<a href=\"http://localhost:6010/pusat/FieldArc/data/f.html\">A </a>B - 1V </div>"},
      {"location without blank",
       InsertLogger("'X', 'Simpang', 'f', '2023-12-25 07:40:00', 30, '1', 2"),
       "/f.html\"></a>Simpang - 1V </div>"},
      {"battery zero", InsertLogger("'X', 'A B', 'f', '2023-12-25 07:40:00', 30, '0', 2"),
       "</a>B - V </div>"},
      {"battery no data", InsertLogger("'X', 'A B', 'f', '2023-12-25 07:40:00', 30, 'no data', 2"),
       "</a>B - no dataV </div>"},
      {"battery rounded", InsertLogger("'X', 'A B', 'f', '2023-12-25 07:40:00', 30, '12.6', 2"),
       "</a>B - 13V </div>"},
      {"null values keep their boxes", InsertLogger("NULL, NULL, NULL, NULL, NULL, NULL, NULL"),
       "<div class=\"A0 ColAnLate\"> </div>\r\n<div class=\"T0 ColT\"> </div>\r\n"
       "<div class=\"C0 ColC\"> <a href=\"http://localhost:6010/pusat/FieldArc/data/.html\"></a>"
       " - V </div>\r\n"},
      {"null limit", InsertLogger("'X', 'A B', 'f', '2023-12-25 07:40:00', 30, '1', NULL"),
       "<div class=\"A0 ColAnLate\"> 3.00 </div>\r\n<div class=\"T0 ColT\"> 25/12/23 07:40</div>"},
      {"pressure not a number", InsertLogger("'X', 'A B', 'f', '2023-12-25 07:40:00', 'x', '1', 2"),
       "<div class=\"A0 ColAnLate\"> </div>\r\n<div class=\"T0 ColT\"> 25/12/23 07:40</div>"},
  };
  // A fresh fixture per case, so each page holds only that case's logger.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SiteFixture fixture;
    const std::string page = WritePage(fixture, c.row);
    EXPECT_TRUE(Contains(page, c.expected)) << page;
  }
}

TEST(MainPageTest, StationLines) {
  test::SiteFixture fixture;
  // Boosters with PosX NULL or 'x' get no box, so café hilir is BP-M0 and Hulu BP-M1. Missing
  // labels and values leave their separators only, and a missing time leaves the name box ending
  // in " - ".
  const std::string page = WritePage(
      fixture, kExampleLogger,
      InsertStation("Booster", "NULL, 'a', 'off', NULL, '', '', '', '', '', '', '', ''") +
          InsertStation("Booster", "'x', 'b', 'off', NULL, '', '', '', '', '', '', '', ''") +
          InsertStation("Booster",
                        "5, 'bp05', 'café hilir', NULL, NULL, NULL, 'P2:', '1', NULL, NULL, "
                        "NULL, NULL") +
          InsertStation("Booster",
                        "6, 'bp06', 'Hulu', '2023-12-25 06:59:59', '', '', '', '', '', '', '', "
                        "''"),
      InsertStation("IPA", "1, NULL, NULL, '2023-12-25 07:00:00', '', '', '', '', '', '', '', ''"));
  // The page is in the site's code page: "É" is one byte.
  EXPECT_TRUE(Contains(page,
                       "<div class=\"BP-M0 BPMarkLate\"> BP </div>\r\n"
                       "<div class=\"BP-N0 ColT\"> <a href=\"http://localhost:6010/booster/bp05/"
                       "index.html\">CAF\xC9 HILIR</a> - </div>\r\n"
                       "<div class=\"BP-VP0 ColT\">  - P2:1 </div>\r\n"
                       "<div class=\"BP-VL0 ColT\">  -  </div>\r\n"
                       "<div class=\"BP-M1 BPMarkLate\"> BP </div>\r\n"))
      << page;
  EXPECT_FALSE(Contains(page, "BP-M2"));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"IPA-M0 IPAMark\"> IPA </div>\r\n"
                       "<div class=\"IPA-N0 ColT\"> <a href=\" \"></a> - 25/12/23 07:00</div>"))
      << page;
}

// Outside values are escaped where they land; the page's own markup is not.
TEST(MainPageTest, EscapesFieldValues) {
  test::SiteFixture fixture;
  const std::string name = R"('<Tom & "Jerry''s">')";
  // Every outside value goes through EscapeHtml: logger File in the href, location and battery,
  // booster File and name, the four label/value pairs, and the plant url.
  const std::string page = WritePage(
      fixture, InsertLogger(R"('X', 'A&B <i>"q"', 'a"b', '2023-12-25 07:40:00', 30, '<b>', 2)"),
      InsertStation("Booster",
                    "5, 'x&y', " + name + R"(, NULL, '<', '>', '&', '"', '''', 'a', 'b', 'c')"),
      InsertStation("IPA", R"(5, 'http://p/?a=1&b="2"', )" + name +
                               ", NULL, '', '', '', '', '', '', '', ''"));
  EXPECT_TRUE(Contains(page,
                       "<div class=\"C0 ColC\"> <a href=\"http://localhost:6010/pusat/FieldArc/"
                       "data/a&quot;b.html\">A&amp;B </a>&lt;i&gt;&quot;q&quot; - &lt;b&gt;V "
                       "</div>"))
      << page;
  // Station names are upper-cased before escaping, so the entity for the quote stays lower case.
  EXPECT_TRUE(Contains(page,
                       "<a href=\"http://localhost:6010/booster/x&amp;y/index.html\">&lt;TOM "
                       "&amp; &quot;JERRY&#39;S&quot;&gt;</a> - </div>"))
      << page;
  EXPECT_TRUE(Contains(page, "<div class=\"BP-VP0 ColT\"> &lt;&gt; - &amp;&quot; </div>")) << page;
  EXPECT_TRUE(Contains(page, "<div class=\"BP-VL0 ColT\"> &#39;a - bc </div>")) << page;
  EXPECT_TRUE(Contains(page,
                       "<a href=\"http://p/?a=1&amp;b=&quot;2&quot; \">&lt;TOM &amp; "
                       "&quot;JERRY&#39;S&quot;&gt;</a>"))
      << page;
}

// A plant's address stands in its link only when it is a web address; any other ("javascript:")
// would run in the reader's browser: the mark links nowhere and the record is reported once.
TEST(MainPageTest, PlantsLinkOnlyToWebAddresses) {
  struct Case {
    std::string url;
    bool written;
  };
  // Relative paths, query and fragment colons and the empty url are written. Any other scheme,
  // case or a leading blank aside, is refused.
  const Case cases[] = {
      {"http://ipa1.example/index.html", true},
      {"HTTPS://ipa1.example/", true},
      {"ipa1/index.html", true},
      {"/ipa1/index.html?at=07:00", true},
      {"../ipa1/index.html#a:b", true},
      {"", true},
      {"javascript:alert(1)", false},
      {"JavaScript:alert(1)", false},
      {" javascript:alert(1)", false},
      {"data:text/html,<script>alert(1)</script>", false},
      {"vbscript:msgbox(1)", false},
      {"ftp://ipa1.example/", false},
      {"javascript:" + std::string(100, 'x'), false},
  };
  std::string plants;
  for (size_t i = 0; i < std::size(cases); ++i) {
    plants += InsertStation("IPA", "1, '" + cases[i].url + "', 'Ipa " + std::to_string(i) +
                                       "', NULL, '', '', '', '', '', '', '', ''");
  }
  test::SiteFixture fixture;
  const std::string page = WritePage(fixture, kExampleLogger, kPlacedBooster, plants);
  size_t refused = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.url);
    const std::string n = std::to_string(i);
    // A written link is the escaped url plus a blank. A refused one links to "#".
    const std::string href = c.written ? EscapeHtml(c.url) + " " : "#";
    EXPECT_TRUE(Contains(
        page, "<div class=\"IPA-N" + n + " ColT\"> <a href=\"" + href + "\">IPA " + n + "</a>"))
        << page;
    if (!c.written) ++refused;
  }
  EXPECT_FALSE(Contains(page, "script:")) << page;

  // The same records on the next page are not reported again.
  WriteMainPage(fixture.site(), "last", kUrl);
  const std::string log = fixture.log().Text();
  size_t reports = 0;
  for (size_t at = log.find("ERROR"); at != std::string::npos; at = log.find("ERROR", at + 1)) {
    ++reports;
  }
  EXPECT_EQ(reports, refused) << log;
  EXPECT_TRUE(Contains(log, "ERROR WriteMainPage: plant \"Ipa 6\": url \"javascript:alert(1)\" "))
      << log;
  // A long value is cut to an excerpt.
  EXPECT_TRUE(Contains(log, "url \"javascript:" + std::string(49, 'x') + "...\"")) << log;
}

// Every box of the page has its rule in the stylesheet and the other way round.
TEST(MainPageTest, PageAndStylesheetIndexesAgree) {
  test::SiteFixture fixture;
  std::string boosters, plants;
  // Of these PosX values only 3, 1, '7' and 40 are placed: 0, 0.5, -1, NULL and 'abc' give no box.
  for (const char* x : {"0", "3", "NULL", "'abc'", "1", "0.5", "'7'", "-1", "40"}) {
    const std::string row = std::string(x) + ", 'f', 'L', NULL, '', '', '', '', '', '', '', ''";
    boosters += InsertStation("Booster", row);
    plants += InsertStation("IPA", row);
  }
  const std::string page = WritePage(
      fixture,
      kExampleLogger + InsertLogger("NULL, NULL, NULL, NULL, NULL, NULL, NULL") + kExampleLogger,
      boosters, plants);
  WriteMainStyles(fixture.site());
  const std::string css = fixture.ReadFile(std::string(kData) + "varstyle.css");

  auto boxes = [](const std::string& text, const std::regex& pattern) {
    std::multiset<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
      found.insert((*it)[1]);
    }
    return found;
  };
  // Box names are capitals and hyphens then an index, taken from div classes on the page and from
  // rule selectors in the stylesheet, and compared as multisets so duplicates count too.
  const auto pageBoxes = boxes(page, std::regex(R"(<div class="([A-Z-]+[0-9]+)[ "])"));
  const auto cssBoxes = boxes(css, std::regex(R"(\.([A-Z-]+[0-9]+) \{)"));
  EXPECT_EQ(pageBoxes, cssBoxes);
  EXPECT_EQ(pageBoxes.size(), 3u * 3 + 4u * 4 + 4u * 4);  // 3 loggers, 4 placed of each
  // The fourth placed booster, at index 3, has exactly one VL box.
  EXPECT_EQ(pageBoxes.count("BP-VL3"), 1u);
}

// A site without plants (or loggers, or boosters) is an ordinary site: its page has no boxes of
// that kind and is written whole.
TEST(MainPageTest, EmptyTablesGiveNoBoxesOfTheirKind) {
  test::SiteFixture fixture;
  // No plants means no plant boxes and no error logged.
  EXPECT_EQ(WritePage(fixture, kExampleLogger, kPlacedBooster, ""),
            Golden("main_page_empty_plants.html"));
  EXPECT_EQ(fixture.log().Text(), "");

  test::SiteFixture empty;
  // With all three lists empty the page has no boxes at all, yet still ends with its map image and
  // closing tags.
  const std::string page = WritePage(empty, "", "", "");
  EXPECT_EQ(page.find("<div"), std::string::npos);
  EXPECT_TRUE(
      page.ends_with("<img src=\"kalba-area.jpg\" width=\"1281\" height=\"2746\">\r\n"
                     "</body>\r\n</html>\r\n"))
      << page;
}

TEST(MainPageTest, FailuresKeepThePreviousPage) {
  struct Case {
    const char* name;
    const char* list;
    std::string sql;  // run on the list; empty: the list is removed
  };
  // Each case breaks one list: removed, or without a column the page needs (the hour's limit Alm7
  // for the 07:40 logger, or the plant url).
  const Case cases[] = {
      {"missing logger list", kLoggerList, ""},
      {"missing hour limit", kLoggerList, "ALTER TABLE Logger DROP COLUMN Alm7;"},
      {"missing booster list", kBpList, ""},
      {"missing url field", kIpaList, "ALTER TABLE IPA DROP COLUMN url;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SiteFixture fixture;
    fixture.clock().Set(kNow);
    fixture.MakeList(kLoggerList, {"Logger"}, kExampleLogger);
    fixture.MakeList(kBpList, {"Booster"}, kPlacedBooster);
    fixture.MakeList(kIpaList, {"IPA"}, kPlacedPlant);
    if (c.sql.empty()) {
      std::filesystem::remove(fixture.Host(c.list));
    } else {
      fixture.ExecuteSql(c.list, c.sql);
    }
    // The previous page, which a failed write must leave untouched.
    fixture.WriteFile(std::string(kData) + "new.html", "previous\r\n");
    try {
      WriteMainPage(fixture.site(), "new", kUrl);
      ADD_FAILURE() << "no error";
    } catch (const HubError& error) {
      EXPECT_EQ(error.task(), "WriteMainPage");
    }
    EXPECT_EQ(Page(fixture), "previous\r\n");
  }
}

}  // namespace
}  // namespace grd

namespace grd {
namespace {

// EscapeHtml changes &, <, >, " and ' and nothing else.
TEST(HtmlTextTest, Escapes) {
  EXPECT_EQ(EscapeHtml("Jalan Baru 12/3"), "Jalan Baru 12/3");
  EXPECT_EQ(EscapeHtml(R"(<a href="x">Tom & Jerry's</a>)"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
  EXPECT_EQ(EscapeJsSingleQuoted("P12 Jalan Baru"), "P12 Jalan Baru");
  EXPECT_EQ(EscapeJsSingleQuoted("it's C:\\x\r\n</script>\x01"),
            "it\\'s C:\\\\x\\r\\n\\x3C/script>\\x01");
  EXPECT_EQ(EscapeJsSingleQuoted("a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9"),
            "a\\u2028b\\u2029");
  EXPECT_EQ(EscapeJsSingleQuoted("caf\xC3\xA9 \"q\""), "caf\xC3\xA9 \\\"q\\\"");
}

}  // namespace
}  // namespace grd
