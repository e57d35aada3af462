// The grd-hub binary's database tools, run as a person runs them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <clocale>
#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

namespace grd {
namespace {

// Unlike the merged output in the check tests, stdout and stderr are kept apart here, so a test
// can require an empty stdout on failure.
struct HubRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Single-quotes a word for a POSIX shell. Each ' inside becomes '\'' (close the quote, an escaped
// quote, reopen it). For example, it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs grd-hub with the arguments (each quoted for the shell) under an optional environment.
HubRun RunHub(const std::vector<std::string>& args, const std::string& environment = "") {
  test::TempDir dir;
  // An environment such as "LC_ALL=de_DE.UTF-8" placed before the command sets it for that one
  // process. An empty one leaves just a leading space.
  std::string command = environment + " " + Quote(GRD_HUB_BINARY);
  for (const std::string& arg : args) command += " " + Quote(arg);
  command += " 2>" + Quote((dir / "stderr").string());
  HubRun run;
  const test::CommandOutput output = test::RunCommand(command);
  run.status = output.status;
  run.out = output.out;
  run.err = test::ReadFile(dir / "stderr");
  return run;
}

// setlocale returns null for a locale that is not installed. Resetting to "C" afterwards keeps the
// test process in the C locale whatever the answer.
bool LocaleInstalled(const char* name) {
  const bool ok = std::setlocale(LC_ALL, name) != nullptr;
  std::setlocale(LC_ALL, "C");
  return ok;
}

// Text is quoted, numbers are plain with a '.' decimal point, and dates read "YYYY-MM-DD
// HH:MM:SS". The same text is expected under the German locale, so a comma decimal point there
// would show up as a mismatch.
constexpr char kTable1Csv[] =
    "A,B,C,D,E,F,G,H,I\n"
    "\"abcdefg\",\"hijklmnop\",2,222,333333333,444.555,1974-09-21 00:00:00,3.5,1\n"
    "\"a\",\"b\",0,0,0,0,1981-12-12 00:00:00,0,0\n";

TEST(DbCommandsTest, HelpListsTheCommands) {
  const HubRun top = RunHub({"--help"});
  EXPECT_EQ(top.status, 0);
  EXPECT_NE(top.out.find("db"), std::string::npos);
  const HubRun db = RunHub({"db", "--help"});
  EXPECT_EQ(db.status, 0);
  for (const char* command : {"init", "import", "dump"}) {
    EXPECT_NE(db.out.find(command), std::string::npos) << command;
  }
}

TEST(DbCommandsTest, DumpsAnAccessTableWhateverTheLocale) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  const HubRun plain = RunHub({"db", "dump", jet4.string(), "Table1"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, kTable1Csv);
  if (!LocaleInstalled("de_DE.UTF-8")) GTEST_SKIP() << "locale de_DE.UTF-8 is not installed";
  // The lower-case "table1" also checks that table names are looked up regardless of case.
  const HubRun german = RunHub({"db", "dump", jet4.string(), "table1"}, "LC_ALL=de_DE.UTF-8");
  EXPECT_EQ(german.status, 0) << german.err;
  EXPECT_EQ(german.out, kTable1Csv);
}

TEST(DbCommandsTest, ImportThenDumpGivesTheSameRecords) {
  GRD_REQUIRE_FIXTURE(jet4, "access/testV2000.mdb");
  test::TempDir dir;
  const std::string copy = (dir / "BPLIST.mdb").string();
  // Import reports on stderr how many records each table got: here 2 for Table1.
  const HubRun import = RunHub({"db", "import", jet4.string(), copy});
  ASSERT_EQ(import.status, 0) << import.err;
  EXPECT_NE(import.err.find("Table1: 2 records"), std::string::npos) << import.err;
  EXPECT_EQ(RunHub({"db", "dump", copy, "Table1"}).out, kTable1Csv);

  // A second import onto the existing copy is refused with status 1 rather than adding the records
  // again.
  const HubRun again = RunHub({"db", "import", jet4.string(), copy});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
}

TEST(DbCommandsTest, InitMakesEmptyTables) {
  test::TempDir dir;
  const std::string file = (dir / "LOGGER01D.mdb").string();
  const HubRun init = RunHub({"db", "init", file, "Log"});
  ASSERT_EQ(init.status, 0) << init.err;
  // "LOG" in another case finds the table made as "Log". A dump that is only the header line shows
  // the new table is empty.
  const HubRun dump = RunHub({"db", "dump", file, "LOG"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "Time,A1,A2,A3,A4,Bat\n");

  // An unknown table name is refused with the list of known ones, and no file is left behind.
  const HubRun unknown = RunHub({"db", "init", (dir / "other.mdb").string(), "Boosters"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Booster, Instalasi, IPA, Log, Logger"), std::string::npos)
      << unknown.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "other.mdb"));
}

TEST(DbCommandsTest, FailuresSayWhatAndExitWithOne) {
  test::TempDir dir;
  const std::string missing = (dir / "NOTHING.mdb").string();
  const HubRun dump = RunHub({"db", "dump", missing, "Booster"});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.out, "");
  EXPECT_NE(dump.err.find(missing + ": database file not found"), std::string::npos) << dump.err;

  // With no table given, the usage error naming TABLE comes first, though the file is missing too.
  const HubRun noTable = RunHub({"db", "dump", missing});
  EXPECT_EQ(noTable.status, 1);
  EXPECT_NE(noTable.err.find("TABLE"), std::string::npos) << noTable.err;
}

}  // namespace
}  // namespace grd
