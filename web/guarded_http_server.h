// The connection side of the embedded web server: the library's HTTP server with its own handling
// of each connection, so that no client can take the server, or the hub's open files, from the
// others.
//
// - At most `maxConnections` connections are open at once, each on a thread of its own; the
//   threads for every place start when the server starts listening. At the cap the accepting
//   thread closes the connection that has waited longest for a request (idle, or its head still
//   arriving) and takes the new one in its place; when every connection is busy answering, new
//   ones wait in the listen backlog. A connection whose last answer is on its way no longer holds
//   a place, so a client that reconnects at once closes no one else's connection.
// - A keep-alive connection serves up to `maxRequestsPerConnection` requests (not the library's
//   five), so browsers and proxies keep their connections.
// - The request line and headers must arrive whole within `headDeadline` (counted from the accept,
//   or from the first byte of a later request on the connection), and hold at most `maxHeadBytes`:
//   a client dribbling a byte at a time is cut off all the same.
// - Between requests a connection waits at most `idleTimeout` for the next one.
// - No request body is kept: a body of at most `maxBodyBytes` announced by Content-Length is read
//   and dropped; any other (larger, chunked, or on a GET or HEAD) is refused before any of it is
//   read, with the status of BodyRefusal, and the connection closes.
// - Every wait for the client to take a piece of the response is bounded by `ioTimeout`.
// - An answer's head goes out in one piece with its body (a short body) or its first bytes, and a
//   file's bytes go from the file to the socket without passing through the process (SendFile).
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace grd {

struct ConnectionLimits {
  size_t maxConnections = 64;
  std::chrono::milliseconds headDeadline{5000};
  std::chrono::milliseconds idleTimeout{5000};
  std::chrono::milliseconds ioTimeout{5000};
  size_t maxHeadBytes = 16 * 1024;
  size_t maxBodyBytes = 8 * 1024;
  size_t maxRequestsPerConnection = 1000;  // a browser's keep-alive connection goes on
};

// The connection cap for a process whose soft limit of open files is `openFileLimit`: an eighth of
// it, at most 64 and at least 1, so that the minute cycle always finds descriptors for its lists
// and pages.
size_t ConnectionCapForFileLimit(unsigned long long openFileLimit);

// The status that refuses a request for its body, before any of it is read; 0 when it may go on:
// 400 for a malformed or repeated Content-Length and for a body on a GET or HEAD, 411 for a body
// without a length (Transfer-Encoding), 413 for a Content-Length beyond maxBodyBytes.
int BodyRefusal(const httplib::Request& req, size_t maxBodyBytes);

class GuardedHttpServer : public httplib::Server {
 public:
  explicit GuardedHttpServer(const ConnectionLimits& limits);
  ~GuardedHttpServer() override;

  // Call after binding: room in the listen backlog for the connections that wait at the cap.
  void WidenBacklog();
  // Stops accepting and closes every open connection; listen_after_bind then returns once each
  // connection's thread has finished.
  void Stop();

  const ConnectionLimits& limits() const { return limits_; }

  // Called while an answer is made on a connection's thread: once that answer is sent and
  // dropped, the memory the process no longer uses goes back to the system (malloc_trim). For
  // large answers, whose peak each server thread's allocator would otherwise keep.
  static void ReleaseMemoryAfterAnswer();

  // Called from a content provider while it makes an answer on a connection's thread: sends
  // `length` bytes of the open file `fd` from `offset` on as the answer's next bytes, from the
  // file straight to the socket (sendfile). False when the connection failed, the client took
  // nothing for ioTimeout, or the file ended early; the connection then closes, the answer cut
  // short rather than padded.
  static bool SendFile(httplib::DataSink& sink, int fd, size_t offset, size_t length);

  class Connections;

 private:
  bool process_and_close_socket(socket_t sock) override;

  const ConnectionLimits limits_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace grd
