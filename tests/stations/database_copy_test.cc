#include "stations/database_copy.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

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

// A working list that another program keeps locked is waited for a bounded time, then the copy
// is given up with the reason; the published copy stays as it was.
TEST(DatabaseCopyTest, ALockedListIsWaitedForABoundedTime) {
  test::SiteFixture fixture;
  fixture.MakeList(kWorking, {"Booster"}, "INSERT INTO Booster (File) VALUES ('bp01');");
  fixture.WriteFile(kPublished, "keep me");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(fixture.Host(kWorking).c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto start = std::chrono::steady_clock::now();
  try {
    CopyDatabase(fixture.site(), kWorking, kPublished);
    ADD_FAILURE() << "no error";
  } catch (const HubError& e) {
    EXPECT_NE(std::string(e.what()).find("locked by another program"), std::string::npos)
        << e.what();
  }
  // Generous: the bound is the lists' busy timeout, not the holder's lock.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  sqlite3_exec(holder, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(fixture.ReadFile(kPublished), "keep me");
}

// A run killed while it changed the working list leaves the list's journal beside it. The copy
// that replaces the list must not get that journal played back into it at its next open.
TEST(DatabaseCopyTest, AJournalLeftByAKilledRunIsNotPlayedIntoTheCopy) {
  test::SiteFixture fixture;
  fixture.MakeList(kWorking, {"Booster"}, "INSERT INTO Booster (File, P1Val) VALUES ('old', '1');");
  fixture.MakeList(kPublished, {"Booster"},
                   "INSERT INTO Booster (File, P1Val) VALUES ('new', '2');");
  const std::string working = fixture.Host(kWorking).string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Changes past what the cache holds reach the file, after the journal: then the kill.
    sqlite3* db = nullptr;
    sqlite3_open(working.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA cache_size = 1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 2000) INSERT INTO Booster (File) "
                 "SELECT hex(randomblob(100)) FROM n;",
                 nullptr, nullptr, nullptr);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(std::filesystem::exists(working + "-journal"));

  EXPECT_EQ(CopyDatabase(fixture.site(), kPublished, kWorking), CopyOutcome::kCopied);
  EXPECT_EQ(fixture.QueryText(kWorking, "SELECT group_concat(File) FROM Booster"), "new");
  EXPECT_EQ(fixture.QueryText(kWorking, "PRAGMA integrity_check"), "ok");
}

// "not an SQLite or Access database" only for a file whose header is neither; every other
// failure to open says its own cause.
TEST(DatabaseOpenTest, SaysTheRealCause) {
  test::SiteFixture fixture;
  const std::filesystem::path host = fixture.Host(kWorking);
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* cause;
  };
  const Case cases[] = {
      {"missing", [] {}, "database file not found"},
      {"folder", [&] { std::filesystem::create_directories(host); }, "cannot open: is a folder"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(host.c_str(), 0644), 0); },
       "cannot open: not a normal file (a pipe, a device or a socket)"},
      {"other header", [&] { fixture.WriteFile(kWorking, "PK\x03\x04 a zip file"); },
       "not an SQLite or Access database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(host);
    c.make();
    try {
      Database database(host, kWorking);
      ADD_FAILURE() << "opened";
    } catch (const HubError& e) {
      EXPECT_EQ(e.cause(), c.cause);
    }
  }

  // Out of file descriptors: said so, not taken for a bad file.
  std::filesystem::remove_all(host);
  fixture.MakeList(kWorking, {"Booster"});
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::dup(0);
  ::close(lowestFree);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::string cause;
  try {
    Database database(host, kWorking);
  } catch (const HubError& e) {
    cause = e.cause();
  }
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(cause, "cannot open: Too many open files");
}

}  // namespace
}  // namespace grd
