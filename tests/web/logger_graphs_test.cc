/*
 * These tests cover chart pages built from logger exports. WriteLoggerChart turns one export into
 * a page in the chart folder and returns an outcome. DrawLoggerGraphs does the same for the logger
 * rows of the list whose Tipe is exactly HWM, in table order. The fixture holds a site on disk
 * where exports and pages are written and read by site path, and NoWait counts sleeps instead of
 * waiting. Pages are compared with stored expected pages, or with FreshPage: the page of the same
 * bytes under a new stem, which holds the incremental path for grown, replaced or shrunk exports
 * to the result of converting the whole file.
 */
#include "web/logger_graphs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "loggers/wims_export.h"
#include "platform/code_page.h"
#include "platform/publish_counters.h"
#include "platform/text_lines.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// Path of the logger list that MakeList fills with a Logger table for the DrawLoggerGraphs tests.
constexpr char kList[] = R"(e:\log\LOGERLST.mdb)";
// Three readings: pressures 245, 300 and 1234.
constexpr char kExport[] =
    "07/12/2020;10:00:00;245;12.5;\r\n"
    "07/12/2020;10:05:00;300;12.0;\r\n"
    "07/12/2020;10:10:00;1234;11.9;\r\n";
// Default modification time of an export: behind the clock, so the time can vouch for unchanged
// content (compare the export stamped ahead of the clock, which is read every time).
const DateTime kLongAgo{2020, 12, 7, 9, 0, 0};

// Expected pages sit in a golden folder beside this source file, found through __FILE__.
std::string Golden(const std::string& name) {
  return test::ReadFile(std::filesystem::path(__FILE__).parent_path() / "golden" / name);
}

// The page's lines between the heading row and "]);".
std::vector<std::string> DataRows(const std::string& page) {
  // The heading check comes after the push, so the heading itself is never a row. A page without
  // the heading gives no rows, and so does a page whose "]);" comes first.
  const std::vector<std::string> lines = SplitLines(page);
  std::vector<std::string> rows;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line == "]);") break;
    if (inside) rows.push_back(line);
    if (line == "['Time', 'Press (kg/cm) )','Press (kg/cm))'],") inside = true;
  }
  return rows;
}

// `part` must occur in `text`: with find giving npos, replace throws std::out_of_range.
std::string ReplaceFirst(std::string text, const std::string& part, const std::string& by) {
  text.replace(text.find(part), part.size(), by);
  return text;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Searching again from at + 1 counts overlapping matches, e.g. "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Lines of the activity log that start with `prefix`.
std::vector<std::string> LogLinesStarting(const std::string& log, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : SplitLines(log)) {
    // rfind from position 0 matches only at the start, so this is a starts-with test.
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

class LoggerGraphsTest : public ::testing::Test {
 protected:
  // Every test starts with the chart folder present. The test without one removes it first.
  LoggerGraphsTest() { site_.files().CreateFolder(ChartFolder(site())); }

  SiteContext& site() { return site_.site(); }
  std::string Page(const std::string& stem) { return LoggerChartPath(site(), stem); }
  void WriteExport(const std::string& stem, const std::string& bytes,
                   std::optional<DateTime> modified = kLongAgo) {
    // The modification time defaults to kLongAgo. Cases that need the content to look changed pass
    // a later time.
    site_.WriteFile(WimsExportPath(stem), bytes, modified);
  }
  ChartOutcome Write(const std::string& stem, const std::string& location = "Jl. Merdeka",
                     std::string_view loader = kDefaultChartLoader) {
    // NoWait replaces the real sleep, so a test that cannot read an export finishes at once and
    // can count the waits.
    return WriteLoggerChart(site(), stem, location, loader, NoWait());
  }
  ChartRetry NoWait() {
    ChartRetry retry;
    // Each requested sleep only bumps sleeps_, which lets tests check how many retries a write or
    // a run used.
    retry.sleep = [this](std::chrono::milliseconds) { ++sleeps_; };
    return retry;
  }
  std::vector<std::string> HtmlFilesUnder(const std::filesystem::path& root) {
    std::vector<std::string> found;
    // recursive_directory_iterator does not follow directory symlinks by default. A page written
    // through a link still shows up, because the link's target is itself under the site root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.path().extension() == ".html") found.push_back(entry.path().string());
    }
    return found;
  }

  // The page of an export as a hub that never saw it writes it: the same bytes as an export of
  // another name, which no page was written from yet.
  std::string FreshPage(const std::string& bytes, const std::string& location = "Jl. Merdeka") {
    // The counter makes a stem no earlier call used, so no page or remembered state exists for it
    // yet and the write converts the whole export.
    const std::string stem = "FRESH" + std::to_string(freshPages_++);
    WriteExport(stem, bytes);
    EXPECT_EQ(Write(stem, location), ChartOutcome::kWritten);
    return site_.ReadFile(Page(stem));
  }
  void AppendToExport(const std::string& stem, const std::string& bytes) {
    // Appending keeps the same file and lets its modification time move to now, which is the
    // growth case the incremental reader must handle.
    std::ofstream out(site_.Host(WimsExportPath(stem)), std::ios::binary | std::ios::app);
    out << bytes;
  }
  // Another file in the export's place, as a program that writes a new file and renames it does.
  void ReplaceExport(const std::string& stem, const std::string& bytes) {
    const std::filesystem::path host = site_.Host(WimsExportPath(stem));
    // Writing beside the export and renaming over it leaves a new file at the same path, unlike
    // the in-place rewrites.
    test::WriteFile(host.string() + ".new", bytes);
    std::filesystem::rename(host.string() + ".new", host);
  }

  test::SiteFixture site_;
  // Sum of the sleeps NoWait was asked for in this test.
  int sleeps_ = 0;
  // Next number for FreshPage stems.
  int freshPages_ = 0;
};

// A page without rows has 33 lines, so the three readings make it 36. The whole page must match
// the stored one byte for byte.
TEST_F(LoggerGraphsTest, AnExportOfThreeLinesGivesThePageOfThirtySixLines) {
  WriteExport("L01", kExport);
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(site_.ReadFile(Page("L01")), Golden("chart_L01.html"));
}

TEST_F(LoggerGraphsTest, DrawLoggerGraphsWritesThePagesOfTheHwmLoggersInTableOrder) {
  // Only rows 1 and 4 have Tipe exactly HWM: 'DB' and lower-case 'hwm' rows get no page.
  site_.MakeList(kList, {"Logger"},
                 "INSERT INTO Logger (Id, Tipe, Lokasi, File) VALUES "
                 "(1, 'HWM', 'Jl. Merdeka', 'L01'), (2, 'DB', 'Pos B', 'L02'), "
                 "(3, 'hwm', 'Pos C', 'L03'), (4, 'HWM', 'Pos D', 'L04');");
  WriteExport("L01", kExport);
  WriteExport("L02", kExport);
  WriteExport("L03", kExport);
  // L04 has no export.
  DrawLoggerGraphs(site(), kDefaultChartLoader, NoWait());

  EXPECT_EQ(site_.ReadFile(Page("L01")), Golden("chart_L01.html"));
  EXPECT_FALSE(site_.Exists(Page("L02")));
  EXPECT_FALSE(site_.Exists(Page("L03")));
  // L04 has no export, yet it still gets the 33-line page with no rows, and no wait is spent on
  // it.
  EXPECT_EQ(SplitLines(site_.ReadFile(Page("L04"))).size(), 33u);
  EXPECT_TRUE(DataRows(site_.ReadFile(Page("L04"))).empty());
  // The log names each graphed location in table order, then one completion line.
  EXPECT_EQ(LogLinesStarting(site_.log().Text(), "Graphing"),
            (std::vector<std::string>{"Graphing -Jl. Merdeka", "Graphing -Pos D",
                                      "Graphing completed .."}));
  EXPECT_EQ(sleeps_, 0);  // a missing export is not waited for
}

TEST_F(LoggerGraphsTest, WithoutAChartFolderNoPageIsWrittenAndThatIsSaidOnce) {
  // Two runs without the folder: neither creates it, each logs its locations and completion, and
  // the missing folder is reported only once across both runs.
  std::filesystem::remove(site_.Host(ChartFolder(site())));
  site_.MakeList(kList, {"Logger"},
                 "INSERT INTO Logger (Id, Tipe, Lokasi, File) VALUES "
                 "(1, 'HWM', 'A', 'L01'), (2, 'HWM', 'B', 'L02');");
  WriteExport("L01", kExport);
  DrawLoggerGraphs(site(), kDefaultChartLoader);
  DrawLoggerGraphs(site(), kDefaultChartLoader);

  EXPECT_FALSE(site_.Exists(ChartFolder(site())));
  const std::string log = site_.log().Text();
  EXPECT_EQ(Count(log, "is missing; no chart page is written"), 1u) << log;
  EXPECT_EQ(Count(log, "Graphing -A\r\n"), 2u);
  EXPECT_EQ(Count(log, "Graphing completed ..\r\n"), 2u);
}

// The field is trimmed, parsed as a decimal, divided by 100 and written without exponent, with at
// most 16 significant digits, e.g. "123456789012345678" gives "1234567890123460". A leading plus
// and a negative zero vanish. Commas, hex, nan, trailing text, a lone sign and values that
// overflow a double give no value.
TEST_F(LoggerGraphsTest, PressureIsDividedByOneHundredAndWrittenPlain) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"245", "2.45"},
      {"300", "3"},
      {"1234", "12.34"},
      {" 245 ", "2.45"},
      {"-5", "-0.05"},
      {"+7", "0.07"},
      {"0", "0"},
      {"-0.0", "0"},
      {"0.001", "0.00001"},
      {"5.", "0.05"},
      {".5", "0.005"},
      {"007.50", "0.075"},
      {"2.45e2", "2.45"},
      {"1e20", "1000000000000000000"},
      {"123456789012345678", "1234567890123460"},
      {"1.23456789012345678", "0.0123456789012346"},
      {"1e-30", "0.00000000000000000000000000000001"},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1,5", std::nullopt},
      {"2.4.5", std::nullopt},
      {"12abc", std::nullopt},
      {"1e999", std::nullopt},
      {"nan", std::nullopt},
      {"0x10", std::nullopt},
      {"-", std::nullopt},
  };
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(ChartValueText(field), expected) << "field \"" << field << "\"";
  }
}

TEST_F(LoggerGraphsTest, PlainDecimalsGiveWhatTheirDoubleDividedByOneHundredGives) {
  // "e0" sends the same number through the double; the short way must agree with it.
  std::mt19937_64 random(20201207);
  // Up to 17 digits with an optional minus. In about two of three cases a point is put at a random
  // place, but never at the start or right after the minus.
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 17);
    std::string text = random() % 4 == 0 ? "-" : "";
    for (int d = 0; d < digits; ++d) text += static_cast<char>('0' + random() % 10);
    if (random() % 3 != 0) {
      const size_t point = random() % (text.size() + 1);
      if (point > 0 && text[point - 1] != '-') text.insert(point, ".");
    }
    // Adding "e0" keeps the value but sends the text through the exponent (double) path, which the
    // plain-decimal path must match exactly.
    EXPECT_EQ(ChartValueText(text), ChartValueText(text + "e0")) << "field \"" << text << "\"";
  }
}

TEST_F(LoggerGraphsTest, DataRowsLeaveOutLinesWithoutANumberAndEscapeTheLabel) {
  // A row needs a number in the third field with a separator after it: "…;245" at the end of a
  // line gives none. The label is the first two fields joined by a blank, escaped for a
  // single-quoted JavaScript string, and the value appears twice.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"D;T;245;f;", "['D T', 2.45, 2.45, ],"},
      {"D;T;245;", "['D T', 2.45, 2.45, ],"},
      {";;1;;", "[' ', 0.01, 0.01, ],"},
      {"Date;Time;Pressure;Flow;", std::nullopt},
      {"07/12/2020;10:00:00;245", std::nullopt},
      {"07/12/2020;10:00:00", std::nullopt},
      {"", std::nullopt},
      {"D;T;;12.5;", std::nullopt},
      {"O'Brien;<b>\\\";1;x;", R"(['O\'Brien \x3Cb>\\\"', 0.01, 0.01, ],)"},
      {"caf\xE9;t\t;100;x;", "['caf\xC3\xA9 t\\t', 1, 1, ],"},
  };
  for (const auto& [line, expected] : cases) {
    // Input bytes are read as windows-1252 and the row comes out in UTF-8, e.g. E9 becomes C3 A9.
    EXPECT_EQ(ChartDataRow(line, "windows-1252"), expected) << "line \"" << line << "\"";
  }
}

TEST_F(LoggerGraphsTest, LinesThatGiveNoRowAreLeftOutOfThePage) {
  // This export holds a heading, a blank line, a non-number pressure, a line cut short after the
  // time, CR-only endings, a padded " 300 " and a last line with no ending. Only the three numeric
  // readings become rows, the last line included.
  WriteExport("L01",
              "Date;Time;Pressure;Flow;\r\n"
              "07/12/2020;10:00:00;245;12.5;\r\n"
              "\r\n"
              "07/12/2020;10:02:00;---;12.5;\r\n"
              "07/12/2020;10:03:00\r"
              "07/12/2020;10:05:00; 300 ;12.0;\r"
              "07/12/2020;10:10:00;1234;11.9;");
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(DataRows(site_.ReadFile(Page("L01"))),
            (std::vector<std::string>{"['07/12/2020 10:00:00', 2.45, 2.45, ],",
                                      "['07/12/2020 10:05:00', 3, 3, ],",
                                      "['07/12/2020 10:10:00', 12.34, 12.34, ],"}));
}

TEST_F(LoggerGraphsTest, LocationAndLoaderAreEscapedForWhereTheyLand) {
  WriteExport("L01", kExport);
  // The loader is escaped as an HTML attribute value. The location is upper-cased and escaped as
  // JavaScript, then the page is written in windows-1252.
  EXPECT_EQ(
      Write("L01", "O'Brien </script> caf\xC3\xA9", "https://x.test/charts/loader.js?a=1&b=\""),
      ChartOutcome::kWritten);
  const std::vector<std::string> lines = SplitLines(site_.ReadFile(Page("L01")));
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[4], "src = \"https://x.test/charts/loader.js?a=1&amp;b=&quot;\"></script>");
  // The page is in windows-1252: é in upper case is the byte C9.
  EXPECT_EQ(lines[17], "title: 'GRAFIK ANALOG LOGGER O\\'BRIEN \\x3C/SCRIPT> CAF\xC9 ',");
}

TEST_F(LoggerGraphsTest, AFileThatLeadsOutsideTheChartFolderGetsNoPage) {
  // Refused stems are rooted, have a drive, are absolute, have a component of dots alone or dots
  // and blanks (so "..." and ".. " count like ".."), or hold a NUL byte. A reason text is
  // returned, empty when the stem is accepted.
  const std::vector<std::string> refused = {
      R"(\L01)",
      "/L01",
      R"(c:L01)",
      R"(E:\dropbox\L01)",
      R"(..\L01)",
      "..",
      R"(a\..\..\L01)",
      "a/../L01",
      R"(...\L01)",
      R"(.. \L01)",
      std::string("L0\0", 3),
  };
  for (const std::string& stem : refused) {
    EXPECT_FALSE(RefusedChartStem(stem).empty()) << stem;
  }
  // Subfolders and names that merely contain dots are accepted.
  for (const char* stem : {"L01", "sub\\L01", ".L01", "a.b", "x..y"}) {
    EXPECT_EQ(RefusedChartStem(stem), "") << stem;
  }

  WriteExport("L01", kExport);
  // A file at an outside place the refused stems could lead to, so a page written there would be
  // found.
  site_.WriteFile(R"(c:\radwin\data\L01.csv)", kExport, kLongAgo);
  // Two rounds check that refusing does not log again: each stem is reported once.
  for (int run = 0; run < 2; ++run) {
    for (const std::string& stem : refused) {
      EXPECT_EQ(Write(stem), ChartOutcome::kRefused) << stem;
    }
  }
  // No page appears anywhere under the site root, the outside places included.
  EXPECT_TRUE(HtmlFilesUnder(site_.root()).empty());
  // Each reported once, though refused twice.
  EXPECT_EQ(Count(site_.log().Text(), "it gets no chart page"), refused.size());
}

TEST_F(LoggerGraphsTest, AFolderLinkInsideTheChartFolderDoesNotLeadAPageOutside) {
  site_.files().CreateFolder(R"(e:\elsewhere)");
  // "sub" inside the chart folder is a directory link to a folder outside it. The real folder
  // "inner" sits beside it.
  std::filesystem::create_directory_symlink(site_.Host(R"(e:\elsewhere)"),
                                            site_.Host(ChartFolder(site())) / "sub");
  site_.files().CreateFolder(ChartFolder(site()) + "\\inner");
  WriteExport(R"(sub\L01)", kExport);
  WriteExport(R"(inner\L01)", kExport);

  // The stem looks inside, but the link leads out, so it is refused. The plain subfolder is
  // written.
  EXPECT_EQ(Write(R"(sub\L01)"), ChartOutcome::kRefused);
  EXPECT_EQ(Write(R"(inner\L01)"), ChartOutcome::kWritten);
  EXPECT_EQ(HtmlFilesUnder(site_.root()),
            (std::vector<std::string>{site_.Host(Page(R"(inner\L01)")).string()}));
}

TEST_F(LoggerGraphsTest, AnExportThatCannotBeReadGivesAPageWithoutDataRows) {
  // A folder by the export's name: there, but never readable.
  site_.files().CreateFolders(WimsExportPath("L01"));
  EXPECT_EQ(Write("L01"), ChartOutcome::kNoData);
  // Two retries, then a page without rows (33 lines) is still written and kNoData returned.
  EXPECT_EQ(sleeps_, 2);  // tried again, boundedly
  const std::string page = site_.ReadFile(Page("L01"));
  EXPECT_EQ(SplitLines(page).size(), 33u);
  EXPECT_TRUE(DataRows(page).empty());
  // A second failing write reports again as kNoData, but the log holds "has no data rows" only
  // once.
  EXPECT_EQ(Write("L01"), ChartOutcome::kNoData);
  EXPECT_EQ(Count(site_.log().Text(), "has no data rows"), 1u);

  // Readable again: rows come back and the problem is over.
  std::filesystem::remove(site_.Host(WimsExportPath("L01")));
  WriteExport("L01", kExport);
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(DataRows(site_.ReadFile(Page("L01"))).size(), 3u);
}

TEST_F(LoggerGraphsTest, AllPagesOfARunShareABoundedWait) {
  std::string rows;
  // Thirty HWM rows, each pointing at an unreadable export. The SQL value tuples are joined by ",
  // ".
  for (int i = 0; i < 30; ++i) {
    const std::string stem = "U" + std::to_string(i);
    site_.files().CreateFolders(WimsExportPath(stem));
    rows += std::string(rows.empty() ? "" : ", ") + "(" + std::to_string(i) + ", 'HWM', 'X', '" +
            stem + "')";
  }
  site_.MakeList(kList, {"Logger"}, "INSERT INTO Logger (Id, Tipe, Lokasi, File) VALUES " + rows);
  DrawLoggerGraphs(site(), kDefaultChartLoader, NoWait());
  // The run's retries stop at 20 sleeps in all rather than two per page, and the last logger still
  // gets its page.
  EXPECT_EQ(sleeps_, 20);
  EXPECT_TRUE(site_.Exists(Page("U29")));
}

TEST_F(LoggerGraphsTest, AnUnchangedPageEndsAsARewriteWouldLeaveIt) {
  WriteExport("L01", kExport);
  ASSERT_EQ(Write("L01"), ChartOutcome::kWritten);
  // Each write must leave the expected content and a modification time no older than just before
  // the call, whether the outcome is kWritten or kUnchanged.
  const auto check = [&](ChartOutcome expected, const std::string& golden) {
    const DateTime before = DateTime::FromTimeT(std::time(nullptr));
    EXPECT_EQ(Write("L01"), expected);
    EXPECT_EQ(site_.ReadFile(Page("L01")), golden);
    EXPECT_GE(site_.files().ModificationTime(Page("L01")), before);
  };
  check(ChartOutcome::kUnchanged, Golden("chart_L01.html"));
  check(ChartOutcome::kUnchanged, Golden("chart_L01.html"));

  // Touched by someone else: written again.
  site_.SetModified(Page("L01"), kLongAgo);
  check(ChartOutcome::kWritten, Golden("chart_L01.html"));
  site_.WriteFile(Page("L01"), "damaged", kLongAgo);
  check(ChartOutcome::kWritten, Golden("chart_L01.html"));
  check(ChartOutcome::kUnchanged, Golden("chart_L01.html"));

  // A longer export, a new location or a new loader: written again.
  WriteExport("L01", std::string(kExport) + "07/12/2020;10:15:00;250;11.9;\r\n",
              DateTime{2020, 12, 7, 9, 5, 0});
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(DataRows(site_.ReadFile(Page("L01"))).size(), 4u);
  EXPECT_EQ(Write("L01", "Jl. Baru"), ChartOutcome::kWritten);
  EXPECT_EQ(Write("L01", "Jl. Baru", "https://example.test/charts/loader.js"),
            ChartOutcome::kWritten);
  EXPECT_EQ(Write("L01", "Jl. Baru", "https://example.test/charts/loader.js"),
            ChartOutcome::kUnchanged);

  // An export whose time cannot vouch for its content (stamped ahead of the clock) is read every
  // time.
  WriteExport("L01", kExport, DateTime::FromTimeT(std::time(nullptr) + 3600));
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(site_.ReadFile(Page("L01")), Golden("chart_L01.html"));
}

TEST_F(LoggerGraphsTest, AGrownReplacedOrShrunkExportGivesThePageAFreshHubWrites) {
  const std::string line4 = "07/12/2020;10:15:00;250;11.9;\r\n";
  const std::string line5 = "07/12/2020;10:20:00;255;11.8;\r\n";
  // kTimePutBack: rewritten in place with the export's old modification time set again, as sync
  // tools and cp -p leave it.
  enum class How { kAppend, kInPlace, kTimePutBack, kReplace };
  struct Case {
    const char* name;
    std::string before;
    How how;
    std::string after;  // kAppend: what is appended
  };
  // Each case gives the export's bytes before the change, how it is changed, and the new bytes
  // (for kAppend, only the part appended).
  const std::string three = kExport;
  // For the last-line case, cutting the last 8 bytes ";11.9;\r\n" and adding "9;11.9;\r\n" turns
  // 1234 into 12349 and the export one byte longer.
  const std::vector<Case> cases = {
      {"grown by two lines", three, How::kAppend, line4 + line5},
      {"grown from nothing", "", How::kAppend, three},
      {"a last line without an ending grows whole", three + "07/12/2020;10:15:00;2", How::kAppend,
       "50;11.9;\r\n" + line5},
      {"a last line that gave no row grows into one", three + "07/12/2020;10:15:00", How::kAppend,
       ";250;11.9;\r\n"},
      {"a CR at the end gets its LF", three + "07/12/2020;10:15:00;250;11.9;\r", How::kAppend,
       "\n" + line5},
      {"a CR at the end ends its line alone", three + "07/12/2020;10:15:00;250;11.9;\r",
       How::kAppend, line5},
      {"shrunk", three + line4, How::kInPlace, three},
      {"rewritten in place, longer, its first line changed", three, How::kInPlace,
       "07/12/2020;09:55:00;240;12.5;\r\n" + three.substr(three.find('\n') + 1) + line4},
      {"rewritten in place, longer, its last line changed", three, How::kInPlace,
       three.substr(0, three.size() - 8) + "9;11.9;\r\n" + line4},
      {"corrected in place, same length, a middle line's pressure changed", three, How::kInPlace,
       ReplaceFirst(three, ";300;", ";999;")},
      {"truncated and grown again past its old end", three + line4, How::kInPlace,
       three.substr(0, 20) + "\r\n" + three + line4 + line5},
      {"its last line changed in place and its time put back", three, How::kTimePutBack,
       ReplaceFirst(three, ";1234;", ";9999;")},
      {"a middle line changed in place, grown, and its time put back", three, How::kTimePutBack,
       ReplaceFirst(three, ";300;", ";999;") + line4},
      {"replaced by a longer file", three, How::kReplace,
       "07/12/2020;09:55:00;240;12.5;\r\n" + three + line4},
      {"replaced by a file that holds it and more", three, How::kReplace, three + line4},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A separate stem per case keeps each case's page and remembered state apart.
    const std::string stem = "G" + std::to_string(i);
    WriteExport(stem, c.before);
    ASSERT_EQ(Write(stem), ChartOutcome::kWritten) << c.name;
    std::string now;
    switch (c.how) {
      case How::kAppend:
        AppendToExport(stem, c.after);
        now = c.before + c.after;
        break;
      case How::kInPlace:
        // A later time marks the in-place rewrite as changed. kTimePutBack keeps kLongAgo, the
        // same time as before the change.
        WriteExport(stem, c.after, DateTime{2020, 12, 7, 9, 30, 0});
        now = c.after;
        break;
      case How::kTimePutBack:
        WriteExport(stem, c.after);
        now = c.after;
        break;
      case How::kReplace:
        ReplaceExport(stem, c.after);
        now = c.after;
        break;
    }
    EXPECT_EQ(Write(stem), ChartOutcome::kWritten) << c.name;
    // The page after the change must equal the page a fresh write of the current bytes gives.
    EXPECT_EQ(site_.ReadFile(Page(stem)), FreshPage(now)) << c.name;
    // And it goes on growing from there.
    AppendToExport(stem, "07/12/2020;10:25:00;260;11.7;\r\n");
    now += "07/12/2020;10:25:00;260;11.7;\r\n";
    // One more growth with a new location must still match a fresh page, so the state left by the
    // change carries on correctly.
    EXPECT_EQ(Write(stem, "Pos Baru"), ChartOutcome::kWritten) << c.name;
    EXPECT_EQ(site_.ReadFile(Page(stem)), FreshPage(now, "Pos Baru")) << c.name;
  }
}

// Exports of every kind of line and line ending, longer than the blocks they are read in, grown
// at a random place: the rows are those of the export's lines as the line reader splits them.
TEST_F(LoggerGraphsTest, RowsOfAnyExportGrownAnywhereAreThoseOfItsLines) {
  std::mt19937 random(20201207);
  const std::vector<std::string> pieces = {
      "07/12/2020;", "10:00:00;", "245;", "12.5;", "\r\n", "\r\n", "\r\n", "\r", "\n",
      ";",           "1",         "x",    "\xE9",  "'",    "3.5",  "-",    " ",  "1e2"};
  for (int round = 0; round < 12; ++round) {
    std::string bytes;
    // Exports of 20000 to 169999 bytes built from field pieces, mixed line endings, Latin-1 bytes,
    // quotes and numbers in odd forms.
    const size_t size = 20000 + random() % 150000;
    while (bytes.size() < size) bytes += pieces[random() % pieces.size()];
    // In round 0 one line exceeds kLineCap by 70000 bytes, testing a line longer than the reader's
    // limit.
    if (round == 0) bytes += "07/12/2020;10:00:00;245;" + std::string(kLineCap + 70000, '7');
    // The first write sees only the bytes before a random split. The rest is appended and the
    // second write must pick up from there.
    const size_t split = random() % bytes.size();
    const std::string stem = "R" + std::to_string(round);
    WriteExport(stem, bytes.substr(0, split));
    ASSERT_EQ(Write(stem), ChartOutcome::kWritten);
    AppendToExport(stem, bytes.substr(split));
    ASSERT_EQ(Write(stem), ChartOutcome::kWritten);

    std::vector<std::string> expected;
    for (const std::string& line : SplitLines(bytes)) {
      // Expected rows are those of each line as SplitLines cuts them, put in the page's code page
      // by ToCodePage to match the page's bytes.
      if (auto row = ChartDataRow(line, "windows-1252")) expected.push_back(ToCodePage(*row));
    }
    const std::string page = site_.ReadFile(Page(stem));
    EXPECT_EQ(DataRows(page), expected) << "round " << round << ", split at " << split;
    EXPECT_EQ(page, FreshPage(bytes)) << "round " << round;
  }
}

// A grown export converts only its new lines: the rows of the page as it was left are taken as
// they stand, once the check sum shows the export still begins with the lines they came from.
// A page that someone else changed (even with its time put back), or an export replaced, is
// written again whole.
TEST_F(LoggerGraphsTest, AGrownExportConvertsOnlyItsNewLines) {
  // A counter of export bytes converted, which tells how much of the export a write read.
  const std::atomic<uint64_t>& converted = Published().chartExportBytesConverted;
  const std::string line4 = "07/12/2020;10:15:00;250;11.9;\r\n";
  const std::string line5 = "07/12/2020;10:20:00;255;11.8;\r\n";
  WriteExport("L01", kExport);
  ASSERT_EQ(Write("L01"), ChartOutcome::kWritten);
  uint64_t before = converted;
  AppendToExport("L01", line4);
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  // After growth only the appended line is converted.
  EXPECT_EQ(converted - before, line4.size());
  EXPECT_EQ(site_.ReadFile(Page("L01")), FreshPage(kExport + line4));

  const std::filesystem::path page = site_.Host(Page("L01"));
  // The page's times are kept so they can be put back after the edit.
  struct stat old;
  ASSERT_EQ(::stat(page.c_str(), &old), 0);
  std::string bytes = site_.ReadFile(Page("L01"));
  // The edit changes the first row's value, so the kept rows no longer match the export.
  bytes.replace(bytes.find("2.45, 2.45"), 10, "9.99, 9.99");
  test::WriteFile(page, bytes);
  const timespec times[2] = {old.st_atim, old.st_mtim};
  // With both times restored, the edit cannot be seen from the time, only from the content.
  ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
  AppendToExport("L01", line5);
  before = converted;
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  // The edited page is not trusted: the whole export is converted again.
  EXPECT_EQ(converted - before, std::string(kExport + line4 + line5).size());
  EXPECT_EQ(site_.ReadFile(Page("L01")), FreshPage(kExport + line4 + line5));

  // The same bytes in a new file: replacement alone makes the whole export be converted.
  ReplaceExport("L01", std::string(kExport) + line4 + line5);
  before = converted;
  EXPECT_EQ(Write("L01"), ChartOutcome::kWritten);
  EXPECT_EQ(converted - before, std::string(kExport + line4 + line5).size());
}

}  // namespace
}  // namespace grd
