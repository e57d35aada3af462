// The copies of the working lists that walks share: a walk served from a copy sees what a walk
// that reads the file sees, after the hub's own changes and after anyone else's.
#include "stations/table_copies.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "stations/database.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

void ExecuteSql(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Every record's values as text, in walk order: through the shared copies or from the file.
std::string Records(const std::filesystem::path& file, bool shared) {
  Database database(file, {}, shared);
  Recordset records = database.OpenRecordset("SELECT * FROM Booster");
  std::string text;
  for (; !records.eof(); records.MoveNext()) {
    for (size_t i = 0; i < records.fields().size(); ++i) {
      const FieldValue value = records.GetAt(i);
      text += std::to_string(value.index()) + ":" + FieldValueToText(value) + "|";
    }
    text += "\n";
  }
  return text;
}

timespec ModifiedOf(const std::filesystem::path& file) {
  struct stat info {};
  ::stat(file.c_str(), &info);
  return info.st_mtim;
}

void PutBack(const std::filesystem::path& file, const timespec& modified) {
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class TableCopiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A MEMO column has SQLite's numeric affinity: text that reads as a number is stored as one.
    ExecuteSql(file_,
               "CREATE TABLE Booster (File TEXT, P1Val MEMO, Time DATETIME, PosX INTEGER);"
               "INSERT INTO Booster VALUES ('bp01', 'old', '2024-01-05 10:00:00', 10);"
               "INSERT INTO Booster VALUES ('bp02', NULL, NULL, 20);");
  }

  uint64_t Served() const { return TableCopies::Shared().counts().served; }

  test::TempDir dir_;
  std::filesystem::path file_ = dir_ / "BPLIST.mdb";
};

TEST_F(TableCopiesTest, AnUnchangedListIsReadOnceAndServedAsTheFileReads) {
  const std::string fresh = Records(file_, false);
  EXPECT_EQ(Records(file_, true), fresh);
  const uint64_t served = Served();
  EXPECT_EQ(Records(file_, true), fresh);
  EXPECT_EQ(Served(), served + 1);
}

TEST_F(TableCopiesTest, TheHubsOwnChangesAreReadBackAsStored) {
  Records(file_, true);
  {
    Database database(file_, {}, true);
    Recordset records = database.OpenRecordset("SELECT * FROM Booster");
    records.Set("P1Val", std::string("  2.45"));  // stored as the number 2.45
    records.Set("Time", DateTime{2024, 1, 5, 10, 1, 0});
    records.MoveNext();
    records.Set("PosX", std::string(" 21 "));
    records.Close();
  }
  const uint64_t served = Served();
  const std::string shared = Records(file_, true);
  EXPECT_EQ(Served(), served + 1);  // the copy moved on with the commit
  EXPECT_EQ(shared, Records(file_, false));
  EXPECT_NE(shared.find("2.45|"), std::string::npos);
}

TEST_F(TableCopiesTest, ChangesByOthersAreSeenWhateverTheTimesSay) {
  struct Case {
    const char* what;
    std::string sql;
  };
  const Case cases[] = {
      {"a value edited in place, the times put back",
       "UPDATE Booster SET PosX = 11 WHERE File = 'bp01';"},
      {"a record added", "INSERT INTO Booster VALUES ('bp03', 'x', NULL, 30);"},
      {"a field added", "ALTER TABLE Booster ADD COLUMN Zone TEXT DEFAULT 'A';"},
  };
  for (const Case& c : cases) {
    Records(file_, true);
    const timespec modified = ModifiedOf(file_);
    ExecuteSql(file_, c.sql);
    PutBack(file_, modified);
    EXPECT_EQ(Records(file_, true), Records(file_, false)) << c.what;
  }
}

TEST_F(TableCopiesTest, AListWithAJournalOrLogBesideItIsAlwaysRead) {
  for (const char* beside : {"-journal", "-wal"}) {
    test::WriteFile(file_.string() + beside, "");
    EXPECT_FALSE(TakeListToken(file_)) << beside;
    std::filesystem::remove(file_.string() + beside);
  }
  EXPECT_TRUE(TakeListToken(file_));
  ExecuteSql(file_, "PRAGMA journal_mode = WAL;");
  EXPECT_FALSE(TakeListToken(file_));  // in write-ahead-log mode the counter says nothing
}

}  // namespace
}  // namespace grd
