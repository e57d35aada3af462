// The embedded web server under many keep-alive clients at once: each client holds one connection
// to 127.0.0.1 and asks for the main page of a scale site over and over, the next request as soon
// as the answer is in. Reports requests per second, the latency of a request (p50, p99, max) and
// how many connections the clients had to open again because the server closed them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "web/static_server.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// One client: a keep-alive HTTP/1.1 connection written by hand, so that every connection the
// server closes is seen and counted. All clients run on one thread over poll(), so the figures are
// the server's, not those of a crowd of client threads waiting for the processor.
struct Client {
  int fd = -1;
  int opened = 0;
  int done = 0;
  std::string buffer;
  SteadyClock::time_point start;
  std::vector<double> latencies;
};

bool Open(Client& client, int port) {
  if (client.fd >= 0) ::close(client.fd);
  client.fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (client.fd < 0) return false;
  int yes = 1;
  ::setsockopt(client.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return false;
  }
  ++client.opened;
  client.buffer.clear();
  return true;
}

bool Send(Client& client, const std::string& request) {
  return ::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A whole answer at the front of the buffer: its status, body length and whether the connection
// closes after it; false while it is still arriving.
bool TakeAnswer(Client& client, int& status, size_t& bodyBytes, bool& closes) {
  const size_t headEnd = client.buffer.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const std::string head = Lower(client.buffer.substr(0, headEnd));
  size_t length = 0;
  if (const size_t at = head.find("content-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }
  if (client.buffer.size() < headEnd + 4 + length) return false;
  status = std::atoi(head.c_str() + std::min<size_t>(9, head.size()));
  bodyBytes = length;
  closes = head.find("connection: close") != std::string::npos;
  client.buffer.erase(0, headEnd + 4 + length);
  return true;
}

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

    std::vector<Client> all(clients);
    std::vector<pollfd> polls(clients);
    int failures = 0;
    size_t pageBytes = 0;
    const auto start = SteadyClock::now();
    for (Client& client : all) {
      client.latencies.reserve(requests);
      client.start = SteadyClock::now();
      if (!Open(client, server.port()) || !Send(client, request)) ++failures;
    }
    int running = clients;
    while (running > 0 && failures == 0) {
      for (int c = 0; c < clients; ++c) {
        polls[c] = pollfd{all[c].done < requests ? all[c].fd : -1, POLLIN, 0};
      }
      if (::poll(polls.data(), polls.size(), 10'000) <= 0) {
        ++failures;  // nothing answered for ten seconds
        break;
      }
      for (int c = 0; c < clients; ++c) {
        if (polls[c].revents == 0) continue;
        Client& client = all[c];
        char chunk[65536];
        const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {  // closed under the client: ask again on a new connection
          if (!Open(client, server.port()) || !Send(client, request)) ++failures;
          continue;
        }
        client.buffer.append(chunk, static_cast<size_t>(n));
        int status = 0;
        bool closes = false;
        size_t bytes = 0;
        if (!TakeAnswer(client, status, bytes, closes)) continue;
        client.latencies.push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - client.start).count());
        if (status != 200) ++failures;
        pageBytes = bytes;
        if (++client.done == requests) {
          --running;
          continue;
        }
        client.start = SteadyClock::now();
        if ((closes && !Open(client, server.port())) || !Send(client, request)) ++failures;
      }
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    server.Stop();

    // The first request of each client includes its connect; the rest run on open connections.
    std::vector<double> latencies, first;
    int connections = 0;
    for (Client& client : all) {
      latencies.insert(latencies.end(), client.latencies.begin(), client.latencies.end());
      if (!client.latencies.empty()) first.push_back(client.latencies.front());
      connections += client.opened;
      if (client.fd >= 0) ::close(client.fd);
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(first.begin(), first.end());
    std::printf("clients: %d, requests: %zu of %zu bytes, failed: %d\n", clients, latencies.size(),
                pageBytes, failures);
    std::printf("connections opened: %d (%d reopened after the server closed them)\n", connections,
                connections - clients);
    std::printf("requests_per_second: %.0f\n", latencies.size() / seconds);
    std::printf("latency_ms p50 %.2f, p99 %.2f, max %.2f\n", Percentile(latencies, 0.50),
                Percentile(latencies, 0.99), latencies.empty() ? 0.0 : latencies.back());
    std::printf("first request of each client (with its connect): p50 %.2f, max %.2f ms\n",
                Percentile(first, 0.50), first.empty() ? 0.0 : first.back());
    return failures == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_clients: %s\n", e.what());
    return 1;
  }
}
