// The hub under a service manager, with the real binary: the notifications it sends on its
// socket (start-up done, the watchdog, its status, the stop), its log lines as the journal reads
// them, and the unit file as systemd-analyze checks it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/hub_process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

class ServiceTest : public ::testing::Test {
 protected:
  // The same minimal site as the lock tests: drives c and e in the temp dir, so cycles run while
  // their tasks fail.
  void SetUp() override {
    fs::create_directories(dir_ / "site" / "c");
    fs::create_directories(dir_ / "site" / "e" / "app" / "data");
    test::WriteFile(siteFile_,
                    "app_folder = 'e:\\app'\nwork_dir = 'e:\\log'\n"
                    "[drives]\nc = 'site/c'\ne = 'site/e'\n");
  }

  std::vector<std::string> Args(std::vector<std::string> command) const {
    command.push_back("--config");
    command.push_back(siteFile_.string());
    return command;
  }

  test::TempDir dir_;
  const fs::path siteFile_ = dir_ / "grd-hub.toml";
};

// The service manager's end of the notifications: a datagram socket of its own.
class NotifySocket {
 public:
  explicit NotifySocket(const fs::path& path) : path_(path) {
    // A datagram socket carries one notification message per datagram; SOCK_CLOEXEC keeps this
    // descriptor out of the spawned hub.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The last byte of sun_path stays zero because address was zeroed and at most its size less
    // one bytes are copied.
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    // A path too long for sun_path counts as not bound, so no cut-off name is bound.
    bound_ = path.string().size() < sizeof(address.sun_path) &&
             bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    timeval wait{0, 200000};
    // A 200 ms receive timeout lets Receive return empty so the callers' loops can check their
    // deadline.
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  }
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }

  // The next message, or empty after a short wait with none.
  std::string Receive() {
    char buffer[4096];
    // One recv takes one datagram; a longer one than the buffer is cut to 4096 bytes.
    const ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
    return got > 0 ? std::string(buffer, got) : std::string();
  }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Counts exact line matches over all messages, splitting each at newlines, because one datagram
// may carry several assignments; "READY=1\nSTATUS=x" counts one READY=1.
int Count(const std::vector<std::string>& messages, const std::string& line) {
  int count = 0;
  for (const std::string& message : messages) {
    size_t start = 0;
    // The <= lets the text after the last newline, or an empty message, be checked as one more
    // line; start then passes the size and the loop ends.
    while (start <= message.size()) {
      size_t end = message.find('\n', start);
      if (end == std::string::npos) end = message.size();
      if (message.substr(start, end - start) == line) ++count;
      start = end + 1;
    }
  }
  return count;
}

TEST_F(ServiceTest, TellsTheServiceManagerReadyWatchdogStatusAndStop) {
  const fs::path socketPath = dir_ / "notify";
  NotifySocket manager(socketPath);
  ASSERT_TRUE(manager.bound()) << socketPath;
  const fs::path log = dir_ / "hub.log";
  // A watchdog of 2 s: fed at every tick.
  const pid_t hub =
      test::StartHub(Args({"run", "--headless"}), log,
                     {"NOTIFY_SOCKET=" + socketPath.string(), "WATCHDOG_USEC=2000000"});
  ASSERT_GT(hub, 0);

  std::vector<std::string> messages;
  const auto deadline = std::chrono::steady_clock::now() + test::kHubWaitLimit;
  // Receives until start-up is announced and the watchdog was fed twice, or the deadline passes;
  // the checks below then show which was missing.
  while ((Count(messages, "READY=1") == 0 || Count(messages, "WATCHDOG=1") < 2) &&
         std::chrono::steady_clock::now() < deadline) {
    const std::string message = manager.Receive();
    if (!message.empty()) messages.push_back(message);
  }
  EXPECT_EQ(Count(messages, "READY=1"), 1) << test::ReadFile(log);
  EXPECT_GE(Count(messages, "WATCHDOG=1"), 2) << test::ReadFile(log);
  EXPECT_EQ(Count(messages, "STATUS=started, waiting for the minute cycle"), 1);
  // No stop notification may come before the signal.
  EXPECT_EQ(Count(messages, "STOPPING=1"), 0);

  kill(hub, SIGTERM);
  // The deadline is shared with the first loop, so the whole exchange is bounded by one
  // kHubWaitLimit.
  while (Count(messages, "STOPPING=1") == 0 && std::chrono::steady_clock::now() < deadline) {
    const std::string message = manager.Receive();
    if (!message.empty()) messages.push_back(message);
  }
  EXPECT_EQ(Count(messages, "STOPPING=1"), 1) << test::ReadFile(log);
  EXPECT_EQ(test::WaitForHub(hub), 0) << test::ReadFile(log);
}

TEST_F(ServiceTest, LinesToTheJournalCarryTheirPriority) {
  const fs::path log = dir_ / "cycle.log";
  // With JOURNAL_STREAM set, lines carry a syslog priority in angle brackets: <6> for the cycle
  // summary, <3> for the failed tasks, and the cycle exits 1.
  EXPECT_EQ(test::WaitForHub(test::StartHub(Args({"cycle"}), log, {"JOURNAL_STREAM=8:12345"})), 1);
  std::string text = test::ReadFile(log);
  EXPECT_NE(text.find("\n<6>Minute cycle done: "), std::string::npos) << text;
  EXPECT_NE(text.find("<3>"), std::string::npos) << text;  // the tasks of this empty site fail

  EXPECT_EQ(test::WaitForHub(test::StartHub(Args({"cycle", "--log-level", "warning"}), log,
                                            {"JOURNAL_STREAM=8:12345"})),
            1);
  text = test::ReadFile(log);
  // At warning level the informational <6> lines are left out while the <3> errors stay.
  EXPECT_EQ(text.find("<6>"), std::string::npos) << text;
  EXPECT_NE(text.find("<3>"), std::string::npos) << text;

  // An unknown level is refused with a nonzero status and a message naming the option; the empty
  // extra leaves JOURNAL_STREAM unset.
  EXPECT_NE(test::WaitForHub(test::StartHub(Args({"cycle", "--log-level", "loud"}), log, {})), 0);
  EXPECT_NE(test::ReadFile(log).find("--log-level"), std::string::npos);
}

// Runs systemd-analyze verify on the unit; its status, and its output in `output`.
int Verify(const fs::path& unit, std::string& output) {
  // The unit path is single-quoted for the shell, and 2>&1 folds the diagnostics into output.
  const std::string command = std::string(SYSTEMD_ANALYZE) + " verify '" + unit.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[512];
  output.clear();
  while (fgets(buffer, sizeof(buffer), pipe) != nullptr) output += buffer;
  // pclose gives a wait status, decoded as in WaitForHub: the exit code, or -1 on a signal.
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServiceTest, TheUnitFilePassesSystemdAnalyzeVerify) {
  if (!fs::exists(SYSTEMD_ANALYZE)) GTEST_SKIP() << "no systemd-analyze on this machine";
  std::string output;
  const fs::path plain = dir_ / "plain.service";
  test::WriteFile(plain, "[Service]\nExecStart=/bin/true\n");
  // A trivial unit checks that verify works in this environment at all; a failure or any output
  // there skips the test instead of failing it.
  if (Verify(plain, output) != 0 || !output.empty()) {
    GTEST_SKIP() << "systemd-analyze verify cannot run here: " << output;
  }
  // The binary of this build stands where the package puts it.
  std::string unit = test::ReadFile(GRD_HUB_UNIT_FILE);
  const std::string installed = "/usr/bin/grd-hub ";
  const size_t at = unit.find("ExecStart=" + installed);
  ASSERT_NE(at, std::string::npos) << unit;
  // at + 10 skips "ExecStart="; the length less one replaces the installed path without its
  // trailing space, so "ExecStart=/usr/bin/grd-hub run" keeps " run" after the build's binary.
  unit.replace(at + 10, installed.size() - 1, GRD_HUB_BINARY);
  const fs::path copy = dir_ / "grd-hub.service";
  test::WriteFile(copy, unit);
  EXPECT_EQ(Verify(copy, output), 0) << output;
  // verify must pass and print nothing, not even warnings.
  EXPECT_EQ(output, "");
  for (const char* line : {"Type=notify\n", "WatchdogSec=30\n", "Restart=on-failure\n",
                           "User=grd-hub\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
                           "PrivateTmp=yes\n", "ProtectHome=yes\n"}) {
    // Each setting is looked for as a whole line ending in a newline in the rewritten unit.
    EXPECT_NE(unit.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace grd
