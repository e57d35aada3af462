/*
 * Tests HarvestLoggers against a simulated site. Each test builds the logger list with rows whose
 * Tanggal, Press, Flow and Batt start at known old values. It then writes each logger's database
 * (File + "D.mdb", table Log) or its semicolon export and runs one or two harvest passes,
 * takeLastLine false and then true. Loggers typed exactly "HWM" read their export, and every other
 * type reads the newest Log row. The stored fields are read back as text, and the activity log is
 * searched for per-logger lines, error reports and the completion line.
 */
#include "loggers/logger_harvest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kList[] = R"(e:\log\LOGERLST.mdb)";

// What a harvest leaves in the logger list for one logger.
struct Stored {
  std::string tanggal, press, flow, batt;
  bool operator==(const Stored&) const = default;
};

// Lets gtest print a Stored in failure messages instead of raw bytes.
void PrintTo(const Stored& s, std::ostream* os) {
  *os << "{" << s.tanggal << ", " << s.press << ", " << s.flow << ", " << s.batt << "}";
}

class HarvestTest : public ::testing::Test {
 protected:
  // A logger row; the four harvested fields start as "before" values.
  void AddLogger(const std::string& tipe, const std::string& lokasi, const std::string& file,
                 const std::string& zone = "A2") {
    // Rows accumulate in rows_ until MakeLoggerList runs them, so every AddLogger must come first.
    // All rows share Id 1, and StoredFor tells them apart by File. A zone of "NULL" goes in
    // unquoted and so stores an SQL null.
    rows_ +=
        "INSERT INTO Logger (Id, Tipe, Lokasi, File, Zone, Tanggal, Press, Flow, Batt) "
        "VALUES (1, '" +
        tipe + "', '" + lokasi + "', '" + file + "', " +
        (zone == "NULL" ? zone : "'" + zone + "'") + ", '2000-01-01 00:00:00', 1, 2, 'old');";
  }
  // Builds the list with table Logger, then runs all accumulated INSERTs.
  void MakeLoggerList() { fixture_.MakeList(kList, {"Logger"}, rows_); }
  // A logger database with the given Log rows (SQL values of Time, A1, A2, Bat).
  void MakeLog(const std::string& file, const std::string& values) {
    // An empty values string creates table Log with no rows, which the empty-log case relies on.
    fixture_.MakeList(std::string(R"(e:\log\logger\)") + file + "D.mdb", {"Log"},
                      values.empty() ? "" : "INSERT INTO Log (Time, A1, A2, Bat) VALUES " + values);
  }
  Stored StoredFor(const std::string& file) {
    auto field = [&](const std::string& expr) {
      return fixture_.QueryText(kList,
                                "SELECT " + expr + " FROM Logger WHERE File = '" + file + "'");
    };
    // printf('%g') renders numbers without trailing zeros, so a stored 40.0 compares as "40" and
    // 32.5 as "32.5".
    return {field("Tanggal"), field("printf('%g', Press)"), field("printf('%g', Flow)"),
            field("Batt")};
  }
  std::string LogText() { return fixture_.log().Text(); }

  test::SiteFixture fixture_;
  std::string rows_;
};

// Equals the values AddLogger writes, so a match means the harvest left the row untouched.
const Stored kUnchanged{"2000-01-01 00:00:00", "1", "2", "old"};

TEST_F(HarvestTest, DatabaseLoggersTakeTheNewestRowInBothPasses) {
  AddLogger("DB", "Pos A", "L1");
  AddLogger("DB", "Pos B", "L2", "a3");  // Zone in another case names the same column
  AddLogger("hwm", "Pos C", "L3");       // not "HWM": a database logger
  MakeLoggerList();
  // Rows out of time order: the newest by Time counts.
  MakeLog("L1",
          "('2020-12-07 10:15:00', 1.5, 3.25, 36), ('2020-12-07 09:00:00', 9, 9, 99),"
          "('2020-12-07 10:00:00', 8, 8, 88)");
  // Written by hand because this log has column A3 in place of A2, matching the zone "a3".
  fixture_.ExecuteSql(R"(e:\log\logger\L2D.mdb)",
                      "CREATE TABLE Log (Time DATETIME, A1 REAL, A3 REAL, Bat REAL);"
                      "INSERT INTO Log VALUES ('2020-12-07 10:16:00', 0.25, 4, 125);");
  MakeLog("L3", "('2020-12-07 10:17:00', 2, 5, 0.4)");

  // The expected values are the newest row scaled. Press is the zone column times ten (3.25 →
  // 32.5), flow is A1 times ten (1.5 → 15), and batt is Bat over ten with one decimal, padded to
  // four characters (36 → 03.6, 0.4 → 00.0).
  const Stored l1{"2020-12-07 10:15:00", "32.5", "15", "03.6"};
  const Stored l2{"2020-12-07 10:16:00", "40", "2.5", "12.5"};
  const Stored l3{"2020-12-07 10:17:00", "50", "20", "00.0"};
  // Database loggers ignore takeLastLine, so both passes must store the same values.
  for (bool takeLastLine : {false, true}) {
    HarvestLoggers(fixture_.site(), takeLastLine);
    EXPECT_EQ(StoredFor("L1"), l1) << takeLastLine;
    EXPECT_EQ(StoredFor("L2"), l2) << takeLastLine;
    EXPECT_EQ(StoredFor("L3"), l3) << takeLastLine;
  }
  // Each pass logs one Tipe-Lokasi line per logger, in list order, then the completion line.
  const std::string pass = "DB-Pos A\r\nDB-Pos B\r\nhwm-Pos C\r\nUpdate datalogger completed..\r\n";
  EXPECT_EQ(LogText(), pass + pass);
}

// Each logger whose values cannot all be had keeps all four and is reported; the one after it
// is harvested all the same.
TEST_F(HarvestTest, ALoggerThatCannotBeReadKeepsItsValues) {
  // M1 gets no database at all, and M2 names a zone column its log lacks.
  AddLogger("DB", "No database", "M1");
  AddLogger("DB", "Bad zone", "M2", "A9");
  AddLogger("DB", "No zone", "M3", "NULL");
  AddLogger("DB", "Empty log", "M4");
  AddLogger("DB", "Null battery", "M5");
  AddLogger("DB", "Text pressure", "M6");
  AddLogger("DB", "Good", "OK");
  MakeLoggerList();
  MakeLog("M2", "('2020-12-07 10:15:00', 1, 1, 30)");
  MakeLog("M3", "('2020-12-07 10:15:00', 1, 1, 30)");
  MakeLog("M4", "");
  MakeLog("M5", "('2020-12-07 10:15:00', 1, 1, NULL)");
  // A2 is TEXT holding 'high', so the pressure cannot be read as a number.
  fixture_.ExecuteSql(R"(e:\log\logger\M6D.mdb)",
                      "CREATE TABLE Log (Time DATETIME, A1 REAL, A2 TEXT, Bat REAL);"
                      "INSERT INTO Log VALUES ('2020-12-07 10:15:00', 1, 'high', 30);");
  MakeLog("OK", "('2020-12-07 10:15:00', 1, 2, 30)");

  HarvestLoggers(fixture_.site(), false);
  for (const char* file : {"M1", "M2", "M3", "M4", "M5", "M6"}) {
    EXPECT_EQ(StoredFor(file), kUnchanged) << file;
    // Each failing logger's report names its file as "(M1): " and so on.
    EXPECT_NE(LogText().find(std::string("(") + file + "): "), std::string::npos) << file;
  }
  // A1 = 1 gives flow 10, A2 = 2 gives press 20, and Bat = 30 gives batt 03.0.
  EXPECT_EQ(StoredFor("OK"), (Stored{"2020-12-07 10:15:00", "20", "10", "03.0"}));
  EXPECT_TRUE(LogText().ends_with("DB-Good\r\nUpdate datalogger completed..\r\n"));

  // The second pass reports nothing new.
  const std::string before = LogText();
  HarvestLoggers(fixture_.site(), true);
  // The second pass meets the same problems, and a repeated problem is not written again.
  EXPECT_EQ(LogText().find("ERROR", before.size()), std::string::npos);
}

TEST_F(HarvestTest, HwmLoggersTakeTheChosenExportLine) {
  AddLogger("HWM", "Pos H", "H1");
  AddLogger("HWM", "Pos F", "H2");
  MakeLoggerList();
  fixture_.WriteFile(R"(c:\radwin\data\wims\H1.csv)",
                     "Date;Time;Press;Flow;\r\n07/12/2020;10:15:30;12.5;3.4;\r\n"
                     "07/12/2020;10:22:30;13;4.5;\r\n");
  fixture_.WriteFile(R"(c:\radwin\data\wims\H2.csv)", "2020-12-07;10:18;7;80\r\n");

  HarvestLoggers(fixture_.site(), false);
  // Export values are stored unscaled and batt is left alone. "07/12/2020" is read day first.
  EXPECT_EQ(StoredFor("H1"), (Stored{"2020-12-07 10:15:30", "12.5", "3.4", "old"}));
  // Without a closing ";" the flow loses its last digit.
  EXPECT_EQ(StoredFor("H2"), (Stored{"2020-12-07 10:18:00", "7", "8", "old"}));
  HarvestLoggers(fixture_.site(), true);
  EXPECT_EQ(StoredFor("H1"), (Stored{"2020-12-07 10:22:30", "13", "4.5", "old"}));
  EXPECT_EQ(LogText().find("ERROR"), std::string::npos);
}

TEST_F(HarvestTest, ExportDatesFollowTheSiteOrder) {
  AddLogger("HWM", "Pos H", "H1");
  MakeLoggerList();
  fixture_.WriteFile(R"(c:\radwin\data\wims\H1.csv)", "12/07/20;10:18:00;1;2;\r\n");
  // Set after the list is built but before the harvest, so "12/07/20" is read month first and the
  // two-digit year becomes 2020.
  fixture_.site().csvDateOrder = DateOrder::kMonthDayYear;
  HarvestLoggers(fixture_.site(), false);
  EXPECT_EQ(StoredFor("H1").tanggal, "2020-12-07 10:18:00");
}

TEST_F(HarvestTest, AnExportThatDoesNotConvertKeepsTheValues) {
  AddLogger("HWM", "Heading", "H1");
  AddLogger("HWM", "Text flow", "H2");
  AddLogger("HWM", "Bad date", "H3");
  AddLogger("HWM", "Empty", "H4");
  MakeLoggerList();
  // The four exports fail for different reasons: a heading only, a flow of "n/a", 31 February, and
  // an empty file.
  fixture_.WriteFile(R"(c:\radwin\data\wims\H1.csv)", "Date;Time;Press;Flow;\r\n");
  fixture_.WriteFile(R"(c:\radwin\data\wims\H2.csv)", "07/12/2020;10:18:00;1;n/a;\r\n");
  fixture_.WriteFile(R"(c:\radwin\data\wims\H3.csv)", "31/02/2020;10:18:00;1;2;\r\n");
  fixture_.WriteFile(R"(c:\radwin\data\wims\H4.csv)", "");
  HarvestLoggers(fixture_.site(), false);
  for (const char* file : {"H1", "H2", "H3", "H4"}) {
    EXPECT_EQ(StoredFor(file), kUnchanged) << file;
    EXPECT_NE(LogText().find(std::string("(") + file + "): "), std::string::npos) << file;
  }
}

TEST_F(HarvestTest, AMissingExportIsReportedOnceOverBothPasses) {
  AddLogger("HWM", "Pos H", "H1");
  AddLogger("DB", "Pos D", "D1");
  MakeLoggerList();
  MakeLog("D1", "('2020-12-07 10:15:00', 1, 2, 30)");
  HarvestLoggers(fixture_.site(), false);
  HarvestLoggers(fixture_.site(), true);
  EXPECT_EQ(StoredFor("H1"), kUnchanged);
  const std::string text = LogText();
  // Searching again from first + 1 proves the missing file is mentioned exactly once.
  const size_t first = text.find("H1.csv");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find("H1.csv", first + 1), std::string::npos);
  // The database logger is still harvested although the export before it is missing.
  EXPECT_EQ(StoredFor("D1").batt, "03.0");

  // Once the export is there, the harvest says so and takes it.
  fixture_.WriteFile(R"(c:\radwin\data\wims\H1.csv)", "07/12/2020;10:18:00;1;2;\r\n");
  HarvestLoggers(fixture_.site(), false);
  EXPECT_EQ(StoredFor("H1").tanggal, "2020-12-07 10:18:00");
  EXPECT_NE(LogText().find("OK export H1 works again"), std::string::npos);
}

TEST_F(HarvestTest, AnAccessLoggerDatabaseIsOpened) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  AddLogger("DB", "Access", "AC");
  MakeLoggerList();
  // copy_file needs the logger folder to exist already.
  std::filesystem::create_directories(fixture_.Host(R"(e:\log\logger)"));
  std::filesystem::copy_file(jet4, fixture_.Host(R"(e:\log\logger\ACD.mdb)"));
  HarvestLoggers(fixture_.site(), false);
  // The file has no table Log: read through the Access reader, reported, values kept.
  EXPECT_EQ(StoredFor("AC"), kUnchanged);
  EXPECT_NE(LogText().find("table 'Log'"), std::string::npos) << LogText();
}

// Export lines every `step` seconds up to `last`, pressure and flow counting down to 0 there.
std::string ExportLines(DateTime last, int count, int step) {
  std::string text;
  for (int i = count - 1; i >= 0; --i) {
    const DateTime t = last.AddSeconds(-static_cast<int64_t>(i) * step);
    char line[64];
    std::snprintf(line, sizeof line, "%02d/%02d/%04d;%02d:%02d:%02d;%d.5;%d;\r\n", t.day, t.month,
                  t.year, t.hour, t.minute, t.second, i, i % 7);
    text += line;
  }
  return text;
}

// A long-running harvest remembers what it read of the exports; at every pass it stores what the
// harvest of a fresh hub stores from the same files at the same clock: through hours of a stall,
// growth, a cut, a rewrite of the same size and a new file in place.
TEST_F(HarvestTest, ALongRunningHarvestStoresWhatAFreshOneStores) {
  // H1 gains a fresh line each step, H2 never changes, and H3 is cut, altered and replaced.
  const char* const files[] = {"H1", "H2", "H3"};  // current, stalled, changed
  for (const char* file : files) AddLogger("HWM", std::string("Pos ") + file, file);
  MakeLoggerList();
  const auto exportOf = [](const char* file) {
    return std::string(R"(c:\radwin\data\wims\)") + file + ".csv";
  };
  const DateTime start{2020, 12, 7, 10, 20, 30};
  DateTime stamp{2020, 12, 7, 10, 20, 0};
  // 600 lines five minutes apart reach back almost 50 hours before 10:20:00.
  const std::string stalled = ExportLines(DateTime{2020, 12, 7, 10, 20, 0}, 600, 300);
  for (const char* file : files) fixture_.WriteFile(exportOf(file), stalled, stamp);

  for (int step = 0; step < 12; ++step) {
    const DateTime now = start.AddSeconds(step * 131 * 60);  // 26 h in steps of 131 min
    // The export's time stays 20 s behind the clock, so a newly added line is recent.
    stamp = now.AddSeconds(-20);
    fixture_.clock().Set(now);
    std::string text = fixture_.ReadFile(exportOf("H1"));
    fixture_.WriteFile(exportOf("H1"), text + ExportLines(stamp, 1, 60), stamp);
    text = fixture_.ReadFile(exportOf("H3"));
    if (step == 3) {
      // Cut to two thirds of its size, which leaves the file shorter and likely ending mid-line.
      fixture_.WriteFile(exportOf("H3"), text.substr(0, text.size() * 2 / 3), stamp);
    } else if (step == 6) {
      // Swapping two adjacent bytes keeps the size, so only the content and the file's change time
      // differ.
      std::swap(text[text.size() / 2], text[text.size() / 2 + 1]);
      fixture_.WriteFile(exportOf("H3"), text, stamp);
    } else if (step == 8) {
      // Removing the file first makes it a new file with the original stalled content.
      std::filesystem::remove(fixture_.Host(exportOf("H3")));
      fixture_.WriteFile(exportOf("H3"), stalled, stamp);
    }
    for (bool takeLastLine : {false, true}) {
      // The fresh hub's list holds the values the long-running one had before its pass.
      std::string rows;
      for (const char* file : files) {
        // quote() yields SQL literals, so the fresh list starts from exactly the values the
        // long-running list held before this pass.
        rows +=
            "INSERT INTO Logger (Id, Tipe, Lokasi, File, Zone, Tanggal, Press, Flow, Batt) "
            "VALUES (1, 'HWM', 'Pos " +
            std::string(file) + "', '" + file + "', 'A2', " +
            fixture_.QueryText(kList, std::string("SELECT quote(Tanggal) || ', ' || "
                                                  "quote(Press) || ', ' || quote(Flow) "
                                                  "FROM Logger WHERE File = '") +
                                          file + "'") +
            ", 'old');";
      }
      HarvestLoggers(fixture_.site(), takeLastLine);
      // A new fixture per pass has no memory of earlier reads, which makes it the reference.
      test::SiteFixture fresh;
      fresh.clock().Set(now);
      fresh.MakeList(kList, {"Logger"}, rows);
      for (const char* file : files) {
        // The copy carries the same bytes and modification time, so only remembered state can
        // differ.
        fresh.WriteFile(exportOf(file), fixture_.ReadFile(exportOf(file)), stamp);
      }
      HarvestLoggers(fresh.site(), takeLastLine);
      for (const char* file : files) {
        const std::string query =
            "SELECT Tanggal || ' ' || Press || ' ' || Flow FROM Logger "
            "WHERE File = '" +
            std::string(file) + "'";
        EXPECT_EQ(fixture_.QueryText(kList, query), fresh.QueryText(kList, query))
            << file << " at " << now.ToIsoText() << (takeLastLine ? " (last line)" : "");
      }
    }
    // Stops at the first failing step, so one divergence does not bury the log under later
    // mismatches.
    if (HasFailure()) return;
  }
}

TEST_F(HarvestTest, AnEmptyOrMissingLoggerListAbandonsTheHarvest) {
  try {
    // No logger list exists yet, so the harvest must throw HubError tagged with its task name.
    HarvestLoggers(fixture_.site(), false);
    FAIL() << "no error for a missing LOGERLST.mdb";
  } catch (const HubError& e) {
    EXPECT_EQ(e.task(), "HarvestLoggers");
  }
  MakeLoggerList();
  // rows_ is empty here, so the list has a Logger table with no rows, and that also throws.
  EXPECT_THROW(HarvestLoggers(fixture_.site(), false), HubError);
  // Neither abandoned harvest may log the completion line.
  EXPECT_EQ(LogText().find("Update datalogger completed.."), std::string::npos);
}

}  // namespace
}  // namespace grd
