// One hub per site, and the site file re-read on SIGHUP, with the real binary: a second hub on
// the same site is refused and names the first; `cycle` needs --force beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace grd {
namespace {

namespace fs = std::filesystem;

// A wait longer than this is a hub that hangs: the test fails instead.
constexpr std::chrono::seconds kLimit{60};

// Starts the binary with the arguments, its standard output and error in `log`.
pid_t Start(std::vector<std::string> args, const fs::path& log) {
  args.insert(args.begin(), GRD_HUB_BINARY);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// Waits for the process to end: its exit status, or -1 when it was killed or had to be.
int WaitFor(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "pid " << pid << " did not end; killed";
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunToEnd(const std::vector<std::string>& args, const fs::path& log) {
  const pid_t pid = Start(args, log);
  return pid > 0 ? WaitFor(pid) : -1;
}

// Polls until `done` holds; false when it did not within the limit.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool Contains(const fs::path& file, const std::string& text) {
  std::error_code error;
  return fs::exists(file, error) && test::ReadFile(file).find(text) != std::string::npos;
}

class SiteLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "site" / "c");
    fs::create_directories(dir_ / "site" / "e" / "app" / "data");
    WriteSiteFile("");
  }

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
  const fs::path lockFile_ = dir_ / "site" / "e" / "log" / "grd-hub.lock";
};

TEST_F(SiteLockTest, ASecondHubIsRefusedAndCycleWantsForceBesideTheFirst) {
  const fs::path firstLog = dir_ / "first.log";
  const pid_t first = Start(Args({"run", "--headless"}), firstLog);
  ASSERT_GT(first, 0);
  const std::string pid = std::to_string(first);
  ASSERT_TRUE(Eventually([&] { return Contains(lockFile_, pid + "\n"); }))
      << test::ReadFile(firstLog);

  const std::string refused =
      "another hub (pid " + pid + ") runs on this site; its lock is " + lockFile_.string();
  for (const std::vector<std::string>& second :
       {Args({"run", "--headless"}), Args({"cycle"}), Args({"cycle", "--start-up"})}) {
    SCOPED_TRACE(second[0] + " " + second[1]);
    const fs::path log = dir_ / "second.log";
    EXPECT_EQ(RunToEnd(second, log), 1);
    EXPECT_TRUE(Contains(log, refused)) << test::ReadFile(log);
    EXPECT_FALSE(Contains(log, "Minute cycle done")) << test::ReadFile(log);
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first hub ended";
  }

  const fs::path forced = dir_ / "forced.log";
  RunToEnd(Args({"cycle", "--force"}), forced);  // tasks of this empty site fail: status 1
  EXPECT_TRUE(Contains(forced, refused + " (--force: going on beside it)"))
      << test::ReadFile(forced);
  EXPECT_TRUE(Contains(forced, "Minute cycle done")) << test::ReadFile(forced);
  EXPECT_TRUE(Contains(lockFile_, pid + "\n"));

  // SIGHUP: the site file read again, its change applied from the next cycle.
  WriteSiteFile("names = 'id'\n");
  kill(first, SIGHUP);
  EXPECT_TRUE(Eventually([&] { return Contains(firstLog, "re-read: names from the next cycle"); }))
      << test::ReadFile(firstLog);
  WriteSiteFile("names = 'xx'\n");
  kill(first, SIGHUP);
  EXPECT_TRUE(Eventually([&] {
    return Contains(firstLog, "error Site file not re-read, the running settings stay: " +
                                  siteFile_.string() + ":3: ");
  })) << test::ReadFile(firstLog);

  kill(first, SIGTERM);
  EXPECT_EQ(WaitFor(first), 0);
  EXPECT_TRUE(Contains(firstLog, "GRD-HUB stopped")) << test::ReadFile(firstLog);

  // The lock ends with its holder.
  WriteSiteFile("");
  const fs::path after = dir_ / "after.log";
  RunToEnd(Args({"cycle"}), after);
  EXPECT_TRUE(Contains(after, "Minute cycle done")) << test::ReadFile(after);
}

}  // namespace
}  // namespace grd
