/*
 * Tests the archive steps against a simulated site whose clock and files the fixture sets. The
 * steps make the year, month and day folders under the radwin data root, and refuse when the root
 * is missing or a level is blocked by a file. They also copy only the root's own files changed
 * since today's midnight into the day folder.
 */
#include "archive/archive.h"

#include <gtest/gtest.h>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// The archive root; every dated folder is made beneath it.
constexpr char kRoot[] = R"(E:\dropbox\pusat\program\grd-hub\data\radwin)";

TEST(ArchiveTest, MakesTheDatedFoldersLevelByLevel) {
  test::SiteFixture fixture;
  fixture.files().CreateFolder(kRoot);
  fixture.clock().Set(DateTime{2020, 12, 7, 0, 0, 5});
  // Month names follow the site's names setting: Dec here, Des in Indonesian below.
  EXPECT_EQ(MakeArchiveFolders(fixture.site()), std::string(kRoot) + R"(\2020\Dec\07)");
  EXPECT_TRUE(fixture.files().IsFolder(std::string(kRoot) + R"(\2020\Dec\07)"));

  // The next month and year: the new levels are made beside the old ones, which stay.
  fixture.clock().Set(DateTime{2021, 1, 1, 0, 0, 5});
  MakeArchiveFolders(fixture.site());
  EXPECT_TRUE(fixture.files().IsFolder(std::string(kRoot) + R"(\2021\Jan\01)"));
  EXPECT_TRUE(fixture.files().IsFolder(std::string(kRoot) + R"(\2020\Dec\07)"));

  fixture.site().names = NameLanguage::kIndonesian;
  fixture.clock().Set(DateTime{2020, 12, 8, 12, 0, 5});
  EXPECT_EQ(MakeArchiveFolders(fixture.site()), std::string(kRoot) + R"(\2020\Des\08)");
}

TEST(ArchiveTest, WithoutTheArchiveRootNothingIsMade) {
  test::SiteFixture fixture;
  // Without the root a HubError is thrown, and the root is not created on the way.
  EXPECT_THROW(MakeArchiveFolders(fixture.site()), HubError);
  EXPECT_FALSE(fixture.Exists(std::string(kRoot)));

  // A plain file of the year's name counts as present, so the month cannot be made in it.
  fixture.WriteFile(std::string(kRoot) + R"(\2020)", "not a folder");
  EXPECT_THROW(MakeArchiveFolders(fixture.site()), HubError);
}

TEST(ArchiveTest, CopiesTodaysFilesOfTheRootIntoTheDayFolder) {
  test::SiteFixture fixture;
  const std::string root = kRoot;
  fixture.WriteFile(root + R"(\yesterday.html)", "y", DateTime{2020, 12, 6, 23, 59, 59});
  fixture.WriteFile(root + R"(\today.html)", "t", DateTime{2020, 12, 7, 0, 0, 0});
  fixture.WriteFile(root + R"(\2020\Nov\30\old.html)", "o", DateTime{2020, 12, 7, 1, 0, 0});
  fixture.clock().Set(DateTime{2020, 12, 7, 12, 0, 5});

  const CopyJob job = ArchiveCopyJob(fixture.site(), root + R"(\2020\Dec\07)");
  // changedSince is midnight of the clock's day, so 12:00:05 gives 00:00:00; a file stamped
  // exactly at midnight counts and one a second earlier does not.
  ASSERT_TRUE(job.changedSince);
  EXPECT_EQ(*job.changedSince, (DateTime{2020, 12, 7, 0, 0, 0}));  // the copy's /D:12-07-20

  {
    // The inner scope ends the runner before the copied files are read.
    CopyJobRunner copies(fixture.paths(), {});
    ArchiveRadwinDay(fixture.site(), copies);
    copies.WaitIdle();
  }
  EXPECT_EQ(fixture.ReadFile(root + R"(\2020\Dec\07\today.html)"), "t");
  EXPECT_FALSE(fixture.Exists(root + R"(\2020\Dec\07\yesterday.html)"));
  // Files in the dated subfolders are not copied even when changed today; only the root's own
  // files are.
  EXPECT_FALSE(fixture.Exists(root + R"(\2020\Dec\07\old.html)"));
}

}  // namespace
}  // namespace grd
