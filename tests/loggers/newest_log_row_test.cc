#include "loggers/newest_log_row.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

TEST(LastLogValueTest, ReadsTheNewestRowOfALoggerDatabase) {
  test::SiteFixture fixture;
  fixture.MakeList(R"(e:\log\logger\L1D.mdb)", {"Log"},
                   "INSERT INTO Log (Time, A1, Bat) VALUES ('2020-12-07 10:00:00', 1, 30),"
                   "('2020-12-07 10:10:00', 2, 31), ('2020-12-07 10:05:00', 3, 32)");
  EXPECT_EQ(LastLogValue(fixture.site(), "L1", "bat"), FieldValue(31.0));
  EXPECT_EQ(LastLogValue(fixture.site(), "L1", "Time"),
            FieldValue(DateTime{2020, 12, 7, 10, 10, 0}));
  EXPECT_THROW(LastLogValue(fixture.site(), "L1", "A9"), HubError);
  EXPECT_THROW(LastLogValue(fixture.site(), "L2", "Time"), HubError);
}

// An Access file is read once while it stays the same file: same path, size, inode, modification
// and change time. Its bytes spoiled in place with its time put back (as cp -p leaves a copy over
// it) are read again: the change time moved.
TEST(LastLogValueTest, AnAccessFileChangedInPlaceIsReadAgainWhateverItsTime) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  test::SiteFixture fixture;
  const std::string path = R"(e:\log\logger\ACD.mdb)";
  const DateTime modified{2020, 12, 7, 10, 0, 0};
  fixture.WriteFile(path, test::ReadFile(jet4), modified);
  const std::vector<FieldValue> expected = {FieldValue(std::string("abcdefg")),
                                            FieldValue(444.555)};
  EXPECT_EQ(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), expected);

  EXPECT_EQ(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), expected);

  const size_t size = std::filesystem::file_size(fixture.Host(path));
  fixture.WriteFile(path, std::string(size, '\0'), modified);
  EXPECT_THROW(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), HubError);
  fixture.WriteFile(path, test::ReadFile(jet4), modified);
  EXPECT_EQ(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), expected);
}

// The same holds for an SQLite logger database, which is also read again while a journal or
// write-ahead log lies beside it (its changes may not show in the file's times and size) or its
// time is too fresh to tell; asked alone, and within a pass over many loggers, as a harvest asks
// (a new pass each time, as each harvest pass lists the folder anew).
TEST(LastLogValueTest, AnSqliteFileChangedInPlaceIsReadAgainWhateverItsTime) {
  for (const bool inPass : {false, true}) {
    SCOPED_TRACE(inPass ? "within a pass" : "alone");
    test::SiteFixture fixture;
    const std::string path = R"(e:\log\logger\SQD.mdb)";
    fixture.MakeList(path, {"Log"}, "INSERT INTO Log (Time, A1) VALUES ('2020-12-07 10:00:00', 7)");
    const std::string bytes = fixture.ReadFile(path);
    const DateTime modified{2020, 12, 7, 10, 0, 0};
    const auto spoil = [&] { fixture.WriteFile(path, std::string(bytes.size(), '\0'), modified); };
    const auto restore = [&] { fixture.WriteFile(path, bytes, modified); };
    const auto read = [&] {
      const PathResolver::Pass pass = fixture.site().paths().BeginPass();
      return LastLogValues(fixture.site(), "SQ", {"A1"}, inPass ? &pass : nullptr).front();
    };

    restore();
    EXPECT_EQ(read(), FieldValue(7.0));
    EXPECT_EQ(read(), FieldValue(7.0));
    spoil();
    EXPECT_THROW(read(), HubError) << "the same size and time, other bytes";
    restore();
    EXPECT_EQ(read(), FieldValue(7.0));

    restore();
    fixture.WriteFile(path, bytes);  // a time of just now
    EXPECT_EQ(read(), FieldValue(7.0));
    fixture.WriteFile(path, std::string(bytes.size(), '\0'));
    EXPECT_THROW(read(), HubError) << "too fresh to be kept";
  }
}

// Rows still in a write-ahead log change neither the database file's times nor its size: while
// one lies beside the file (beside the file itself when the logger's name is a link to it), the
// file is read every time. Asked alone and within a pass.
TEST(LastLogValueTest, RowsInAWriteAheadLogAreSeenThroughALinkToo) {
  for (const bool link : {false, true}) {
    for (const bool inPass : {false, true}) {
      SCOPED_TRACE(std::string(link ? "a link" : "the file") + (inPass ? ", within a pass" : ""));
      test::SiteFixture fixture;
      const std::string real = link ? R"(e:\store\WLD.mdb)" : R"(e:\log\logger\WLD.mdb)";
      fixture.MakeList(real, {"Log"},
                       "INSERT INTO Log (Time, A1) VALUES ('2020-12-07 10:00:00', 2.4)");
      if (link) {
        std::filesystem::create_directories(fixture.Host(R"(e:\log\logger)"));
        std::filesystem::create_symlink("../../store/WLD.mdb",
                                        fixture.Host(R"(e:\log\logger\WLD.mdb)"));
      }
      const auto read = [&] {
        const PathResolver::Pass pass = fixture.site().paths().BeginPass();
        return LastLogValues(fixture.site(), "WL", {"A1"}, inPass ? &pass : nullptr).front();
      };
      EXPECT_EQ(read(), FieldValue(2.4));
      EXPECT_EQ(read(), FieldValue(2.4));

      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(fixture.Host(real).c_str(), &db), SQLITE_OK);
      const auto run = [&](const char* sql) {
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
      };
      run("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
      run("INSERT INTO Log (Time, A1) VALUES ('2020-12-07 10:05:00', 3.5)");
      EXPECT_EQ(read(), FieldValue(3.5));
      run("INSERT INTO Log (Time, A1) VALUES ('2020-12-07 10:10:00', 7.77)");
      EXPECT_EQ(read(), FieldValue(7.77)) << "the database file did not change: only its log";
      sqlite3_close(db);
    }
  }
}

// The message of the HubError a read throws; empty when it throws none.
std::string FailureOf(test::SiteFixture& fixture, const std::string& stem,
                      const std::vector<std::string>& fields) {
  try {
    LastLogValues(fixture.site(), stem, fields);
  } catch (const HubError& e) {
    return e.what();
  }
  return {};
}

// Logger databases of other definitions of table Log, read in turn and again: each answers from
// its own columns, the newest time wins and among equal times the table's last record; what a
// file cannot answer is said as the access component says it.
TEST(LastLogValueTest, EachDefinitionOfTableLogAnswersFromItsOwnColumns) {
  test::SiteFixture fixture;
  fixture.MakeList(R"(e:\log\logger\L1D.mdb)", {"Log"},
                   "INSERT INTO Log (Time, A1, A2, Bat) VALUES ('2020-12-07 10:00:00', 1, 2, 30),"
                   "('2020-12-07 10:10:00', 2, 3, 31), ('2020-12-07 10:10:00', 4, 5, 33),"
                   "('2020-12-07 10:05:00', 3, 4, 32)");
  fixture.MakeList(R"(e:\log\logger\L2D.mdb)", {},
                   "CREATE TABLE LOG (bat INTEGER, Zone9 REAL, TIME TEXT, a1 REAL);"
                   "INSERT INTO LOG VALUES (40, 9.5, '2020-12-07 11:00:00', 7),"
                   "(41, 9.6, '2020-12-07 10:00:00', 8)");
  // A field named rowid: the table's order among equal times is still its records' order.
  fixture.MakeList(R"(e:\log\logger\L3D.mdb)", {},
                   "CREATE TABLE Log (rowid INTEGER, Time DATETIME, A1 REAL);"
                   "INSERT INTO Log VALUES (9, '2020-12-07 10:00:00', 1),"
                   "(1, '2020-12-07 10:00:00', 2)");
  fixture.MakeList(R"(e:\log\logger\L4D.mdb)", {"Log"});
  fixture.MakeList(R"(e:\log\logger\L5D.mdb)", {"Logger"});

  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(LastLogValues(fixture.site(), "L1", {"Time", "A2", "a1", "BAT"}),
              (std::vector<FieldValue>{DateTime{2020, 12, 7, 10, 10, 0}, 5.0, 4.0, 33.0}));
    EXPECT_EQ(LastLogValues(fixture.site(), "L2", {"Time", "Zone9", "A1", "Bat"}),
              (std::vector<FieldValue>{std::string("2020-12-07 11:00:00"), 9.5, 7.0, int64_t{40}}));
    EXPECT_EQ(LastLogValues(fixture.site(), "L3", {"A1"}), (std::vector<FieldValue>{2.0}));
    EXPECT_EQ(FailureOf(fixture, "L1", {"Time", "A9"}),
              R"(e:\log\logger\L1D.mdb: field 'A9' not found in table 'Log')");
    EXPECT_EQ(FailureOf(fixture, "L4", {"Time"}),
              R"(e:\log\logger\L4D.mdb: table 'Log' has no records)");
    EXPECT_EQ(FailureOf(fixture, "L5", {"Time"}),
              R"(e:\log\logger\L5D.mdb: table 'Log' not found)");
  }
}

}  // namespace
}  // namespace grd
