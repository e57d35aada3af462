/*
 * Tests UpdateLoggerBattery on a site fixture. Each test fills the Logger table of a list database
 * and writes data files into per-logger folders under the hdz root. It then runs the update once
 * and checks the Batt column and which files remain. The cases expect the last file of a folder in
 * Windows name order to be read and the earlier ones deleted. Sync temporaries, conflict copies
 * and symbolic links stay untouched, a missing or empty folder gives "no data", and an empty
 * Logger table raises HubError. BatteryFolder's naming is checked on its own.
 */
#include "loggers/logger_battery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// The list database and the root of the download folders. The root ends in a backslash, so
// relative names append directly.
constexpr char kList[] = R"(e:\log\LOGERLST.mdb)";
constexpr char kVwc[] = R"(C:\Radwin\DATA\vwc\)";

// A data file whose line 6 holds the battery voltage from column 12.
std::string DataFile(const std::string& volts) {
  // Five header lines make the voltage line the sixth. "Battery V: " is 11 characters, so the
  // value starts at column 12; the tests expect "3.7" from DataFile("3.7"), without the trailing "
  // V".
  return "h1\r\nh2\r\nh3\r\nh4\r\nh5\r\nBattery V: " + volts + " V\r\nrest\r\n";
}

class BatteryTest : public ::testing::Test {
 protected:
  // values is spliced after VALUES as SQL text. Every row starts with Batt 'old', so a row the
  // update skips stays visibly 'old'.
  void MakeLoggers(const std::string& values) {
    fixture_.MakeList(kList, {"Logger"},
                      "INSERT INTO Logger (Id, Tipe, Lokasi, File, Batt) VALUES " + values);
  }
  std::string BattOf(int id) {
    return fixture_.QueryText(kList, "SELECT Batt FROM Logger WHERE Id = " + std::to_string(id));
  }
  void Write(const std::string& relative, const std::string& bytes) {
    fixture_.WriteFile(std::string(kVwc) + relative, bytes);
  }
  // symlink_status examines the link itself, so a link counts as present whatever its target.
  bool Has(const std::string& relative) {
    std::error_code ec;
    return std::filesystem::symlink_status(fixture_.Host(std::string(kVwc) + relative), ec)
               .type() != std::filesystem::file_type::not_found;
  }

  test::SiteFixture fixture_;
};

// A sync tool's temporary or conflict copy sorts anywhere: it is neither the newest file read nor
// one of the older files deleted.
TEST_F(BatteryTest, PassesOverSyncTemporaryAndConflictCopies) {
  MakeLoggers("(1, 'HWM', 'Pos 1', 'L1', 'old')");
  // These names surround the real files in sort order, some with later stamps. Reading any would
  // give 9.9, and each must also survive the deletion of older files.
  const char* sync[] = {
      R"(hdz01\~syncthing~LG0001_202612130100.dat.tmp)",
      R"(hdz01\LG0001_202612130105.dat.partial)",
      R"(hdz01\LG0001_202612120100 (conflicted copy 2026-12-12).dat)",
      R"(hdz01\LG0001_202612120100.sync-conflict-20261212-010203-ABCDEF.dat)",
      R"(hdz01\.syncthing.LG0001_202612130110.dat.tmp)",
      R"(hdz01\~LG0001.dat)",
      R"(hdz01\zz.TMP)",
  };
  Write(R"(hdz01\LG0001_202612110100.dat)", DataFile("3.4"));
  Write(R"(hdz01\LG0001_202612120100.dat)", DataFile("3.7"));
  for (const char* name : sync) Write(name, DataFile("9.9"));

  UpdateLoggerBattery(fixture_.site());
  EXPECT_EQ(BattOf(1), "3.7");
  EXPECT_FALSE(Has(R"(hdz01\LG0001_202612110100.dat)"));
  EXPECT_TRUE(Has(R"(hdz01\LG0001_202612120100.dat)"));
  for (const char* name : sync) EXPECT_TRUE(Has(name)) << name;
}

TEST_F(BatteryTest, KeepsTheNewestFileOfEachFolderAndReadsIt) {
  MakeLoggers(
      "(7, 'HWM', 'Pos 7', 'H7', 'old'), (12, 'DB', 'Pos 12', 'D12', 'old'),"
      "(123, 'HWM', 'Pos 123', 'H123', 'old'), (5, 'HWM', 'Pos 5', 'H5', 'old')");
  Write(R"(hdz07\B.txt)", DataFile("3.5"));
  Write(R"(hdz07\a.txt)", DataFile("3.4"));  // names in Windows order: a, B, C
  Write(R"(hdz07\C.txt)", DataFile("3.6"));
  // One line only, so the expected Batt is empty, unlike "no data" for a missing folder (12) or an
  // empty one (5).
  Write(R"(hdz123\only.txt)", "short\r\n");  // line 6 is the last line: no column 12
  std::filesystem::create_directories(fixture_.Host(std::string(kVwc) + "hdz05"));

  UpdateLoggerBattery(fixture_.site());
  EXPECT_EQ(BattOf(7), "3.6");
  EXPECT_FALSE(Has(R"(hdz07\a.txt)"));
  EXPECT_FALSE(Has(R"(hdz07\B.txt)"));
  EXPECT_TRUE(Has(R"(hdz07\C.txt)"));
  EXPECT_EQ(BattOf(12), "no data");  // no folder hdz12
  EXPECT_EQ(BattOf(123), "");
  EXPECT_EQ(BattOf(5), "no data");  // an empty folder
  // None of these cases may log an error.
  EXPECT_EQ(fixture_.log().Text().find("ERROR"), std::string::npos);
}

// Links are neither followed, deleted nor read: only the normal files of the folder count.
TEST_F(BatteryTest, LeavesSymbolicLinksAlone) {
  MakeLoggers("(3, 'HWM', 'Pos 3', 'H3', 'old'), (4, 'HWM', 'Pos 4', 'H4', 'old')");
  Write(R"(elsewhere\target.txt)", DataFile("9.9"));
  const std::filesystem::path target = fixture_.Host(std::string(kVwc) + R"(elsewhere\target.txt)");
  Write(R"(hdz03\A.txt)", DataFile("3.1"));
  Write(R"(hdz03\B.txt)", DataFile("3.2"));
  const std::filesystem::path folder = fixture_.Host(std::string(kVwc) + "hdz03");
  // If links counted, 0link would be deleted as an earlier file and Zlink read as the last (9.9).
  // Expecting 3.2 from B.txt shows both are skipped.
  std::filesystem::create_symlink(target, folder / "0link.txt");  // first: would be deleted
  std::filesystem::create_symlink(target, folder / "Zlink.txt");  // last: would be read
  // A download folder that is itself a link is not walked.
  std::filesystem::create_directory_symlink(target.parent_path(),
                                            fixture_.Host(std::string(kVwc) + "hdz04"));

  UpdateLoggerBattery(fixture_.site());
  EXPECT_EQ(BattOf(3), "3.2");
  EXPECT_FALSE(Has(R"(hdz03\A.txt)"));
  EXPECT_TRUE(Has(R"(hdz03\0link.txt)"));
  EXPECT_TRUE(Has(R"(hdz03\Zlink.txt)"));
  EXPECT_TRUE(std::filesystem::exists(target));
  // The linked folder hdz04 is not walked: Batt stays 'old' and an error names logger Pos 4.
  EXPECT_EQ(BattOf(4), "old");
  EXPECT_NE(fixture_.log().Text().find("ERROR UpdateLoggerBattery: logger Pos 4"),
            std::string::npos);
}

TEST_F(BatteryTest, AnEmptyLoggerListAbandonsTheWalk) {
  MakeLoggers("(1, 'HWM', 'x', 'y', 'old')");
  // The table still exists but has no rows.
  fixture_.ExecuteSql(kList, "DELETE FROM Logger");
  try {
    UpdateLoggerBattery(fixture_.site());
    FAIL() << "no error for an empty Logger table";
  } catch (const HubError& e) {
    EXPECT_EQ(e.task(), "UpdateLoggerBattery");
  }
}

TEST(BatteryFolderTest, FormatsTheIdWithTwoDigitsAtLeast) {
  // Ids below 10 are padded to two digits; longer ids are used as they are.
  EXPECT_EQ(BatteryFolder(7), R"(C:\Radwin\DATA\vwc\hdz07\)");
  EXPECT_EQ(BatteryFolder(12), R"(C:\Radwin\DATA\vwc\hdz12\)");
  EXPECT_EQ(BatteryFolder(123), R"(C:\Radwin\DATA\vwc\hdz123\)");
}

}  // namespace
}  // namespace grd
