/*
 * Tests how UpdateBoosters, UpdateAlbBoosters and UpdatePlants walk a list's station records. For
 * each record the walk reads the station's new.txt and cuts four values out of it by their line,
 * start and length settings. It then stores them with the file's time. A record whose File name or
 * settings are refused is left whole and reported under "UpdateBoosters <File>". The report
 * clears, with one "works again" log line, once the record reads again. A missing database, table
 * or field abandons the walk with a HubError.
 */
#include "stations/station_extraction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// The three list databases in the working folder, one for each group of stations; a test builds
// only the lists its walk opens.
constexpr char kBpList[] = R"(e:\log\BPLIST.mdb)";
constexpr char kAlbList[] = R"(e:\log\ALBPLIST.mdb)";
constexpr char kIpaList[] = R"(e:\log\IPALIST.mdb)";

// What a record holds before any walk, as Dump shows it.
constexpr char kOld[] = "2020-01-01 00:00:00|old|old|old|old";

// The time each station file is stamped with unless a case needs another, so a record that was
// read shows 2020-12-07 10:19:00 and one left alone keeps kOld's time.
constexpr DateTime kReported{2020, 12, 7, 10, 19, 0};

// An INSERT of a station record with an earlier report: File as an SQL literal, then the twelve
// position settings (P1Line, P1LStart, P1Long, P2Line, ..., Lev2Long) as SQL literals.
std::string InsertStation(std::string_view table, std::string_view fileSql,
                          std::string_view positions = "1,1,9, 1,1,9, 1,1,9, 1,1,9") {
  // Both arguments are pasted into the SQL as given, so fileSql must carry its own quotes (or be
  // NULL) and positions must be twelve comma-separated literals in column order.
  return "INSERT INTO " + std::string(table) +
         " (File, Time, P1Val, P2Val, Lev1Val, Lev2Val, P1Line, P1LStart, P1Long, P2Line, "
         "P2LStart, P2Long, Lev1Line, Lev1LStart, Lev1Long, Lev2Line, Lev2LStart, Lev2Long) "
         "VALUES (" +
         std::string(fileSql) + ", '2020-01-01 00:00:00', 'old', 'old', 'old', 'old', " +
         std::string(positions) + ");";
}

// Time and the four values of the record with that rowid, joined by "|".
std::string Dump(const test::SiteFixture& fixture, std::string_view list, std::string_view table,
                 int rowid) {
  // Reads by rowid, which follows insertion order here, so case i of a table built by
  // InsertStation is rowid i + 1.
  return fixture.QueryText(list,
                           "SELECT Time||'|'||P1Val||'|'||P2Val||'|'||Lev1Val||'|'||Lev2Val "
                           "FROM " +
                               std::string(table) + " WHERE rowid=" + std::to_string(rowid));
}

// Where a Booster-list record's File points to: E:\dropbox\Booster\<File>\data\new.txt.
std::string BoosterFile(std::string_view file) {
  return R"(E:\dropbox\Booster\)" + std::string(file) + R"(\data\new.txt)";
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search restarts one byte after each hit, so overlapping matches are counted too; the tests
  // use it to prove a log line was written exactly once.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(StationExtractionTest, WalksTheBoosterList) {
  test::SiteFixture fixture;
  fixture.MakeList(kBpList, {"Booster"},
                   InsertStation("Booster", "'bp01'", "2,1,1, 5,1,1, 0,1,1, 1,0,1") +
                       InsertStation("Booster", "'bp02'") +
                       InsertStation("Booster", R"('..\IPA\ipa01')") +
                       InsertStation("Booster", "'bp04'", "1,1,3, 1,'x',3, 1,1,3, 1,1,3") +
                       InsertStation("Booster", "'bp05'", "1,4,5, 1,1,3, 1,10,9, 1,2,1"));
  fixture.WriteFile(BoosterFile("bp01"), "A\r\nB\r\nC\r\n", kReported);
  fixture.WriteFile(R"(E:\dropbox\IPA\ipa01\data\new.txt)", "plant\r\n", kReported);
  fixture.WriteFile(BoosterFile("bp04"), "abc\r\n", kReported);
  // bp05's file is 30 s earlier than the others, to show that Time comes from the file and not
  // from the clock.
  fixture.WriteFile(BoosterFile("bp05"), "Tek 1234 bar\r\n", DateTime{2020, 12, 7, 10, 18, 30});

  UpdateBoosters(fixture.site());

  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), "2020-12-07 10:19:00|B|C||no data");
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 2), kOld);  // no station file
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 3), kOld);  // refused File
  // One unreadable setting refuses the whole record, so even Time stays old although the other
  // three positions are valid.
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 4), kOld);  // bad P2LStart: not even Time
  // On "Tek 1234 bar": P1 takes columns 4 to 8, " 1234", with its leading space kept; P2 takes
  // "Tek"; Lev1 asks 9 from column 10 and gets the 3 left, "bar"; Lev2 takes column 2, "e".
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 5), "2020-12-07 10:18:30| 1234|Tek|bar|e");
  const Reporter& reporter = fixture.site().reporter;
  // Refused and badly set records are reported; a record whose file is missing (bp02) or partly
  // unreadable (bp01) is not.
  EXPECT_TRUE(reporter.Has(R"(UpdateBoosters ..\IPA\ipa01)"));
  EXPECT_TRUE(reporter.Has("UpdateBoosters bp04"));
  EXPECT_FALSE(reporter.Has("UpdateBoosters bp01"));
  EXPECT_FALSE(reporter.Has("UpdateBoosters bp02"));
  const std::string log = fixture.log().Text();
  EXPECT_NE(log.find(R"(UpdateBoosters: e:\log\BPLIST.mdb: record with File "bp04": )"
                     R"(P2LStart "x" is not a whole number; record left unchanged)"),
            std::string::npos)
      << log;

  // The setting is mended: the record is read and its report clears; the standing problem is
  // not written again.
  fixture.ExecuteSql(kBpList, "UPDATE Booster SET P2LStart=1 WHERE File='bp04';");
  UpdateBoosters(fixture.site());
  // With P2LStart 1, every position is 1,1,3 on "abc", so all four values are "abc".
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 4), "2020-12-07 10:19:00|abc|abc|abc|abc");
  EXPECT_FALSE(reporter.Has("UpdateBoosters bp04"));
  const std::string after = fixture.log().Text();
  EXPECT_EQ(Count(after, "OK UpdateBoosters bp04 works again"), 1u) << after;
  // The refused File of the third record is still refused in the second walk, but its message
  // appears only once in the whole log.
  EXPECT_EQ(Count(after, R"(File "..\IPA\ipa01")"), 1u) << after;
}

// Every File is refused if it is empty, blank or null, or if it climbs out with "..", is rooted,
// is a UNC path or carries a drive or a colon. A ".." inside a name and a subfolder below Booster
// are read.
TEST(StationExtractionTest, RefusesFileNamesThatLeaveTheStationFolder) {
  struct Case {
    std::string fileSql;
    // Reports are keyed by the File text as stored, so a NULL File reports under an empty key.
    std::string key;  // of the report
    bool refused;
  } cases[] = {
      {"NULL", "", true},
      {"''", "", true},
      {"'  '", "  ", true},
      {R"('..\IPA\ipa01')", R"(..\IPA\ipa01)", true},
      {"'x/../../IPA/ipa01'", "x/../../IPA/ipa01", true},
      {R"('... \IPA\ipa01')", R"(... \IPA\ipa01)", true},
      {R"('\IPA\ipa01')", R"(\IPA\ipa01)", true},
      {R"('\\srv\share')", R"(\\srv\share)", true},
      {"'C:x'", "C:x", true},
      {R"('E:\dropbox\IPA\ipa01')", R"(E:\dropbox\IPA\ipa01)", true},
      {"'a:b'", "a:b", true},
      {"'a..b'", "a..b", false},
      {R"('sub\ok')", R"(sub\ok)", false},
  };
  test::SiteFixture fixture;
  std::string inserts;
  for (const Case& c : cases) inserts += InsertStation("Booster", c.fileSql);
  fixture.MakeList(kBpList, {"Booster"}, inserts);
  // Files are written where some refused names would land if they were followed, so a refused
  // record that was read anyway would show "reading" instead of kOld.
  for (const char* file : {R"(E:\dropbox\IPA\ipa01\data\new.txt)", R"(E:\IPA\ipa01\data\new.txt)",
                           R"(C:\x\data\new.txt)", R"(E:\dropbox\Booster\a..b\data\new.txt)",
                           R"(E:\dropbox\Booster\sub\ok\data\new.txt)"}) {
    fixture.WriteFile(file, "reading\r\n", kReported);
  }

  UpdateBoosters(fixture.site());

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string record = Dump(fixture, kBpList, "Booster", static_cast<int>(i) + 1);
    if (c.refused) {
      EXPECT_EQ(record, kOld) << c.fileSql;
    } else {
      EXPECT_EQ(record, "2020-12-07 10:19:00|reading|reading|reading|reading") << c.fileSql;
    }
    // Each refused case must leave a report and each accepted case must not, so the test also
    // catches a report left by mistake.
    EXPECT_EQ(fixture.site().reporter.Has("UpdateBoosters " + c.key), c.refused) << c.fileSql;
  }
}

// Each setting must be a whole number in -32768..32767, given as an integer, an integral real or
// text that parses as one after trimming. A fraction, empty text, NULL, non-numeric text or an
// out-of-range value refuses the record.
TEST(StationExtractionTest, PositionSettingsMustBeSixteenBitWholeNumbers) {
  // A hand-made table without column types keeps integers, reals and texts as they were given.
  struct Case {
    std::string line, start, length;
    // With file "abcdef" then "second", start 2 length 1 gives "b", and start 4 length 2 gives
    // "de".
    std::string value;  // P1Val after the walk; empty when the record is refused
  } cases[] = {
      {"1", "2", "1", "b"},
      {"1", "2.0", "1", "b"},
      {"1", "' 3 '", "1", "c"},
      {"1", "'+4'", "'2'", "de"},
      {"-32768", "1", "32767", "second"},  // a negative line reads to the last line
      {"1", "-1", "1", "no data"},         // a position, if not a readable one
      {"1", "2.5", "1", ""},
      {"1", "'2.5'", "1", ""},
      {"1", "''", "1", ""},
      {"1", "NULL", "1", ""},
      {"1", "'x'", "1", ""},
      {"1", "'2020-01-01'", "1", ""},
      {"1", "1e300", "1", ""},
      {"1", "32768", "1", ""},
      {"-32769", "1", "1", ""},
      {"1", "1", "'40000'", ""},
  };
  test::SiteFixture fixture;
  std::string sql =
      "CREATE TABLE Booster (File, Time, P1Val, P2Val, Lev1Val, Lev2Val, P1Line, P1LStart, "
      "P1Long, P2Line, P2LStart, P2Long, Lev1Line, Lev1LStart, Lev1Long, Lev2Line, Lev2LStart, "
      "Lev2Long);";
  // Every case gets its own record "s<i>" and file, so one refused case cannot hide another's
  // result.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string file = "s" + std::to_string(i);
    // Only P1's position varies; the other three are 1,1,1 and read "a", which is why an accepted
    // record ends "|a|a|a".
    sql += InsertStation("Booster", "'" + file + "'",
                         c.line + "," + c.start + "," + c.length + ", 1,1,1, 1,1,1, 1,1,1");
    fixture.WriteFile(BoosterFile(file), "abcdef\r\nsecond\r\n", kReported);
  }
  fixture.ExecuteSql(kBpList, sql);

  UpdateBoosters(fixture.site());

  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string record = Dump(fixture, kBpList, "Booster", static_cast<int>(i) + 1);
    const std::string where = c.line + "," + c.start + "," + c.length;
    if (c.value.empty()) {
      EXPECT_EQ(record, kOld) << where;
      // Only refusals are checked for a report; the accepted cases are checked through their
      // stored values.
      EXPECT_TRUE(fixture.site().reporter.Has("UpdateBoosters s" + std::to_string(i))) << where;
    } else {
      EXPECT_EQ(record, "2020-12-07 10:19:00|" + c.value + "|a|a|a") << where;
    }
  }
}

// Booster records read below E:\dropbox\Booster, ALB booster records directly below E:\dropbox and
// plant records below E:\dropbox\IPA. Each group's file has its own minute, so a group that read
// another group's folder would show a wrong time.
TEST(StationExtractionTest, EachGroupReadsItsOwnStationFolder) {
  test::SiteFixture fixture;
  fixture.WriteFile(BoosterFile("st"), "booster\r\n", DateTime{2020, 12, 7, 10, 1, 0});
  fixture.WriteFile(R"(E:\dropbox\st\data\new.txt)", "alb\r\n", DateTime{2020, 12, 7, 10, 2, 0});
  fixture.WriteFile(R"(E:\dropbox\IPA\st\data\new.txt)", "plant\r\n",
                    DateTime{2020, 12, 7, 10, 3, 0});
  struct Case {
    std::function<void(const SiteContext&)> update;
    const char* list;
    const char* table;
    std::string record;
  } cases[] = {
      {UpdateBoosters, kBpList, "Booster", "2020-12-07 10:01:00|booster|booster|booster|booster"},
      {UpdateAlbBoosters, kAlbList, "Booster", "2020-12-07 10:02:00|alb|alb|alb|alb"},
      {UpdatePlants, kIpaList, "IPA", "2020-12-07 10:03:00|plant|plant|plant|plant"},
  };
  // All three lists hold the same File "st", so only the folder each walk looks in tells them
  // apart.
  for (const Case& c : cases) fixture.MakeList(c.list, {c.table}, InsertStation(c.table, "'st'"));
  for (const Case& c : cases) c.update(fixture.site());
  for (const Case& c : cases) EXPECT_EQ(Dump(fixture, c.list, c.table, 1), c.record) << c.list;
}

TEST(StationExtractionTest, StationThatReportsAgainGetsTheNewReading) {
  test::SiteFixture fixture;
  fixture.MakeList(kBpList, {"Booster"},
                   InsertStation("Booster", "'bp01'", "1,1,9, 2,1,9, 3,1,9, 4,1,9"));
  const std::string file = BoosterFile("bp01");

  UpdateBoosters(fixture.site());
  // No file yet, so the record keeps every old field.
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), kOld);

  fixture.WriteFile(file, "1.5\r\n2.5\r\n", kReported);
  UpdateBoosters(fixture.site());
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), "2020-12-07 10:19:00|1.5|2.5|2.5|2.5");

  std::filesystem::remove(fixture.Host(file));
  UpdateBoosters(fixture.site());
  // Removing the file does not blank the record; it keeps the last reading and its time.
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), "2020-12-07 10:19:00|1.5|2.5|2.5|2.5");

  fixture.WriteFile(file, "3.1\r\n3.2\r\n3.3\r\n3.4\r\n", DateTime{2020, 12, 7, 11, 45, 10});
  UpdateBoosters(fixture.site());
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), "2020-12-07 11:45:10|3.1|3.2|3.3|3.4");
}

// The walk remembers where the station folders are; a folder renamed in letter case, removed or
// made again between two cycles is read, or missed, in the next cycle all the same.
TEST(StationExtractionTest, StationFolderChangesAreSeenInTheNextCycle) {
  test::SiteFixture fixture;
  fixture.MakeList(kBpList, {"Booster"},
                   InsertStation("Booster", "'bp01'", "1,1,9, 2,1,9, 3,1,9, 4,1,9"));
  const std::filesystem::path booster = fixture.Host(R"(E:\dropbox\Booster)");
  // Starts ten minutes in the past, so the stamped folder times are always older than the walk.
  std::time_t old = std::time(nullptr) - 600;
  // Gives every folder under Booster the same old time, one second later each cycle. Folder
  // modification times therefore never reveal a rename, removal or new file, and the walk must
  // find the change some other way.
  const auto settle = [&] {  // old folder times, a new one each cycle: remembered as they are
    ++old;
    const timespec times[2] = {{old, 0}, {old, 0}};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(booster)) {
      if (entry.is_directory()) utimensat(AT_FDCWD, entry.path().c_str(), times, 0);
    }
    utimensat(AT_FDCWD, booster.c_str(), times, 0);
  };
  const auto cycle = [&] {
    settle();
    UpdateBoosters(fixture.site());
    return Dump(fixture, kBpList, "Booster", 1);
  };

  fixture.WriteFile(BoosterFile("bp01"), "1\r\n2\r\n3\r\n4\r\n", kReported);
  EXPECT_EQ(cycle(), "2020-12-07 10:19:00|1|2|3|4");
  EXPECT_EQ(cycle(), "2020-12-07 10:19:00|1|2|3|4");

  // Renamed to upper case but still read through the record's lower-case "bp01", so the walk
  // matches the folder name without regard to letter case.
  std::filesystem::rename(booster / "bp01", booster / "BP01");
  fixture.WriteFile(R"(E:\dropbox\Booster\BP01\data\new.txt)", "5\r\n6\r\n7\r\n8\r\n",
                    DateTime{2020, 12, 7, 10, 20, 0});
  EXPECT_EQ(cycle(), "2020-12-07 10:20:00|5|6|7|8");

  std::filesystem::remove_all(booster / "BP01");
  EXPECT_EQ(cycle(), "2020-12-07 10:20:00|5|6|7|8") << "absent: the record keeps its last report";

  fixture.WriteFile(BoosterFile("bp01"), "9\r\n", DateTime{2020, 12, 7, 10, 21, 0});
  EXPECT_EQ(cycle(), "2020-12-07 10:21:00|9|9|9|9");
  // Neither the rename nor the missing folder is logged as a problem.
  EXPECT_EQ(fixture.log().Text(), "");
}

// A site without plants or ALB boosters is an ordinary site: nothing to update, nothing wrong.
TEST(StationExtractionTest, AnEmptyTableIsNothingToUpdate) {
  test::SiteFixture fixture;
  // The Booster table exists but has no records; the walk must finish without logging anything.
  fixture.MakeList(kBpList, {"Booster"});
  UpdateBoosters(fixture.site());
  EXPECT_EQ(fixture.log().Text(), "");
}

// A station whose clock runs a year ahead is stored as it reports, and said once to be wrong
// until its time is sane again (its mark meanwhile shows late).
TEST(StationExtractionTest, ATimeFarAheadOfTheClockIsReportedOnce) {
  test::SiteFixture fixture;  // the clock reads 2020-12-07 10:20:30
  fixture.MakeList(kBpList, {"Booster"}, InsertStation("Booster", "'bp01'"));
  const DateTime ahead{2021, 12, 7, 10, 19, 0};
  fixture.WriteFile(BoosterFile("bp01"), "A\r\n", ahead);
  UpdateBoosters(fixture.site());
  // The second walk meets the same ahead time but must not log it again.
  UpdateBoosters(fixture.site());
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), "2021-12-07 10:19:00|A|A|A|A");
  EXPECT_EQ(Count(fixture.log().Text(),
                  "its file's time 2021-12-07 10:19:00 is more than an hour ahead of the hub's "
                  "clock"),
            1u)
      << fixture.log().Text();

  // 11:20:00 against the clock's 10:20:30 is 59 min 30 s ahead, under the hour, so the problem
  // clears.
  fixture.WriteFile(BoosterFile("bp01"), "A\r\n", DateTime{2020, 12, 7, 11, 20, 0});  // 1 h ahead
  UpdateBoosters(fixture.site());
  EXPECT_EQ(Count(fixture.log().Text(), "OK UpdateBoosters bp01 works again"), 1u)
      << fixture.log().Text();
}

// The database, the table or a field is missing. Each stops the walk with a HubError naming the
// task and the list file, and its cause contains the missing table or field name. An empty cause
// part matches any cause.
TEST(StationExtractionTest, AbandonsTheWalkForAMissingDatabaseTableOrField) {
  struct Case {
    const char* name;
    std::function<void(test::SiteFixture&)> make;
    std::string cause;  // a part of it
  } cases[] = {
      {"missing database", [](test::SiteFixture&) {}, ""},
      {"missing table", [](test::SiteFixture& f) { f.MakeList(kBpList, {"IPA"}); }, "Booster"},
      {"missing field",
       [](test::SiteFixture& f) {
         // The Booster table lacks only Lev2Long, the last field the walk needs, so every other
         // column can be read.
         f.ExecuteSql(kBpList,
                      "CREATE TABLE Booster (File, Time, P1Val, P2Val, Lev1Val, Lev2Val, "
                      "P1Line, P1LStart, P1Long, P2Line, P2LStart, P2Long, Lev1Line, Lev1LStart, "
                      "Lev1Long, Lev2Line, Lev2LStart);"
                      "INSERT INTO Booster VALUES ('bp01', '2020-01-01 00:00:00', 'old', 'old', "
                      "'old', 'old', 1,1,1, 1,1,1, 1,1,1, 1,1);");
       },
       "Lev2Long"},
  };
  for (const Case& c : cases) {
    // A fresh fixture for each case, so one case's list cannot serve another.
    test::SiteFixture fixture;
    fixture.WriteFile(BoosterFile("bp01"), "A\r\n", kReported);
    c.make(fixture);
    try {
      UpdateBoosters(fixture.site());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HubError& error) {
      EXPECT_EQ(error.task(), "UpdateBoosters") << c.name;
      EXPECT_EQ(error.file(), kBpList) << c.name;
      EXPECT_NE(error.cause().find(c.cause), std::string::npos) << c.name << ": " << error.what();
    }
  }
  // The record the walk stopped at keeps every field, Time included.
  test::SiteFixture fixture;
  fixture.WriteFile(BoosterFile("bp01"), "A\r\n", kReported);
  // Replays the missing-field case to show that nothing, not even Time, is written before the walk
  // gives up.
  cases[2].make(fixture);
  EXPECT_THROW(UpdateBoosters(fixture.site()), HubError);
  EXPECT_EQ(Dump(fixture, kBpList, "Booster", 1), kOld);
}

}  // namespace
}  // namespace grd
