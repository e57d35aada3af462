/*
 * Tests creating the system's tables in a new list file, and converting an Access file into a
 * writable SQLite copy; both are read back through Database and Recordset. FieldsOf turns a
 * table's fields into "name TYPE" strings, so whole layouts compare as vectors. The failure tests
 * check that a refused call creates no file, or leaves an existing file and its tables as they
 * were.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/hub_error.h"
#include "stations/access_import.h"
#include "stations/database.h"
#include "stations/schema.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

// Opening the whole table gives its fields in declared order, even when the table holds no
// records.
std::vector<std::string> FieldsOf(Database& database, const std::string& table) {
  std::vector<std::string> fields;
  const Recordset records = database.OpenTable(table);
  for (const FieldInfo& field : records.fields()) {
    fields.push_back(field.name + " " + field.declaredType);
  }
  return fields;
}

TEST(SchemaTest, CreatesTheSystemsTablesEmpty) {
  test::TempDir dir;
  const auto file = dir / "LOGERLST.mdb";
  // Requested names match regardless of case. The tables are created under the system's spelling,
  // in the order asked for.
  CreateTables(file, {"logger", "Log"});
  Database database(file);
  EXPECT_EQ(database.TableNames(), (std::vector<std::string>{"Logger", "Log"}));
  EXPECT_EQ(FieldsOf(database, "Log"),
            (std::vector<std::string>{"Time DATETIME", "A1 REAL", "A2 REAL", "A3 REAL", "A4 REAL",
                                      "Bat REAL"}));
  const std::vector<std::string> logger = FieldsOf(database, "Logger");
  ASSERT_EQ(logger.size(), 35u);
  EXPECT_EQ(logger[5], "Tanggal DATETIME");
  EXPECT_EQ(logger[8], "Batt TEXT");
  EXPECT_EQ(logger.back(), "Alm23 REAL");
  // A new table has no records, so its recordset starts at eof.
  EXPECT_TRUE(database.OpenRecordset("SELECT * FROM Logger").eof());
}

TEST(SchemaTest, KnowsEveryTableOfTheSystem) {
  EXPECT_EQ(KnownTables(),
            (std::vector<std::string>{"Booster", "Instalasi", "IPA", "Log", "Logger"}));
  test::TempDir dir;
  CreateTables(dir / "ALL.mdb", KnownTables());
  Database database(dir / "ALL.mdb");
  const std::vector<std::string> booster = FieldsOf(database, "Booster");
  const std::vector<std::string> ipa = FieldsOf(database, "IPA");
  ASSERT_EQ(booster.size(), 25u);
  EXPECT_EQ(booster[2], "Time DATETIME");
  EXPECT_EQ(booster[24], "Lev2Long INTEGER");
  // IPA repeats the whole Booster layout and adds one url field at the end.
  EXPECT_EQ(std::vector<std::string>(ipa.begin(), ipa.end() - 1), booster);
  EXPECT_EQ(ipa.back(), "url TEXT");
  EXPECT_EQ(FieldsOf(database, "Instalasi"),
            (std::vector<std::string>{"JENIS TEXT", "IDXINS INTEGER", "INSTALASI TEXT",
                                      "PRDMAX REAL", "PRDNOW REAL", "PRDM3D REAL"}));
}

// Nothing is written when any name is unknown, when a name repeats in another case, or when a
// table already exists in the file. The error names the unknown table and lists the known ones.
TEST(SchemaTest, RefusesUnknownAndExistingTablesAndMakesNothing) {
  test::TempDir dir;
  try {
    CreateTables(dir / "X.mdb", {"Booster", "Boosters"});
    FAIL() << "an unknown table was taken";
  } catch (const HubError& e) {
    EXPECT_NE(e.cause().find("'Boosters'"), std::string::npos);
    EXPECT_NE(e.cause().find("Booster, Instalasi, IPA, Log, Logger"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "X.mdb"));
  EXPECT_THROW(CreateTables(dir / "Y.mdb", {"Log", "log"}), HubError);
  EXPECT_FALSE(std::filesystem::exists(dir / "Y.mdb"));
  CreateTables(dir / "Z.mdb", {"Log"});
  EXPECT_THROW(CreateTables(dir / "Z.mdb", {"IPA", "Log"}), HubError);
  // The second call on Z.mdb failed because Log exists, and IPA, listed before Log, was not added
  // either.
  EXPECT_EQ(Database(dir / "Z.mdb").TableNames(), std::vector<std::string>{"Log"});
}

// Every table, field name, declared type and value of the Access file must come out equal in the
// copy, record by record, and the copy must not be read-only.
TEST(AccessImportTest, CopiesEveryTableAndRecord) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  test::TempDir dir;
  const auto copy = dir / "LIST.mdb";
  const std::vector<ImportedTable> imported = ImportAccessDatabase(jet4, copy);
  ASSERT_EQ(imported.size(), 4u);
  EXPECT_EQ(imported[0].name, "Table1");
  EXPECT_EQ(imported[0].records, 2u);

  Database original(jet4);
  Database converted(copy);
  EXPECT_FALSE(converted.readOnly());
  EXPECT_EQ(converted.TableNames(), original.TableNames());
  for (const std::string& table : original.TableNames()) {
    Recordset a = original.OpenTable(table);
    Recordset b = converted.OpenTable(table);
    ASSERT_EQ(a.fields().size(), b.fields().size()) << table;
    for (size_t i = 0; i < a.fields().size(); ++i) {
      EXPECT_EQ(a.fields()[i].name, b.fields()[i].name);
      EXPECT_EQ(a.fields()[i].declaredType, b.fields()[i].declaredType);
    }
    // Both recordsets advance together. If the copy runs out first the ASSERT fails the table, and
    // if the copy has extra records the eof check after the loop fails.
    for (; !a.eof(); a.MoveNext(), b.MoveNext()) {
      ASSERT_FALSE(b.eof()) << table;
      for (size_t i = 0; i < a.fields().size(); ++i) {
        EXPECT_EQ(a.GetAt(i), b.GetAt(i)) << table << "." << a.fields()[i].name;
      }
    }
    EXPECT_TRUE(b.eof()) << table;
  }

  // The copy takes assignments.
  Recordset records = converted.OpenRecordset("SELECT * FROM Table1");
  records.MoveFirst();
  // Text assigned to the real field F is converted. After Close stores it, the reopened table
  // reads the number 1.5.
  records.Set("F", std::string("1.5"));
  records.Close();
  EXPECT_EQ(converted.OpenRecordset("SELECT * FROM Table1").Get("F"), FieldValue(1.5));
}

// A refused import keeps an existing target, and a failed one leaves no partial or temporary file
// behind. The final listing holds only the file that was already there and the one good import.
TEST(AccessImportTest, AFailedImportLeavesNothing) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  test::TempDir dir;
  test::WriteFile(dir / "taken.mdb", "keep me");
  EXPECT_THROW(ImportAccessDatabase(jet4, dir / "taken.mdb"), HubError);
  EXPECT_EQ(test::ReadFile(dir / "taken.mdb"), "keep me");
  ImportAccessDatabase(jet4, dir / "first.mdb");
  // first.mdb is already an SQLite copy, so it is refused as an import source.
  EXPECT_THROW(ImportAccessDatabase(dir / "first.mdb", dir / "second.mdb"), HubError);
  EXPECT_THROW(ImportAccessDatabase(dir / "missing.mdb", dir / "third.mdb"), HubError);
  EXPECT_THROW(ImportAccessDatabase(jet4, dir / "no" / "such" / "folder.mdb"), HubError);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"first.mdb", "taken.mdb"}));
}

}  // namespace
}  // namespace grd
