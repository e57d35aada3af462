// `grd-hub demo` as a person starts it: it says where its pages and live view are, logs each
// cycle's summary at level info and says when it stopped, as run does.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/app/hub_process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

// A port nothing listens on now.
int FreePort() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return ntohs(address.sin_port);
}

std::string Text(const fs::path& file) {
  std::error_code error;
  return fs::exists(file, error) ? test::ReadFile(file) : std::string();
}

TEST(DemoCommand, SaysItsAddressesItsCyclesAndItsStop) {
  test::TempDir dir;
  const fs::path log = dir / "demo.log";
  const std::string port = std::to_string(FreePort());
  const pid_t demo = test::StartHub(
      {"demo", "--dir", (dir / "demo").string(), "--port", port, "--log-level", "info"}, log);
  ASSERT_GT(demo, 0);
  const auto deadline = std::chrono::steady_clock::now() + test::kHubWaitLimit;
  while (Text(log).find("(Ctrl-C stops it)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(demo, SIGTERM);
  EXPECT_EQ(test::WaitForHub(demo), 0) << Text(log);
  const std::string text = Text(log);
  for (const std::string& line : {"main page: http://127.0.0.1:" + port + "/",
                                  "live view: http://127.0.0.1:" + port + "/live\n",
                                  std::string(" tasks, "), std::string("GRD-HUB stopped")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << " not in\n" << text;
  }
  EXPECT_NE(text.find("cycle "), std::string::npos) << text;
}

}  // namespace
}  // namespace grd
