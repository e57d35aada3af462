/*
 * Drives AtomicTextWriter and WriteTextFile through a PathResolver that maps drive letter e to a
 * folder inside a temporary directory. Each test lays out host files under that folder, writes
 * through Windows-style paths, then checks the bytes on disk, the permission bits and how many
 * entries the folder holds. A failure is expected as a HubError whose file() is the Windows path
 * as given and whose cause() is a fixed text followed by the system error message.
 */
#include "platform/atomic_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/hub_error.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

class AtomicWriterTest : public ::testing::Test {
 protected:
  // dir_ is declared before resolver_, so it is already constructed when this initializer reads
  // it. Swapping the two fields would give the resolver a path from an unbuilt TempDir.
  AtomicWriterTest() : resolver_({{'e', dir_ / "e"}}) {}

  // `relative` uses forward slashes and lower case, so it names the host file directly and
  // bypasses the resolver.
  fs::path Host(const std::string& relative) const { return dir_ / "e" / relative; }
  // Entries of a folder: a failed write must leave no temporary file.
  size_t EntriesIn(const std::string& relative) const {
    size_t n = 0;
    // Every entry counts, folders included. A temporary file left beside the target raises the
    // count above what the test expects.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Host(relative))) ++n;
    return n;
  }
  // Writes `lines` to `target`, which must fail naming it; returns the cause.
  std::string FailureOf(const std::string& target) {
    try {
      WriteTextFile(target, {"new", "page"}, resolver_);
    } catch (const HubError& e) {
      // The error must name the Windows path exactly as passed in, not the host path it resolved
      // to.
      EXPECT_EQ(e.file(), target);
      return e.cause();
    }
    // Reached only when no HubError was thrown. The empty cause returned then also fails any
    // comparison the caller makes.
    ADD_FAILURE() << "no error for " << target;
    return {};
  }

  test::TempDir dir_;
  PathResolver resolver_;
};

TEST_F(AtomicWriterTest, WritesCrLfLinesInTheCodePage) {
  fs::create_directories(Host("data"));
  // "Data" resolves to the host folder "data", so resolving paths ignores letter case.
  AtomicTextWriter writer("E:\\Data\\new.html", resolver_);
  writer.WriteLine("<p>caf\xC3\xA9</p>");
  writer.WriteLine("");
  writer.WriteLine("\xE2\x82\xAC \xE4\xB8\xAD");
  EXPECT_FALSE(fs::exists(Host("data/new.html")));  // nothing before Commit
  writer.Commit();
  // Each line ends in CR LF, the empty line included. The last line's second character has no byte
  // in the default code page and is written as "?".
  EXPECT_EQ(test::ReadFile(Host("data/new.html")), "<p>caf\xE9</p>\r\n\r\n\x80 ?\r\n");
  struct stat info;
  ASSERT_EQ(stat(Host("data/new.html").c_str(), &info), 0);
  // A newly created file gets mode 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  WriteTextFile("e:\\data\\ALB.html", {"\xC5\xA1"}, resolver_, "windows-1250");
  EXPECT_EQ(test::ReadFile(Host("data/ALB.html")), "\x9A\r\n");
  // An empty list still creates the file, with zero bytes.
  WriteTextFile("e:\\data\\empty.css", {}, resolver_);
  EXPECT_EQ(test::ReadFile(Host("data/empty.css")), "");
}

TEST_F(AtomicWriterTest, ReplacesTheFileOfAnyLetterCaseKeepingItsMode) {
  test::WriteFile(Host("data/varstyle.css"), "old\r\n");
  ASSERT_EQ(chmod(Host("data/varstyle.css").c_str(), 0664), 0);
  // The path differs in case from the existing file. The file is replaced in place rather than a
  // second file being created, which the single entry below confirms.
  WriteTextFile("E:\\DATA\\VarStyle.CSS", {"new"}, resolver_);
  EXPECT_EQ(test::ReadFile(Host("data/varstyle.css")), "new\r\n");
  EXPECT_EQ(EntriesIn("data"), 1u);
  struct stat info;
  ASSERT_EQ(stat(Host("data/varstyle.css").c_str(), &info), 0);
  // The replaced file keeps its earlier 0664 mode rather than the 0644 that a new file gets.
  EXPECT_EQ(info.st_mode & 0777, 0664u);
}

TEST_F(AtomicWriterTest, LeavesThePreviousFileWithoutCommit) {
  test::WriteFile(Host("data/new.html"), "old\r\n");
  {
    AtomicTextWriter writer("E:\\data\\new.html", resolver_);
    writer.WriteLine("half a page");
  }
  // The writer is destroyed without Commit, so the old content stays and no temporary file
  // remains.
  EXPECT_EQ(test::ReadFile(Host("data/new.html")), "old\r\n");
  EXPECT_EQ(EntriesIn("data"), 1u);
}

TEST_F(AtomicWriterTest, FailuresNameTheTargetAndLeaveNoTemporaryFile) {
  // x.html is a non-empty folder, so replacing "X.html", which resolves to it, must fail.
  fs::create_directories(Host("data/radwin/x.html/inner"));
  EXPECT_EQ(FailureOf("E:\\data\\nothere\\x.html"),
            std::string("cannot create a temporary file: ") + std::strerror(ENOENT));
  EXPECT_NE(FailureOf("E:\\data\\radwin\\X.html").find("cannot replace"), std::string::npos);
  EXPECT_EQ(EntriesIn("data/radwin"), 1u);
  // An unknown code page name is rejected when the writer is constructed, before anything is
  // written.
  EXPECT_THROW(AtomicTextWriter("E:\\data\\a.html", resolver_, "no-such-page"), HubError);
  // Drive F has no entry in the resolver, so the path cannot be resolved.
  EXPECT_THROW(WriteTextFile("F:\\data\\a.html", {}, resolver_), HubError);
}

TEST_F(AtomicWriterTest, AFailedWriteKeepsThePreviousFileWhole) {
  test::WriteFile(Host("data/new.html"), "old\r\n");
  // The file-size limit makes the write itself fail part way (EFBIG, not a signal).
  struct sigaction ignore {
  }, previousAction{};
  ignore.sa_handler = SIG_IGN;
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which would otherwise end the process. Ignoring it
  // makes the write return EFBIG instead.
  sigaction(SIGXFSZ, &ignore, &previousAction);
  rlimit previousLimit;
  getrlimit(RLIMIT_FSIZE, &previousLimit);
  rlimit small = previousLimit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  WriteTextFile("E:\\data\\new.html", {"new", "page"}, resolver_);  // a small page fits
  AtomicTextWriter big("E:\\data\\new.html", resolver_);
  // 1000 lines of 42 characters plus CR LF come to 44000 bytes, far past the 4096-byte limit.
  // WriteLine raises nothing here; the error surfaces from Commit.
  for (int i = 0; i < 1000; ++i) big.WriteLine("a line of the page that is too long to fit");
  std::string cause;
  try {
    big.Commit();
  } catch (const HubError& e) {
    cause = e.cause();
  }
  // The limit and the handler are restored before any check, so the rest of the run uses the
  // previous settings.
  setrlimit(RLIMIT_FSIZE, &previousLimit);
  sigaction(SIGXFSZ, &previousAction, nullptr);

  EXPECT_EQ(cause, std::string("cannot write: ") + std::strerror(EFBIG));
  // The file still holds the small page written under the limit.
  EXPECT_EQ(test::ReadFile(Host("data/new.html")), "new\r\npage\r\n");
  EXPECT_EQ(EntriesIn("data"), 1u);
}

TEST_F(AtomicWriterTest, AReadOnlyFolderKeepsThePreviousFile) {
  // Root ignores the folder's permission bits, so the write would not fail.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  test::WriteFile(Host("data/new.html"), "old\r\n");
  // The folder stays readable and searchable but loses write permission, so the temporary file
  // cannot be created in it.
  fs::permissions(Host("data"), fs::perms::owner_read | fs::perms::owner_exec);
  std::string cause = FailureOf("E:\\data\\new.html");
  // Write permission is restored at once, whatever the checks below find.
  fs::permissions(Host("data"), fs::perms::owner_all);
  EXPECT_EQ(cause, std::string("cannot create a temporary file: ") + std::strerror(EACCES));
  EXPECT_EQ(test::ReadFile(Host("data/new.html")), "old\r\n");
}

}  // namespace
}  // namespace grd
