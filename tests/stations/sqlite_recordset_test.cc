// The recordset over an SQLite list made by hand, with field names in other letter cases than
// the system writes them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include "platform/hub_error.h"
#include "stations/database.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

// Names are written in other letter cases than the system uses. In booster, the second record has
// a null time and the third has a date without a time. In log, two records share 10:00 so tie
// order can be tested. Instalasi is left empty.
constexpr char kListSql[] = R"sql(
CREATE TABLE booster (FILE TEXT, lokasi VARCHAR(40), time DATETIME, posx INTEGER, posy INTEGER,
                      p1lbl TEXT, p1val TEXT, p1line SMALLINT, p1lstart INTEGER, p1long INTEGER);
INSERT INTO booster VALUES ('bp01', 'Pasar', '2024-01-05 10:00:00', 10, 20, 'P1', 'old1', 2, 4, 5);
INSERT INTO booster VALUES ('bp02', 'Sungai', NULL, 0, 0, 'P1', 'old2', 3, 1, 6);
INSERT INTO booster VALUES ('bp03', 'Bukit', '2024-01-05', 30, 40, 'P1', 'old3', 1, 1, 7);
CREATE TABLE LOGGER (id INTEGER, tipe TEXT, LOKASI TEXT, file TEXT, ZONE TEXT, tanggal DATETIME,
                     press REAL, flow DOUBLE, batt TEXT);
INSERT INTO LOGGER VALUES (1, 'HWM', 'Kota', 'L01', 'A2', NULL, 12.5, 3, '12.4');
CREATE TABLE log (TIME DATETIME, a1 REAL, a2 REAL, bat REAL);
INSERT INTO log VALUES ('2024-01-05 10:00:00', 1, 0, 36);
INSERT INTO log VALUES ('2024-01-05 09:00:00', 2, 0, 36);
INSERT INTO log VALUES ('2024-01-05 10:00:00', 3, 0, 36);
INSERT INTO log VALUES ('2024-01-05 08:00:00', 4, 0, 36);
CREATE TABLE Instalasi (JENIS TEXT, IDXINS INTEGER, INSTALASI TEXT, PRDMAX REAL, PRDNOW REAL,
                        PRDM3D REAL);
)sql";

// Stops the test on failure. The message is copied before sqlite3_free, and the connection is
// closed before the check, so a failed script leaves nothing open.
void ExecuteSql(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The stored text of one value, as another program sees it.
std::string StoredText(const std::filesystem::path& file, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  // These sentinels match no tested value, so "no row" and "null" stay distinguishable from stored
  // text.
  std::string text = "<no row>";
  if (sqlite3_step(statement) == SQLITE_ROW) {
    const unsigned char* value = sqlite3_column_text(statement, 0);
    text = value != nullptr ? reinterpret_cast<const char*>(value) : "<null>";
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

// Returns the message of a HubError thrown by the action, or "<no error>" when none is thrown.
// Exceptions of any other type pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const HubError& e) {
    return e.what();
  }
  return "<no error>";
}

class SqliteRecordsetTest : public ::testing::Test {
 protected:
  // Each test gets a fresh list file in its own temporary folder.
  void SetUp() override { ExecuteSql(file_, kListSql); }

  // Reads P1Val of every Booster record through a new Database, so only committed values show.
  // Each value is followed by one space.
  std::string P1Vals() {
    Database database(file_);
    Recordset records = database.OpenRecordset("SELECT * FROM Booster");
    std::string values;
    for (records.MoveFirst(); !records.eof(); records.MoveNext()) {
      values += FieldValueToText(records.Get("P1Val")) + " ";
    }
    return values;
  }

  test::TempDir dir_;
  std::filesystem::path file_ = dir_ / "BPLIST.mdb";
};

// Query and field names match in any case, while table() reports the name as stored. A date
// without a time reads as midnight. Moving past the last record sets eof, after which both Get and
// MoveNext fail.
TEST_F(SqliteRecordsetTest, WalksInTableOrderWithFieldsInAnyCase) {
  Database database(file_, "e:\\log\\BPLIST.mdb");
  EXPECT_FALSE(database.readOnly());
  Recordset records = database.OpenRecordset("select * from BOOSTER");
  EXPECT_EQ(records.table(), "booster");
  ASSERT_FALSE(records.eof());
  records.MoveFirst();
  EXPECT_EQ(records.Get("File"), FieldValue(std::string("bp01")));
  EXPECT_EQ(records.Get("Lokasi"), FieldValue(std::string("Pasar")));
  EXPECT_EQ(records.Get("Time"), FieldValue(DateTime{2024, 1, 5, 10, 0, 0}));
  EXPECT_EQ(records.Get("P1Line"), FieldValue(int64_t{2}));
  records.MoveNext();
  EXPECT_TRUE(IsNull(records.Get("TIME")));
  records.MoveNext();
  EXPECT_EQ(records.Get("time"), FieldValue(DateTime{2024, 1, 5, 0, 0, 0}));
  records.MoveNext();
  EXPECT_TRUE(records.eof());
  EXPECT_NE(ErrorOf([&] { records.Get("File"); }).find("end of records"), std::string::npos);
  EXPECT_NE(ErrorOf([&] { records.MoveNext(); }).find("past the end"), std::string::npos);
}

// An assignment is held on the current record and is visible to Get. It is written only when the
// walk moves off that record, including moving past the last one.
TEST_F(SqliteRecordsetTest, MovingOnStoresTheChangesOfTheRecordLeft) {
  Database database(file_);
  Recordset records = database.OpenRecordset("SELECT * FROM Booster");
  const auto storedP1Val = [&](int record) {
    Recordset other = database.OpenTable("booster");  // same connection: sees the walk's stores
    for (int i = 0; i < record; ++i) other.MoveNext();
    return FieldValueToText(other.Get("p1val"));
  };
  records.MoveFirst();
  records.Set("p1val", std::string("  1.25 bar"));
  records.Set("TIME", DateTime{2024, 3, 1, 7, 8, 9});
  EXPECT_EQ(records.Get("P1VAL"), FieldValue(std::string("  1.25 bar")));  // pending, seen
  EXPECT_EQ(storedP1Val(0), "old1");                                       // not yet stored
  records.MoveNext();
  EXPECT_EQ(storedP1Val(0), "  1.25 bar");
  records.MoveNext();
  records.Set("P1Val", std::string("no data"));
  records.MoveNext();  // past the last record: stores it
  EXPECT_TRUE(records.eof());
  EXPECT_EQ(storedP1Val(2), "no data");
  records.Close();

  EXPECT_EQ(P1Vals(), "  1.25 bar old2 no data ");
  EXPECT_EQ(StoredText(file_, "SELECT time FROM booster WHERE rowid = 1"), "2024-03-01 07:08:09");
}

// The writes made on moving form one transaction on the walk's connection. After MoveNext another
// connection still sees old1, and it sees new1 only after Close.
TEST_F(SqliteRecordsetTest, TheWalkIsOneTransactionCommittedByClose) {
  Database database(file_);
  Recordset records = database.OpenRecordset("SELECT * FROM Booster");
  records.MoveFirst();
  records.Set("P1Val", std::string("new1"));
  records.MoveNext();
  EXPECT_EQ(StoredText(file_, "SELECT p1val FROM booster WHERE rowid = 1"), "old1");
  records.Close();
  EXPECT_EQ(StoredText(file_, "SELECT p1val FROM booster WHERE rowid = 1"), "new1");
}

// When the refusal propagates out and the recordset is destroyed without Close, what was stored
// for records already left is kept. The current record's pending changes, new2 here, are dropped.
// The message gives the display name, the value, the field and table as stored, and the field's
// declared type.
TEST_F(SqliteRecordsetTest, AnAbandonedWalkKeepsTheRecordsMovedPast) {
  std::string message;
  try {
    Database database(file_, "e:\\log\\BPLIST.mdb");
    Recordset records = database.OpenRecordset("SELECT * FROM Booster");
    records.MoveFirst();
    records.Set("P1Val", std::string("new1"));
    records.MoveNext();
    records.Set("P1Val", std::string("new2"));
    records.Set("PosX", std::string("abc"));  // abandons the walk on the second record
    FAIL() << "the assignment was taken";
  } catch (const HubError& e) {
    message = e.what();
  }
  EXPECT_EQ(message,
            "e:\\log\\BPLIST.mdb: cannot store \"abc\" in field 'posx' (INTEGER) of table "
            "'booster'");
  EXPECT_EQ(P1Vals(), "new1 old2 old3 ");
}

// Values convert at Set, so Get already shows the stored form: text becomes a real, a day number
// becomes a date, a real becomes text, and null stays null. The refused Sets here do not discard
// earlier assignments; after Close a second connection reads all three as text.
TEST_F(SqliteRecordsetTest, ATextThatIsNoNumberIsRefusedByARealField) {
  Database database(file_, "e:\\log\\LOGERLST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Logger");
  records.MoveFirst();
  records.Set("Press", std::string(" 3.25 "));
  records.Set("Tanggal", 45000.5);
  records.Set("Batt", 12.5);
  records.Set("Flow", FieldValue{});
  EXPECT_EQ(records.Get("press"), FieldValue(3.25));
  EXPECT_EQ(records.Get("tanggal"), FieldValue(DateTime{2023, 3, 15, 12, 0, 0}));
  EXPECT_EQ(records.Get("batt"), FieldValue(std::string("12.5")));
  EXPECT_TRUE(IsNull(records.Get("flow")));
  const std::string message = ErrorOf([&] { records.Set("Press", std::string("abc")); });
  EXPECT_EQ(message,
            "e:\\log\\LOGERLST.mdb: cannot store \"abc\" in field 'press' (REAL) of table "
            "'LOGGER'");
  // An empty text is not a number either, so the real field refuses it too.
  EXPECT_NE(ErrorOf([&] { records.Set("Press", std::string()); }), "<no error>");
  records.Close();
  EXPECT_EQ(StoredText(file_, "SELECT press || '|' || tanggal || '|' || batt FROM logger"),
            "3.25|2023-03-15 12:00:00|12.5");
}

// The sort is stable. Times 10:00, 9:00, 10:00 and 8:00 give A1 in the order 4, 2, 1, 3, with the
// two 10:00 records keeping table order. MoveLast lands on the last record in that order, and
// MoveFirst goes back from there.
TEST_F(SqliteRecordsetTest, LogOrderedByTimeKeepsTiesInTableOrder) {
  Database database(file_);
  Recordset records = database.OpenRecordset("SELECT * FROM Log ORDER BY TIME");
  std::string order;
  for (records.MoveFirst(); !records.eof(); records.MoveNext()) {
    order += FieldValueToText(records.Get("A1"));
  }
  EXPECT_EQ(order, "4213");

  Recordset last = database.OpenRecordset("SELECT * FROM Log ORDER BY TIME");
  last.MoveLast();
  EXPECT_EQ(last.Get("a1"), FieldValue(3.0));
  EXPECT_EQ(last.Get("Time"), FieldValue(DateTime{2024, 1, 5, 10, 0, 0}));
  last.MoveNext();
  EXPECT_TRUE(last.eof());
  last.MoveFirst();
  EXPECT_EQ(last.Get("a1"), FieldValue(4.0));
}

// An empty table starts at eof. MoveFirst and MoveLast refuse, naming the table, and Get has no
// record to read.
TEST_F(SqliteRecordsetTest, AnEmptyTableHasNoFirstRecord) {
  Database database(file_, "app\\PRDLIST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Instalasi");
  EXPECT_TRUE(records.eof());
  EXPECT_EQ(ErrorOf([&] { records.MoveFirst(); }),
            "app\\PRDLIST.mdb: table 'Instalasi' has no records");
  EXPECT_EQ(ErrorOf([&] { records.MoveLast(); }),
            "app\\PRDLIST.mdb: table 'Instalasi' has no records");
  EXPECT_NE(ErrorOf([&] { records.Get("JENIS"); }).find("no current record"), std::string::npos);
}

// Each failure names what is missing, prefixed by the display name given to Database; an
// unaccepted query is quoted back in full.
TEST_F(SqliteRecordsetTest, MissingThingsAreNamed) {
  EXPECT_EQ(ErrorOf([&] { Database(dir_ / "nothing.mdb", "e:\\log\\NOTHING.mdb"); }),
            "e:\\log\\NOTHING.mdb: database file not found");
  test::WriteFile(dir_ / "text.mdb", "just some text, long enough for a header");
  EXPECT_EQ(ErrorOf([&] { Database(dir_ / "text.mdb", "TEXT.mdb"); }),
            "TEXT.mdb: not an SQLite or Access database");

  Database database(file_, "e:\\log\\BPLIST.mdb");
  EXPECT_EQ(ErrorOf([&] { database.OpenRecordset("SELECT * FROM IPA"); }),
            "e:\\log\\BPLIST.mdb: table 'IPA' not found");
  EXPECT_EQ(ErrorOf([&] { database.OpenRecordset("SELECT * FROM Log ORDER BY Tanggal"); }),
            "e:\\log\\BPLIST.mdb: field 'Tanggal' not found in table 'log'");
  EXPECT_EQ(ErrorOf([&] { database.OpenRecordset("SELECT File FROM Booster"); }),
            "e:\\log\\BPLIST.mdb: unsupported query \"SELECT File FROM Booster\"");
  Recordset records = database.OpenRecordset("SELECT * FROM Booster");
  records.MoveFirst();
  EXPECT_EQ(ErrorOf([&] { records.Get("P2Line"); }),
            "e:\\log\\BPLIST.mdb: field 'P2Line' not found in table 'booster'");
  EXPECT_EQ(ErrorOf([&] { records.Set("P2Val", std::string("1")); }),
            "e:\\log\\BPLIST.mdb: field 'P2Val' not found in table 'booster'");
}

// Table and order names with SQL appended are refused rather than run. Afterwards all four tables
// still exist, in their original spelling and order.
TEST_F(SqliteRecordsetTest, NoNameReachesTheSqlUnchecked) {
  Database database(file_);
  EXPECT_NE(ErrorOf([&] { database.OpenTable("booster; DROP TABLE log"); }), "<no error>");
  EXPECT_NE(ErrorOf([&] { database.OpenTable("log", "time; DROP TABLE log"); }), "<no error>");
  EXPECT_EQ(database.TableNames(),
            (std::vector<std::string>{"booster", "LOGGER", "log", "Instalasi"}));
}

}  // namespace
}  // namespace grd
