#include "tests/alarms/notify/receivers.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace grd {
namespace {

// The handler: each message lands whole (written, then renamed) before the server answers 250.
constexpr char kMailScript[] = R"(
import os, signal, sys
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, folder, password = int(sys.argv[1]), sys.argv[2], sys.argv[3].encode()

class Handler:
    count = 0
    async def handle_DATA(self, server, session, envelope):
        Handler.count += 1
        name = os.path.join(folder, '%d-%04d.eml' % (os.getpid(), Handler.count))
        with open(name + '.part', 'wb') as f:
            f.write(('X-Envelope-From: %s\r\n' % envelope.mail_from).encode())
            f.write(('X-Envelope-To: %s\r\n' % ','.join(envelope.rcpt_tos)).encode())
            f.write(envelope.original_content)
        os.rename(name + '.part', name)
        return '250 OK'

def authenticate(server, session, envelope, mechanism, auth_data):
    if auth_data.login == b'hub' and auth_data.password == password:
        return AuthResult(success=True)
    return AuthResult(success=False, handled=False, message='535 5.7.8 Authentication refused')

signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGTERM])
controller = Controller(Handler(), hostname='127.0.0.1', port=port,
                        authenticator=authenticate, auth_require_tls=False)
controller.start()
sys.stdout.write('ready\n')
sys.stdout.flush()
signal.sigwait([signal.SIGTERM])
controller.stop()
)";

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 from the value-initialisation above, which is what asks the kernel to
  // choose.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

// The route is registered before the bind, so a request can never reach the server before the
// handler exists.
HookReceiver::HookReceiver(std::vector<int> statuses) : statuses_(std::move(statuses)) {
  server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard<std::mutex> lock(mutex_);
    int status = 200;
    // Statuses are consumed front first. For example, {500, 503} answers the first post 500 and
    // the second 503; later posts get always_ if it is nonzero, else 200.
    if (!statuses_.empty()) {
      status = statuses_.front();
      statuses_.erase(statuses_.begin());
    } else if (always_ != 0) {
      status = always_;
    }
    // Records the status actually sent, so Delivered can tell accepted bodies from refused ones.
    requests_.push_back({request.body, {request.headers.begin(), request.headers.end()}, status});
    response.status = status;
    response.set_content("{}", "application/json");
  });
  // port_ is set before the listening thread starts, so Url() is valid as soon as the constructor
  // returns.
  port_ = server_.bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // The socket listens from the bind on: a request that comes first waits in its backlog.
}

// stop() makes listen_after_bind return; without it, join would wait forever.
HookReceiver::~HookReceiver() {
  server_.stop();
  thread_.join();
}

// Takes effect only once the queued statuses are used up; 0 brings back the default 200, because
// the handler tests always_ != 0.
void HookReceiver::AnswerAlways(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  always_ = status;
}

// Returns a copy taken under the lock, so the caller can iterate while the server thread keeps
// appending.
std::vector<HookReceiver::Request> HookReceiver::Requests() {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::string> HookReceiver::Delivered() {
  std::vector<std::string> bodies;
  for (const Request& request : Requests()) {
    // Integer division keeps 200 to 299. For example, 204 / 100 == 2 is kept and 302 / 100 == 3 is
    // dropped.
    if (request.status / 100 == 2) bodies.push_back(request.body);
  }
  return bodies;
}

// The port is chosen once, here, so every Start after a Stop binds the same port and Url() stays
// constant.
MailServer::MailServer(std::filesystem::path folder, std::string password)
    : folder_(std::move(folder)), password_(std::move(password)), port_(FreeLoopbackPort()) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ / "server.py") << kMailScript;
}

MailServer::~MailServer() { Stop(); }

void MailServer::Start() {
  int out[2];
  // The pipe carries the child's stdout back to this process, where the parent reads the "ready"
  // line.
  ASSERT_EQ(pipe(out), 0);
  const std::string script = (folder_ / "server.py").string();
  const std::string port = std::to_string(port_);
  const std::string mail = (folder_ / "mail").string();
  std::filesystem::create_directories(mail);
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, stdout is redirected to the pipe's write end, and both original descriptors
    // are closed so only fd 1 refers to the pipe.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Debian's python, which has aiosmtpd, whatever python3 the PATH finds first.
    execl("/usr/bin/python3", "python3", script.c_str(), port.c_str(), mail.c_str(),
          password_.c_str(), static_cast<char*>(nullptr));
    // Reached only if execl fails. _exit skips the atexit handlers and the stdio buffers the child
    // inherited from the test process.
    _exit(127);
  }
  // The parent must drop its copy of the write end; otherwise read never sees end-of-file when the
  // child dies, and the loop would wait out every poll.
  close(out[1]);
  // Waits for the server's word that it listens (it checks itself before saying so).
  std::string said;
  pollfd ready{out[0], POLLIN, 0};
  // The whole line: a pipe closed before the line's end would break the server's last write.
  while (said.find("ready\n") == std::string::npos && poll(&ready, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  close(out[0]);
  // On failure pid_ is still set, so the destructor's Stop kills and reaps the child anyway.
  ASSERT_NE(said.find("ready\n"), std::string::npos) << "the mail server did not start";
}

void MailServer::Stop() {
  // The guard makes Stop safe to call twice, and skips it when Start never ran or fork returned
  // -1.
  if (pid_ <= 0) return;
  // The script blocks SIGTERM and waits for it with sigwait, so the signal makes it stop its
  // controller and exit instead of dying by the default action.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Only ".eml" files are read. The script writes to ".part" first and renames afterwards, so a
// message still being written is never seen half done.
std::vector<std::string> MailServer::Messages() const {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_ / "mail")) {
    if (entry.path().extension() == ".eml") files.push_back(entry.path());
  }
  // Sorts by modification time, with ties broken by path. Names are pid plus a zero-padded
  // counter, so within one server run "123-0002.eml" sorts before "123-0010.eml".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
    return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b) ||
           (std::filesystem::last_write_time(a) == std::filesystem::last_write_time(b) && a < b);
  });
  std::vector<std::string> messages;
  for (const auto& file : files) {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    messages.push_back(text.str());
  }
  return messages;
}

// The lambdas capture this, so the HookLog must outlive every dispatcher given these hooks.
NotifyHooks HookLog::Hooks() {
  NotifyHooks hooks;
  hooks.journal = [this](const AlarmEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_.push_back(event);
  };
  hooks.problem = [this](const std::string& key, const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.push_back(key + ": " + message);
  };
  hooks.recovered = [this](const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    recovered_.push_back(key);
  };
  return hooks;
}

std::vector<AlarmEvent> HookLog::Journal(AlarmTransition transition) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<AlarmEvent> events;
  for (const AlarmEvent& event : journal_) {
    if (event.transition == transition) events.push_back(event);
  }
  return events;
}

std::vector<std::string> HookLog::Problems() {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

std::vector<std::string> HookLog::Recovered() {
  std::lock_guard<std::mutex> lock(mutex_);
  return recovered_;
}

// Journal events come first, one per line with id, message, who and note joined by '|', then the
// problems; recovered keys are not included.
std::string HookLog::Everything() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const AlarmEvent& event : journal_) {
    text += event.id + "|" + event.message + "|" + event.who + "|" + event.note + "\n";
  }
  for (const std::string& problem : problems_) text += problem + "\n";
  return text;
}

// For example, id "B1" gives id "station_late/booster/B1" and source "booster B1", at a fixed
// time.
AlarmEvent RaisedEvent(const std::string& id, AlarmPriority priority) {
  AlarmEvent event;
  event.id = "station_late/booster/" + id;
  event.kind = "station_late";
  event.source = "booster " + id;
  event.priority = priority;
  event.transition = AlarmTransition::kRaised;
  event.at = DateTime{2020, 12, 7, 10, 20, 30};
  event.message = "booster " + id + " not reporting";
  return event;
}

// Keeps the raised event's id, source and time. The message says "reports again" for kCleared and
// "acknowledged" for any other transition.
AlarmEvent EndedEvent(const std::string& id, AlarmTransition transition, AlarmPriority priority) {
  AlarmEvent event = RaisedEvent(id, priority);
  event.transition = transition;
  event.message =
      "booster " + id + " " +
      std::string(transition == AlarmTransition::kCleared ? "reports again" : "acknowledged");
  return event;
}

// The assertion fails the test if the dispatcher has not gone idle within 30 s of the clock
// moving.
void AdvanceAndPass(FakeClock& clock, NotifyDispatcher& dispatcher, int seconds) {
  clock.Advance(std::chrono::seconds(seconds));
  ASSERT_TRUE(dispatcher.WaitIdle(std::chrono::seconds(30)));
}

std::unique_ptr<NotifyDispatcher> StartedDispatcher(std::vector<NotifyChannel> channels,
                                                    const Clock& clock, NotifyHooks hooks,
                                                    const std::vector<AlarmEvent>& early) {
  auto dispatcher =
      std::make_unique<NotifyDispatcher>(std::move(channels), "Tirta Hub", clock, std::move(hooks));
  // Events posted before Start wait in the dispatcher until its thread runs.
  for (const AlarmEvent& event : early) dispatcher->Post(event);
  dispatcher->Start();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
  // return void.
  EXPECT_TRUE(dispatcher->WaitIdle(std::chrono::seconds(30)));
  return dispatcher;
}

}  // namespace grd
