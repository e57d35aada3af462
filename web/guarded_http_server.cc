#include "web/guarded_http_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace grd {

using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr size_t kBufferSize = 4096;
// Room in the listen backlog: connections wait there while every open one is busy answering.
constexpr int kBacklog = 128;
// After refusing a request whose rest was not read, the server reads and drops what the client
// still sends for a while before closing: closing with unread input resets the connection, and
// the client could lose the answer.
constexpr auto kLinger = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 256 * 1024;
// An answer's head and a short body are held back and sent in one piece: one packet, and one
// wake-up of the client instead of two.
constexpr size_t kCoalesceBytes = 4096;

// A file's bytes on their way from SendFile to the connection's stream, on the connection's
// thread: the library is handed filePiece in their place, and the stream, seeing that address,
// sends that many bytes of the file instead (sendfile).
struct FileSend {
  int fd;
  off_t offset;
};
thread_local FileSend* fileSend = nullptr;
constexpr size_t kFilePieceBytes = 256 * 1024;
// Only its address is passed around: the stream never reads it.
char filePiece[kFilePieceBytes];

bool IsFilePiece(const char* ptr) {
  const auto at = reinterpret_cast<uintptr_t>(ptr);
  const auto base = reinterpret_cast<uintptr_t>(filePiece);
  return at >= base && at < base + kFilePieceBytes;
}

int MillisecondsUntil(SteadyClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits for the socket to become ready for `events`; false on time-out or error.
bool WaitFor(int fd, short events, int milliseconds) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, milliseconds);
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void Address(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

// The value of a Content-Length header: digits only, no more than a length can hold.
bool ParseLength(const std::string& text, unsigned long long& length) {
  if (text.empty() || text.size() > 18) return false;
  length = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    length = length * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// One client connection as the library reads and writes it. The request head is read through a
// buffer, within the request's deadline and byte allowance; once the head is read the library
// reads nothing more (a body is dropped here, or refused).
class ConnectionStream : public httplib::Stream {
 public:
  ConnectionStream(int fd, const ConnectionLimits& limits) : fd_(fd), limits_(limits) {}

  // Starts a request: its head must be read by `deadline`.
  void BeginHead(SteadyClock::time_point deadline) {
    deadline_ = deadline;
    headBytes_ = 0;
    headDone_ = false;
    wrote_ = false;
  }
  void EndHead() { headDone_ = true; }

  // Waits until the next request has begun to arrive, at most until `until`; false when the
  // client closed, or nothing came.
  bool AwaitBytes(SteadyClock::time_point until) {
    deadline_ = until;
    return begin_ < end_ || Fill();
  }

  // Reads and drops `length` bytes of body within the request's deadline.
  bool Drop(unsigned long long length) {
    while (length > 0) {
      if (begin_ == end_ && !Fill()) return false;
      const size_t n = static_cast<size_t>(std::min<unsigned long long>(length, end_ - begin_));
      begin_ += n;
      length -= n;
    }
    return true;
  }

  // Ends sending, then reads and drops what the client still sends, briefly.
  void Linger() {
    ::shutdown(fd_, SHUT_WR);
    const auto until = SteadyClock::now() + kLinger;
    size_t dropped = 0;
    char sink[kBufferSize];
    while (dropped < kLingerBytes && WaitFor(fd_, POLLIN, MillisecondsUntil(until))) {
      const ssize_t n = ::recv(fd_, sink, sizeof(sink), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) break;
      dropped += static_cast<size_t>(n);
    }
  }

  // Sends what write() held back; false when the connection failed.
  bool Flush() { return SendHeldAnd(nullptr, 0, 0); }

  bool timedOut() const { return timedOut_; }
  bool wrote() const { return wrote_; }

  bool is_readable() const override {
    return !headDone_ && (begin_ < end_ || WaitFor(fd_, POLLIN, MillisecondsUntil(deadline_)));
  }

  bool is_writable() const override {
    return WaitFor(fd_, POLLOUT, static_cast<int>(limits_.ioTimeout.count()));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (headDone_ || headBytes_ >= limits_.maxHeadBytes) return 0;  // as if the client stopped
    if (begin_ == end_ && !Fill()) return timedOut_ ? -1 : 0;
    const size_t n = std::min({size, end_ - begin_, limits_.maxHeadBytes - headBytes_});
    std::copy_n(buffer_ + begin_, n, ptr);
    begin_ += n;
    headBytes_ += n;
    return static_cast<ssize_t>(n);
  }

  // Whatever the library writes is held back while it is short (an answer's head), so that it
  // leaves with what follows or at Flush.
  ssize_t write(const char* ptr, size_t size) override {
    if (fileSend != nullptr && IsFilePiece(ptr)) return WriteFile(size);
    if (held_.size() + size <= kCoalesceBytes) {
      held_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    return SendHeldAnd(ptr, size, 0) ? static_cast<ssize_t>(size) : -1;
  }

  // Asked by the library for every request: the addresses of a connection do not change.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!remoteKnown_) {
      sockaddr_storage address{};
      socklen_t length = sizeof(address);
      if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
      Address(address, remoteIp_, remotePort_);
      remoteKnown_ = true;
    }
    ip = remoteIp_;
    port = remotePort_;
  }

  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!localKnown_) {
      sockaddr_storage address{};
      socklen_t length = sizeof(address);
      if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
      Address(address, localIp_, localPort_);
      localKnown_ = true;
    }
    ip = localIp_;
    port = localPort_;
  }

  socket_t socket() const override { return fd_; }

 private:
  // Refills the empty buffer; false at the end of input, an error, or the deadline.
  bool Fill() {
    timedOut_ = false;
    for (;;) {
      if (!WaitFor(fd_, POLLIN, MillisecondsUntil(deadline_))) {
        timedOut_ = true;
        return false;
      }
      const ssize_t n = ::recv(fd_, buffer_, sizeof(buffer_), 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      return true;
    }
  }

  // Waits until the client takes more, at most ioTimeout.
  bool AwaitRoom() const {
    return WaitFor(fd_, POLLOUT, static_cast<int>(limits_.ioTimeout.count()));
  }

  // Sends the held bytes, then `size` bytes at ptr; false when the connection failed or the
  // client took nothing for ioTimeout. `flags`: MSG_MORE when more follows at once.
  bool SendHeldAnd(const char* ptr, size_t size, int flags) {
    size_t heldSent = 0;
    while (heldSent < held_.size() || size > 0) {
      iovec pieces[2];
      int count = 0;
      if (heldSent < held_.size()) {
        pieces[count++] = {held_.data() + heldSent, held_.size() - heldSent};
      }
      if (size > 0) pieces[count++] = {const_cast<char*>(ptr), size};
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<size_t>(count);
      const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | flags);
      if (n < 0) {
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && AwaitRoom()) continue;
        held_.clear();
        return false;
      }
      wrote_ = true;
      size_t sent = static_cast<size_t>(n);
      const size_t fromHeld = std::min(sent, held_.size() - heldSent);
      heldSent += fromHeld;
      sent -= fromHeld;
      ptr += sent;
      size -= sent;
    }
    held_.clear();
    return true;
  }

  // Up to `size` bytes of the file that SendFile hands over, from its offset on, after what is
  // held back; how many went, or -1 when the connection failed or the file ended early.
  ssize_t WriteFile(size_t size) {
    if (!held_.empty() && !SendHeldAnd(nullptr, 0, MSG_MORE)) return -1;
    for (;;) {
      const ssize_t n = ::sendfile(fd_, fileSend->fd, &fileSend->offset, size);
      if (n > 0) {
        wrote_ = true;
        return n;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && AwaitRoom()) continue;
      return -1;  // cut short: the connection is dropped rather than the answer padded
    }
  }

  const int fd_;
  const ConnectionLimits& limits_;
  char buffer_[kBufferSize];
  size_t begin_ = 0;
  size_t end_ = 0;
  SteadyClock::time_point deadline_;
  size_t headBytes_ = 0;
  bool headDone_ = false;
  bool timedOut_ = false;
  bool wrote_ = false;
  std::string held_;  // written by the library, not yet sent
  mutable bool remoteKnown_ = false;
  mutable std::string remoteIp_;
  mutable int remotePort_ = 0;
  mutable bool localKnown_ = false;
  mutable std::string localIp_;
  mutable int localPort_ = 0;
};

// Set on a connection's thread once its connection is known to end (see Connections::Ending).
thread_local bool connectionEnding = false;
// Set on a connection's thread while it makes a large answer (ReleaseMemoryAfterAnswer).
thread_local bool releaseMemory = false;

// Runs each accepted connection through GuardedHttpServer::Connections.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(std::shared_ptr<GuardedHttpServer::Connections> connections)
      : connections_(std::move(connections)) {}
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  std::shared_ptr<GuardedHttpServer::Connections> connections_;
};

}  // namespace

// The open connections and the threads that serve them.
class GuardedHttpServer::Connections {
 public:
  enum class State { kWaiting, kHead, kBusy };
  struct Entry {
    int fd;
    State state;
    SteadyClock::time_point since;  // when it began waiting for its request
    bool evicted;
  };
  using Handle = std::list<Entry>::iterator;

  explicit Connections(size_t cap) : cap_(std::max<size_t>(cap, 1)) {}

  // When the server starts listening: a thread for every place, so that a crowd of clients
  // arriving at once is not served one thread start after another by the accepting thread.
  void StartWorkers() {
    std::lock_guard lock(mutex_);
    while (workers_.size() < cap_) workers_.emplace_back([this] { Work(); });
  }

  // On the accepting thread. At the cap, closes the connection that has waited longest for its
  // request and waits for its place; when none waits, waits for one to finish. A connection known
  // to end (its last answer is on its way) holds no place: a client that opens its next connection
  // as soon as the answer arrives finds the place free, and no other client's idle connection is
  // closed for it.
  void Enqueue(std::function<void()> serve) {
    std::unique_lock lock(mutex_);
    while (!closing_ && jobs_.size() + running_ - ending_ >= cap_) {
      if (evictions_ == 0) EvictLongestWaiting();
      changed_.wait(lock);
    }
    if (closing_) {
      lock.unlock();
      serve();  // finds the server closing and closes the connection at once
      return;
    }
    jobs_.push_back(std::move(serve));
    if (idleWorkers_ < jobs_.size()) {
      workers_.emplace_back([this] { Work(); });
    } else {
      work_.notify_one();
    }
  }

  // Closes every connection and refuses new ones; idempotent.
  void Close() {
    std::lock_guard lock(mutex_);
    closing_ = true;
    for (Entry& entry : open_) ::shutdown(entry.fd, SHUT_RDWR);
    changed_.notify_all();
  }

  // On the accepting thread, after its loop: waits for every connection's thread.
  void Shutdown() {
    Close();
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
      work_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  // False when the server is closing: the connection is to be closed at once.
  bool Register(int fd, Handle& handle) {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    handle = open_.insert(open_.end(), Entry{fd, State::kWaiting, SteadyClock::now(), false});
    return true;
  }

  // The connection's socket is closed only after this: no eviction reaches a reused number.
  void Unregister(Handle handle) {
    std::lock_guard lock(mutex_);
    if (handle->evicted) --evictions_;
    open_.erase(handle);
    changed_.notify_all();
  }

  // On the connection's thread: its connection closes after the answer now being made.
  void Ending() {
    if (connectionEnding) return;
    std::lock_guard lock(mutex_);
    connectionEnding = true;
    ++ending_;
    changed_.notify_all();
  }

  void SetState(Handle handle, State state) {
    std::lock_guard lock(mutex_);
    if (state == State::kWaiting) handle->since = SteadyClock::now();
    handle->state = state;
    if (state != State::kBusy) changed_.notify_all();  // may be closed for a newcomer now
  }

 private:
  void EvictLongestWaiting() {
    Entry* oldest = nullptr;
    for (Entry& entry : open_) {
      if (entry.state == State::kBusy || entry.evicted) continue;
      if (oldest == nullptr || entry.since < oldest->since) oldest = &entry;
    }
    if (oldest == nullptr) return;
    oldest->evicted = true;
    ++evictions_;
    ::shutdown(oldest->fd, SHUT_RDWR);  // its thread sees the end of input and closes it
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idleWorkers_;
      work_.wait(lock, [this] { return !jobs_.empty() || shutdown_; });
      --idleWorkers_;
      if (jobs_.empty()) return;
      std::function<void()> serve = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      serve();
      serve = nullptr;
      lock.lock();
      --running_;
      if (connectionEnding) {
        connectionEnding = false;
        --ending_;
      }
      changed_.notify_all();
    }
  }

  const size_t cap_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a place may have come free
  std::condition_variable work_;     // a connection waits for a thread
  std::list<Entry> open_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;  // only the accepting thread changes it
  size_t running_ = 0;
  size_t ending_ = 0;  // of the running ones, those whose connection closes after this answer
  size_t idleWorkers_ = 0;
  size_t evictions_ = 0;  // evicted and not yet closed
  bool closing_ = false;
  bool shutdown_ = false;
};

namespace {

void ConnectionQueue::enqueue(std::function<void()> fn) { connections_->Enqueue(std::move(fn)); }
void ConnectionQueue::shutdown() { connections_->Shutdown(); }

}  // namespace

size_t ConnectionCapForFileLimit(unsigned long long openFileLimit) {
  return static_cast<size_t>(std::clamp<unsigned long long>(openFileLimit / 8, 1, 64));
}

int BodyRefusal(const httplib::Request& req, size_t maxBodyBytes) {
  unsigned long long length = 0;
  const size_t lengths = req.get_header_value_count("Content-Length");
  if (lengths > 1 ||
      (lengths == 1 && !ParseLength(req.get_header_value("Content-Length"), length))) {
    return 400;
  }
  const bool chunked = req.has_header("Transfer-Encoding");
  if ((req.method == "GET" || req.method == "HEAD") && (chunked || length > 0)) return 400;
  if (chunked) return 411;
  if (length > maxBodyBytes) return 413;
  return 0;
}

GuardedHttpServer::GuardedHttpServer(const ConnectionLimits& limits)
    : limits_(limits), connections_(std::make_shared<Connections>(limits.maxConnections)) {
  new_task_queue = [connections = connections_] {
    connections->StartWorkers();
    return new ConnectionQueue(connections);
  };
  // What the library says of its connections in the Keep-Alive header; the loop below keeps it.
  set_keep_alive_max_count(limits_.maxRequestsPerConnection);
  set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(limits_.idleTimeout).count());
  // Refused before the body is sent, and the connection closes after the answer.
  set_expect_100_continue_handler(
      [maxBody = limits_.maxBodyBytes](const httplib::Request& req, httplib::Response& res) {
        const int refusal = BodyRefusal(req, maxBody);
        if (refusal == 0) return 100;
        res.status = refusal;  // the library answers with res as it stands
        return refusal;
      });
}

GuardedHttpServer::~GuardedHttpServer() = default;

void GuardedHttpServer::WidenBacklog() {
  if (svr_sock_ != INVALID_SOCKET) ::listen(svr_sock_, kBacklog);
}

void GuardedHttpServer::ReleaseMemoryAfterAnswer() { releaseMemory = true; }

bool GuardedHttpServer::SendFile(httplib::DataSink& sink, int fd, size_t offset, size_t length) {
  FileSend send{fd, static_cast<off_t>(offset)};
  fileSend = &send;
  bool ok = true;
  while (ok && length > 0) {
    const size_t piece = std::min(length, kFilePieceBytes);
    const off_t before = send.offset;
    // The library writes only through the connection's stream, which sends the file's bytes.
    ok = sink.write(filePiece, piece) && static_cast<size_t>(send.offset - before) == piece;
    length -= piece;
  }
  fileSend = nullptr;
  return ok;
}

void GuardedHttpServer::Stop() {
  stop();
  connections_->Close();
}

bool GuardedHttpServer::process_and_close_socket(socket_t sock) {
  Connections::Handle handle;
  if (connections_->Register(sock, handle)) {
    // Every wait is a poll with its own bound; no call may block beyond it.
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    ConnectionStream stream(sock, limits_);
    auto deadline = SteadyClock::now() + limits_.headDeadline;  // the first head, from the accept
    for (size_t served = 0; served < limits_.maxRequestsPerConnection; ++served) {
      if (served > 0) {
        connections_->SetState(handle, Connections::State::kWaiting);
        if (!stream.AwaitBytes(SteadyClock::now() + limits_.idleTimeout)) break;
        deadline = SteadyClock::now() + limits_.headDeadline;
      }
      connections_->SetState(handle, Connections::State::kHead);
      stream.BeginHead(deadline);
      bool headRead = false;
      bool keep = true;
      bool clientCloses = false;
      const bool last = served + 1 == limits_.maxRequestsPerConnection;
      const bool answered = process_request(stream, last, clientCloses, [&](httplib::Request& req) {
        headRead = true;
        stream.EndHead();
        connections_->SetState(handle, Connections::State::kBusy);
        unsigned long long length = 0;
        ParseLength(req.get_header_value("Content-Length"), length);
        // After a refusal, or an Expect (whose body would follow the answer), the rest of the
        // request stays unread: the connection cannot go on.
        keep = BodyRefusal(req, limits_.maxBodyBytes) == 0 && !req.has_header("Expect") &&
               stream.Drop(length);
        // The library closes on the same conditions; known here, before the answer goes out.
        const std::string connection = req.get_header_value("Connection");
        if (last || !keep || connection == "close" ||
            (req.version == "HTTP/1.0" && connection != "Keep-Alive")) {
          connections_->Ending();
        }
      });
      const bool sent = stream.Flush();
      if (releaseMemory) {  // the request and its answer are gone by now
        releaseMemory = false;
        ::malloc_trim(0);
      }
      const bool unreadInput = !headRead || !keep;
      if (answered && sent && !unreadInput && !clientCloses) continue;
      connections_->Ending();
      if (unreadInput && stream.wrote() && !stream.timedOut()) {
        connections_->SetState(handle, Connections::State::kWaiting);
        stream.Linger();
      }
      break;
    }
    connections_->Unregister(handle);
  }
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace grd
