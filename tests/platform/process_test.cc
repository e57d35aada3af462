/*
 * Tests the system launcher and its test fake. The real launcher runs a program in a given folder,
 * explains a failed start, caps the program's log by moving a full file aside to ".1", and reaps
 * ended children without a thread per program. The fake records every call, fails on request, and
 * keeps programs running until EndAll. Eventually polls because every effect of a real start shows
 * up only after Start returns.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process_probes.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {
namespace fs = std::filesystem;
using test::Eventually;
using test::Reaped;

// The log's text; empty while it is absent, as it is for a moment when it is moved aside.
std::string LogText(const fs::path& file) {
  return fs::exists(file) ? test::ReadFile(file) : std::string();
}

TEST(ProcessTest, StartsDetachedInTheFolderAndReapsTheChild) {
  test::TempDir dir;
  SystemProcessLauncher launcher;
  // The shell writes out.txt relative to its working folder, so the file appearing in dir proves
  // the folder was used.
  StartResult r = launcher.Start({"/bin/sh", "-c", "echo ran > out.txt"}, dir.path());
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(Eventually([&] { return fs::exists(dir / "out.txt"); }));
  EXPECT_TRUE(Eventually([&] { return Reaped(r.pid); }))
      << "the ended child must not stay a zombie";
  EXPECT_FALSE(r.Running());
}

TEST(ProcessTest, AProgramThatCannotStartSaysWhy) {
  test::TempDir dir;
  SystemProcessLauncher launcher;
  // No folder and no log are given; the error must name the program that could not start.
  StartResult r = launcher.Start({"grd-hub-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("grd-hub-no-such-program"), std::string::npos);
  EXPECT_FALSE(launcher.Start({}).started);
  // A log whose folder does not exist fails the start, and the error names that path.
  r = launcher.Start({"/bin/sh", "-c", "true"}, {}, dir / "missing" / "x.log");
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("missing/x.log"), std::string::npos) << r.error;
}

// A program that writes far more than the cap, on both outputs: the log keeps its newest lines,
// the file before it is kept once, and neither grows much past the cap.
TEST(ProcessTest, AChattyProgramsOutputIsCappedKeepingTheNewest) {
  constexpr uint64_t kCap = 64 * 1024;
  constexpr uint64_t kSlack = 64 * 1024;  // one read of the pipe past the cap
  test::TempDir dir;
  SystemProcessLauncher launcher(kCap);
  // 150000 lines of "chatty\n" make 1,050,000 bytes, about sixteen times the 64 KiB cap, so the
  // log is moved aside many times and "first" cannot survive even in x.log.1.
  StartResult r =
      launcher.Start({"/bin/sh", "-c", "echo first; yes chatty | head -n 150000; echo last >&2"},
                     {}, dir / "x.log");
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_TRUE(Eventually([&] {
    const std::string text = LogText(dir / "x.log");
    // A log of just "last\n" is accepted for the moment right after a move aside, when only the
    // stderr line has reached the new file.
    return text.ends_with("chatty\nlast\n") || text == "last\n";
  })) << LogText(dir / "x.log").substr(0, 100);
  EXPECT_LE(fs::file_size(dir / "x.log"), kCap + kSlack);
  ASSERT_TRUE(fs::exists(dir / "x.log.1"));
  // The old file is moved aside only once it reaches the cap, so it holds at least that much.
  EXPECT_GE(fs::file_size(dir / "x.log.1"), kCap);
  EXPECT_LE(fs::file_size(dir / "x.log.1"), kCap + kSlack);
  EXPECT_EQ(test::ReadFile(dir / "x.log.1").find("first"), std::string::npos);
  EXPECT_TRUE(Eventually([&] { return Reaped(r.pid); }));
}

// Twenty programs that hang cost no thread each; ended, each is reaped and says so.
TEST(ProcessTest, OneThreadReapsAnyNumberOfPrograms) {
  test::TempDir dir;
  SystemProcessLauncher launcher;
  StartResult first = launcher.Start({"/bin/sh", "-c", "true"});
  ASSERT_TRUE(first.started) << first.error;
  ASSERT_TRUE(Eventually([&] { return Reaped(first.pid); }));
  // The baseline is taken after one program has been reaped, so any reaping thread already exists
  // and later counts can only match or drop.
  const int threads = test::ThreadCount();

  std::vector<StartResult> hanging;
  for (int i = 0; i < 20; ++i) {
    // Odd i get a log file and even i an empty path, so both kinds of start are checked.
    const fs::path log = i % 2 ? dir / ("p" + std::to_string(i) + ".log") : fs::path();
    // exec makes sleep take over the shell's pid, so the pid that is killed is the one that hangs.
    hanging.push_back(launcher.Start({"/bin/sh", "-c", "exec sleep 120"}, {}, log));
    ASSERT_TRUE(hanging.back().started) << hanging.back().error;
  }
  EXPECT_LE(test::ThreadCount(), threads);
  for (const StartResult& r : hanging) EXPECT_TRUE(r.Running());

  for (const StartResult& r : hanging) test::KillGroup(r.pid);
  for (const StartResult& r : hanging) {
    EXPECT_TRUE(Eventually([&] { return Reaped(r.pid); })) << r.pid << " left a zombie";
    EXPECT_FALSE(r.Running());
  }
  EXPECT_LE(test::ThreadCount(), threads);
}

TEST(ProcessTest, FakeLauncherRecordsAndFails) {
  FakeProcessLauncher fake;
  EXPECT_TRUE(fake.Start({"/bin/sh", "x.bat"}, "/tmp").started);
  // Calls made after FailWith are still recorded, which is why both starts are counted below.
  fake.FailWith("no such program");
  EXPECT_EQ(fake.Start({"firefox"}).error, "no such program");
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[0].argv[1], "x.bat");
  EXPECT_EQ(fake.calls()[0].workingDir, "/tmp");
}

TEST(ProcessTest, FakeLauncherKeepsProgramsRunningWhenTold) {
  FakeProcessLauncher fake;
  // By default a fake program has already ended.
  EXPECT_FALSE(fake.Start({"a"}).Running());
  fake.KeepRunning(true);
  const StartResult held = fake.Start({"b"});
  EXPECT_TRUE(held.Running());
  fake.EndAll();
  EXPECT_FALSE(held.Running());
}

}  // namespace
}  // namespace grd
