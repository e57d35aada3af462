#include "stations/database_copy.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "platform/hub_error.h"
#include "stations/database.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

constexpr char kWorking[] = R"(e:\log\BPList.mdb)";
constexpr char kPublished[] = R"(E:\dropbox\pusat\program\grd-hub\BPLIST.mdb)";

TEST(DatabaseCopyTest, CopiesALiveDatabaseConsistently) {
  test::SiteFixture fixture;
  fixture.MakeList(kWorking, {"Booster"},
                   "INSERT INTO Booster (File, P1Val) VALUES ('bp01', '1');");
  fixture.WriteFile(kPublished, "an older copy");

  // Another connection is in the middle of a change: the copy takes what was committed.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(fixture.Host(kWorking).c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(writer, "BEGIN; UPDATE Booster SET P1Val = '2';", nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_EQ(CopyDatabase(fixture.site(), kWorking, kPublished), CopyOutcome::kCopied);
  sqlite3_exec(writer, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);

  EXPECT_EQ(fixture.QueryText(kPublished, "SELECT P1Val FROM Booster"), "1");
  // Nothing but the copy is left in the folder: no temporary file.
  EXPECT_EQ(fixture.files().ListNormalFiles(R"(E:\dropbox\pusat\program\grd-hub)"),
            std::vector<std::string>{"BPLIST.mdb"});
}

TEST(DatabaseCopyTest, AFailedCopyLeavesTheTargetWhole) {
  test::SiteFixture fixture;
  fixture.WriteFile(kPublished, "keep me");
  EXPECT_THROW(CopyDatabase(fixture.site(), R"(e:\log\missing.mdb)", kPublished), HubError);
  fixture.WriteFile(kWorking, "not a database at all");
  EXPECT_THROW(CopyDatabase(fixture.site(), kWorking, kPublished), HubError);
  EXPECT_EQ(fixture.ReadFile(kPublished), "keep me");
}

TEST(DatabaseCopyTest, AnAccessListBecomesAnSqliteWorkingCopy) {
  GRD_REQUIRE_FIXTURE(access, "access/testV2000.mdb");
  test::SiteFixture fixture;
  test::WriteFile(fixture.Host(kPublished), test::ReadFile(access));
  EXPECT_EQ(CopyDatabase(fixture.site(), kPublished, kWorking), CopyOutcome::kConverted);
  EXPECT_EQ(ReadDatabaseFormat(fixture.Host(kWorking)), DatabaseFormat::kSqlite);
  EXPECT_EQ(fixture.QueryText(kWorking, "SELECT F FROM Table1 WHERE A = 'abcdefg'"), "444.555");
}

}  // namespace
}  // namespace grd
