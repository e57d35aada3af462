// Operators' actions on the running hub's alarms (acknowledge, shelve, unshelve), taken over a
// unix socket in the working folder (WorkDir\grd-hub.sock). One request per connection: one JSON
// line of at most 4 KiB, read within 2 s, answered by one line, "ok: ..." or "error: ...":
//   {"action":"ack","id":"station_late/booster/B1","note":"crew sent"}
//   {"action":"ack","kind":"station_late"}
//   {"action":"shelve","id":"...","seconds":7200,"reason":"pump works"}
//   {"action":"unshelve","id":"...","note":"done"}
// Who acted is the peer's user, as the kernel tells it (SO_PEERCRED), never a name the client
// sends; only the hub's own user (and root) may act. The socket is made 0600 before it listens.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/code_page.h"

namespace grd {

class Alarms;
class Clock;

inline constexpr char kOperatorSocketName[] = "grd-hub.sock";
inline constexpr size_t kOperatorRequestLimit = 4096;  // bytes, newline included
inline constexpr std::chrono::milliseconds kOperatorReadLimit{2000};
inline constexpr size_t kOperatorClientLimit = 4;  // served at once; one more is told "busy"

// The socket's Windows-form path in a working folder: "e:\log\grd-hub.sock".
std::string OperatorSocketPath(std::string workDir);

// The user name of a uid, or "uid N" when the system knows none.
std::string UserName(uid_t uid);

// Answers one request line for the user `who` (the alarms may be null: not made yet). The
// request's texts are UTF-8 and taken into the site's code page; the answer is in the code page.
std::string AnswerOperatorRequest(const std::string& line, const std::string& who, Alarms* alarms,
                                  const Clock& clock,
                                  const std::string& codePage = kDefaultCodePage);

class OperatorSocket {
 public:
  // alarms: gives the alarms when a request comes (null before the hub made them). log: takes one
  // line for each action taken or refused (may be empty); called on the socket's threads.
  // readLimit: how long a client may take to send its request. codePage: the lists' (clients
  // speak UTF-8).
  OperatorSocket(std::filesystem::path file, std::function<Alarms*()> alarms, const Clock& clock,
                 std::function<void(const std::string&)> log = {},
                 std::chrono::milliseconds readLimit = kOperatorReadLimit,
                 std::string codePage = kDefaultCodePage);
  ~OperatorSocket();
  OperatorSocket(const OperatorSocket&) = delete;
  OperatorSocket& operator=(const OperatorSocket&) = delete;

  // Removes a socket left by a hub that ended without removing it (the site's lock says none
  // runs), binds, makes it 0600 and listens on a thread of its own. HubError when it cannot, or
  // when something that is no socket holds the name.
  void Start();
  // Stops listening, waits for the requests in progress (each bounded), removes the socket.
  void Stop();

  const std::filesystem::path& file() const { return file_; }

 private:
  struct Client {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  void Accept();
  void Serve(int fd);
  void JoinFinished(bool all);

  std::filesystem::path file_;
  std::function<Alarms*()> alarms_;
  const Clock& clock_;
  std::function<void(const std::string&)> log_;
  std::chrono::milliseconds readLimit_;
  std::string codePage_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};  // a byte written wakes the accepting thread to stop
  std::thread acceptor_;
  std::list<Client> clients_;  // the accepting thread's only
};

// The client's side: sends one request line and reads the answer line.
struct OperatorAnswer {
  enum class Status { kAnswered, kNoHub, kFailed } status = Status::kFailed;
  std::string text;  // the answer line (kAnswered) or why not (kFailed)
};
OperatorAnswer AskOperatorSocket(const std::filesystem::path& file, const std::string& line,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace grd
