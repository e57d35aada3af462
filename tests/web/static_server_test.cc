#include "web/static_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/hub_error.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

namespace fs = std::filesystem;

constexpr char kRoot[] = R"(E:\dropbox\)";
constexpr char kData[] = R"(E:\dropbox\pusat\program\grd-hub\data\)";
constexpr char kPagePath[] = "/pusat/program/grd-hub/data/new.html";
constexpr char kPage[] = "<!DOCTYPE html>\r\n<html>\r\n</html>\r\n";

// A site whose published tree holds a page, and a secret beside the tree that must never be
// served; the server listens on a free loopback port.
class StaticServerTest : public ::testing::Test {
 protected:
  StaticServerTest() : server_(kRoot, site_.paths(), "127.0.0.1", 0) {
    site_.WriteFile(std::string(kData) + "new.html", kPage);
    site_.WriteFile(R"(E:\secret.txt)", "secret");
    site_.WriteFile(R"(E:\private\secret.txt)", "secret");
    server_.Start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
    client_->set_url_encode(false);  // the paths below go out exactly as written
  }

  // A symbolic link inside the tree to any host path.
  void Link(std::string_view windowsLink, const fs::path& target) {
    fs::create_directories(site_.Host(windowsLink).parent_path());
    fs::create_symlink(target, site_.Host(windowsLink));
  }

  int Status(const std::string& path) {
    auto res = client_->Get(path);
    return res ? res->status : -1;
  }

  test::SiteFixture site_;
  StaticServer server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(StaticServerTest, ServesAPageWithItsTypeAndNoCache) {
  auto res = client_->Get(kPagePath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kPage);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=windows-1252");
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");

  // Names match without regard to case, as on the Windows server; a query is ignored.
  res = client_->Get("/PUSAT/Program/GRD-HUB/data/New.HTML?t=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kPage);
}

TEST_F(StaticServerTest, HeadGivesTheHeadersWithoutTheBody) {
  auto res = client_->Head(kPagePath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(std::string(kPage).size()));
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(StaticServerTest, ContentTypeAndCachingByExtension) {
  struct Case {
    const char* name;
    const char* type;
    bool noCache;
  };
  const Case cases[] = {
      {"varstyle.css", "text/css; charset=windows-1252", true},
      {"chart.js", "text/javascript; charset=windows-1252", false},
      {"map.jpg", "image/jpeg", false},
      {"MAP2.JPG", "image/jpeg", false},
      {"mark.png", "image/png", false},
      {"mark.gif", "image/gif", false},
      {"area.svg", "image/svg+xml", false},
      {"favicon.ico", "image/vnd.microsoft.icon", false},
      {"new.txt", "text/plain; charset=windows-1252", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    site_.WriteFile(std::string(kData) + c.name, "x");
    auto res = client_->Get(std::string("/pusat/program/grd-hub/data/") + c.name);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "x");
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
    EXPECT_EQ(res->has_header("Cache-Control"), c.noCache);
  }
}

TEST_F(StaticServerTest, ServesLargeAndEmptyFilesWhole) {
  std::string big;
  for (int i = 0; i < 50000; ++i) big += "line " + std::to_string(i) + "\r\n";
  site_.WriteFile(std::string(kData) + "big.txt", big);
  site_.WriteFile(std::string(kData) + "empty.txt", "");
  auto res = client_->Get("/pusat/program/grd-hub/data/big.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, big);
  res = client_->Get("/pusat/program/grd-hub/data/empty.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
}

// Bytes that differ from place to place, so that a piece served from the wrong offset shows.
std::string Varied(size_t size, int seed) {
  std::string bytes(size, ' ');
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093 + seed) % 26);
  return bytes;
}

void WriteHost(const fs::path& host, const std::string& bytes) {
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// What is served is the file as it is now: a page the hub renews (written beside it and renamed
// over it) is served new at once, and so is a file rewritten in place, even when its size and
// modification time stay as they were. A small page and a chart page's size alike.
TEST_F(StaticServerTest, ServesEachFileAsItIsNow) {
  client_->set_keep_alive(true);
  const struct {
    const char* name;
    size_t size;
  } files[] = {{"new.html", 14000}, {"radwin.html", 1100 * 1000}};
  for (const auto& file : files) {
    const std::string windowsPath = std::string(kData) + file.name;
    const fs::path host = site_.Host(windowsPath);
    WriteHost(host, Varied(file.size, 0));
    const auto modified = fs::last_write_time(host);
    for (int round = 1; round <= 4; ++round) {
      SCOPED_TRACE(std::string(file.name) + " round " + std::to_string(round));
      const std::string bytes = Varied(file.size, round);
      if (round % 2 == 1) {
        const fs::path temp = host.string() + ".grd-hub-tmp-x";
        WriteHost(temp, bytes);
        fs::rename(temp, host);
      } else {
        WriteHost(host, bytes);
      }
      fs::last_write_time(host, modified);
      const auto res = client_->Get(std::string("/pusat/program/grd-hub/data/") + file.name);
      ASSERT_TRUE(res);
      EXPECT_EQ(res->status, 200);
      EXPECT_TRUE(res->body == site_.ReadFile(windowsPath)) << "served bytes differ from the file";
      EXPECT_TRUE(res->body == bytes);
    }
  }
}

// Ranges are cut from the file at their offsets, in the chart pages' large pieces too.
TEST_F(StaticServerTest, ServesRangesOfAFile) {
  const std::string bytes = Varied(1100 * 1000, 3);
  site_.WriteFile(std::string(kData) + "radwin.html", bytes);
  const std::string path = "/pusat/program/grd-hub/data/radwin.html";
  const struct {
    const char* range;
    size_t offset;
    size_t length;
  } cases[] = {
      {"bytes=0-9", 0, 10},
      {"bytes=262140-262159", 262140, 20},  // across two pieces of a file's sending
      {"bytes=300000-", 300000, bytes.size() - 300000},
      {"bytes=-7", bytes.size() - 7, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto res = client_->Get(path, {{"Range", c.range}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 206);
    EXPECT_TRUE(res->body == bytes.substr(c.offset, c.length));
  }
  const auto res = client_->Get(path, {{"Range", "bytes=5-9,700000-700004"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  EXPECT_NE(res->body.find("\r\n\r\n" + bytes.substr(5, 5) + "\r\n"), std::string::npos);
  EXPECT_NE(res->body.find("\r\n\r\n" + bytes.substr(700000, 5) + "\r\n"), std::string::npos);
}

// An answer is the file as it was opened: one renamed over while it is sent is still sent whole,
// the old one; one cut short meanwhile ends the connection short of its length, never padded.
TEST_F(StaticServerTest, AnAnswerIsTheFileAsOpened) {
  // Far more than the sockets' buffers hold, so that the answer is still on its way when the
  // client, which has read only its start, changes the file.
  constexpr size_t kSize = 16 << 20;
  constexpr size_t kCut = 8 << 20;
  const std::string old = Varied(kSize, 1);
  const std::string windowsPath = std::string(kData) + "radwin.html";
  const fs::path host = site_.Host(windowsPath);
  for (const bool cut : {false, true}) {
    SCOPED_TRACE(cut ? "cut short" : "renamed over");
    WriteHost(host, old);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int window = 64 * 1024;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // Kept alive when cut: the server itself has to end the connection it cannot complete.
    const std::string request =
        std::string("GET /pusat/program/grd-hub/data/radwin.html HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
        (cut ? "" : "Connection: close\r\n") + "\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string received;
    char buffer[65536];
    bool changed = false;
    bool closed = false;
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) {
        closed = n == 0 || errno == ECONNRESET;
        break;
      }
      received.append(buffer, static_cast<size_t>(n));
      if (!changed && received.size() >= 64 * 1024) {
        changed = true;
        if (cut) {
          fs::resize_file(host, kCut);
        } else {
          WriteHost(host.string() + ".new", Varied(kSize, 2));
          fs::rename(host.string() + ".new", host);
        }
      }
    }
    EXPECT_TRUE(closed);
    ::close(fd);
    const size_t headEnd = received.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(received.find("Content-Length: " + std::to_string(kSize)), std::string::npos);
    const std::string body = received.substr(headEnd + 4);
    if (cut) {
      EXPECT_EQ(body.size(), kCut);
      EXPECT_TRUE(body == old.substr(0, kCut));
    } else {
      EXPECT_TRUE(body == old);
    }
  }
}

TEST_F(StaticServerTest, RefusesEveryMethodButGetAndHead) {
  auto post = client_->Post(kPagePath, "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  auto put = client_->Put(kPagePath, "<html>", "text/html");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 405);
  auto del = client_->Delete(kPagePath);
  ASSERT_TRUE(del);
  EXPECT_EQ(del->status, 405);
  auto options = client_->Options(kPagePath);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 405);
  EXPECT_EQ(site_.ReadFile(std::string(kData) + "new.html"), kPage);

  // A refused body is read off the connection: the next request on it is answered as usual.
  client_->set_keep_alive(true);
  post = client_->Post(kPagePath, std::string(5000, 'z'), "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(Status(kPagePath), 200);
}

TEST_F(StaticServerTest, RefusesPathsThatLeaveOrTrickTheRoot) {
  // Each would reach E:\secret.txt or the page by a name Windows reads differently.
  const char* paths[] = {
      "/../secret.txt",
      "/%2e%2e/secret.txt",
      "/%2E%2E/secret.txt",
      "/..%2fsecret.txt",
      "/..%5csecret.txt",
      "/pusat/..%5c..%5csecret.txt",
      "/pusat/%2e%2e/%2e%2e/secret.txt",
      "/pusat/program/grd-hub/data/new.html%00.txt",
      "/pusat/program/grd-hub/data/%00",
      "/pusat\\program\\grd-hub\\data\\new.html",
      "/pusat/program/grd-hub/data/new.html:stream",
      "/e:/secret.txt",
      "/./pusat/program/grd-hub/data/new.html",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body.find("secret"), std::string::npos);
  }
}

TEST_F(StaticServerTest, RefusesLinksThatLeadOutsideTheRoot) {
  Link(R"(E:\dropbox\leak.txt)", site_.Host(R"(E:\secret.txt)"));
  Link(R"(E:\dropbox\pusat\private)", site_.Host(R"(E:\private)"));
  Link(R"(E:\dropbox\relative.txt)", "../secret.txt");
  EXPECT_EQ(Status("/leak.txt"), 403);
  EXPECT_EQ(Status("/pusat/private/secret.txt"), 403);
  EXPECT_EQ(Status("/relative.txt"), 403);

  // A link that stays inside the tree is followed.
  Link(R"(E:\dropbox\latest.html)", site_.Host(std::string(kData) + "new.html"));
  auto res = client_->Get("/latest.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, kPage);
}

// The lists, the site file and the batch files share the published tree: none is served.
TEST_F(StaticServerTest, ServesOnlyTheKindsOfFileTheHubPublishes) {
  for (const char* name :
       {R"(pusat\program\grd-hub\PRDLIST.mdb)", R"(pusat\program\grd-hub\BPList.MDB)",
        R"(pusat\program\grd-hub\grd-hub.toml)", R"(pusat\program\grd-hub\hourly.bat)",
        R"(pusat\program\grd-hub\README)", R"(pusat\program\grd-hub\data\new.html.bak)"}) {
    SCOPED_TRACE(name);
    site_.WriteFile(std::string(kRoot) + name, "private");
    std::string path = std::string("/") + name;
    std::replace(path.begin(), path.end(), '\\', '/');
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body.find("private"), std::string::npos);
  }
}

// A page being written, or one a crash left behind, is never published, by whatever name or
// link it is reached.
TEST_F(StaticServerTest, NeverServesTheHubsTemporaryFiles) {
  const std::string temp = std::string(kData) + "new.html.grd-hub-tmp-Ab12cd";
  site_.WriteFile(temp, "half a page");
  Link(R"(E:\dropbox\latest.html)", site_.Host(temp));
  for (const char* path :
       {"/pusat/program/grd-hub/data/new.html.grd-hub-tmp-Ab12cd",
        "/pusat/program/grd-hub/data/NEW.HTML.GRD-HUB-TMP-AB12CD", "/latest.html"}) {
    SCOPED_TRACE(path);
    auto res = client_->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(res->body.find("half"), std::string::npos);
  }
}

TEST_F(StaticServerTest, TheRootRedirectsToTheHomePage) {
  EXPECT_EQ(Status("/"), 404) << "no home page set";
  StaticServer server(kRoot, site_.paths(), "127.0.0.1", 0);
  server.SetHomePage(std::string(kData) + "new.html");
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  auto res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 302);
  EXPECT_EQ(res->get_header_value("Location"), kPagePath);
  client.set_follow_location(true);
  res = client.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kPage);

  EXPECT_EQ(PublishedUrlPath(R"(E:\Dropbox)", R"(e:\dropbox\pusat\data\new.html)"),
            "/pusat/data/new.html");
  EXPECT_EQ(PublishedUrlPath(kRoot, R"(E:\dropboxes\new.html)"), std::nullopt);
  EXPECT_EQ(PublishedUrlPath(kRoot, R"(C:\data\new.html)"), std::nullopt);
}

TEST_F(StaticServerTest, FoldersAndMissingFilesAreNotFound) {
  EXPECT_EQ(Status("/"), 404);
  EXPECT_EQ(Status("/pusat/program/grd-hub/data"), 404);
  EXPECT_EQ(Status("/pusat/program/grd-hub/data/"), 404);
  EXPECT_EQ(Status("/pusat/program/grd-hub/data/old.html"), 404);
  EXPECT_EQ(Status("/nowhere/new.html"), 404);
}

TEST_F(StaticServerTest, ServesManyClientsAtOnce) {
  // A map picture and the page, fetched over and over from several connections at the same time.
  std::string map(300 * 1024, 'm');
  site_.WriteFile(std::string(kData) + "kalba-area.jpg", map);
  constexpr int kClients = 4;
  constexpr int kRequests = 150;
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", server_.port());
      client.set_keep_alive(c % 2 == 0);
      for (int i = 0; i < kRequests; ++i) {
        bool page = i % 3 != 0;
        auto res = client.Get(page ? kPagePath : "/pusat/program/grd-hub/data/kalba-area.jpg");
        if (!res || res->status != 200 || res->body != (page ? std::string(kPage) : map)) ++wrong;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(wrong, 0);
}

// A dynamic route gets only queries of UTF-8 text: any other bytes are refused before it runs.
TEST_F(StaticServerTest, ARouteGetsOnlyQueriesOfUtf8Text) {
  StaticServer server(kRoot, site_.paths(), "127.0.0.1", 0);
  server.AddRoute("/api/echo", [](const StaticServer::QueryParameters& query) {
    const auto name = query.find("name");
    return DynamicAnswer{200, "text/plain; charset=utf-8",
                         name == query.end() ? std::string() : name->second};
  });
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  client.set_url_encode(false);
  const struct {
    const char* query;
    int status;
    const char* name;
  } cases[] = {
      {"name=LG%C3%A90001", 200,
       "LG\xC3\xA9"
       "0001"},
      {"name=a+b&x=", 200, "a b"},
      {"name=50%25", 200, "50%"},
      {"name=%FF", 400, ""},
      {"name=%E9", 400, ""},        // Latin-1, not UTF-8
      {"name=%C3%28", 400, ""},     // a lead byte without its continuation
      {"name=%ED%A0%80", 400, ""},  // a surrogate
      {"name=%", 400, ""},
      {"name=%4", 400, ""},
      {"name=%zz", 400, ""},
      {"name=%u00E9", 400, ""},
      {"name=a%00b", 400, ""},
      {"name=a%0Ab", 400, ""},
      {"na%FFme=x", 400, ""},
      {"name=\xC3\xA9", 400, ""},  // not escaped
  };
  for (const auto& c : cases) {
    const auto res = client.Get(std::string("/api/echo?") + c.query);
    ASSERT_TRUE(res) << c.query;
    EXPECT_EQ(res->status, c.status) << c.query;
    if (c.status == 200) {
      EXPECT_EQ(res->body, c.name) << c.query;
    }
  }
  // The files are not the routes' business: their query is ignored as before.
  EXPECT_EQ(Status(std::string(kPagePath) + "?t=%FF"), 200);
}

// On the loopback the server answers only to its own names, so that no page elsewhere reaches it
// through a name pointed at 127.0.0.1; on any other address it answers every Host.
TEST_F(StaticServerTest, ALoopbackServerAnswersOnlyToItsOwnNames) {
  StaticServer loopback(kRoot, site_.paths(), "127.0.0.1", 0);
  loopback.AddPublicUrl("http://Hub.Example:6010/grd/");
  loopback.Start();
  StaticServer anywhere(kRoot, site_.paths(), "0.0.0.0", 0);
  anywhere.Start();
  const std::string port = std::to_string(loopback.port());
  const struct {
    std::string host;
    int status;
  } cases[] = {
      {"localhost", 200},
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"127.0.0.1", 200},
      {"127.0.0.1:" + port, 200},
      {"[::1]", 200},
      {"[::1]:" + port, 200},
      {"hub.example", 200},
      {"hub.example:6010", 200},
      {"hub.example:" + port, 200},
      {"evil.example", 421},
      {"evil.example:" + port, 421},
      {"localhost.evil.example:" + port, 421},
      {"127.0.0.1.nip.io:" + port, 421},
      {"127.0.0.2:" + port, 421},
      {"localhost:6011", 421},
      {"localhost:", 421},
      {"localhost:http", 421},
      {"[::1", 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    httplib::Client client("127.0.0.1", loopback.port());
    auto res = client.Get(kPagePath, {{"Host", c.host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    if (c.status == 421) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
    }

    httplib::Client other("127.0.0.1", anywhere.port());
    res = other.Get(kPagePath, {{"Host", c.host}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  // Its own listen address, whatever it is of the loopback.
  StaticServer second(kRoot, site_.paths(), "127.0.0.2", 0);
  second.Start();
  httplib::Client client("127.0.0.2", second.port());
  const auto res = client.Get(kPagePath);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
}

TEST_F(StaticServerTest, StopEndsServingAndABusyPortIsAnError) {
  StaticServer second(kRoot, site_.paths(), "127.0.0.1", server_.port());
  EXPECT_THROW(second.Start(), HubError);
  EXPECT_FALSE(second.running());

  EXPECT_TRUE(server_.running());
  server_.Stop();
  EXPECT_FALSE(server_.running());
  server_.Stop();
  EXPECT_FALSE(client_->Get(kPagePath));
}

TEST(StaticServerRootTest, ARootOnAnUnknownDriveIsAnError) {
  test::SiteFixture site;
  StaticServer server(R"(Q:\web\)", site.paths(), "127.0.0.1", 0);
  EXPECT_THROW(server.Start(), HubError);
}

}  // namespace
}  // namespace grd
