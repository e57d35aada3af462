// The history on its SQLite file: only readings whose time moved, one row per value, values as the
// list held them, old rows pruned, a file that cannot be written reported once.
#include "history/history.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "history/local_history.h"
#include "platform/hub_error.h"
#include "stations/sqlite_connection.h"
#include "stations/station_extraction.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

constexpr char kBoosterList[] = R"(e:\log\BPLIST.mdb)";
constexpr char kLoggerList[] = R"(e:\log\LOGERLST.mdb)";

std::string StationPath(const std::string& file) {
  return R"(E:\dropbox\Booster\)" + file + R"(\data\new.txt)";
}

class HistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // P1 and P2 on line 1, Lev1 and Lev2 on line 2.
    fixture_.MakeList(kBoosterList, {"Booster"},
                      "INSERT INTO Booster (File, Time, P1Line, P1LStart, P1Long, P2Line, "
                      "P2LStart, P2Long, Lev1Line, Lev1LStart, Lev1Long, Lev2Line, Lev2LStart, "
                      "Lev2Long) VALUES "
                      "('BP01', '2020-12-07 09:00:00', 1, 1, 5, 1, 7, 4, 2, 1, 4, 2, 6, 7),"
                      "('BP02', '2020-12-07 09:00:00', 1, 1, 5, 1, 7, 4, 2, 1, 4, 2, 6, 7);");
    fixture_.MakeList(kLoggerList, {"Logger"},
                      "INSERT INTO Logger (Id, Tipe, File, Tanggal, Press, Flow, Batt) VALUES "
                      "(1, 'X', 'L01', '2020-12-07 10:00:00', 35, 120, '03.6');");
    settings_.site = "north";
  }

  void WriteStation(const std::string& file, const std::string& bytes, const DateTime& at) {
    fixture_.WriteFile(StationPath(file), bytes, at);
  }

  // One cycle as the hub runs it: the history around the station task.
  void Cycle(History& history, const DateTime& at) {
    fixture_.clock().Set(at);
    history.BeginCycle(at);
    UpdateBoosters(fixture_.site());
    history.EndCycle();
  }

  std::vector<HistoryRow> Rows(const std::string& kind, const std::string& name) {
    return QueryHistory(fixture_.Host(R"(e:\log\history.sqlite)"), {kind, name, "", {}, {}});
  }

  test::SiteFixture fixture_;
  HistorySettings settings_;
};

TEST_F(HistoryTest, KeepsOneRowPerValueOfEveryReadingWhoseTimeMoved) {
  History history(fixture_.site(), settings_);
  const DateTime first{2020, 12, 7, 10, 0, 30};
  WriteStation("BP01", " 3.25 x4.1\r\n12.5 no da\r\n", first);
  Cycle(history, {2020, 12, 7, 10, 1, 5});
  // BP02 has no file: its Time did not move, nothing of it is kept.
  EXPECT_TRUE(Rows(kKindBooster, "BP02").empty());
  const std::vector<HistoryRow> rows = Rows(kKindBooster, "BP01");
  ASSERT_EQ(rows.size(), 4u);
  // In reported order, then by field name; values exactly as the list holds them.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Lev1Val", "12.5"}, {"Lev2Val", "no da"}, {"P1Val", " 3.25"}, {"P2Val", "x4.1"}};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].field);
    EXPECT_EQ(rows[i].field, expected[i].first);
    EXPECT_EQ(rows[i].text, expected[i].second);
    EXPECT_EQ(fixture_.QueryText(kBoosterList,
                                 "SELECT " + rows[i].field + " FROM Booster WHERE File = 'BP01'"),
              rows[i].text);
    EXPECT_EQ(rows[i].site, "north");
    EXPECT_EQ(rows[i].reported, first);
    EXPECT_EQ(rows[i].cycle, (DateTime{2020, 12, 7, 10, 1, 5}));
  }
  EXPECT_EQ(rows[0].number, 12.5);
  EXPECT_EQ(rows[1].number, std::nullopt);
  EXPECT_EQ(rows[2].number, 3.25);
  // The logger's Tanggal was already in the list before the first cycle: nothing moved.
  EXPECT_TRUE(Rows(kKindLogger, "L01").empty());

  // The same file again: nothing new. A new file: four rows more.
  Cycle(history, {2020, 12, 7, 10, 2, 5});
  EXPECT_EQ(Rows(kKindBooster, "BP01").size(), 4u);
  WriteStation("BP01", " 3.30 x4.2\r\n12.4 no da\r\n", {2020, 12, 7, 10, 2, 30});
  fixture_.ExecuteSql(kLoggerList,
                      "UPDATE Logger SET Tanggal = '2020-12-07 10:03:00', Press = 36.5, "
                      "Batt = 'no data';");
  Cycle(history, {2020, 12, 7, 10, 3, 5});
  EXPECT_EQ(Rows(kKindBooster, "BP01").size(), 8u);
  const std::vector<HistoryRow> logger = Rows(kKindLogger, "L01");
  ASSERT_EQ(logger.size(), 3u);
  EXPECT_EQ(logger[0].field, "Batt");
  EXPECT_EQ(logger[0].text, "no data");
  EXPECT_EQ(logger[2].field, "Press");
  EXPECT_EQ(logger[2].text, "36.5");
  EXPECT_EQ(logger[2].number, 36.5);

  const HistoryCounters counters = history.Counters();
  EXPECT_EQ(counters.rowsWritten, 11u);
  EXPECT_EQ(counters.rowsUnsent, 0);
}

TEST_F(HistoryTest, ARestartKeepsWhatMovedSinceTheLastRowKept) {
  WriteStation("BP01", "1\r\n2\r\n", {2020, 12, 7, 10, 0, 30});
  {
    History history(fixture_.site(), settings_);
    Cycle(history, {2020, 12, 7, 10, 1, 5});
  }
  // Changed while the hub was down: the list still holds the old time, the first cycle of the
  // next run reads the new file.
  WriteStation("BP01", "3\r\n4\r\n", {2020, 12, 7, 10, 5, 30});
  History history(fixture_.site(), settings_);
  Cycle(history, {2020, 12, 7, 10, 6, 5});
  Cycle(history, {2020, 12, 7, 10, 7, 5});
  EXPECT_EQ(Rows(kKindBooster, "BP01").size(), 8u);
}

TEST_F(HistoryTest, APlantFeedKeepsOneSampleForEachFileTime) {
  History history(fixture_.site(), settings_);
  history.NoteFeedSample("Wedomba", {2020, 12, 7, 10, 0, 30}, "  51.2");
  history.NoteFeedSample("Wedomba", {2020, 12, 7, 10, 0, 30}, "  51.2");
  Cycle(history, {2020, 12, 7, 10, 1, 5});
  history.NoteFeedSample("Wedomba", {2020, 12, 7, 10, 0, 30}, "  51.2");
  Cycle(history, {2020, 12, 7, 10, 2, 5});
  history.NoteFeedSample("Wedomba", {2020, 12, 7, 10, 1, 30}, "  50.9");
  Cycle(history, {2020, 12, 7, 10, 3, 5});
  const std::vector<HistoryRow> rows = Rows(kKindPlantFeed, "Wedomba");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].field, "Flow");
  EXPECT_EQ(rows[0].text, "  51.2");
  EXPECT_EQ(rows[1].number, 50.9);
}

TEST_F(HistoryTest, PrunesRowsOlderThanKeepDaysOnceADay) {
  settings_.keepDays = 2;
  History history(fixture_.site(), settings_);
  for (int day = 1; day <= 4; ++day) {
    WriteStation("BP01", std::to_string(day) + "\r\n", {2020, 12, day, 10, 0, 30});
    Cycle(history, {2020, 12, day, 10, 1, 5});
  }
  // Each day cut what was reported more than two days before its cycle: days 1 and 2 are gone.
  std::vector<HistoryRow> rows = Rows(kKindBooster, "BP01");
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows.front().reported, (DateTime{2020, 12, 3, 10, 0, 30}));
  // A second cycle the same day prunes no more, even with old rows there: once a day.
  {
    LocalHistory local(fixture_.Host(R"(e:\log\history.sqlite)"), "history");
    std::map<ThingKey, KeptThing> things = local.Things("north");
    const ListReading old{kKindBooster, "BP01", {2020, 11, 1, 0, 0, 0}, {{"P1Val", "old", {}}}};
    local.Append("north", {2020, 12, 4, 10, 1, 30}, {{&things[{kKindBooster, "BP01"}], &old}},
                 false);
  }
  Cycle(history, {2020, 12, 4, 10, 2, 5});
  EXPECT_EQ(Rows(kKindBooster, "BP01").size(), 9u);
  Cycle(history, {2020, 12, 5, 10, 1, 5});
  rows = Rows(kKindBooster, "BP01");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows.front().reported, (DateTime{2020, 12, 4, 10, 0, 30}));
}

// A file of the first layout (a row per value with its names and times as text, a sent flag)
// moves into the present one when opened: every row, the unsent ones still waiting.
TEST(LocalHistoryTest, MovesAFileOfTheFirstLayoutOver) {
  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "history.sqlite";
  {
    SqliteConnection first(file, "history", true);
    first.Execute(R"(
CREATE TABLE readings (id INTEGER PRIMARY KEY, site TEXT NOT NULL, kind TEXT NOT NULL,
  name TEXT NOT NULL, field TEXT NOT NULL, reported TEXT NOT NULL, value_text TEXT NOT NULL,
  value_number REAL, cycle TEXT NOT NULL, sent INTEGER NOT NULL DEFAULT 1);
CREATE UNIQUE INDEX readings_by_field ON readings (kind, name, field, reported);
CREATE TABLE latest (kind TEXT NOT NULL, name TEXT NOT NULL, reported TEXT NOT NULL,
  PRIMARY KEY (kind, name)) WITHOUT ROWID;
INSERT INTO readings (site, kind, name, field, reported, value_text, value_number, cycle, sent)
VALUES ('north', 'booster', 'BP01', 'P1Val', '2020-12-07 10:00:30', ' 3.25', 3.25,
        '2020-12-07 10:01:05', 1),
       ('north', 'booster', 'BP01', 'P1Val', '2020-12-07 10:01:30', '3.5', 3.5,
        '2020-12-07 10:02:05', 0),
       ('north', 'booster', 'BP01', 'P2Val', '2020-12-07 10:01:30', 'no da', NULL,
        '2020-12-07 10:02:05', 0),
       ('north', 'logger', 'L01', 'Press', '2020-12-07 10:00:00', '35', 35,
        '2020-12-07 10:01:05', 1);
INSERT INTO latest VALUES ('booster', 'BP01', '2020-12-07 10:01:30');
)");
  }
  LocalHistory history(file, "history");
  std::vector<HistoryRow> rows;
  history.Query({kKindBooster, "BP01", "", {}, {}}, 0,
                [&](const HistoryRow& row) { rows.push_back(row); });
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (HistoryRow{"north",
                                 kKindBooster,
                                 "BP01",
                                 "P1Val",
                                 {2020, 12, 7, 10, 0, 30},
                                 " 3.25",
                                 3.25,
                                 {2020, 12, 7, 10, 1, 5}}));
  EXPECT_EQ(rows[2], (HistoryRow{"north",
                                 kKindBooster,
                                 "BP01",
                                 "P2Val",
                                 {2020, 12, 7, 10, 1, 30},
                                 "no da",
                                 std::nullopt,
                                 {2020, 12, 7, 10, 2, 5}}));
  const std::map<ThingKey, KeptThing> things = history.Things("north");
  ASSERT_EQ(things.size(), 2u);
  const int64_t booster = things.at({kKindBooster, "BP01"}).id;
  EXPECT_TRUE(history.Kept(booster, {2020, 12, 7, 10, 1, 30}));
  EXPECT_FALSE(history.Kept(booster, {2020, 12, 7, 10, 1, 31}));
  const HistoryStatus status = history.Status();
  EXPECT_EQ(status.rows, 4);
  EXPECT_EQ(status.unsent, 2);
  const UnsentBatch unsent = history.Unsent(10);
  EXPECT_EQ(unsent.readings, 1u);
  ASSERT_EQ(unsent.rows.size(), 2u);
  EXPECT_EQ(unsent.rows[1], rows[2]);
  history.MarkSentUpTo(unsent.lastId);
  EXPECT_FALSE(history.HasUnsent());
}

TEST_F(HistoryTest, AFileThatCannotBeWrittenIsReportedOnceAndItsEnd) {
  // A folder where the file should be: it cannot be opened.
  fixture_.files().CreateFolders(R"(e:\log\history.sqlite)");
  History history(fixture_.site(), settings_);
  WriteStation("BP01", "1\r\n", {2020, 12, 7, 10, 0, 30});
  Cycle(history, {2020, 12, 7, 10, 1, 5});
  Cycle(history, {2020, 12, 7, 10, 2, 5});
  const std::string log = fixture_.log().Text();
  EXPECT_EQ(log.find("ERROR history: "), log.rfind("ERROR history: ")) << log;
  EXPECT_NE(log.find("ERROR history: "), std::string::npos) << log;
  // The cycle's own work went on.
  EXPECT_EQ(fixture_.QueryText(kBoosterList, "SELECT P1Val FROM Booster WHERE File = 'BP01'"), "1");

  std::filesystem::remove(fixture_.Host(R"(e:\log\history.sqlite)"));
  Cycle(history, {2020, 12, 7, 10, 3, 5});
  EXPECT_NE(fixture_.log().Text().find("OK history works again"), std::string::npos);
  // What moved while the file could not be written is kept by the first cycle that can.
  EXPECT_EQ(Rows(kKindBooster, "BP01").size(), 4u);
}

// A query (the live view's, the history command's) never waits on a pipe or opens a folder that
// stands where the history file should: it fails at once, and the live view answers 503.
TEST(LocalHistoryTest, AQueryRefusesAnythingButAFile) {
  test::TempDir dir;
  const std::filesystem::path fifo = dir / "history.sqlite";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto query = std::async(std::launch::async, [&] { return QueryHistory(fifo, HistoryQuery{}); });
  if (query.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    std::ofstream release(fifo);  // lets the open go on, so the test ends
    FAIL() << "the query waits on the pipe";
  }
  EXPECT_THROW(query.get(), HubError);
  std::filesystem::remove(fifo);
  std::filesystem::create_directory(fifo);
  EXPECT_THROW(QueryHistory(fifo, HistoryQuery{}), HubError);
}

TEST(HistoryNumberTest, ReadsPlainNumbersOnly) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"12.5", 12.5},  {" 3.25 ", 3.25}, {"-0.5", -0.5}, {"+7", 7.0},
      {"1e3", 1000.0}, {"no data", {}},  {"12 bar", {}}, {"", {}},
      {"  ", {}},      {"inf", {}},      {"nan", {}},    {"1,5", {}},
      {".", {}},       {"0x10", {}},     {"12.5.1", {}}, {"-", {}}};
  for (const auto& [text, number] : cases) {
    EXPECT_EQ(NumberOf(text), number) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace grd
