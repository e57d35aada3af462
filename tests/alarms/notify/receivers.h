// Loopback receivers for the channels' tests: a webhook receiver on cpp-httplib and a mail
// server (python3's aiosmtpd) that stores each message in a folder.
#pragma once

#include <httplib.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_event.h"
#include "alarms/notify/notify_dispatcher.h"
#include "platform/clock.h"

namespace grd {

// Answers POST /hook with the statuses given, in turn, then 200.
class HookReceiver {
 public:
  explicit HookReceiver(std::vector<int> statuses = {});
  ~HookReceiver();

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  void AnswerAlways(int status);

  struct Request {
    std::string body;
    std::multimap<std::string, std::string> headers;
    int status;
  };
  std::vector<Request> Requests();
  std::vector<std::string> Delivered();  // the bodies answered 2xx

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<int> statuses_;
  int always_ = 0;
  std::vector<Request> requests_;
};

// python3 -m aiosmtpd with a handler that writes each message (envelope first) to a folder.
// Logins are taken for user "hub" with the password given.
class MailServer {
 public:
  MailServer(std::filesystem::path folder, std::string password);
  ~MailServer();

  void Start();  // on the same port each time
  void Stop();
  std::string Url() const { return "smtp://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> Messages() const;  // in the order received

 private:
  std::filesystem::path folder_;
  std::string password_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// What the dispatcher told its hooks.
class HookLog {
 public:
  NotifyHooks Hooks();
  std::vector<AlarmEvent> Journal(AlarmTransition transition);
  std::vector<std::string> Problems();
  std::vector<std::string> Recovered();
  std::string Everything();  // every text the hooks were given, for secret checks

 private:
  std::mutex mutex_;
  std::vector<AlarmEvent> journal_;
  std::vector<std::string> problems_;
  std::vector<std::string> recovered_;
};

AlarmEvent RaisedEvent(const std::string& id, AlarmPriority priority = AlarmPriority::kHigh);
AlarmEvent EndedEvent(const std::string& id, AlarmTransition transition,
                      AlarmPriority priority = AlarmPriority::kHigh);

// Moves the clock and lets the dispatcher take its pass.
void AdvanceAndPass(FakeClock& clock, NotifyDispatcher& dispatcher, int seconds);

// A dispatcher of the channels for the hub "Tirta Hub": the early events posted before its thread
// starts, then started and given its first pass.
std::unique_ptr<NotifyDispatcher> StartedDispatcher(std::vector<NotifyChannel> channels,
                                                    const Clock& clock, NotifyHooks hooks,
                                                    const std::vector<AlarmEvent>& early = {});

}  // namespace grd
