// The recordset over real Access files (shared fixtures; skipped when absent).
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <utility>

#include "platform/hub_error.h"
#include "stations/access_file.h"
#include "stations/access_source.h"
#include "stations/database.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

using Row = std::vector<FieldValue>;

// Every record of a table, as read by field index.
std::vector<Row> ReadAll(Database& database, const std::string& query) {
  // Rows are read by field index, so comparisons with the expected rows are by position, not by
  // field name.
  Recordset records = database.OpenRecordset(query);
  std::vector<Row> rows;
  for (; !records.eof(); records.MoveNext()) {
    Row row;
    for (size_t i = 0; i < records.fields().size(); ++i) row.push_back(records.GetAt(i));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Each value is given as the type the reader returns it in: BYTE, SMALLINT, INTEGER and BOOLEAN as
// int64_t (true as 1), DOUBLE and CURRENCY as double, DATETIME as DateTime.
const Row kFirstRow = {std::string("abcdefg"),
                       std::string("hijklmnop"),
                       int64_t{2},
                       int64_t{222},
                       int64_t{333333333},
                       444.555,
                       DateTime{1974, 9, 21, 0, 0, 0},
                       3.5,
                       int64_t{1}};
const Row kSecondRow = {std::string("a"),
                        std::string("b"),
                        int64_t{0},
                        int64_t{0},
                        int64_t{0},
                        0.0,
                        DateTime{1981, 12, 12, 0, 0, 0},
                        0.0,
                        int64_t{0}};

// Table1 of testV2000.mdb / testV1997.mdb, whatever the physical order of its two records.
void ExpectTable1(const std::filesystem::path& file) {
  // An Access file always opens read-only here.
  Database database(file);
  EXPECT_TRUE(database.readOnly());
  std::vector<Row> rows = ReadAll(database, "SELECT * FROM table1");
  ASSERT_EQ(rows.size(), 2u);
  // At most one swap is done and both rows are compared afterwards, so two copies of the same row
  // still fail.
  if (rows[0] != kFirstRow) std::swap(rows[0], rows[1]);
  EXPECT_EQ(rows[0], kFirstRow);
  EXPECT_EQ(rows[1], kSecondRow);
}

// Sets a locale for the process while it lives; restores "C" after.
class ScopedLocale {
 public:
  // ok_ records whether setlocale took the name; the destructor resets to "C" even when it did
  // not.
  explicit ScopedLocale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
  ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// Beyond the values, the declared type of each of the nine fields is read back in table order.
TEST(AccessReaderTest, Jet4AndJet3ReadEveryCommonType) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  GRD_REQUIRE_FIXTURE(jet3, "access/testV1997.mdb");
  ExpectTable1(jet4);
  ExpectTable1(jet3);
  Database database(jet4);
  Recordset records = database.OpenRecordset("SELECT * FROM Table1");
  std::vector<std::string> types;
  for (const FieldInfo& field : records.fields()) types.push_back(field.declaredType);
  EXPECT_EQ(types, (std::vector<std::string>{"TEXT", "TEXT", "BYTE", "SMALLINT", "INTEGER",
                                             "DOUBLE", "DATETIME", "CURRENCY", "BOOLEAN"}));
}

// A locale that writes 444.555 as 444,555 must not change how numbers and dates are read, so the
// same two rows are expected.
TEST(AccessReaderTest, NumbersAndDatesDoNotFollowTheProcessLocale) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  GRD_REQUIRE_FIXTURE(jet3, "access/testV1997.mdb");
  ScopedLocale german("de_DE.UTF-8");
  if (!german.ok()) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  ExpectTable1(jet4);
  ExpectTable1(jet3);
}

// The field and table names here differ in case from one query to the next, and the datetime keeps
// its 23:41:28 time of day.
TEST(AccessReaderTest, DateTimesKeepTheirTimeOfDayAndOrderTheWalk) {
  GRD_REQUIRE_FIXTURE(file, "access/fixedTextTestV2000.mdb");
  Database database(file);
  Recordset records = database.OpenRecordset("SELECT * FROM users");
  EXPECT_EQ(records.Get("c_user_login"), FieldValue(std::string("CORE USER")));
  EXPECT_EQ(records.Get("D_STAMP_"), FieldValue(DateTime{2009, 11, 5, 23, 41, 28}));

  // Sorted by d_stamp_, the first record has id 2 and the last id 1; one step past the last record
  // reaches eof.
  Recordset ordered = database.OpenRecordset("SELECT * FROM USERS ORDER BY d_stamp_");
  ordered.MoveFirst();
  EXPECT_EQ(ordered.Get("i_user_id"), FieldValue(int64_t{2}));
  ordered.MoveLast();
  EXPECT_EQ(ordered.Get("i_user_id"), FieldValue(int64_t{1}));
  ordered.MoveNext();
  EXPECT_TRUE(ordered.eof());
}

// Rows are keyed by their first column, so the check holds whatever order the file returns them
// in.
TEST(AccessReaderTest, TextIsUtf8) {
  GRD_REQUIRE_FIXTURE(file, "access/testUnicodeCompV2003.mdb");
  Database database(file);
  std::map<int64_t, std::string> texts;
  for (const Row& row : ReadAll(database, "SELECT * FROM [Table]")) {
    texts[std::get<int64_t>(row[0])] = std::get<std::string>(row[1]);
  }
  EXPECT_EQ(texts.size(), 8u);
  EXPECT_EQ(texts[1], "only ascii chars");
  EXPECT_EQ(texts[2], "ääkkösiä");
  EXPECT_EQ(texts[3], "Мир");
  EXPECT_EQ(texts[5], "漢字仮名交じり文");
}

// After deleted columns, each row still has exactly four values with no empty slots between them.
TEST(AccessReaderTest, DeletedColumnsLeaveNoGaps) {
  GRD_REQUIRE_FIXTURE(file, "access/delColTestV2000.mdb");
  Database database(file);
  const std::vector<Row> rows = ReadAll(database, "SELECT * FROM Table1");
  const std::vector<Row> expected = {
      {int64_t{0}, int64_t{2}, std::string("foo"), std::string("foo2")},
      {int64_t{3}, int64_t{5}, std::string("bar"), std::string("bar2")}};
  EXPECT_EQ(rows, expected);
}

// Numeric fields come back as double, next to the memo text.
TEST(AccessReaderTest, NumericAndMemoFields) {
  GRD_REQUIRE_FIXTURE(file, "access/fixedNumericTestV2000.mdb");
  Database database(file);
  const std::vector<Row> rows = ReadAll(database, "SELECT * FROM test");
  const std::vector<Row> expected = {{std::string("some data"), 1.0, 0.0, 0.0, 4.0, -1.0, 1.0}};
  EXPECT_EQ(rows, expected);
}

// The second constructor argument is the name that error messages use, as the MoveFirst message
// below shows.
TEST(AccessReaderTest, EmptyFilesAndTables) {
  GRD_REQUIRE_FIXTURE(empty, "access/emptyJet4.mdb");
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  Database none(empty, "EMPTY.mdb");
  EXPECT_TRUE(none.TableNames().empty());
  // A file with no tables lists none, and even a system table query on it throws.
  EXPECT_THROW(none.OpenRecordset("SELECT * FROM MSysObjects"), HubError);

  Database database(jet4, "LIST.mdb");
  EXPECT_EQ(database.TableNames(),
            (std::vector<std::string>{"Table1", "Table2", "Table3", "Table4"}));
  // An empty table is at eof at once yet still reports all 89 fields; only moving to a record
  // throws.
  Recordset records = database.OpenRecordset("SELECT * FROM Table2");
  EXPECT_TRUE(records.eof());
  EXPECT_EQ(records.fields().size(), 89u);
  try {
    records.MoveFirst();
    FAIL() << "moved to the first record of an empty table";
  } catch (const HubError& e) {
    EXPECT_STREQ(e.what(), "LIST.mdb: table 'Table2' has no records");
  }
}

// Set is refused with a HubError that names the display file, says the database is read-only and
// points to the import command.
TEST(AccessReaderTest, AssigningIsRefused) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  Database database(jet4, "e:\\log\\BPLIST.mdb");
  Recordset records = database.OpenRecordset("SELECT * FROM Table1");
  records.MoveFirst();
  try {
    records.Set("a", std::string("x"));
    FAIL() << "an Access file took an assignment";
  } catch (const HubError& e) {
    EXPECT_EQ(e.file(), "e:\\log\\BPLIST.mdb");
    EXPECT_NE(e.cause().find("read-only Access database"), std::string::npos) << e.what();
    EXPECT_NE(e.cause().find("grd-hub db import"), std::string::npos) << e.what();
  }
  // The recordset stays usable after the refusal: MoveNext and Close do not throw.
  records.MoveNext();
  records.Close();
}

// Rows are ordered by Time. The null time (row 3) comes first, then nine (row 1), then the two
// tens in table order (0, then 2).
TEST(AccessSourceTest, OrderedWalkKeepsTiesInTableOrder) {
  AccessTable table{"Log", {{"Time", "DATETIME", ColumnKind::kDateTime}, {"A1", "DOUBLE"}}, {}, {}};
  const DateTime ten{2024, 1, 5, 10, 0, 0};
  const DateTime nine{2024, 1, 5, 9, 0, 0};
  table.rows = {{ten, 1.0}, {nine, 2.0}, {ten, 3.0}, {FieldValue{}, 4.0}};
  AccessSource source(table, "Time");
  const RowSnapshot rows = *source.ReadAll();
  EXPECT_EQ(rows.ids, (std::vector<RowId>{3, 1, 0, 2}));
  // Values are flattened row by row in walk order, two per row: the null time with 4.0, nine with
  // 2.0, then ten with 1.0 and ten with 3.0.
  EXPECT_EQ(rows.values,
            (std::vector<FieldValue>{FieldValue{}, 4.0, nine, 2.0, ten, 1.0, ten, 3.0}));
  // LastRow is the id at the end of the ordered walk (2), not the table's last index (3).
  EXPECT_EQ(source.LastRow(), RowId{2});
}

}  // namespace
}  // namespace grd
