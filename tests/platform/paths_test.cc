#include "platform/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "platform/file_identity.h"
#include "platform/hub_error.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

class PathsTest : public ::testing::Test {
 protected:
  PathsTest() : resolver_({{'e', dir_ / "e"}, {'C', dir_ / "c"}}) {}

  void MakeFile(const std::string& relative) { test::WriteFile(dir_ / relative, "x"); }
  fs::path Resolve(std::string_view windowsPath) const { return resolver_.Resolve(windowsPath); }

  test::TempDir dir_;
  PathResolver resolver_;
};

TEST_F(PathsTest, MatchesEveryComponentWithoutRegardToCase) {
  MakeFile("e/dropbox/Booster/x/data/new.txt");
  EXPECT_EQ(Resolve("E:\\DropBox\\booster\\X\\DATA\\New.txt"),
            dir_ / "e/dropbox/Booster/x/data/new.txt");
  EXPECT_EQ(Resolve("e:/DROPBOX/booster/x\\Data/NEW.TXT"),
            dir_ / "e/dropbox/Booster/x/data/new.txt");
  // The drive table's letters count in either case.
  EXPECT_EQ(Resolve("c:\\"), dir_ / "c");
  EXPECT_EQ(resolver_.drives().count('c'), 1u);
}

TEST_F(PathsTest, SkipsEmptyAndDotComponentsAndNeverClimbsAboveTheDrive) {
  MakeFile("e/log/a.txt");
  struct Case {
    const char* windows;
    const char* host;
  } cases[] = {
      {"E:", "e"},
      {"E:\\", "e"},
      {"E:\\Log\\", "e/log"},
      {"E:\\\\log\\\\.\\A.TXT", "e/log/a.txt"},
      {"E:\\log\\..\\LOG\\a.txt", "e/log/a.txt"},
      {"E:\\..\\..\\log", "e/log"},
      {"E:\\log\\..\\..\\..\\etc\\passwd", "e/etc/passwd"},
      {"E:\\nothere\\..\\LOG", "e/log"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.windows), dir_ / c.host) << c.windows;
}

TEST_F(PathsTest, KeepsWhatDoesNotExistAsWritten) {
  MakeFile("e/data/old.txt");
  EXPECT_EQ(Resolve("E:\\DATA\\New.txt"), dir_ / "e/data/New.txt");
  // Once a folder is missing, the rest is not matched either.
  MakeFile("e/data/Radwin/x.txt");
  EXPECT_EQ(Resolve("E:\\Data\\2024\\RADWIN"), dir_ / "e/data/2024/RADWIN");
  // A component below a file.
  EXPECT_EQ(Resolve("E:\\data\\OLD.TXT\\Sub"), dir_ / "e/data/old.txt/Sub");
}

TEST_F(PathsTest, PrefersTheExactNameAndRefusesTwoCandidates) {
  MakeFile("e/data/Log.txt");
  MakeFile("e/data/LOG.txt");
  EXPECT_EQ(Resolve("E:\\data\\LOG.txt"), dir_ / "e/data/LOG.txt");
  try {
    Resolve("E:\\data\\log.TXT");
    FAIL() << "two candidates resolved";
  } catch (const HubError& e) {
    EXPECT_EQ(e.file(), "E:\\data\\log.TXT");
    EXPECT_NE(e.cause().find("\"Log.txt\""), std::string::npos) << e.cause();
    EXPECT_NE(e.cause().find("\"LOG.txt\""), std::string::npos) << e.cause();
  }
}

TEST_F(PathsTest, RefusesPathsWithoutAKnownDrive) {
  for (const char* bad : {"D:\\log", "\\log", "log\\a.txt", "", "1:\\x", "\\\\server\\share"}) {
    try {
      Resolve(bad);
      ADD_FAILURE() << "resolved " << bad;
    } catch (const HubError& e) {
      EXPECT_EQ(e.file(), bad);
    }
  }
  try {
    Resolve("d:\\log");
  } catch (const HubError& e) {
    EXPECT_NE(e.cause().find("drive d:"), std::string::npos) << e.cause();
  }
  EXPECT_THROW(PathResolver({{'e', "relative/e"}}), HubError);
}

}  // namespace
}  // namespace grd

namespace grd {
namespace {

// Folders listed for a case-insensitive lookup are remembered while they do not change; a
// change to the folder is seen at once.
TEST(PathsIndexTest, ASettledFolderListingFollowsChanges) {
  test::TempDir dir;
  PathResolver resolver({{'e', dir / "e"}});
  test::WriteFile(dir / "e/vwc/hdz01/a.dat", "x");
  const fs::path vwc = dir / "e/vwc";
  auto settle = [&](int age) {  // an old folder time: its listing may be kept
    const timespec old{std::time(nullptr) - age, 0};
    const timespec times[2] = {old, old};
    ASSERT_EQ(utimensat(AT_FDCWD, vwc.c_str(), times, 0), 0);
  };
  settle(60);
  EXPECT_EQ(resolver.Resolve("e:\\vwc\\HDZ01\\a.dat"), vwc / "hdz01/a.dat");
  EXPECT_EQ(resolver.Resolve("e:\\vwc\\HDZ02"), vwc / "HDZ02") << "absent: kept as written";

  fs::create_directories(vwc / "Hdz02");  // changes the folder's time
  EXPECT_EQ(resolver.Resolve("e:\\vwc\\HDZ02\\b.dat"), vwc / "Hdz02/b.dat");
  fs::create_directories(vwc / "hDZ02");
  settle(30);
  EXPECT_THROW(resolver.Resolve("e:\\vwc\\HDZ02"), HubError) << "two candidates now";
}

// A folder replaced by one of another letter case, its parent's time put back afterwards (as a
// sync program leaves it): the parent's change time moved, so its listing is read again. And a
// file whose change time is fresh does not vouch for its content, whatever its modification time.
TEST(PathsIndexTest, AFolderReplacedWithItsParentsTimePutBackIsSeen) {
  TrustChangeTimesForTesting(true);
  test::TempDir dir;
  PathResolver resolver({{'e', dir / "e"}});
  const fs::path group = dir / "e/Booster";
  test::WriteFile(group / "bp01/new.txt", "old");
  const timespec old{std::time(nullptr) - 60, 0};
  const timespec times[2] = {old, old};
  ASSERT_EQ(utimensat(AT_FDCWD, group.c_str(), times, 0), 0);
  EXPECT_EQ(resolver.Resolve("e:\\Booster\\BP01\\new.txt"), group / "bp01/new.txt");

  fs::remove_all(group / "bp01");
  test::WriteFile(group / "Bp01/new.txt", "new");
  ASSERT_EQ(utimensat(AT_FDCWD, group.c_str(), times, 0), 0);
  EXPECT_EQ(resolver.Resolve("e:\\Booster\\BP01\\new.txt"), group / "Bp01/new.txt");

  TrustChangeTimesForTesting(false);
  const std::optional<FileIdentity> fresh = IdentityOf(group / "Bp01/new.txt");
  ASSERT_TRUE(fresh);
  EXPECT_TRUE(TimeIsSettled(old));
  EXPECT_FALSE(fresh->Settled()) << "changed just now";
}

}  // namespace
}  // namespace grd
