// One hub per site, and the site file re-read on SIGHUP, with the real binary: a second hub on
// the same site is refused and names the first; `cycle` needs --force beside it; a site file
// that is no normal file is refused at once, at start and on SIGHUP.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/hub_process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// Starts the hub and waits for its end; -1 covers a hub that could not start as well as one that
// hung or died by a signal.
int RunToEnd(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = test::StartHub(args, log);
  return pid > 0 ? test::WaitForHub(pid) : -1;
}

// Polls until `done` holds; false when it did not within the limit.
bool Eventually(const std::function<bool()>& done) {
  // Uses the same bound as a hub's end and polls every 20 ms; done is called once before any
  // deadline check.
  const auto deadline = std::chrono::steady_clock::now() + test::kHubWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Contains(const fs::path& file, const std::string& text) {
  std::error_code error;
  // The existence check keeps a poll from reading a file the hub has not made yet; the error_code
  // overload makes a failed check read as absent instead of throwing.
  return fs::exists(file, error) && test::ReadFile(file).find(text) != std::string::npos;
}

class SiteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The site's drives map to folders in the temp dir, c to site/c and e to site/e, so e:\app and
    // e:\log land under site/e.
    fs::create_directories(dir_ / "site" / "c");
    fs::create_directories(dir_ / "site" / "e" / "app" / "data");
    WriteSiteFile("");
  }

  // extra goes before the [drives] table so its keys stay top-level settings; the whole file is
  // rewritten each time.
  void WriteSiteFile(const std::string& extra) {
    test::WriteFile(siteFile_, "app_folder = 'e:\\app'\nwork_dir = 'e:\\log'\n" + extra +
                                   "[drives]\nc = 'site/c'\ne = 'site/e'\n");
  }

  std::vector<std::string> Args(std::vector<std::string> command) const {
    command.push_back("--config");
    command.push_back(siteFile_.string());
    return command;
  }

  test::TempDir dir_;
  const fs::path siteFile_ = dir_ / "grd-hub.toml";
  // work_dir e:\log with drive e at site/e puts the lock in site/e/log.
  const fs::path lockFile_ = dir_ / "site" / "e" / "log" / "grd-hub.lock";
};

TEST_F(SiteLockTest, ASecondHubIsRefusedAndCycleWantsForceBesideTheFirst) {
  const fs::path firstLog = dir_ / "first.log";
  const pid_t first = test::StartHub(Args({"run", "--headless"}), firstLog);
  ASSERT_GT(first, 0);
  const std::string pid = std::to_string(first);
  // The lock holds the holder's pid and a newline; waiting for it is how the test knows the first
  // hub owns the site.
  ASSERT_TRUE(Eventually([&] { return Contains(lockFile_, pid + "\n"); }))
      << test::ReadFile(firstLog);

  const std::string refused =
      "another hub (pid " + pid + ") runs on this site; its lock is " + lockFile_.string();
  // Each refusal names the way round it.
  const std::string stop = "; stop it first: one hub runs on a site at a time\n";
  const std::string force = "; stop it first, or give cycle --force to run beside it\n";
  // run, cycle and cycle --start-up must each exit 1 while the first hub runs, and none may reach
  // the end of a minute cycle.
  for (const auto& [second, wayRound] :
       {std::pair{Args({"run", "--headless"}), stop}, std::pair{Args({"cycle"}), force},
        std::pair{Args({"cycle", "--start-up"}), force}}) {
    SCOPED_TRACE(second[0] + " " + second[1]);
    const fs::path log = dir_ / "second.log";
    EXPECT_EQ(RunToEnd(second, log), 1);
    EXPECT_TRUE(Contains(log, refused + wayRound)) << test::ReadFile(log);
    EXPECT_FALSE(Contains(log, "Minute cycle done")) << test::ReadFile(log);
    // waitpid with WNOHANG returning 0 shows the first hub still runs after each refusal.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first hub ended";
  }

  const fs::path forced = dir_ / "forced.log";
  // With --force the cycle runs to its end beside the first hub, and afterwards the lock still
  // names the first one.
  RunToEnd(Args({"cycle", "--force"}), forced);  // tasks of this empty site fail: status 1
  EXPECT_TRUE(Contains(forced, refused + " (--force: going on beside it)"))
      << test::ReadFile(forced);
  EXPECT_TRUE(Contains(forced, "Minute cycle done")) << test::ReadFile(forced);
  EXPECT_TRUE(Contains(lockFile_, pid + "\n"));

  // SIGHUP: the site file read again, its change applied from the next cycle.
  WriteSiteFile("names = 'id'\n");
  kill(first, SIGHUP);
  // A valid change is reported as applying from the next cycle, not at once.
  EXPECT_TRUE(Eventually([&] { return Contains(firstLog, "re-read: names from the next cycle"); }))
      << test::ReadFile(firstLog);
  WriteSiteFile("names = 'xx'\n");
  kill(first, SIGHUP);
  EXPECT_TRUE(Eventually([&] {
    return Contains(firstLog, "error Site file not re-read, the running settings stay: " +
                                  siteFile_.string() + ":3: ");
  })) << test::ReadFile(firstLog);

  // A pipe in the file's place is refused without waiting on it; the hub goes on (and stops).
  fs::remove(siteFile_);
  // Opening a FIFO for reading blocks until a writer comes, so a hub that opened it plainly would
  // hang and this Eventually would time out.
  ASSERT_EQ(::mkfifo(siteFile_.c_str(), 0644), 0);
  kill(first, SIGHUP);
  EXPECT_TRUE(Eventually([&] {
    return Contains(
        firstLog, "error Site file not re-read, the running settings stay: " + siteFile_.string() +
                      ": the site file is a pipe (FIFO), not a normal file");
  })) << test::ReadFile(firstLog);

  kill(first, SIGTERM);
  // SIGTERM is an orderly stop: exit 0 and the stop line in the log.
  EXPECT_EQ(test::WaitForHub(first), 0);
  EXPECT_TRUE(Contains(firstLog, "GRD-HUB stopped")) << test::ReadFile(firstLog);

  // The lock ends with its holder.
  fs::remove(siteFile_);
  // The pipe was removed first so the site file is written as a normal file again.
  WriteSiteFile("");
  const fs::path after = dir_ / "after.log";
  // Its status is not checked because the tasks of this empty site fail; a finished cycle shows
  // the ended hub's lock no longer blocks a new one.
  RunToEnd(Args({"cycle"}), after);
  EXPECT_TRUE(Contains(after, "Minute cycle done")) << test::ReadFile(after);
}

TEST_F(SiteLockTest, ALockThatIsAPipeIsRefusedAtOnceSayingWhatItIs) {
  fs::create_directories(lockFile_.parent_path());
  // A FIFO stands where the lock file belongs; both run and cycle must exit 1 and name the file's
  // type.
  ASSERT_EQ(::mkfifo(lockFile_.c_str(), 0644), 0);
  for (const std::vector<std::string>& command : {Args({"run", "--headless"}), Args({"cycle"})}) {
    SCOPED_TRACE(command[0]);
    const fs::path log = dir_ / "refused.log";
    EXPECT_EQ(RunToEnd(command, log), 1) << test::ReadFile(log);
    EXPECT_TRUE(Contains(log, "cannot take the site's lock: " + lockFile_.string() +
                                  " is a pipe (FIFO), not a normal file"))
        << test::ReadFile(log);
  }
}

TEST_F(SiteLockTest, EveryCommandRefusesASiteFileThatIsNoNormalFileAtOnce) {
  const fs::path pipe = dir_ / "pipe.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  const fs::path folder = dir_ / "folder.toml";
  fs::create_directory(folder);
  const fs::path zero = dir_ / "zero.toml";
  // The link's refusal names a device, so the file's type is judged through the symlink, at its
  // target /dev/zero.
  fs::create_symlink("/dev/zero", zero);
  const std::pair<fs::path, std::string> files[] = {
      {pipe, "is a pipe (FIFO), not a normal file"},
      {folder, "is a folder, not a normal file"},
      {zero, "is a device, not a normal file"},
  };
  for (const auto& [file, what] : files) {
    // check and history status refuse the same files as the commands that run cycles.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"run", "--headless"},
                                                    {"cycle"},
                                                    {"check"},
                                                    {"history", "status"}}) {
      SCOPED_TRACE(file.filename().string() + " " + command[0]);
      std::vector<std::string> args = command;
      args.push_back("--config");
      args.push_back(file.string());
      const fs::path log = dir_ / "refused.log";
      // One log path serves every run, since StartHub truncates it on each start.
      EXPECT_EQ(RunToEnd(args, log), 1) << test::ReadFile(log);
      EXPECT_TRUE(Contains(log, file.string() + ": the site file " + what)) << test::ReadFile(log);
    }
  }
}

}  // namespace
}  // namespace grd
