// The embedded web server under many keep-alive clients at once: each client holds one connection
// to 127.0.0.1 and asks for one page of a scale site over and over, the next request as soon as
// the answer is in: the main page (--page main, about 14 KB) or the largest chart page (--page
// chart, about 1 MB). Reports requests per second, the latency of a request (p50, p99, max) and
// how many connections the clients had to open again because the server closed them. When
// Debian's nginx is installed, the same number of clients then ask nginx for the same page from
// the same folder, on a loopback port of its own, so the hub's figures stand beside those of a
// server made for the purpose. With --rounds the two take turns that many times (each client
// asking --requests times a turn, on the connection it kept), so that the load of other programs
// on the machine falls on both alike; the figures are those of all turns together, beside the
// median and range of the turns' ratios. The servers' processor time per request is reported too:
// on a machine shared with other work it varies far less than the rates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "web/logger_graphs.h"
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
  std::string head;     // the answer's head while it arrives
  bool inBody = false;  // the head is in; bodyLeft bytes of the body are still to come
  size_t bodyLeft = 0;
  int status = 0;  // of the answer arriving
  size_t bodyBytes = 0;
  bool closes = false;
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
  client.head.clear();
  client.inBody = false;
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

// Takes `size` more bytes of the answer in; true when they complete it, with its status, body
// length and whether the connection closes after it. The body is counted, not kept: the clients
// share the processor with the server, and copying megabytes would be their own cost. Nothing
// follows an answer, as the next request goes out only once it is in.
bool TakeAnswer(Client& client, const char* data, size_t size, int& status, size_t& bodyBytes,
                bool& closes) {
  if (!client.inBody) {
    client.head.append(data, size);
    const size_t headEnd = client.head.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    const std::string head = Lower(client.head.substr(0, headEnd));
    size_t length = 0;
    if (const size_t at = head.find("content-length:"); at != std::string::npos) {
      length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
    status = std::atoi(head.c_str() + std::min<size_t>(9, head.size()));
    bodyBytes = length;
    closes = head.find("connection: close") != std::string::npos;
    size = client.head.size() - (headEnd + 4);  // of the body, in the same piece
    client.head.clear();
    client.inBody = true;
    client.bodyLeft = length;
    client.status = status;
    client.bodyBytes = length;
    client.closes = closes;
  }
  client.bodyLeft -= std::min(size, client.bodyLeft);
  if (client.bodyLeft > 0) return false;
  client.inBody = false;
  status = client.status;
  bodyBytes = client.bodyBytes;
  closes = client.closes;
  return true;
}

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  const size_t at = std::min(sorted.size() - 1, static_cast<size_t>(p * (sorted.size() - 1) + 0.5));
  return sorted[at];
}

// What the clients saw of one server.
struct Figures {
  int failures = 0;
  size_t pageBytes = 0;
  int connections = 0;
  double seconds = 0;
  double serverCpuSeconds = 0;    // the server's processor time, user and system, during the runs
  std::vector<double> latencies;  // every request, sorted
  std::vector<double> first;      // the first request of each client, with its connect; sorted
};

// The clients of one server. Their connections stay open from one run to the next, as a
// browser's would, so that runs of the two servers can take turns.
class Crowd {
 public:
  // serverCpu: the server's processor time so far, in seconds.
  Crowd(int port, std::string request, int clients, std::function<double()> serverCpu)
      : port_(port),
        request_(std::move(request)),
        all_(clients),
        polls_(clients),
        serverCpu_(std::move(serverCpu)) {}
  ~Crowd() {
    for (Client& client : all_) {
      if (client.fd >= 0) ::close(client.fd);
    }
  }
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // Every client asks `requests` times more; what they saw of it.
  Figures Run(int requests) {
    Figures figures;
    int& failures = figures.failures;
    int openedBefore = 0;
    for (const Client& client : all_) openedBefore += client.opened;
    const double cpuBefore = serverCpu_();
    const auto start = SteadyClock::now();
    for (Client& client : all_) {
      client.done = 0;
      client.latencies.clear();
      client.latencies.reserve(requests);
      client.start = SteadyClock::now();
      if ((client.fd < 0 && !Open(client, port_)) || !Send(client, request_)) ++failures;
    }
    const int clients = static_cast<int>(all_.size());
    int running = clients;
    while (running > 0 && failures == 0) {
      for (int c = 0; c < clients; ++c) {
        polls_[c] = pollfd{all_[c].done < requests ? all_[c].fd : -1, POLLIN, 0};
      }
      if (::poll(polls_.data(), polls_.size(), 10'000) <= 0) {
        ++failures;  // nothing answered for ten seconds
        break;
      }
      for (int c = 0; c < clients; ++c) {
        if (polls_[c].revents == 0) continue;
        Client& client = all_[c];
        char chunk[65536];
        const ssize_t n = ::recv(client.fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {  // closed under the client: ask again on a new connection
          if (!Open(client, port_) || !Send(client, request_)) ++failures;
          continue;
        }
        int status = 0;
        bool closes = false;
        size_t bytes = 0;
        if (!TakeAnswer(client, chunk, static_cast<size_t>(n), status, bytes, closes)) continue;
        client.latencies.push_back(
            std::chrono::duration<double, std::milli>(SteadyClock::now() - client.start).count());
        if (status != 200) ++failures;
        figures.pageBytes = bytes;
        if (closes && !Open(client, port_)) ++failures;
        if (++client.done == requests) {
          --running;
          continue;
        }
        client.start = SteadyClock::now();
        if (!Send(client, request_)) ++failures;
      }
    }
    figures.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    figures.serverCpuSeconds = serverCpu_() - cpuBefore;
    for (Client& client : all_) {
      figures.latencies.insert(figures.latencies.end(), client.latencies.begin(),
                               client.latencies.end());
      if (first_ && !client.latencies.empty()) figures.first.push_back(client.latencies.front());
      figures.connections += client.opened;
    }
    figures.connections -= openedBefore;
    first_ = false;
    std::sort(figures.latencies.begin(), figures.latencies.end());
    std::sort(figures.first.begin(), figures.first.end());
    return figures;
  }

 private:
  int port_;
  std::string request_;
  std::vector<Client> all_;
  std::vector<pollfd> polls_;
  std::function<double()> serverCpu_;
  bool first_ = true;
};

// Adds a run's figures to those of the runs before.
void Add(Figures& total, const Figures& run) {
  total.failures += run.failures;
  total.pageBytes = run.pageBytes;
  total.connections += run.connections;
  total.seconds += run.seconds;
  total.serverCpuSeconds += run.serverCpuSeconds;
  total.latencies.insert(total.latencies.end(), run.latencies.begin(), run.latencies.end());
  std::sort(total.latencies.begin(), total.latencies.end());
  total.first.insert(total.first.end(), run.first.begin(), run.first.end());
  std::sort(total.first.begin(), total.first.end());
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return Percentile(values, 0.5);
}

double RequestsPerSecond(const Figures& figures) {
  return figures.seconds > 0 ? figures.latencies.size() / figures.seconds : 0;
}

void Print(const char* server, const Figures& figures, int clients) {
  std::printf("%s: clients: %d, requests: %zu of %zu bytes, failed: %d\n", server, clients,
              figures.latencies.size(), figures.pageBytes, figures.failures);
  std::printf("%s: connections opened: %d (%d reopened after the server closed them)\n", server,
              figures.connections, figures.connections - clients);
  std::printf("%s: requests_per_second: %.0f\n", server, RequestsPerSecond(figures));
  std::printf("%s: latency_ms p50 %.2f, p99 %.2f, max %.2f\n", server,
              Percentile(figures.latencies, 0.50), Percentile(figures.latencies, 0.99),
              figures.latencies.empty() ? 0.0 : figures.latencies.back());
  std::printf("%s: first request of each client (with its connect): p50 %.2f, max %.2f ms\n",
              server, Percentile(figures.first, 0.50),
              figures.first.empty() ? 0.0 : figures.first.back());
  if (!figures.latencies.empty()) {
    std::printf("%s: server processor time per request: %.1f us\n", server,
                figures.serverCpuSeconds * 1e6 / figures.latencies.size());
  }
}

// The processor time of the hub's server so far: the whole process but for this thread, on
// which the clients run (the hub's other threads are idle meanwhile).
double OurServerCpu() {
  const auto seconds = [](const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  rusage process{};
  rusage clients{};
  ::getrusage(RUSAGE_SELF, &process);
  ::getrusage(RUSAGE_THREAD, &clients);
  return seconds(process) - seconds(clients);
}

// The processor time so far of a process and its children (nginx's master and workers), from
// /proc in clock ticks.
double ProcessTreeCpu(pid_t pid) {
  double ticks = 0;
  std::vector<pid_t> pids{pid};
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  for (pid_t child; children >> child;) pids.push_back(child);
  for (const pid_t each : pids) {
    std::ifstream stat("/proc/" + std::to_string(each) + "/stat");
    const std::string line((std::istreambuf_iterator<char>(stat)), {});
    const size_t name = line.rfind(')');
    if (name == std::string::npos) continue;
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::strtod(field.c_str(), nullptr);  // utime, stime
    }
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A loopback port that nothing listens on at the moment.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(int port) {
  Client probe;
  const bool open = Open(probe, port);
  if (probe.fd >= 0) ::close(probe.fd);
  return open;
}

// nginx started in the foreground with a configuration of its own in `folder` (its pid file, logs
// and temporary folders there too), serving `root` on 127.0.0.1:port; stopped on destruction.
class Nginx {
 public:
  Nginx(const std::string& binary, const std::filesystem::path& folder,
        const std::filesystem::path& root)
      : folder_(folder), port_(FreePort()) {
    std::filesystem::create_directories(folder_);
    const std::string f = folder_.string();
    std::ofstream conf(folder_ / "nginx.conf");
    conf << "daemon off;\nmaster_process on;\nworker_processes auto;\n"
         << "pid " << f << "/nginx.pid;\nerror_log " << f << "/error.log warn;\n"
         << "events { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  default_type text/html;\n"
         << "  sendfile on;\n  tcp_nodelay on;\n  keepalive_timeout 5s;\n"
         << "  keepalive_requests 1000;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << f << "/" << kind << ";\n";
    }
    conf << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root.string()
         << ";\n  }\n}\n";
    conf.close();
    pid_ = ::fork();
    if (pid_ == 0) {
      const std::string config = f + "/nginx.conf";
      ::execl(binary.c_str(), binary.c_str(), "-p", f.c_str(), "-c", config.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 500 && pid_ > 0 && !Accepts(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;  // it did not start
    }
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool running() const { return pid_ > 0 && Accepts(port_); }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::filesystem::path errorLog() const { return folder_ / "error.log"; }

 private:
  std::filesystem::path folder_;
  int port_;
  pid_t pid_ = -1;
};

// The Windows-form path of the largest chart page the start-up drew.
std::string LargestChartPage(const grd::SiteContext& site) {
  const std::string folder = grd::ChartFolder(site);
  std::string largest;
  std::uintmax_t largestBytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(site.paths().Resolve(folder))) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || !name.ends_with(".html")) continue;
    if (largest.empty() || entry.file_size() > largestBytes) {
      largest = folder + "\\" + name;
      largestBytes = entry.file_size();
    }
  }
  if (largest.empty()) throw std::runtime_error(folder + " holds no chart page");
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The embedded web server under many keep-alive clients at once"};
  std::string dir;
  int clients = 64;
  int requests = 500;
  std::string nginx = "/usr/sbin/nginx";
  std::string pageKind = "main";
  int rounds = 1;
  app.add_option("--dir", dir, "folder of the scale site (default: grd-hub-scale-1 in /tmp)");
  app.add_option("--clients", clients, "concurrent keep-alive clients")->check(CLI::Range(1, 1000));
  app.add_option("--requests", requests, "requests of each client")->check(CLI::PositiveNumber);
  app.add_option("--page", pageKind,
                 "the page asked for: main (new.html) or chart (the largest "
                 "chart page)")
      ->check(CLI::IsMember({"main", "chart"}));
  app.add_option("--rounds", rounds,
                 "rounds, the hub and nginx taking turns; with more than "
                 "one, the medians are reported")
      ->check(CLI::Range(1, 100));
  app.add_option("--nginx", nginx,
                 "nginx to compare with (default: Debian's; left out when it "
                 "is not installed)");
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
    const std::string pagePath =
        pageKind == "chart" ? LargestChartPage(hub.site()) : hub.site().DataFolder() + "\\new.html";
    const std::string page = grd::PublishedUrlPath(settings.web.root, pagePath).value_or("/");
    const std::string request =
        "GET " + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    std::printf("serving %s on 127.0.0.1:%d, connection cap %zu\n", page.c_str(), server.port(),
                server.connectionCap());

    // nginx takes letter case as it stands: the page's path as it lies on the disk.
    std::optional<Nginx> other;
    std::string otherRequest;
    int failures = 0;
    if (::access(nginx.c_str(), X_OK) != 0) {
      std::printf("nginx: %s is not installed (Debian's nginx-light); no comparison\n",
                  nginx.c_str());
    } else {
      const std::filesystem::path rootFolder = hub.site().paths().Resolve(settings.web.root);
      const std::filesystem::path pageFile = hub.site().paths().Resolve(pagePath);
      const std::string diskPage = "/" + pageFile.lexically_relative(rootFolder).string();
      otherRequest =
          "GET " + diskPage + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
      other.emplace(nginx, std::filesystem::temp_directory_path() / "grd-hub-bench-nginx",
                    rootFolder);
      if (!other->running()) {
        std::printf("nginx: did not start (see %s); no comparison\n",
                    other->errorLog().string().c_str());
        other.reset();
        ++failures;
      }
    }

    // The two servers take turns, so that a neighbour's load falls on both alike; the clients
    // of each keep their connections between turns.
    Crowd ourClients(server.port(), request, clients, OurServerCpu);
    std::optional<Crowd> theirClients;
    if (other) {
      theirClients.emplace(other->port(), otherRequest, clients,
                           [pid = other->pid()] { return ProcessTreeCpu(pid); });
    }
    Figures ours, theirs;
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
      const Figures ourRun = ourClients.Run(requests);
      Add(ours, ourRun);
      if (!theirClients) continue;
      const Figures theirRun = theirClients->Run(requests);
      Add(theirs, theirRun);
      if (RequestsPerSecond(theirRun) > 0) {
        ratios.push_back(RequestsPerSecond(ourRun) / RequestsPerSecond(theirRun));
      }
      if (rounds > 1) {
        std::printf("round %d: hub %.0f/s p99 %.2f ms, nginx %.0f/s p99 %.2f ms\n", round,
                    RequestsPerSecond(ourRun), Percentile(ourRun.latencies, 0.99),
                    RequestsPerSecond(theirRun), Percentile(theirRun.latencies, 0.99));
      }
    }
    Print("hub", ours, clients);
    failures += ours.failures;
    if (theirClients) {
      Print("nginx", theirs, clients);
      failures += theirs.failures;
      if (RequestsPerSecond(theirs) > 0) {
        std::printf("hub/nginx requests per second: %.2f\n",
                    RequestsPerSecond(ours) / RequestsPerSecond(theirs));
      }
      if (rounds > 1 && !ratios.empty()) {
        std::printf("hub/nginx of each round: median %.2f, from %.2f to %.2f\n", Median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
      }
    }
    server.Stop();
    return failures == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_clients: %s\n", e.what());
    return 1;
  }
}
