// What a misbehaving client can do to the embedded server: send bodies, dribble its request,
// or hold connections open. Every client here talks to 127.0.0.1, a bounded number of times.
#include "web/guarded_http_server.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/site_fixture.h"
#include "web/static_server.h"

namespace grd {
namespace {

using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

constexpr char kRoot[] = R"(E:\dropbox\)";
constexpr char kPagePath[] = "/pusat/program/grd-hub/data/new.html";

// A socket connected to the server; every wait on it gives up after 5 s.
int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const std::string& bytes) {
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Everything the server sends until it closes the connection; `closed` tells whether it did
// (a reset counts) before a wait ran out.
std::string ReadUntilClosed(int fd, bool& closed) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
      continue;
    }
    closed = n == 0 || errno == ECONNRESET;
    return text;
  }
}

// Whether the server has closed the connection, without waiting; drops what it sent.
bool ClosedByServer(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
  }
}

// One answer read off a keep-alive connection: its head and Content-Length bytes of body; empty
// when the connection closed or a wait ran out first.
std::string ReadAnswer(int fd) {
  std::string text;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  size_t total = std::string::npos;
  while (total == std::string::npos || text.size() < total) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) return {};
    text.append(buffer, static_cast<size_t>(n));
    if (headEnd == std::string::npos && (headEnd = text.find("\r\n\r\n")) != std::string::npos) {
      const size_t at = text.find("Content-Length: ");
      if (at == std::string::npos || at > headEnd) return {};
      total = headEnd + 4 + std::strtoul(text.c_str() + at + 16, nullptr, 10);
    }
  }
  return text;
}

// This process's accepted connections of the server on `port`: its sockets bound to that port,
// but for the listening one.
int ServerConnections(int port) {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  while (dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(dir)) continue;
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    int listening = 0;
    socklen_t size = sizeof(listening);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET || ntohs(address.sin_port) != port ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) {
      continue;
    }
    ++count;
  }
  ::closedir(dir);
  return count;
}

class GuardedHttpServerTest : public ::testing::Test {
 protected:
  GuardedHttpServerTest() : server_(kRoot, site_.paths(), "127.0.0.1", 0) {
    site_.WriteFile(R"(E:\dropbox\pusat\program\grd-hub\data\new.html)", "<html></html>");
    server_.Start();
  }

  // A GET on a connection of its own, answered within a few seconds.
  bool Probe() {
    httplib::Client client("127.0.0.1", server_.port());
    client.set_connection_timeout(seconds(3));
    client.set_read_timeout(seconds(3));
    auto res = client.Get(kPagePath);
    return res && res->status == 200 && res->body == "<html></html>";
  }

  test::SiteFixture site_;
  StaticServer server_;
};

// A request with a body beyond a few kilobytes, or one without a length, is answered before any
// of the body is read, and its connection closes: the server keeps none of it.
TEST_F(GuardedHttpServerTest, RefusesBodiesBeforeReadingThem) {
  struct Case {
    std::string request;
    const char* status;
  };
  const std::string head = std::string(" ") + kPagePath + " HTTP/1.1\r\nHost: hub\r\n";
  const Case cases[] = {
      {"POST" + head + "Content-Length: 300000000\r\n\r\n" + std::string(1000, 'z'), "413"},
      {"PUT" + head + "Content-Length: 300000000\r\nExpect: 100-continue\r\n\r\n", "413"},
      {"POST" + head + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(1000, 'z'),
       "411"},
      {"GET" + head + "Content-Length: 10\r\n\r\n0123456789", "400"},
      {"POST" + head + "Content-Length: 12abc\r\n\r\n", "400"},
      {"POST" + head + "Content-Length: 1\r\nContent-Length: 300000000\r\n\r\nz", "400"},
      // A request line or head beyond what any browser sends is not read to its end.
      {"GET /" + std::string(100000, 'a'), "414"},
      {"GET" + head + "X-Big: " + std::string(100000, 'a'), "400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 80));
    const int fd = Connect(server_.port());
    ASSERT_GE(fd, 0);
    Send(fd, c.request);
    bool closed = false;
    const std::string answer = ReadUntilClosed(fd, closed);
    ::close(fd);
    EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << answer;
    EXPECT_TRUE(closed);
  }
  EXPECT_TRUE(Probe());
}

// Clients that send their request a byte at a time hold no one up, and are cut off once their
// request head has taken longer than its deadline, however steadily the bytes come.
TEST_F(GuardedHttpServerTest, SlowClientsDoNotHoldUpOthers) {
  constexpr int kSlowClients = 16;
  std::vector<int> slow;
  for (int i = 0; i < kSlowClients; ++i) {
    const int fd = Connect(server_.port());
    ASSERT_GE(fd, 0);
    Send(fd, std::string("GET ") + kPagePath + " HTTP/1.1\r\nX-Slow: ");
    slow.push_back(fd);
  }
  std::atomic<int> answered{0};
  std::thread probes([&] {
    for (int i = 0; i < 4; ++i) {
      if (Probe()) ++answered;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  // A byte from each every 200 ms, for at most 10 s: twice the head deadline.
  const auto start = SteadyClock::now();
  int cut = 0;
  std::vector<bool> open(kSlowClients, true);
  while (cut < kSlowClients && SteadyClock::now() - start < seconds(10)) {
    for (int i = 0; i < kSlowClients; ++i) {
      if (!open[i]) continue;
      if (ClosedByServer(slow[i])) {
        open[i] = false;
        ++cut;
      } else {
        Send(slow[i], "x");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  probes.join();
  for (const int fd : slow) ::close(fd);
  EXPECT_EQ(answered, 4);
  EXPECT_EQ(cut, kSlowClients);
}

// A browser's keep-alive connection serves request after request, far beyond the library's own
// five, and never announces its end early.
TEST_F(GuardedHttpServerTest, OneKeepAliveConnectionServesManyRequests) {
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    Send(fd, std::string("GET ") + kPagePath + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = ReadAnswer(fd);
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\n<html></html>")) << answer;
    EXPECT_EQ(answer.find("Connection: close"), std::string::npos) << answer;
  }
  EXPECT_FALSE(ClosedByServer(fd));
  ::close(fd);
}

// Requests sent together on one connection are answered in their order, each whole: the heads
// held back to leave with their bodies, a large file's bytes sent straight from the file, a HEAD
// and a refusal between them.
TEST_F(GuardedHttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  std::string big(700 * 1000, ' ');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  site_.WriteFile(R"(E:\dropbox\pusat\program\grd-hub\data\radwin\LG01.html)", big);
  const std::string bigPath = "/pusat/program/grd-hub/data/radwin/LG01.html";
  const struct {
    const char* method;
    std::string path;
    int status;
    std::string body;
  } requests[] = {
      {"GET", kPagePath, 200, "<html></html>"},
      {"GET", bigPath, 200, big},
      {"HEAD", bigPath, 200, ""},
      {"GET", "/pusat/missing.html", 404, "Not Found\n"},
      {"GET", bigPath, 200, big},
      {"GET", kPagePath, 200, "<html></html>"},
  };
  std::string sent;
  for (const auto& r : requests) {
    sent += std::string(r.method) + " " + r.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (&r == &requests[std::size(requests) - 1]) sent += "Connection: close\r\n";
    sent += "\r\n";
  }
  const int fd = Connect(server_.port());
  ASSERT_GE(fd, 0);
  Send(fd, sent);
  bool closed = false;
  const std::string received = ReadUntilClosed(fd, closed);
  ::close(fd);
  EXPECT_TRUE(closed);
  size_t at = 0;
  for (const auto& r : requests) {
    SCOPED_TRACE(std::string(r.method) + " " + r.path);
    const size_t headEnd = received.find("\r\n\r\n", at);
    ASSERT_NE(headEnd, std::string::npos);
    const std::string head = received.substr(at, headEnd + 4 - at);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 " + std::to_string(r.status) + " ")) << head;
    const size_t length = head.find("Content-Length: ");
    ASSERT_NE(length, std::string::npos) << head;
    const size_t bytes = std::strtoul(head.c_str() + length + 16, nullptr, 10);
    EXPECT_EQ(bytes, r.method == std::string("HEAD") ? big.size() : r.body.size());
    EXPECT_TRUE(received.compare(headEnd + 4, r.body.size(), r.body) == 0);
    at = headEnd + 4 + r.body.size();
  }
  EXPECT_EQ(at, received.size());
}

// More idle connections than the cap: the server holds no more than the cap, and a newcomer is
// answered in place of the connection that has waited longest.
TEST_F(GuardedHttpServerTest, IdleConnectionsBeyondTheCapHoldNoOneUp) {
  const int cap = static_cast<int>(server_.connectionCap());
  ASSERT_GT(cap, 0);
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = Connect(server_.port());
    if (fd >= 0) idle.push_back(fd);
  }
  EXPECT_EQ(idle.size(), 200u);
  EXPECT_TRUE(Probe());
  EXPECT_LE(ServerConnections(server_.port()), cap + 1);
  for (const int fd : idle) ::close(fd);
}

// The cap stays well below the open-file limit, which the minute cycle shares.
TEST(GuardedHttpServerCapTest, FollowsTheOpenFileLimit) {
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = std::min<rlim_t>(256, previous.rlim_max);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &small), 0);
  test::SiteFixture site;
  StaticServer server(kRoot, site.paths(), "127.0.0.1", 0);
  server.Start();
  const size_t cap = server.connectionCap();
  server.Stop();
  ::setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_EQ(cap, small.rlim_cur / 8);
  EXPECT_EQ(ConnectionCapForFileLimit(1 << 20), 64u);
}

}  // namespace
}  // namespace grd
