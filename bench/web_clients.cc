// The embedded web server under many keep-alive clients at once: each client holds one connection
// to 127.0.0.1 and asks for the main page of a scale site over and over, as fast as the answers
// come. Reports requests per second, the latency of a request (p50, p99, max) and how many
// connections the clients had to open again because the server closed them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "web/static_server.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// One keep-alive HTTP/1.1 connection, written by hand so that every connection the server closes
// is seen and counted.
class Connection {
 public:
  explicit Connection(int port) : port_(port) {}
  ~Connection() { Close(); }

  // One GET answered in full; false when the connection was closed or the answer was wrong (the
  // caller opens a new one and asks again).
  bool Get(const std::string& request, size_t& bodyBytes, int& status) {
    if (fd_ < 0 && !Open()) return false;
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
      Close();
      return false;
    }
    // The head, then Content-Length bytes of body.
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return false;
    }
    const std::string head = buffer_.substr(0, headEnd);
    status = std::atoi(head.c_str() + std::min<size_t>(9, head.size()));
    size_t length = 0;
    if (const size_t at = Find(head, "content-length:"); at != std::string::npos) {
      length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    closes_ = Find(head, "connection: close") != std::string::npos;
    const size_t total = headEnd + 4 + length;
    while (buffer_.size() < total) {
      if (!Fill()) return false;
    }
    buffer_.erase(0, total);
    bodyBytes = length;
    if (closes_) Close();
    return true;
  }

  int opened() const { return opened_; }

 private:
  static size_t Find(const std::string& head, const char* lowerName) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find(lowerName);
  }

  bool Open() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      Close();
      return false;
    }
    ++opened_;
    buffer_.clear();
    return true;
  }

  bool Fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
    if (n <= 0) {
      Close();
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const int port_;
  int fd_ = -1;
  int opened_ = 0;
  bool closes_ = false;
  std::string buffer_;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5));
  return sorted[at];
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The embedded web server under many keep-alive clients at once"};
  std::string dir;
  int clients = 64;
  int requests = 500;
  app.add_option("--dir", dir, "folder of the scale site (default: grd-hub-scale-1 in /tmp)");
  app.add_option("--clients", clients, "concurrent keep-alive clients")->check(CLI::Range(1, 1000));
  app.add_option("--requests", requests, "requests of each client")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  try {
    // The utility's site and one minute cycle: the main page as the hub writes it.
    const grd::demo::ScaleOptions options = grd::demo::OptionsForScale(1);
    const std::filesystem::path root =
        dir.empty() ? grd::demo::DefaultSiteFolder(1) : std::filesystem::path(dir);
    const grd::demo::ScaleSite site = grd::demo::MakeScaleSite(root, options);
    grd::FakeClock clock(options.now);
    grd::FakeProcessLauncher launcher;
    grd::Hub hub(grd::LoadSiteFile(site.siteFile), clock, launcher);
    hub.FormLoad();
    hub.WaitForCycle();
    hub.RunMinuteTasks();
    hub.WaitForCopies();

    const grd::SiteSettings& settings = hub.settings();
    grd::StaticServer server(settings.web.root, hub.site().paths(), "127.0.0.1", 0,
                             settings.codepage);
    server.Start();
    const std::string page =
        grd::PublishedUrlPath(settings.web.root, hub.site().DataFolder() + "\\new.html")
            .value_or("/");
    const std::string request =
        "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    std::printf("serving %s on 127.0.0.1:%d, connection cap %zu\n", page.c_str(), server.port(),
                server.connectionCap());

    std::vector<std::vector<double>> latencies(clients);
    std::vector<int> opened(clients, 0);
    std::atomic<int> failures{0};
    std::atomic<size_t> pageBytes{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        Connection connection(server.port());
        latencies[c].reserve(requests);
        ++ready;
        while (!go) std::this_thread::yield();
        for (int i = 0; i < requests; ++i) {
          const auto start = SteadyClock::now();
          size_t bytes = 0;
          int status = 0;
          int tries = 0;
          while (!connection.Get(request, bytes, status) && ++tries < 5) {
          }
          latencies[c].push_back(
              std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count());
          if (tries == 5 || status != 200) {
            ++failures;
          } else {
            pageBytes = bytes;
          }
        }
        opened[c] = connection.opened();
      });
    }
    while (ready < clients) std::this_thread::yield();
    const auto start = SteadyClock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    server.Stop();

    // The first request of each client includes its connect; the rest run on open connections.
    std::vector<double> all, first;
    for (const auto& l : latencies) {
      all.insert(all.end(), l.begin(), l.end());
      if (!l.empty()) first.push_back(l.front());
    }
    std::sort(all.begin(), all.end());
    std::sort(first.begin(), first.end());
    int connections = 0;
    for (int o : opened) connections += o;
    std::printf("clients: %d, requests: %zu of %zu bytes, failed: %d\n", clients, all.size(),
                pageBytes.load(), failures.load());
    std::printf("connections opened: %d (%d reopened after the server closed them)\n", connections,
                connections - clients);
    std::printf("requests_per_second: %.0f\n", all.size() / seconds);
    std::printf("latency_ms p50 %.2f, p99 %.2f, max %.2f\n", Percentile(all, 0.50),
                Percentile(all, 0.99), all.empty() ? 0.0 : all.back());
    std::printf("first request of each client (with its connect): p50 %.2f, max %.2f ms\n",
                Percentile(first, 0.50), first.empty() ? 0.0 : first.back());
    return failures == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_clients: %s\n", e.what());
    return 1;
  }
}
