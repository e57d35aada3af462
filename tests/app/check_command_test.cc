// `grd-hub check` on made-up sites: a sound one passes, a spoilt one fails naming each fault, and
// neither is changed by the check.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "demo/scale_site.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

struct CheckRun {
  int status = -1;
  std::string out;
};

// Bounded: a check that waits on a file is killed after a minute and fails (status 124).
CheckRun RunCheck(const fs::path& siteFile) {
  // Standard error is merged into `out`, so a test searches one text for both the OK lines and the
  // faults. When `timeout` kills a stuck check, its status 124 is what lands in `status`.
  const std::string command = std::string("timeout 60 '") + GRD_HUB_BINARY + "' check --config '" +
                              siteFile.string() + "' 2>&1";
  CheckRun run;
  const test::CommandOutput output = test::RunCommand(command);
  run.status = output.status;
  run.out = output.out;
  return run;
}

// Scale 1 with only 10 export lines and 10 log rows keeps the site small. The returned site file
// is the path that check and cycle take through --config.
fs::path MakeSite(const fs::path& root) {
  demo::ScaleOptions options = demo::OptionsForScale(1);
  options.exportLines = 10;
  options.logRows = 10;
  return demo::MakeScaleSite(root, options).siteFile;
}

// Opens the list directly with sqlite3 to spoil it behind the hub's back. The handle is closed
// before the assertion, so it is closed whether or not the statement failed. On failure the
// assertion shows sqlite's message.
void ExecuteSql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
}

TEST(CheckCommand, ADemoLikeSitePasses) {
  test::TempDir dir;
  const fs::path siteFile = MakeSite(dir / "site");
  // A listing taken before the check and compared after it proves that the check only reads the
  // site.
  const auto before = test::TreeListing(dir / "site");
  const CheckRun run = RunCheck(siteFile);
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("site file loads"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("BPLIST.mdb table Booster has its fields"), std::string::npos) << run.out;
  // A sound site must pass without any line marked ERROR, not just with status 0.
  EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
  EXPECT_EQ(test::TreeListing(dir / "site"), before) << "the check changed the site";
}

TEST(CheckCommand, ASpoiltSiteFailsNamingEachFault) {
  test::TempDir dir;
  const fs::path siteFile = MakeSite(dir / "site");
  std::string text = test::ReadFile(siteFile);
  // "[drives]\n" is 9 characters, so inserting at drives + 9 puts the new key on the line after
  // the header. For example, a header found at offset 40 gets "x = 'nowhere'" at offset 49, as the
  // section's first key.
  const size_t drives = text.find("[drives]\n");
  ASSERT_NE(drives, std::string::npos) << text;
  text.insert(drives + 9, "x = 'nowhere'\n");
  test::WriteFile(siteFile, text);
  // Each of the three spoilings (the drive x with no folder, the dropped table, and the renamed
  // File) is meant to produce exactly one of the faults listed below.
  ExecuteSql(dir / "site" / "e" / "log" / "ALBPLIST.mdb", "DROP TABLE Booster");
  // min(rowid) picks exactly one row, so only one booster points at a file that does not exist.
  ExecuteSql(dir / "site" / "e" / "log" / "BPLIST.mdb",
             "UPDATE Booster SET File = 'Nowhere' WHERE rowid = (SELECT min(rowid) FROM Booster)");
  const auto before = test::TreeListing(dir / "site");
  const CheckRun run = RunCheck(siteFile);
  // Status 1 means faults were found. A sound site gives 0, and a check stopped by timeout would
  // give 124.
  EXPECT_EQ(run.status, 1) << run.out;
  // Each fault is looked for separately, so a fault left unnamed is reported on its own.
  for (const char* fault : {"drive x: folder is missing", "ALBPLIST.mdb has no table Booster",
                            "no file for File Nowhere"}) {
    EXPECT_NE(run.out.find(fault), std::string::npos) << fault << " not named in\n" << run.out;
  }
  EXPECT_EQ(test::TreeListing(dir / "site"), before) << "the check changed the site";
}

TEST(CheckCommand, AListThatIsAPipeOrAFolderIsNamedForWhatItIs) {
  test::TempDir dir;
  const fs::path siteFile = MakeSite(dir / "site");
  const fs::path pipe = dir / "site" / "e" / "log" / "BPLIST.mdb";
  const fs::path folder = dir / "site" / "e" / "log" / "ALBPLIST.mdb";
  fs::remove(pipe);
  // A FIFO in place of the list. If the check opened it and waited for a writer, the run would end
  // by timeout with 124 rather than the expected 1.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  fs::remove(folder);
  fs::create_directory(folder);
  const CheckRun run = RunCheck(siteFile);
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("BPLIST.mdb is a pipe (FIFO), not a normal file"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ALBPLIST.mdb is a folder, not a normal file"), std::string::npos)
      << run.out;
  // Both entries exist as something other than a normal file, so neither may be reported as
  // missing. Nor may the output suggest `db init`.
  EXPECT_EQ(run.out.find("BPLIST.mdb is missing"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("db init"), std::string::npos) << run.out;
}

// An empty "BPLIST.mdb" beside the list "BPList.mdb" (sqlite3 opened the upper-case name): the
// tasks that write the name in capitals open the empty one. Check and cycle name both files.
TEST(CheckCommand, ListsWhoseNamesDifferOnlyInLetterCaseAreNamedAsTheCause) {
  test::TempDir dir;
  const fs::path siteFile = MakeSite(dir / "site");
  const fs::path log = dir / "site" / "e" / "log";
  // Renaming to mixed case and then writing an empty upper-case file leaves two names that differ
  // only in case. Both can exist because the file system keeps case apart.
  fs::rename(log / "BPLIST.mdb", log / "BPList.mdb");
  test::WriteFile(log / "BPLIST.mdb", "");
  // The names are listed with their sizes. The real list's size is left open, so the match ends at
  // its opening parenthesis.
  const std::string both = "\"BPLIST.mdb\" (0 bytes), \"BPList.mdb\" (";
  const CheckRun check = RunCheck(siteFile);
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_NE(check.out.find("BPLIST.mdb has namesakes that differ only in letter case: " + both),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("sound copy"), std::string::npos) << check.out;

  // The cycle gets 120 seconds, twice the check's bound.
  const test::CommandOutput cycle =
      test::RunCommand(std::string("timeout 120 '") + GRD_HUB_BINARY + "' cycle --config '" +
                       siteFile.string() + "' 2>&1");
  EXPECT_EQ(cycle.status, 1) << cycle.out;
  EXPECT_NE(cycle.out.find("holds \"BPLIST.mdb\", \"BPList.mdb\", names that differ only in "
                           "letter case"),
            std::string::npos)
      << cycle.out;
  // The task's own error says it too, as a running hub logs it.
  EXPECT_NE(cycle.out.find("(its folder holds \"BPLIST.mdb\", \"BPList.mdb\", names that differ "
                           "only in letter case; keep the file under one name)"),
            std::string::npos)
      << cycle.out;
}

// Lists only in the application folder: check says start-up copies them in, and a cycle without
// start-up that fails on them says how to have them.
TEST(CheckCommand, ListsWithoutWorkingCopiesPointToStartUp) {
  test::TempDir dir;
  const fs::path siteFile = MakeSite(dir / "site");
  // Only the working copies are removed; the copies in the application folder stay. Here the test
  // asserts only the check's hint, not its status.
  for (const char* name : {"LOGERLST.mdb", "BPLIST.mdb", "IPALIST.mdb", "ALBPLIST.mdb"}) {
    fs::remove(dir / "site" / "e" / "log" / name);
  }
  const CheckRun check = RunCheck(siteFile);
  EXPECT_NE(check.out.find("no working copy; start-up copies this one in: run, or cycle "
                           "--start-up"),
            std::string::npos)
      << check.out;
  // Left without a redirect so that each of the two runs below can add its own options and `2>&1`.
  const std::string cycle = std::string("timeout 120 '") + GRD_HUB_BINARY + "' cycle --config '" +
                            siteFile.string() + "'";
  const test::CommandOutput plain = test::RunCommand(cycle + " 2>&1");
  EXPECT_EQ(plain.status, 1) << plain.out;
  // The message spells the lists as the hub names them (logerlst.mdb, BPList.mdb, and so on), not
  // as they were removed. The match is on that exact text.
  EXPECT_NE(plain.out.find("has no working copy of logerlst.mdb, BPList.mdb, IPAList.mdb, "
                           "ALBPList.mdb; start-up copies the lists in: run cycle --start-up once"),
            std::string::npos)
      << plain.out;
  // Once start-up has copied the lists in, the hint must be gone. This run's status is not
  // asserted.
  const test::CommandOutput started = test::RunCommand(cycle + " --start-up 2>&1");
  EXPECT_EQ(started.out.find("cycle --start-up once"), std::string::npos) << started.out;
}

TEST(CheckCommand, AMissingSiteFileFails) {
  test::TempDir dir;
  // none.toml is never created in the fresh folder.
  const CheckRun run = RunCheck(dir / "none.toml");
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_NE(run.out.find("site file not found"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace grd
