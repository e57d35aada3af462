/*
 * Tests how copy command lines are parsed into a CopyJob, how Windows wildcards match names, and
 * RunCopy on files under a temporary e: drive with set modification times. CopyFileByFile is a
 * reference copy built on one Files lookup per path. It is run against RunCopy over several trees
 * and sets of switches, and the two must agree on counts, messages and the files left on disk. The
 * last test covers CopyJobRunner, which runs jobs in the background and sends failures to a sink.
 */
#include "platform/copy_job.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/files.h"
#include "platform/hub_error.h"
#include "platform/temp_files.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

TEST(CopyCommandTest, ReadsTheSystemsCommandLines) {
  // The source path is split at its last backslash into folder and pattern, and the destination's
  // trailing pattern is dropped. /D without a date sets onlyNewer, /Y sets overwrite and /Q sets
  // quiet.
  CopyJob mirror = ParseCopyCommand(
      "E:\\dropbox\\pusat\\FieldArc\\Data\\*D.mdb e:\\log\\logger\\*D.mdb /D /Y /Q");
  EXPECT_EQ(mirror.sourceFolder, "E:\\dropbox\\pusat\\FieldArc\\Data");
  EXPECT_EQ(mirror.pattern, "*D.mdb");
  EXPECT_EQ(mirror.destFolder, "e:\\log\\logger");
  EXPECT_TRUE(mirror.onlyNewer);
  EXPECT_TRUE(mirror.overwrite);
  EXPECT_TRUE(mirror.quiet);
  EXPECT_FALSE(mirror.changedSince);

  CopyJob archive = ParseCopyCommand(
      "E:\\app\\data\\radwin\\*.* E:\\app\\data\\radwin\\2020\\Dec\\07\\*.* /Y /Q /D:12-07-20");
  EXPECT_EQ(archive.destFolder, "E:\\app\\data\\radwin\\2020\\Dec\\07");
  EXPECT_FALSE(archive.onlyNewer);
  ASSERT_TRUE(archive.changedSince);
  EXPECT_EQ(*archive.changedSince, (DateTime{2020, 12, 7, 0, 0, 0}));

  // The rejected lines are: no destination, an unknown switch, month 13, a date in another layout,
  // and a source with no folder.
  for (const char* bad : {"e:\\a\\*.*", "e:\\a\\*.* e:\\b /X", "e:\\a\\*.* e:\\b /D:13-01-20",
                          "e:\\a\\*.* e:\\b /D:2020-12-07", "*.* e:\\b"}) {
    EXPECT_THROW(ParseCopyCommand(bad), std::invalid_argument) << bad;
  }
}

TEST(CopyCommandTest, MatchesWindowsWildcardsIgnoringCase) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  } cases[] = {
      {"Kalba01D.mdb", "*D.mdb", true}, {"kalba01d.MDB", "*D.mdb", true},
      {"Kalba01.mdb", "*D.mdb", false}, {"D.mdb", "*D.mdb", true},
      {"README", "*.*", true},          {"a.html", "?.html", true},
      {"ab.html", "?.html", false},     {"x.mdb.bak", "*D.mdb", false},
  };
  for (const auto& c : cases) {
    // Matching ignores case, `*` may match nothing ("D.mdb"), and the pattern must cover the whole
    // name ("x.mdb.bak" fails).
    EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " " << c.pattern;
  }
}

class CopyJobTest : public ::testing::Test {
 protected:
  // Writes a file under the e: drive with the given modification time.
  void WriteAt(const std::string& relative, const std::string& bytes, DateTime modified) {
    const fs::path file = dir_ / "e" / relative;
    test::WriteFile(file, bytes);
    SetTime(file, modified);
  }
  static void SetTime(const fs::path& file, DateTime modified) {
    struct timespec times[2];
    // Access and modification times are both set to whole seconds with zero nanoseconds, so
    // comparing them with DateTime is exact.
    times[0].tv_sec = times[1].tv_sec = modified.ToTimeT();
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  }
  static DateTime Modified(const fs::path& file) {
    struct stat info;
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return DateTime::FromTimeT(info.st_mtim.tv_sec);
  }
  fs::path E(const std::string& relative) const { return dir_ / "e" / relative; }

  test::TempDir dir_;
  // This uses dir_, which is declared just above and so is constructed first.
  PathResolver resolver_{DriveTable{{'e', dir_.path() / "e"}}};
};

TEST_F(CopyJobTest, OnlyNewerMirrorsChangedDatabasesDirectlyInTheFolder) {
  const DateTime old{2026, 1, 1, 10, 0, 0};
  const DateTime newer{2026, 1, 1, 11, 0, 0};
  WriteAt("src/AD.mdb", "a2", newer);  // newer than its copy: copied
  WriteAt("src/BD.mdb", "b1", old);    // same age as its copy: kept
  WriteAt("src/CD.mdb", "c1", old);    // no copy yet: copied
  WriteAt("src/notes.txt", "n", newer);
  WriteAt("src/sub/ZD.mdb", "z", newer);
  WriteAt("dst/AD.mdb", "a1", old);
  WriteAt("dst/BD.mdb", "b0", old);

  // "SRC" resolves to the host folder src. The *D.mdb after the destination is dropped by the
  // parser.
  const CopyJob job = ParseCopyCommand("e:\\SRC\\*D.mdb e:\\dst\\*D.mdb /D /Y /Q");
  std::vector<std::string> messages;
  CopyReport report =
      RunCopy(job, resolver_, [&](const std::string& m, bool) { messages.push_back(m); });
  // Only AD and CD are copied. BD is as old as its copy, notes.txt fails the pattern, and sub is
  // not searched.
  EXPECT_EQ(report.copied, 2);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_TRUE(messages.empty()) << "quiet copies say nothing";
  EXPECT_EQ(test::ReadFile(E("dst/AD.mdb")), "a2");
  EXPECT_EQ(test::ReadFile(E("dst/BD.mdb")), "b0");
  EXPECT_EQ(test::ReadFile(E("dst/CD.mdb")), "c1");
  EXPECT_FALSE(fs::exists(E("dst/notes.txt")));
  EXPECT_FALSE(fs::exists(E("dst/ZD.mdb")));
  EXPECT_FALSE(fs::exists(E("dst/sub")));
  EXPECT_EQ(Modified(E("dst/AD.mdb")), newer) << "a copy keeps its source's time";

  // Nothing changed since: the next run copies nothing.
  EXPECT_EQ(RunCopy(job, resolver_).copied, 0);
}

TEST_F(CopyJobTest, ChangedSinceCopiesTheDaysFilesIntoANewFolder) {
  WriteAt("radwin/yesterday.html", "y", DateTime{2020, 12, 6, 23, 59, 59});
  WriteAt("radwin/midnight.html", "m", DateTime{2020, 12, 7, 0, 0, 0});
  WriteAt("radwin/noon.html", "n", DateTime{2020, 12, 7, 12, 0, 0});
  const CopyJob job =
      ParseCopyCommand("e:\\radwin\\*.* e:\\radwin\\2020\\Dec\\07\\*.* /Y /Q /D:12-07-20");
  // The cutoff is compared with "<", so midnight.html, at exactly the cutoff, is copied.
  // yesterday.html, one second earlier, is skipped. The dated folder is created.
  CopyReport report = RunCopy(job, resolver_);
  EXPECT_EQ(report.copied, 2);
  EXPECT_TRUE(fs::exists(E("radwin/2020/Dec/07/midnight.html")));
  EXPECT_TRUE(fs::exists(E("radwin/2020/Dec/07/noon.html")));
  EXPECT_FALSE(fs::exists(E("radwin/2020/Dec/07/yesterday.html")));
}

TEST_F(CopyJobTest, WithoutOverwriteAnExistingCopyIsKept) {
  WriteAt("src/a.txt", "new", DateTime{2026, 1, 2, 0, 0, 0});
  WriteAt("dst/a.txt", "old", DateTime{2026, 1, 1, 0, 0, 0});
  std::vector<std::string> messages;
  // With no switches there is no overwrite and no quiet. The one existing copy is kept and
  // reported once as a plain message, not as a failure.
  RunCopy(ParseCopyCommand("e:\\src\\*.* e:\\dst"), resolver_,
          [&](const std::string& m, bool failure) {
            EXPECT_FALSE(failure);
            messages.push_back(m);
          });
  EXPECT_EQ(test::ReadFile(E("dst/a.txt")), "old");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("not overwritten"), std::string::npos);
}

TEST_F(CopyJobTest, AFileThatCannotBeCopiedIsReportedAndTheRestGoOn) {
  WriteAt("src/a.txt", "a", DateTime{2026, 1, 2, 0, 0, 0});
  WriteAt("src/b.txt", "b", DateTime{2026, 1, 2, 0, 0, 0});
  // Copying a.txt onto a folder fails. The loop goes on and b.txt is still copied.
  fs::create_directories(E("dst/a.txt"));  // a folder stands where the copy should go
  CopyReport report = RunCopy(ParseCopyCommand("e:\\src\\*.txt e:\\dst /Y /Q"), resolver_);
  EXPECT_EQ(report.copied, 1);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].find("a.txt"), std::string::npos);
  EXPECT_EQ(test::ReadFile(E("dst/b.txt")), "b");
  for (const auto& entry : fs::directory_iterator(E("dst"))) {
    EXPECT_FALSE(IsHubTempName(entry.path().filename().string()))
        << "no temporary file is left behind";
  }

  // A missing source folder gives one failure, which names the Windows path.
  report = RunCopy(ParseCopyCommand("e:\\missing\\*.* e:\\dst /Y"), resolver_);
  ASSERT_EQ(report.failures.size(), 1u);
  EXPECT_NE(report.failures[0].find("e:\\missing"), std::string::npos);
}

// The copy as it ran file by file through the resolver (three Windows paths resolved and a
// status call on each side per file): the walks of the two folders must come to the same.
CopyReport CopyFileByFile(const CopyJob& job, const PathResolver& resolver, const CopySink& sink) {
  CopyReport report;
  // Each failure text is kept in the report, and every text also goes to the sink when one is
  // given.
  auto say = [&](const std::string& text, bool failure) {
    if (failure) report.failures.push_back(text);
    if (sink) sink(text, failure);
  };
  const Files files(resolver);
  std::vector<std::string> names;
  try {
    // A missing source ends the run with one failure, before the destination folder is made.
    if (!files.IsFolder(job.sourceFolder)) {
      say("copy: source folder " + job.sourceFolder + " not found", true);
      return report;
    }
    // The destination folders are created only once the source has been listed.
    names = files.ListNormalFiles(job.sourceFolder);
    files.CreateFolders(job.destFolder);
  } catch (const HubError& e) {
    say(std::string("copy: ") + e.what(), true);
    return report;
  }
  for (const std::string& name : names) {
    // A name matching the hub temporary-file pattern is a half-written file and is never copied.
    if (!MatchesWildcard(name, job.pattern) || IsHubTempName(name)) continue;
    const std::string from = job.sourceFolder + "\\" + name;
    const std::string to = job.destFolder + "\\" + name;
    try {
      const std::optional<DateTime> modified = files.ModificationTime(from);
      // With a date cutoff, a file whose time cannot be read is skipped along with older ones.
      if (job.changedSince && (!modified || *modified < *job.changedSince)) {
        ++report.skipped;
        continue;
      }
      // The onlyNewer test comes before the overwrite test. With /D and no /Y, a copy that is not
      // older than its source is skipped silently, and only an older copy reaches the "not
      // overwritten" message.
      if (files.Exists(to)) {
        const std::optional<DateTime> copyModified = files.ModificationTime(to);
        // If either time is missing, onlyNewer does not skip, and the file goes on to the
        // overwrite rule.
        if (job.onlyNewer && modified && copyModified && *modified <= *copyModified) {
          ++report.skipped;
          continue;
        }
        if (!job.overwrite) {
          ++report.skipped;
          if (!job.quiet) say("copy: " + to + " exists, not overwritten", false);
          continue;
        }
      }
      files.CopyFile(from, to);
      ++report.copied;
      if (!job.quiet) say("copy: " + from, false);
    } catch (const HubError& e) {
      say(std::string("copy: ") + e.what(), true);
    }
  }
  return report;
}

// Folders of copies as they stand before a copy, the same for both ways of copying.
struct Tree {
  const char* what;
  // "path=bytes@hour" files below e: (folders made as needed); "path/" a folder; "path->target"
  // a link.
  std::vector<std::string> entries;
};

TEST_F(CopyJobTest, TheWalksOfBothFoldersCopyAsFileByFileLookups) {
  const Tree trees[] = {
      {"newer, older, equal, no copy yet",
       {"src/AD.mdb=a2@11", "src/BD.mdb=b1@10", "src/CD.mdb=c1@10", "src/ED.mdb=e1@9",
        "src/notes.txt=n@11", "dst/AD.mdb=a1@10", "dst/BD.mdb=b0@10", "dst/ED.mdb=e0@10"}},
      {"copies whose names differ in letter case",
       {"src/FD.mdb=f2@11", "src/GD.mdb=g1@11", "src/HD.mdb=h1@9", "src/kD.mdb=k1@11",
        "src/KD.MDB=k2@12", "dst/fd.MDB=f1@10", "dst/gd.mdb=g0@10", "dst/Gd.mdb=g9@10",
        "dst/hD.mdb=h0@10"}},
      {"no destination folder yet", {"src/AD.mdb=a@10", "src/BD.mdb=b@10"}},
      {"a folder, a link, a broken link and a half-written file",
       {"src/AD.mdb=a@11", "src/BD.mdb->AD.mdb", "src/subD.mdb/", "src/CD.mdb=c@11",
        "src/.grd-tmp-1-XD.mdb=x@11", "dst/AD.mdb/", "dst/CD.mdb->gone.mdb"}},
      {"a name holding a backslash", {"src/a\\bD.mdb=a@11", "src/a/bD.mdb=b@11", "dst/a/"}},
      {"no source folder", {"dst/AD.mdb=a@10"}},
  };
  // /D:01-01-26 is 2026-01-01 midnight, and every tree file is dated later that day, so the date
  // test passes them all.
  const char* const switches[] = {"/D /Y /Q", "/Y /Q", "/D /Y", "/D /Q", "", "/Y /D:01-01-26"};
  const auto make = [&](const Tree& tree) {
    // The whole e: folder is rebuilt before each way, so both copies start from the same tree.
    fs::remove_all(dir_.path() / "e");
    for (const std::string& entry : tree.entries) {
      if (entry.back() == '/') {
        fs::create_directories(E(entry));
      } else if (const size_t arrow = entry.find("->"); arrow != std::string::npos) {
        fs::create_directories(E(entry.substr(0, arrow)).parent_path());
        // The link target is stored as written, so it is relative to the link's own folder.
        fs::create_symlink(entry.substr(arrow + 2), E(entry.substr(0, arrow)));
      } else {
        const size_t equals = entry.find('='), at = entry.find('@');
        WriteAt(entry.substr(0, equals), entry.substr(equals + 1, at - equals - 1),
                DateTime{2026, 1, 1, std::stoi(entry.substr(at + 1)), 0, 0});
      }
    }
  };
  const auto listing = [&] {
    std::map<std::string, std::string> files = test::TreeListing(dir_.path() / "e");
    for (auto& [path, text] : files) {
      const fs::path host = dir_.path() / "e" / path;
      // A folder's own time changes when copies land in it, so only the word "folder" is compared.
      if (!fs::is_symlink(host) && fs::is_directory(host)) text = "folder";  // its time moves
      if (fs::is_symlink(host)) text += " -> " + fs::read_symlink(host).string();
      if (fs::is_regular_file(host)) text += " " + test::ReadFile(host);
    }
    return files;
  };
  for (const Tree& tree : trees) {
    for (const char* flags : switches) {
      const CopyJob job = ParseCopyCommand(std::string("e:\\SRC\\*D.mdb e:\\dst ") + flags);
      // On repeat 1 each way runs twice, and only the second run is compared. That run finds the
      // copies the first one made.
      for (int repeat = 0; repeat < 2; ++repeat) {  // the second run finds the first's copies
        SCOPED_TRACE(std::string(tree.what) + ", " + flags + ", run " + std::to_string(repeat));
        std::vector<std::string> said[2];
        CopyReport reports[2];
        std::map<std::string, std::string> after[2];
        for (int way = 0; way < 2; ++way) {
          make(tree);
          const CopySink sink = [&](const std::string& m, bool failure) {
            said[way].push_back((failure ? "! " : "") + m);
          };
          for (int run = 0; run <= repeat; ++run) {
            // Messages are cleared before each run, and the report is overwritten, so only the
            // last run's output is compared.
            said[way].clear();
            reports[way] =
                way == 0 ? CopyFileByFile(job, resolver_, sink) : RunCopy(job, resolver_, sink);
          }
          after[way] = listing();
        }
        EXPECT_EQ(reports[1].copied, reports[0].copied);
        EXPECT_EQ(reports[1].skipped, reports[0].skipped);
        EXPECT_EQ(reports[1].failures, reports[0].failures);
        EXPECT_EQ(said[1], said[0]);
        EXPECT_EQ(after[1], after[0]);
      }
    }
  }
}

TEST_F(CopyJobTest, RunnerCopiesInTheBackgroundAndReportsFailures) {
  WriteAt("src/a.txt", "a", DateTime{2026, 1, 2, 0, 0, 0});
  std::vector<std::string> failures;
  std::mutex mutex;
  {
    // The sink is called from the runner's thread, hence the mutex around the shared vector.
    CopyJobRunner runner(resolver_, [&](const std::string& m, bool failure) {
      std::lock_guard lock(mutex);
      if (failure) failures.push_back(m);
    });
    runner.Start(ParseCopyCommand("e:\\src\\*.* e:\\dst /Y /Q"));
    runner.Start(ParseCopyCommand("e:\\nowhere\\*.* e:\\dst /Y /Q"));
    // Both queued jobs must finish before the copy is checked.
    runner.WaitIdle();
    EXPECT_EQ(test::ReadFile(E("dst/a.txt")), "a");
  }
  // Failures are read only after the runner's block has ended.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("nowhere"), std::string::npos);
}

}  // namespace
}  // namespace grd
