/*
 * Runs the Unix-domain socket through which operators acknowledge, shelve and unshelve alarms, and
 * the client side that sends one such request. Start binds and listens, then an acceptor thread
 * polls the socket alongside a wake pipe that Stop writes to; each accepted connection gets its
 * own thread running Serve, up to kOperatorClientLimit at once. Serve checks the peer's user,
 * reads one line, and AnswerOperatorRequest parses it and dispatches to Acknowledge, Shelve or
 * Unshelve against the Alarms the callback currently returns. Request texts are converted into the
 * site's code page before reaching the alarms, and the answer back before it is sent.
 */
#include "service/operator_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "alarms/alarms.h"
#include "platform/clock.h"
#include "platform/code_page.h"
#include "platform/hub_error.h"

namespace grd {
namespace {

// The longest shelving a request may ask for before the settings' limit cuts it (keeps the
// arithmetic on times far from overflow).
constexpr int64_t kLongestAsked = 366LL * 86400;

std::string ErrnoText(int error) { return std::strerror(error); }

bool FillAddress(const std::filesystem::path& file, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating NUL: with Linux's 108-byte sun_path, 107 bytes is
  // the longest name accepted.
  if (file.native().size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, file.c_str(), file.native().size() + 1);
  return true;
}

void SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL keeps a peer that has gone away from raising SIGPIPE; the send then fails and
    // SendAll gives up quietly.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the peer left or stopped reading: nothing more to tell it
    sent += static_cast<size_t>(n);
  }
}

enum class ReadOutcome { kLine, kTooLong, kTimedOut, kFailed };

// One line (newline excluded) from `fd`, ended by a newline or by the peer's end of writing,
// read whole within `limit`.
ReadOutcome ReadLine(int fd, std::chrono::milliseconds limit, std::string& line) {
  // The limit covers the whole line, not each read: every poll waits only for what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string bytes;
  char buffer[1024];
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ReadOutcome::kTimedOut;
    pollfd wait{fd, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ReadOutcome::kFailed;
    if (ready == 0) return ReadOutcome::kTimedOut;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return ReadOutcome::kFailed;
    // End of writing returns whatever has arrived as the line, even an empty one or one without a
    // newline.
    if (n == 0) {
      line = std::move(bytes);
      return ReadOutcome::kLine;
    }
    bytes.append(buffer, static_cast<size_t>(n));
    // The newline is searched in everything gathered so far and anything after it is dropped; a
    // newline found only at or past kOperatorRequestLimit bytes makes the request too long
    // instead.
    const size_t end = bytes.find('\n');
    if (end != std::string::npos && end < kOperatorRequestLimit) {
      line = bytes.substr(0, end);
      return ReadOutcome::kLine;
    }
    if (bytes.size() >= kOperatorRequestLimit) return ReadOutcome::kTooLong;
  }
}

// A string member: "" when absent, nothing when it is there but no string.
std::optional<std::string> TextMemberUtf8(const nlohmann::json& request, const char* key) {
  const auto found = request.find(key);
  if (found == request.end()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A text of the request (UTF-8, as JSON carries it) in the site's code page, as the alarms'
// ids and the journal hold them.
std::optional<std::string> TextMember(const nlohmann::json& request, const char* key,
                                      const std::string& codePage) {
  std::optional<std::string> text = TextMemberUtf8(request, key);
  if (text) *text = ToCodePage(*text, codePage);
  return text;
}

std::optional<AlarmView> ListedAlarm(Alarms& alarms, const std::string& id) {
  for (AlarmView& view : alarms.Listed()) {
    if (view.id == id) return std::move(view);
  }
  return std::nullopt;
}

std::string Acknowledge(const nlohmann::json& request, const std::string& who, Alarms& alarms,
                        const DateTime& now, const std::string& codePage) {
  const std::optional<std::string> id = TextMember(request, "id", codePage);
  const std::optional<std::string> kind = TextMember(request, "kind", codePage);
  const std::optional<std::string> note = TextMember(request, "note", codePage);
  if (!id || !kind || !note) return "error: id, kind and note are strings";
  // Exactly one of id and kind must be given: both empty and both filled compare equal and are
  // refused.
  if (id->empty() == kind->empty()) return "error: an acknowledgement names an id or a kind";
  if (!kind->empty()) {
    if (!FindAlarmKind(*kind)) return "error: no kind of alarm \"" + *kind + "\"";
    // A kind is acknowledged through Alarms::Acknowledge with the kind, and the answer reports the
    // count it returns, zero included.
    return "ok: " + std::to_string(alarms.Acknowledge(*kind, who, *note, now)) + " acknowledged";
  }
  // An id equal to a kind's name is refused, so a kind given in the id field is not taken for an
  // alarm.
  if (FindAlarmKind(*id)) return "error: \"" + *id + "\" is a kind of alarm, not an alarm's id";
  const int acknowledged = alarms.Acknowledge(*id, who, *note, now);
  // When nothing was acknowledged, the list tells the two causes apart: an id not listed at all,
  // or one listed but already acknowledged.
  if (acknowledged > 0) return "ok: " + std::to_string(acknowledged) + " acknowledged";
  if (!ListedAlarm(alarms, *id)) return "error: no such alarm \"" + *id + "\" in the list";
  return "error: \"" + *id + "\" is acknowledged already";
}

std::string Shelve(const nlohmann::json& request, const std::string& who, Alarms& alarms,
                   const DateTime& now, const std::string& codePage) {
  const std::optional<std::string> id = TextMember(request, "id", codePage);
  const std::optional<std::string> reason = TextMember(request, "reason", codePage);
  if (!id || !reason || id->empty()) return "error: a shelving names the alarm's id";
  const auto seconds = request.find("seconds");
  // seconds must be a JSON integer from 1 to 31,622,400 (366 days); a float such as 60.0, a string
  // or zero is refused.
  if (seconds == request.end() || !seconds->is_number_integer() || seconds->get<int64_t>() <= 0 ||
      seconds->get<int64_t>() > kLongestAsked) {
    return "error: a shelving takes its time in seconds, a whole number from 1 to " +
           std::to_string(kLongestAsked);
  }
  // An empty text from Alarms::Shelve means success; any other text is its reason for refusing.
  const std::string why = alarms.Shelve(*id, seconds->get<int64_t>(), *reason, who, now);
  if (!why.empty()) return "error: " + why;
  // The end time is read back from the list after shelving; if the alarm is not listed or carries
  // no end, the answer names no time.
  const std::optional<AlarmView> shelved = ListedAlarm(alarms, *id);
  if (shelved && shelved->shelvedUntil) {
    return "ok: \"" + *id + "\" shelved until " + shelved->shelvedUntil->ToIsoText();
  }
  return "ok: \"" + *id + "\" shelved";
}

std::string Unshelve(const nlohmann::json& request, const std::string& who, Alarms& alarms,
                     const DateTime& now, const std::string& codePage) {
  const std::optional<std::string> id = TextMember(request, "id", codePage);
  const std::optional<std::string> note = TextMember(request, "note", codePage);
  if (!id || !note || id->empty()) return "error: an unshelving names the alarm's id";
  const std::string why = alarms.Unshelve(*id, who, *note, now);
  if (!why.empty()) return "error: " + why;
  return "ok: \"" + *id + "\" unshelved";
}

}  // namespace

// Trailing backslashes are trimmed, keeping at least three characters, then one is added back:
// "D:\grd\\" becomes "D:\grd\" plus kOperatorSocketName, "C:\" stays as it is, and an empty folder
// gives the bare name.
std::string OperatorSocketPath(std::string workDir) {
  while (workDir.size() > 3 && workDir.back() == '\\') workDir.pop_back();
  if (!workDir.empty() && workDir.back() != '\\') workDir += '\\';
  return workDir + kOperatorSocketName;
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r writes the entry's strings into the 16 KiB buffer; an unknown uid or a failed
  // lookup gives "uid N" instead, e.g. "uid 1001".
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

std::string AnswerOperatorRequest(const std::string& line, const std::string& who, Alarms* alarms,
                                  const Clock& clock, const std::string& codePage) {
  // parse is called without a callback and with exceptions off, so malformed JSON comes back as a
  // discarded value instead of throwing.
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object()) {
    return "error: a request is one JSON object on one line";
  }
  const std::optional<std::string> action = TextMemberUtf8(request, "action");
  // The action is checked before the alarms, so an unknown action is reported even when the hub
  // has no alarms.
  if (!action || (*action != "ack" && *action != "shelve" && *action != "unshelve")) {
    return "error: the action is ack, shelve or unshelve";
  }
  if (alarms == nullptr) {
    return "error: the hub has no alarms yet (they are off, or start with the first minute cycle)";
  }
  // Any exception raised while acting, from the clock or the alarms, becomes an error answer
  // rather than ending the serving thread.
  try {
    const DateTime now = clock.Now();
    if (*action == "ack") return Acknowledge(request, who, *alarms, now, codePage);
    if (*action == "shelve") return Shelve(request, who, *alarms, now, codePage);
    return Unshelve(request, who, *alarms, now, codePage);
  } catch (const std::exception& e) {
    return std::string("error: ") + e.what();
  }
}

OperatorSocket::OperatorSocket(std::filesystem::path file, std::function<Alarms*()> alarms,
                               const Clock& clock, std::function<void(const std::string&)> log,
                               std::chrono::milliseconds readLimit, std::string codePage)
    : file_(std::move(file)),
      alarms_(std::move(alarms)),
      clock_(clock),
      log_(std::move(log)),
      readLimit_(readLimit),
      codePage_(std::move(codePage)) {}

OperatorSocket::~OperatorSocket() { Stop(); }

void OperatorSocket::Start() {
  sockaddr_un address{};
  if (!FillAddress(file_, address)) {
    throw HubError(file_.string(), "the path is too long for a socket (" +
                                       std::to_string(sizeof(address.sun_path) - 1) +
                                       " bytes at most)");
  }
  // The site's lock is held: a socket under the name is one a hub left behind. A link is removed,
  // never followed; anything else is not ours to remove.
  struct stat there {};
  if (::lstat(file_.c_str(), &there) == 0) {
    if (!S_ISSOCK(there.st_mode) && !S_ISLNK(there.st_mode)) {
      throw HubError(file_.string(), "is no socket; the operators' commands are not taken");
    }
    if (::unlink(file_.c_str()) != 0) {
      throw HubError(file_.string(), "cannot remove the socket left behind: " + ErrnoText(errno));
    }
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw HubError(file_.string(), "cannot make a socket: " + ErrnoText(errno));
  auto fail = [&](const std::string& what, bool bound) {
    // errno is saved before close and unlink, which may change it, so the message names the
    // original failure.
    const int error = errno;
    ::close(fd);
    if (bound) ::unlink(file_.c_str());
    throw HubError(file_.string(), what + ": " + ErrnoText(error));
  };
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("cannot bind the socket", false);
  }
  // Connections are refused until listen: the mode is set before anyone can be served.
  if (::fchmodat(AT_FDCWD, file_.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0) {
    fail("cannot make the socket the hub's user's only", true);
  }
  // The backlog is 8 pending connections; the pipe made next is the one Stop writes to wake the
  // acceptor.
  if (::listen(fd, 8) != 0) fail("cannot listen on the socket", true);
  if (::pipe2(wake_, O_CLOEXEC) != 0) fail("cannot make a pipe", true);
  listen_ = fd;
  acceptor_ = std::thread([this] { Accept(); });
}

void OperatorSocket::Stop() {
  // Does nothing unless the acceptor was started and not yet joined, so a second call or the
  // destructor after Stop is harmless.
  if (!acceptor_.joinable()) return;
  const char byte = 0;
  // The write is retried only on EINTR; one byte readable on the pipe is what ends Accept's loop.
  while (::write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  acceptor_.join();
  ::close(listen_);
  ::close(wake_[0]);
  ::close(wake_[1]);
  listen_ = wake_[0] = wake_[1] = -1;
  struct stat there {};
  if (::lstat(file_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) ::unlink(file_.c_str());
}

void OperatorSocket::JoinFinished(bool all) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    // With all set every client thread is joined, waiting for those still serving; otherwise only
    // those already marked done are joined and dropped.
    if (all || it->done) {
      it->thread.join();
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void OperatorSocket::Accept() {
  while (true) {
    pollfd wait[2] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(wait, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // A poll error or any event on the wake pipe ends the loop; an event on the listening socket
    // other than POLLIN is ignored.
    if (ready < 0 || wait[1].revents != 0) break;
    if ((wait[0].revents & POLLIN) == 0) continue;
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: wait a little rather than spin on a connection that stays pending.
      if (errno == EMFILE || errno == ENFILE) {
        pollfd stop{wake_[0], POLLIN, 0};
        ::poll(&stop, 1, 100);
      }
      continue;
    }
    timeval limit{};
    // The read limit also bounds each send through SO_SNDTIMEO: 2500 ms becomes 2 seconds and
    // 500000 microseconds.
    limit.tv_sec = readLimit_.count() / 1000;
    limit.tv_usec = (readLimit_.count() % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    JoinFinished(false);
    if (clients_.size() >= kOperatorClientLimit) {
      SendAll(fd, "error: the hub is busy with other requests; try again\n");
      ::close(fd);
      continue;
    }
    Client& client = clients_.emplace_back();
    // The thread marks its client done after Serve returns; the entry is joined and removed by a
    // later JoinFinished.
    client.thread = std::thread([this, fd, &client] {
      Serve(fd);
      client.done = true;
    });
  }
  JoinFinished(true);
}

void OperatorSocket::Serve(int fd) {
  std::string answer;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The peer's user comes from the kernel through SO_PEERCRED, not from anything the client sends.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    answer = "error: the asking user cannot be told";
  } else if (peer.uid != ::geteuid() && peer.uid != 0) {
    answer = "error: only " + UserName(::geteuid()) + " acts on this hub's alarms";
    if (log_) log_("WARNING Alarms: refused a request of " + UserName(peer.uid));
  } else {
    std::string line;
    switch (ReadLine(fd, readLimit_, line)) {
      case ReadOutcome::kLine: {
        const std::string who = UserName(peer.uid);
        answer = AnswerOperatorRequest(line, who, alarms_ ? alarms_() : nullptr, clock_, codePage_);
        // Only successful actions are logged, with the "ok: " prefix cut, e.g. "Alarms: root 1
        // acknowledged".
        if (log_ && answer.rfind("ok:", 0) == 0) log_("Alarms: " + who + " " + answer.substr(4));
        answer = FromCodePage(answer, codePage_);  // the ids in it are the lists' texts
        break;
      }
      case ReadOutcome::kTooLong:
        answer = "error: a request is at most " + std::to_string(kOperatorRequestLimit) +
                 " bytes, one line";
        break;
      case ReadOutcome::kTimedOut:
        answer = "error: no whole request within " + std::to_string(readLimit_.count()) + " ms";
        break;
      case ReadOutcome::kFailed:
        break;
    }
  }
  if (!answer.empty()) SendAll(fd, answer + "\n");
  ::close(fd);
}

OperatorAnswer AskOperatorSocket(const std::filesystem::path& file, const std::string& line,
                                 std::chrono::milliseconds timeout) {
  OperatorAnswer result;
  sockaddr_un address{};
  if (!FillAddress(file, address)) {
    result.text = "the socket's path is too long";
    return result;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.text = "cannot make a socket: " + ErrnoText(errno);
    return result;
  }
  timeval limit{};
  // SO_SNDTIMEO bounds sending the request; the wait for the answer is bounded separately by
  // ReadLine with the same timeout.
  limit.tv_sec = timeout.count() / 1000;
  limit.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    ::close(fd);
    // A missing socket file or one nobody listens on means no hub is running, reported as kNoHub
    // with no text.
    if (error == ENOENT || error == ECONNREFUSED) {
      result.status = OperatorAnswer::Status::kNoHub;
    } else {
      result.text = "cannot reach the hub: " + ErrnoText(error);
    }
    return result;
  }
  SendAll(fd, line + "\n");
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  const ReadOutcome read = ReadLine(fd, timeout, answer);
  ::close(fd);
  if (read == ReadOutcome::kLine && !answer.empty()) {
    result.status = OperatorAnswer::Status::kAnswered;
    result.text = answer;
  } else if (read == ReadOutcome::kTimedOut) {
    result.text = "the hub did not answer within " + std::to_string(timeout.count()) + " ms";
  } else {
    result.text = "the hub ended the connection without an answer";
  }
  return result;
}

}  // namespace grd
