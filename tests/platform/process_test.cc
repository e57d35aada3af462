#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/test_support.h"

namespace grd {
namespace {
namespace fs = std::filesystem;

// A zombie still has an entry in /proc with state Z; a reaped child has none.
bool IsGoneOrRunning(int pid, bool& gone) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  gone = !stat;
  if (gone) return true;
  std::string pidText, comm, state;
  stat >> pidText >> comm >> state;
  return state != "Z";
}

// Polls until cond() holds; fails the test after a generous bound. Not a timing assertion.
template <typename Cond>
bool Eventually(Cond cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(ProcessTest, StartsDetachedInTheFolderAndReapsTheChild) {
  test::TempDir dir;
  SystemProcessLauncher launcher;
  StartResult r = launcher.Start({"/bin/sh", "-c", "echo ran > out.txt"}, dir.path());
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_GT(r.pid, 0);
  EXPECT_TRUE(Eventually([&] { return fs::exists(dir / "out.txt"); }));
  bool gone = false;
  EXPECT_TRUE(Eventually([&] { return IsGoneOrRunning(r.pid, gone) && gone; }))
      << "the ended child must not stay a zombie";
}

TEST(ProcessTest, AProgramThatCannotStartSaysWhy) {
  SystemProcessLauncher launcher;
  StartResult r = launcher.Start({"grd-hub-no-such-program"});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("grd-hub-no-such-program"), std::string::npos);
  EXPECT_FALSE(launcher.Start({}).started);
}

TEST(ProcessTest, FakeLauncherRecordsAndFails) {
  FakeProcessLauncher fake;
  EXPECT_TRUE(fake.Start({"/bin/sh", "x.bat"}, "/tmp").started);
  fake.FailWith("no such program");
  EXPECT_EQ(fake.Start({"firefox"}).error, "no such program");
  ASSERT_EQ(fake.calls().size(), 2u);
  EXPECT_EQ(fake.calls()[0].argv[1], "x.bat");
  EXPECT_EQ(fake.calls()[0].workingDir, "/tmp");
}

}  // namespace
}  // namespace grd
