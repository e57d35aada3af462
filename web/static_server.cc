#include "web/static_server.h"

#include <errno.h>
#include <fcntl.h>
#include <httplib.h>
#include <linux/openat2.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/hub_error.h"
#include "platform/temp_files.h"
#include "web/guarded_http_server.h"

namespace grd {
namespace fs = std::filesystem;

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerText(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), LowerAscii);
  return lower;
}

std::string Extension(std::string_view fileName) {
  size_t slash = fileName.find_last_of("/\\");
  if (slash != std::string_view::npos) fileName.remove_prefix(slash + 1);
  size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(fileName.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), LowerAscii);
  return ext;
}

// Pages, stylesheets and status files are rewritten every minute: a browser must ask again.
bool ChangesOften(const std::string& ext) {
  return ext == "html" || ext == "htm" || ext == "css" || ext == "txt";
}

// An open file shared by the response's content provider; closed with the last user.
class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Sends the piece asked for straight from the file; false when the file was cut short (the
  // connection is then dropped rather than padded).
  bool Provide(size_t offset, size_t length, httplib::DataSink& sink) const {
    return GuardedHttpServer::SendFile(sink, fd_, offset, length);
  }

 private:
  int fd_;
};

// Whether the kernel walks paths for openat2 (Linux 5.6); cleared at the first refusal.
std::atomic<bool> openat2Works{true};

// Opens `host` when none of its components is a symbolic link, the kernel checking each as it
// walks the path: -1 for any other path, and wherever openat2 is missing.
int OpenLinkFree(const std::string& host) {
  if (!openat2Works.load(std::memory_order_relaxed)) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, AT_FDCWD, host.c_str(), &how, sizeof(how));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) openat2Works = false;  // e.g. a seccomp filter
  return static_cast<int>(fd);
}

void SetText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The connection cap in force: well below the open-file limit, which the minute cycle shares.
size_t ConnectionCap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return ConnectionCapForFileLimit(1024 * 1024);
  }
  return ConnectionCapForFileLimit(limit.rlim_cur);
}

}  // namespace

size_t Utf8SequenceLength(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  size_t more;
  unsigned char low = 0x80, high = 0xBF;  // the range of the first continuation byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (pos + more >= text.size()) return 0;
  for (size_t i = 1; i <= more; ++i) {
    const unsigned char next = byte(pos + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
  }
  return more + 1;
}

bool CleanRequestText(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    const size_t length = Utf8SequenceLength(text, pos);
    if (byte < 0x20 || byte == 0x7F || length == 0) return false;
    pos += length;
  }
  return true;
}

bool CleanQuery(std::string_view query) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
  };
  std::string decoded;  // one name or value
  auto clean = [&decoded] {
    if (!CleanRequestText(decoded)) return false;
    decoded.clear();
    return true;
  };
  for (size_t i = 0; i < query.size(); ++i) {
    const char c = query[i];
    if (c <= ' ' || c >= 0x7F) return false;
    if (c == '&' || c == '=') {
      if (!clean()) return false;
    } else if (c == '%') {
      if (i + 2 >= query.size()) return false;
      const int high = hex(query[i + 1]);
      const int low = hex(query[i + 2]);
      if (high < 0 || low < 0) return false;
      decoded += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      decoded += c == '+' ? ' ' : c;
    }
  }
  return clean();
}

bool IsLoopbackHost(std::string_view host) {
  const std::string lower = LowerText(host);
  return lower == "localhost" || lower == "::1" || lower.starts_with("127.");
}

bool SplitHost(std::string_view hostAndPort, std::string& name, std::optional<int>& port) {
  port.reset();
  std::string_view rest;
  if (hostAndPort.starts_with("[")) {
    const size_t close = hostAndPort.find(']');
    if (close == std::string_view::npos) return false;
    name = hostAndPort.substr(0, close + 1);
    rest = hostAndPort.substr(close + 1);
  } else {
    const size_t colon = hostAndPort.find(':');
    name = hostAndPort.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : hostAndPort.substr(colon);
  }
  if (name.empty() || name.find_first_of(" \t/@") != std::string::npos) return false;
  if (rest.empty()) return true;
  if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
  int number = 0;
  for (const char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < 1 || number > 65535) return false;
  port = number;
  return true;
}

std::optional<std::string> PathBelowRoot(std::string_view root, std::string_view requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
  if (requestPath.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string windowsPath(root);
  if (windowsPath.empty() || windowsPath.back() != '\\') windowsPath += '\\';
  bool first = true;
  size_t start = 1;
  while (start <= requestPath.size()) {
    size_t end = requestPath.find('/', start);
    if (end == std::string_view::npos) end = requestPath.size();
    std::string_view component = requestPath.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (component == "." || component == "..") return std::nullopt;
    if (!first) windowsPath += '\\';
    windowsPath += component;
    first = false;
  }
  return windowsPath;
}

std::optional<std::string> StaticContentType(std::string_view fileName, std::string_view codePage) {
  std::string ext = Extension(fileName);
  std::string charset = "; charset=" + std::string(codePage);
  if (ext == "html" || ext == "htm") return "text/html" + charset;
  if (ext == "css") return "text/css" + charset;
  if (ext == "js") return "text/javascript" + charset;
  if (ext == "txt") return "text/plain" + charset;
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "ico") return "image/vnd.microsoft.icon";
  return std::nullopt;
}

std::optional<std::string> PublishedUrlPath(std::string_view root, std::string_view windowsPath) {
  while (!root.empty() && root.back() == '\\') root.remove_suffix(1);
  if (windowsPath.size() <= root.size() + 1 ||
      !EqualsIgnoringCase(windowsPath.substr(0, root.size()), root) ||
      windowsPath[root.size()] != '\\') {
    return std::nullopt;
  }
  std::string path(windowsPath.substr(root.size()));
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class StaticServer::Impl {
 public:
  Impl(std::string root, const PathResolver& paths, std::string host, int port,
       std::string codePage)
      : root_(std::move(root)),
        paths_(paths),
        host_(std::move(host)),
        port_(port),
        codePage_(std::move(codePage)) {}

  ~Impl() { Stop(); }

  void Start() {
    if (thread_.joinable()) return;
    paths_.Resolve(root_);  // an unknown drive is the caller's error, not every request's
    ConnectionLimits limits;
    limits.maxConnections = ConnectionCap();
    server_ = std::make_unique<GuardedHttpServer>(limits);
    // The library's default shares the port (SO_REUSEPORT) with any other listener: a second hub
    // on the same port must fail instead. SO_REUSEADDR still allows a quick restart.
    server_->set_socket_options([](::socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    server_->set_tcp_nodelay(true);  // small pages go out at once, not after a delayed ack
    // Every request ends here once its head is read; the library reads no body.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      if (const int refusal = BodyRefusal(req, server_->limits().maxBodyBytes)) {
        res.set_header("Connection", "close");  // the body is left unread
        SetText(res, refusal, refusal == 413 ? "Payload Too Large" : "Request refused");
      } else if (!HostAnswered(req)) {
        SetText(res, 421, "Misdirected Request: this server answers only to its own address");
      } else if (req.method == "GET" || req.method == "HEAD") {
        Serve(req, res);
      } else {
        res.set_header("Allow", "GET, HEAD");
        SetText(res, 405, "Method Not Allowed");
      }
      return httplib::Server::HandlerResponse::Handled;
    });
    // Reached by the library's own refusals too (a malformed request, a path too long).
    server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) SetText(res, res.status, "Request refused");
    });
    server_->set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      spdlog::debug("web: {} {} {} from {}", req.method, req.path, res.status, req.remote_addr);
      std::lock_guard lock(countsMutex_);
      ++requestsByStatus_[res.status];
    });

    std::string address = host_ + ":" + std::to_string(port_);
    int bound = port_;
    if (port_ == 0) {
      bound = server_->bind_to_any_port(host_);
      if (bound < 0) bound = 0;
    } else if (!server_->bind_to_port(host_, port_)) {
      bound = 0;
    }
    if (bound == 0) {
      server_.reset();
      throw HubError(address, "cannot listen there (address in use or not of this machine)",
                     "web server");
    }
    server_->WidenBacklog();
    boundPort_ = bound;
    if (IsLoopbackHost(host_)) {
      std::string listen = LowerText(host_);
      if (listen.find(':') != std::string::npos) listen = "[" + listen + "]";
      hostNames_.insert({"localhost", "127.0.0.1", "[::1]", listen});
      hostPorts_.insert(boundPort_);
    }
    finished_ = false;
    thread_ = std::thread([this] {
      server_->listen_after_bind();
      finished_ = true;
    });
    // The library only honours stop() once its loop runs; wait for that so Stop never hangs.
    while (!server_->is_running() && !finished_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    spdlog::debug("web: serving {} on {}:{}", root_, host_, boundPort_);
  }

  void AddPublicUrl(const std::string& url) {
    std::string_view rest = url;
    const size_t scheme = rest.find("://");
    if (scheme == std::string_view::npos) return;
    const bool https = LowerText(rest.substr(0, scheme)) == "https";
    rest.remove_prefix(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    std::string name;
    std::optional<int> port;
    if (!SplitHost(LowerText(rest), name, port) || name.empty()) return;
    extraNames_.insert(name);
    extraPorts_.insert(port.value_or(https ? 443 : 80));
  }

  void SetHomePage(const std::string& windowsPath) {
    homePage_ = PublishedUrlPath(root_, windowsPath).value_or("");
  }

  void Stop() {
    if (!thread_.joinable()) return;
    server_->Stop();
    thread_.join();
    server_.reset();
  }

  void AddRoute(std::string path,
                std::function<DynamicAnswer(const StaticServer::QueryParameters&)> route) {
    routes_[std::move(path)] = std::move(route);
  }

  std::map<int, uint64_t> RequestsByStatus() const {
    std::lock_guard lock(countsMutex_);
    return requestsByStatus_;
  }

  bool running() const { return thread_.joinable() && !finished_; }
  int port() const { return boundPort_; }
  size_t connectionCap() const { return server_ ? server_->limits().maxConnections : 0; }

 private:
  void Serve(const httplib::Request& req, httplib::Response& res) const {
    if (req.path == "/" && !homePage_.empty()) return res.set_redirect(homePage_, 302);
    if (const auto route = routes_.find(req.path); route != routes_.end()) {
      const size_t mark = req.target.find('?');
      if (mark != std::string::npos && !CleanQuery(std::string_view(req.target).substr(mark + 1))) {
        return SetText(res, 400, "Bad Request");
      }
      StaticServer::QueryParameters query;
      for (const auto& [name, value] : req.params) query.emplace(name, value);
      DynamicAnswer answer = route->second(query);
      res.status = answer.status;
      res.set_header("Cache-Control", "no-store");
      res.set_header("X-Content-Type-Options", "nosniff");
      for (const auto& [name, value] : answer.headers) res.set_header(name, value);
      if (answer.body.size() >= kLargeAnswerBytes) GuardedHttpServer::ReleaseMemoryAfterAnswer();
      return res.set_content(std::move(answer.body), answer.contentType);
    }
    std::optional<std::string> windowsPath = PathBelowRoot(root_, req.path);
    if (!windowsPath) return SetText(res, 400, "Bad Request");
    // Only what the hub publishes: the lists and the site file lie in the same tree.
    const std::optional<std::string> type = StaticContentType(req.path, codePage_);
    if (!type) return SetText(res, 404, "Not Found");

    int fd = OpenDirect(req.path);
    if (fd < 0) fd = OpenFast(*windowsPath);
    if (fd == kRefused) return SetText(res, 404, "Not Found");
    if (fd == kDenied) return SetText(res, 403, "Forbidden");
    if (fd < 0) {
      std::optional<int> opened = OpenThroughLinks(req.path, *windowsPath, res);
      if (!opened) return;  // answered
      fd = *opened;
    }
    auto file = std::make_shared<OpenFile>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
      return SetText(res, 404, "Not Found");  // a folder, a device: nothing to list or read
    }

    // Typed by the name asked for, as the browser sees it.
    if (ChangesOften(Extension(req.path))) res.set_header("Cache-Control", "no-cache");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (status.st_size == 0) return res.set_content(std::string(), *type);
    // The size as opened: a page renamed over meanwhile is still served whole, the old one.
    res.set_content_provider(static_cast<size_t>(status.st_size), *type,
                             [file](size_t offset, size_t length, httplib::DataSink& sink) {
                               return file->Provide(offset, length, sink);
                             });
  }

  // Whether the request's Host names this server. A loopback listener answers only to its own
  // names: a page elsewhere whose name an attacker points at 127.0.0.1 (DNS rebinding) must not
  // read the hub. A request without Host (HTTP/1.0) comes from no browser and is answered.
  bool HostAnswered(const httplib::Request& req) const {
    if (hostNames_.empty()) return true;  // not on the loopback: every Host
    const size_t count = req.get_header_value_count("Host");
    if (count == 0) return true;
    std::string name;
    std::optional<int> port;
    if (count > 1 || !SplitHost(LowerText(req.get_header_value("Host")), name, port)) return false;
    if (!hostNames_.contains(name) && !extraNames_.contains(name)) return false;
    return !port || hostPorts_.contains(*port) || extraPorts_.contains(*port);
  }

  static constexpr int kRefused = -2;  // answered 404
  static constexpr int kDenied = -3;   // answered 403

  // The common case in the fewest calls: a request path (checked by PathBelowRoot) that names
  // its file exactly as the disk spells it, below a root that lies on the disk, is opened by one
  // call that refuses a link anywhere on the way. An exact name is what the lookup without regard
  // to case takes first, and with no link the file is inside the root. -1 for any other path
  // (a link, a name in another letter case, nothing there): OpenFast and the long way decide.
  int OpenDirect(std::string_view requestPath) const {
    const size_t slash = requestPath.rfind('/');
    // A page still being written, or one a crash left behind, is never published.
    if (slash == std::string_view::npos || IsHubTempName(requestPath.substr(slash + 1))) {
      return -1;
    }
    std::string host;
    try {
      const PathResolver::Location root = paths_.Locate(root_, "", paths_.BeginPass());
      if (!root.linkFree) return -1;
      host = root.host.native();
    } catch (const HubError&) {
      return -1;
    }
    for (size_t start = 1; start <= requestPath.size();) {
      const size_t end = std::min(requestPath.find('/', start), requestPath.size());
      if (end > start) {
        host += '/';
        host += requestPath.substr(start, end - start);
      }
      start = end + 1;
    }
    return OpenLinkFree(host);
  }

  static int OpenNoFollow(const fs::path& file) {
    int fd;
    do {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // The common case in few calls: a path that lies in the root without a link on its way below
  // the drive's folder and names its file as the disk spells it is opened as it stands (inside
  // the root by construction, and its name is its real one). -1 when the path is not such a path
  // (a link, a name in another letter case, nothing there): the long way decides.
  int OpenFast(const std::string& windowsPath) const {
    const size_t prefix = root_.size() + (!root_.empty() && root_.back() == '\\' ? 0 : 1);
    if (windowsPath.size() <= prefix) return -1;
    try {
      const PathResolver::Location where =
          paths_.Locate(root_, std::string_view(windowsPath).substr(prefix), paths_.BeginPass());
      if (!where.linkFree || !where.openConfirms) return -1;
      // A page still being written, or one a crash left behind, is never published.
      if (IsHubTempName(where.host.filename().string())) return kRefused;
      const int fd = OpenNoFollow(where.host);
      if (fd < 0 && errno == EACCES) return kDenied;
      return fd;
    } catch (const HubError&) {
      return -1;  // the long way says why
    }
  }

  // The file a request names, wherever links lead, refused when its real place is outside the
  // root; nothing when the answer is given already.
  std::optional<int> OpenThroughLinks(const std::string& requestPath,
                                      const std::string& windowsPath,
                                      httplib::Response& res) const {
    fs::path rootHost;
    fs::path fileHost;
    try {
      rootHost = paths_.Resolve(root_);
      fileHost = paths_.Resolve(windowsPath);
    } catch (const HubError& e) {  // a name that two entries match without regard to case
      spdlog::debug("web: {}: {}", requestPath, e.what());
      SetText(res, 404, "Not Found");
      return std::nullopt;
    }
    std::error_code error;
    const fs::path rootReal = fs::canonical(rootHost, error);
    const fs::path fileReal = error ? fs::path() : fs::canonical(fileHost, error);
    if (error) {
      SetText(res, 404, "Not Found");
      return std::nullopt;
    }
    if (!IsWithin(rootReal, fileReal)) {
      spdlog::debug("web: {} leads outside the root to {}", requestPath, fileReal.string());
      SetText(res, 403, "Forbidden");
      return std::nullopt;
    }
    if (IsHubTempName(fileReal.filename().string())) {
      SetText(res, 404, "Not Found");
      return std::nullopt;
    }
    // fileReal has no links left; O_NOFOLLOW keeps a link swapped in since from being followed.
    const int fd = OpenNoFollow(fileReal);
    if (fd < 0) {
      const bool denied = errno == EACCES;
      SetText(res, denied ? 403 : 404, denied ? "Forbidden" : "Not Found");
      return std::nullopt;
    }
    return fd;
  }

  std::string root_;
  const PathResolver& paths_;
  std::string host_;
  int port_;
  std::string codePage_;
  std::string homePage_;  // the URL path "/" redirects to; empty: none
  // The Host names (lower case, an IPv6 address in brackets) and ports a loopback listener
  // answers to; no names: every Host. Set before the server runs.
  std::set<std::string> hostNames_;
  std::set<int> hostPorts_;
  std::set<std::string> extraNames_;  // of the public address
  std::set<int> extraPorts_;
  // Set before Start.
  std::map<std::string, std::function<DynamicAnswer(const StaticServer::QueryParameters&)>> routes_;
  mutable std::mutex countsMutex_;
  std::map<int, uint64_t> requestsByStatus_;
  int boundPort_ = 0;
  std::unique_ptr<GuardedHttpServer> server_;
  std::thread thread_;
  std::atomic<bool> finished_{false};
};

StaticServer::StaticServer(std::string root, const PathResolver& paths, std::string host, int port,
                           std::string codePage)
    : impl_(std::make_unique<Impl>(std::move(root), paths, std::move(host), port,
                                   std::move(codePage))) {}

StaticServer::~StaticServer() = default;

void StaticServer::Start() { impl_->Start(); }
void StaticServer::Stop() { impl_->Stop(); }
void StaticServer::SetHomePage(const std::string& windowsPath) { impl_->SetHomePage(windowsPath); }
void StaticServer::AddPublicUrl(const std::string& url) { impl_->AddPublicUrl(url); }
void StaticServer::AddRoute(std::string path, std::function<DynamicAnswer()> route) {
  impl_->AddRoute(std::move(path),
                  [route = std::move(route)](const QueryParameters&) { return route(); });
}
void StaticServer::AddRoute(std::string path,
                            std::function<DynamicAnswer(const QueryParameters&)> route) {
  impl_->AddRoute(std::move(path), std::move(route));
}
std::map<int, uint64_t> StaticServer::RequestsByStatus() const { return impl_->RequestsByStatus(); }
bool StaticServer::running() const { return impl_->running(); }
int StaticServer::port() const { return impl_->port(); }
size_t StaticServer::connectionCap() const { return impl_->connectionCap(); }

}  // namespace grd
