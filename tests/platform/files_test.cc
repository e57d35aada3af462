/*
 * Exercises Files over a temporary folder that a PathResolver maps to drive C:, so Windows paths
 * in any letter case reach host files in the case they were made. Each test makes host files
 * directly, calls Files with Windows paths, and checks results, listings and the HubError, which
 * names the path as written and gives a cause. The last test follows a series of folder changes.
 * After each one it compares snapshots taken through the long-lived resolver, which remembers
 * folder listings across passes, with those from a fresh resolver.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <functional>

#include "platform/hub_error.h"
#include "platform/text_lines.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

class FilesTest : public ::testing::Test {
 protected:
  // Drive c maps to dir_/c. dir_ is declared before resolver_ and files_, so the folder exists
  // before either is built from it.
  FilesTest() : resolver_({{'c', dir_ / "c"}}), files_(resolver_) {}

  fs::path Host(const std::string& relative) const { return dir_ / "c" / relative; }
  void MakeFile(const std::string& relative, std::string_view bytes = "x") {
    test::WriteFile(Host(relative), bytes);
  }
  void SetModified(const std::string& relative, std::time_t t) {
    // Access and modification time both become t; flag 0 follows a link to its target.
    timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(relative).c_str(), times, 0), 0);
  }
  // Runs `op`, which must throw HubError naming `windowsPath`; returns the cause.
  template <typename Op>
  std::string CauseOf(Op op, const std::string& windowsPath) {
    try {
      op();
    } catch (const HubError& e) {
      EXPECT_EQ(e.file(), windowsPath);
      return e.cause();
    }
    // Reached only when op returned normally; the empty cause then also fails the caller's
    // comparison.
    ADD_FAILURE() << "no error for " << windowsPath;
    return {};
  }

  test::TempDir dir_;
  PathResolver resolver_;
  Files files_;
};

TEST_F(FilesTest, TellsFilesFromFolders) {
  MakeFile("radwin/data/a.csv");
  // A link to a normal file counts as a normal file.
  fs::create_symlink(Host("radwin/data/a.csv"), Host("radwin/link.csv"));
  struct Case {
    const char* path;
    bool exists, normal, folder;
  } cases[] = {
      {"C:\\RADWIN\\Data\\A.CSV", true, true, false}, {"c:\\radwin\\data\\", true, false, true},
      {"c:\\radwin\\link.csv", true, true, false},    {"c:\\radwin\\none.csv", false, false, false},
      {"c:\\none\\a.csv", false, false, false},
  };
  // A missing file or a missing folder on the way answers false to all three rather than throwing.
  for (const auto& c : cases) {
    EXPECT_EQ(files_.Exists(c.path), c.exists) << c.path;
    EXPECT_EQ(files_.IsNormalFile(c.path), c.normal) << c.path;
    EXPECT_EQ(files_.IsFolder(c.path), c.folder) << c.path;
  }
}

TEST_F(FilesTest, ModificationTimeIsLocalToTheSecond) {
  MakeFile("log/new.txt");
  // The time passes through ToTimeT, so the same local-time rules apply when it is set and when it
  // is read back.
  std::time_t t = DateTime{2024, 3, 1, 23, 41, 28}.ToTimeT();
  SetModified("log/new.txt", t);
  EXPECT_EQ(files_.ModificationTime("C:\\Log\\NEW.txt"), (DateTime{2024, 3, 1, 23, 41, 28}));
  // A file that does not exist gives no time rather than an error.
  EXPECT_EQ(files_.ModificationTime("C:\\Log\\old.txt"), std::nullopt);
}

TEST_F(FilesTest, ListsNormalFilesInWindowsOrder) {
  for (const char* name : {"b.txt", "A.txt", "_z", "a.TXT", "c", "B"})
    MakeFile(std::string("vwc/") + name);
  // The subfolder is left out of the listing, while d-link, a link to the file c, is listed with
  // the normal files.
  fs::create_directories(Host("vwc/Folder"));
  fs::create_symlink(Host("vwc/c"), Host("vwc/d-link"));
  // Upper-case order puts letters before "_"; the same names ignoring case go by bytes.
  EXPECT_EQ(files_.ListNormalFiles("C:\\VWC"),
            (Names{"A.txt", "a.TXT", "B", "b.txt", "c", "d-link", "_z"}));
  // An empty folder, a missing folder and a path naming a file each give an empty list, not an
  // error.
  EXPECT_EQ(files_.ListNormalFiles("C:\\VWC\\Folder\\"), Names{});
  EXPECT_EQ(files_.ListNormalFiles("C:\\vwc\\hdz07"), Names{});
  EXPECT_EQ(files_.ListNormalFiles("C:\\vwc\\c"), Names{});
}

TEST_F(FilesTest, DeletesAndCreates) {
  MakeFile("vwc/hdz07/A.dat");
  // The stored A.dat is found from a.dat in another case.
  files_.Delete("C:\\Vwc\\HDZ07\\a.dat");
  EXPECT_FALSE(fs::exists(Host("vwc/hdz07/A.dat")));
  // Deleting again fails: the error names the path as the caller wrote it, and the cause carries
  // the system text for ENOENT.
  EXPECT_EQ(CauseOf([&] { files_.Delete("C:\\vwc\\hdz07\\a.dat"); }, "C:\\vwc\\hdz07\\a.dat"),
            std::string("cannot delete: ") + std::strerror(ENOENT));
  // A folder is not deleted; the call throws.
  EXPECT_THROW(files_.Delete("C:\\vwc"), HubError);

  files_.CreateFolder("C:\\VWC\\2024");
  EXPECT_TRUE(fs::is_directory(Host("vwc/2024")));
  // Creating a folder that exists fails with EEXIST.
  EXPECT_EQ(CauseOf([&] { files_.CreateFolder("c:\\vwc\\2024"); }, "c:\\vwc\\2024"),
            std::string("cannot create the folder: ") + std::strerror(EEXIST));
  EXPECT_THROW(files_.CreateFolder("c:\\vwc\\2025\\05"), HubError);  // one level only
  files_.CreateFolders("c:\\vwc\\2025\\05");
  // CreateFolders makes missing parents and does nothing when the folders already exist, even when
  // they are written in another case.
  files_.CreateFolders("c:\\VWC\\2025\\05");
  EXPECT_TRUE(fs::is_directory(Host("vwc/2025/05")));
  MakeFile("vwc/plain");
  // A normal file in the way of the folder makes CreateFolders throw.
  EXPECT_THROW(files_.CreateFolders("c:\\vwc\\plain"), HubError);
}

TEST_F(FilesTest, CopiesWholeFilesKeepingTheSourceTime) {
  std::string big(200000, 'q');
  MakeFile("app/BPList.mdb", big);
  SetModified("app/BPList.mdb", 1700000000);
  MakeFile("log/bplist.mdb", "old");
  // The target resolves to the existing lower-case bplist.mdb, which is overwritten and takes the
  // source's time, 1700000000.
  files_.CopyFile("C:\\app\\BPLIST.mdb", "C:\\LOG\\BPLIST.mdb");
  EXPECT_EQ(test::ReadFile(Host("log/bplist.mdb")), big);
  EXPECT_EQ(files_.ModificationTime("c:\\log\\bplist.mdb"), DateTime::FromTimeT(1700000000));
  // A target that does not exist is made under the name as written, inside the resolved log
  // folder.
  files_.CopyFile("C:\\app\\BPLIST.mdb", "C:\\LOG\\new.mdb");
  EXPECT_EQ(files_.ReadBytes("C:\\log\\NEW.mdb"), big);

  // A failed copy leaves the target as it was and no temporary file behind.
  MakeFile("log/ipalist.mdb", "old");
  // A missing source is reported against the source path with an ENOENT cause.
  EXPECT_EQ(CauseOf([&] { files_.CopyFile("C:\\app\\none.mdb", "C:\\log\\ipalist.mdb"); },
                    "C:\\app\\none.mdb"),
            std::string("cannot open: ") + std::strerror(ENOENT));
  // A missing target folder is reported against the target path; its cause only has to be
  // non-empty.
  EXPECT_NE(CauseOf([&] { files_.CopyFile("C:\\app\\BPList.mdb", "C:\\gone\\x.mdb"); },
                    "C:\\gone\\x.mdb"),
            "");
  fs::create_directories(Host("log/folder.mdb/inner"));
  EXPECT_THROW(files_.CopyFile("C:\\app\\BPList.mdb", "C:\\log\\folder.mdb"), HubError);
  EXPECT_THROW(files_.CopyFile("C:\\app", "C:\\log\\ipalist.mdb"), HubError);
  EXPECT_EQ(test::ReadFile(Host("log/ipalist.mdb")), "old");
  // Only the three copies remain, so none of the failed copies left a file behind.
  EXPECT_EQ(files_.ListNormalFiles("C:\\log"), (Names{"bplist.mdb", "ipalist.mdb", "new.mdb"}));
}

TEST_F(FilesTest, ReadBytesThrowsForWhatCannotBeRead) {
  // The bytes come back exactly, with NUL, CR LF and 0xFF untranslated.
  MakeFile("a.bin", std::string("\x00\r\n\xFF", 4));
  EXPECT_EQ(files_.ReadBytes("c:\\A.BIN"), std::string("\x00\r\n\xFF", 4));
  EXPECT_THROW(files_.ReadBytes("c:\\b.bin"), HubError);
  EXPECT_THROW(files_.ReadBytes("c:\\"), HubError);
}

// A snapshot takes a station file's first kLineCap bytes: a huge file costs no more than that.
TEST_F(FilesTest, ASnapshotReadsNoMoreThanTheCap) {
  // Past the first line the file is three caps long, so a read that ignored the cap would return
  // more than kLineCap bytes.
  MakeFile("big.txt", "P1: 2.5\r\n" + std::string(3 * kLineCap, 'x'));
  const std::optional<FileSnapshot> snapshot = files_.Snapshot("C:\\big.txt");
  ASSERT_TRUE(snapshot && snapshot->bytes);
  EXPECT_EQ(snapshot->bytes->size(), kLineCap);
  EXPECT_EQ(snapshot->bytes->substr(0, 9), "P1: 2.5\r\n");
}

// Over passes a station file is found from what the resolver remembers of its folders; whatever
// changes between passes, the answer is the one a resolver that remembers nothing gives.
TEST_F(FilesTest, ASnapshotInAPassFollowsEveryChangeOfTheFolders) {
  const std::string path = "C:\\dropbox\\Booster\\bp01\\data\\new.txt";
  const fs::path booster = Host("dropbox/Booster");
  // Folds every outcome into one comparable string: "absent", the time and the bytes (or
  // "<unreadable>" when there are none), or the error text.
  const auto answer = [&](const std::function<std::optional<FileSnapshot>()>& read) {
    try {
      const std::optional<FileSnapshot> snapshot = read();
      if (!snapshot) return std::string("absent");
      return snapshot->modified.ToIsoText() + " " + snapshot->bytes.value_or("<unreadable>");
    } catch (const HubError& e) {
      return std::string("error: ") + e.what();
    }
  };
  // Folder times well in the past, a different one at each step, so that what the resolver
  // remembers of them is kept from pass to pass.
  std::time_t old = std::time(nullptr) - 600;
  // Sets the drive root and every real folder below it to one past time, a second later at each
  // call. Links are skipped and not followed, so the outside folder keeps its own time.
  const auto settle = [&] {
    ++old;
    const timespec times[2] = {{old, 0}, {old, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    for (const auto& entry : fs::recursive_directory_iterator(Host(""))) {
      if (!entry.is_symlink() && entry.is_directory()) {
        ASSERT_EQ(utimensat(AT_FDCWD, entry.path().c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
  };
  // Lies outside the drive's root and is reached only when a step points bp01/data at it.
  test::WriteFile(dir_ / "outside/data/new.txt", "outside");
  struct Step {
    const char* change;
    std::function<void()> make;
  } steps[] = {
      {"the station reports", [&] { MakeFile("dropbox/Booster/bp01/data/new.txt", "one"); }},
      {"its folder renamed in case", [&] { fs::rename(booster / "bp01", booster / "BP01"); }},
      {"an exact match made beside it",
       [&] { MakeFile("dropbox/Booster/bp01/data/new.txt", "two"); }},
      {"the exact match removed", [&] { fs::remove_all(booster / "bp01"); }},
      {"a second folder that matches ignoring case",
       [&] { MakeFile("dropbox/Booster/Bp01/data/new.txt", "2b"); }},
      {"both removed",
       [&] {
         fs::remove_all(booster / "BP01");
         fs::remove_all(booster / "Bp01");
       }},
      {"re-created", [&] { MakeFile("dropbox/Booster/bp01/data/new.txt", "three"); }},
      {"the file renamed in case",
       [&] { fs::rename(booster / "bp01/data/new.txt", booster / "bp01/data/NEW.TXT"); }},
      {"rewritten in place", [&] { MakeFile("dropbox/Booster/bp01/data/NEW.TXT", "four"); }},
      {"its data folder a link out of the drive",
       [&] {
         fs::rename(booster / "bp01/data", booster / "bp01/kept");
         fs::create_directory_symlink(dir_ / "outside/data", booster / "bp01/data");
       }},
      {"a link inside the drive",
       [&] {
         fs::remove(booster / "bp01/data");
         fs::create_directory_symlink(booster / "bp01/kept", booster / "bp01/data");
       }},
      {"a folder in place of the file",
       [&] {
         fs::remove(booster / "bp01/data");
         fs::rename(booster / "bp01/kept", booster / "bp01/data");
         fs::remove(booster / "bp01/data/NEW.TXT");
         fs::create_directories(booster / "bp01/data/new.txt");
       }},
      {"the file back",
       [&] {
         fs::remove(booster / "bp01/data/new.txt");
         MakeFile("dropbox/Booster/bp01/data/new.txt", "five");
       }},
  };
  fs::create_directories(booster);
  // The steps run in order, and each starts from the state the previous step left.
  for (const Step& step : steps) {
    step.make();
    settle();
    // A resolver built from the same drive table remembers nothing, so its answer is the reference
    // for this step.
    PathResolver fresh(resolver_.drives());
    const Files plain(fresh);
    const std::string expected = answer([&] {
      // The reference checks that the path lies inside the drive before reading, which is what
      // SnapshotInsideDrive is compared against.
      plain.RequireInsideDrive(path);
      return plain.Snapshot(path);
    });
    // The first pass may refresh what resolver_ remembers; the second must answer from that memory
    // and still agree.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(answer([&] {
                  return files_.SnapshotInsideDrive("C:\\dropbox\\Booster\\", "bp01\\data\\new.txt",
                                                    resolver_.BeginPass());
                }),
                expected)
          << step.change << ", pass " << pass;
    }
  }
}

}  // namespace
}  // namespace grd
