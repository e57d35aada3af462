#include "loggers/newest_log_row.h"

#include <gtest/gtest.h>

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

// An Access file is read once while it stays the same file: same path, size, modification time
// and inode. Here its bytes are spoiled in place without changing any of those, which only a
// kept answer survives; a new modification time makes it read again.
TEST(LastLogValueTest, AnUnchangedAccessFileIsNotReadAgain) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  test::SiteFixture fixture;
  const std::string path = R"(e:\log\logger\ACD.mdb)";
  const DateTime modified{2020, 12, 7, 10, 0, 0};
  fixture.WriteFile(path, test::ReadFile(jet4), modified);
  const std::vector<FieldValue> expected = {FieldValue(std::string("abcdefg")),
                                            FieldValue(444.555)};
  EXPECT_EQ(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), expected);

  const size_t size = std::filesystem::file_size(fixture.Host(path));
  fixture.WriteFile(path, std::string(size, '\0'), modified);
  EXPECT_EQ(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), expected);
  // Another question of the same file reads it.
  EXPECT_THROW(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A"}), HubError);

  fixture.SetModified(path, DateTime{2020, 12, 7, 10, 1, 0});
  EXPECT_THROW(ReadNewestRow(fixture.site(), path, "Table1", "E", {"A", "F"}), HubError);
}

// The same holds for an SQLite logger database, unless a journal or write-ahead log lies beside
// it (its changes may not show in the file's time and size) or its time is too fresh to tell;
// asked alone, and within a pass over many loggers, as a harvest asks (a new pass each time, as
// each harvest pass lists the folder anew).
TEST(LastLogValueTest, AnUnchangedSqliteFileIsNotReadAgain) {
  for (const bool inPass : {false, true}) {
    SCOPED_TRACE(inPass ? "within a pass" : "alone");
    test::SiteFixture fixture;
    const std::string path = R"(e:\log\logger\SQD.mdb)";
    fixture.MakeList(path, {"Log"},
                     "INSERT INTO Log (Time, A1) VALUES ('2020-12-07 10:00:00', 7)");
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
    spoil();
    EXPECT_EQ(read(), FieldValue(7.0)) << "kept";

    fixture.WriteFile(path + "-journal", "");
    EXPECT_THROW(read(), HubError) << "a journal: read again";
    std::filesystem::remove(fixture.Host(path + "-journal"));
    fixture.WriteFile(path + "-wal", "");
    EXPECT_THROW(read(), HubError) << "a write-ahead log: read again";
    std::filesystem::remove(fixture.Host(path + "-wal"));

    restore();
    fixture.WriteFile(path, bytes);  // a time of just now
    EXPECT_EQ(read(), FieldValue(7.0));
    fixture.WriteFile(path, std::string(bytes.size(), '\0'));
    EXPECT_THROW(read(), HubError) << "too fresh to be kept";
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
