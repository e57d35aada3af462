// Sends the alarms' events over the notification channels on a thread of its own: the cycle
// posts and goes on, whatever the mail server does.
//
// Per channel: a raised alarm of a priority the channel takes is sent once it has stayed
// unacknowledged for the channel's delay; acknowledged, shelved or cleared before that, it is
// not sent at all. Once sent, its first acknowledgement, shelving or clearing is sent as a
// follow-up. A channel sends at most one message per min_interval: what comes meanwhile goes out
// as one digest. A failed message is tried again after 10 s, then twice as long each time up to
// 5 min, and stays first in line; what comes meanwhile waits in memory, up to kQueueBound events
// per channel (beyond that the oldest are dropped and the next message says how many). What
// waits at Stop() is lost: the journal keeps every event anyway.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "alarms/alarm_event.h"
#include "alarms/notify/notify_channel.h"
#include "alarms/notify/notify_sender.h"
#include "platform/clock.h"

namespace grd {

inline constexpr int kRetryFirstSeconds = 10;
inline constexpr int kRetryLongestSeconds = 300;
inline constexpr size_t kQueueBound = 10000;  // events waiting per channel

// Where the dispatcher tells what happened; called on its thread.
struct NotifyHooks {
  // A kNotified event per event sent (note: the channel's name), a kNotificationFailed one per
  // event of a message's first failed attempt (note: the channel's name and the error).
  std::function<void(const AlarmEvent&)> journal;
  // A channel started failing (once until it works again): key "notify <channel>".
  std::function<void(const std::string& key, const std::string& message)> problem;
  // The channel works again.
  std::function<void(const std::string& key)> recovered;
  // The events' texts as the messages say them (UTF-8) from the texts the alarms keep (the
  // lists' code page); none: as kept.
  std::function<std::string(std::string_view)> toUtf8;
};

// What one channel did since its dispatcher started: messages sent, and attempts that failed
// (each retry of a message counts again).
struct NotifyCounts {
  std::string channel;
  uint64_t sent = 0;
  uint64_t failed = 0;
};

class NotifyDispatcher {
 public:
  // hub: the site's name (or the host's) that messages give as their sender. sender: the
  // transport, libcurl's unless a test gives another.
  NotifyDispatcher(std::vector<NotifyChannel> channels, std::string hub, const Clock& clock,
                   NotifyHooks hooks, std::unique_ptr<NotifySender> sender = nullptr);
  ~NotifyDispatcher();  // stops

  NotifyDispatcher(const NotifyDispatcher&) = delete;
  NotifyDispatcher& operator=(const NotifyDispatcher&) = delete;

  void Start();
  // Ends the thread; an attempt under way is abandoned.
  void Stop();

  // Takes an event from any thread without waiting (events posted before Start wait for it).
  void Post(const AlarmEvent& event);
  // An alarm raised before this dispatcher (a restart, channels changed), still unacknowledged:
  // the channels in `notifiedBy` sent it already and owe its follow-up; the others send it once
  // their delay from its raise has passed. Any thread, before or after Start.
  void Resume(const AlarmEvent& raised, const std::set<std::string>& notifiedBy);

  // Asks for a pass at once (the clock has moved); the thread also looks once a second.
  void Wake();

  // Waits until a pass that began after this call has ended, at most limit; false on timeout.
  bool WaitIdle(std::chrono::milliseconds limit);

  // Every channel's counts, in the order of the channels; any thread.
  std::vector<NotifyCounts> Counts() const;

 private:
  struct Waiting {
    AlarmEvent event;
    int64_t dueAt;  // second serial
  };
  struct Channel {
    NotifyChannel settings;
    std::map<std::string, Waiting> waiting;  // raised, in their delay, by id
    std::set<std::string> notified;          // ids sent (or about to be), awaiting a follow-up
    std::vector<AlarmEvent> ready;           // to go in the next message
    size_t dropped = 0;                      // events dropped since the last message
    std::unique_ptr<NotifyMessage> held;     // the message being tried
    bool heldFailed = false;                 // its failure is journaled
    int64_t nextAttempt = INT64_MIN;         // flood bound or back-off
    int backoff = 0;
    bool failing = false;
  };

  void Run();
  void Pass(std::vector<AlarmEvent> events, size_t inboxDropped,
            std::vector<std::pair<AlarmEvent, std::set<std::string>>> resumed = {});
  void Take(Channel& channel, const AlarmEvent& event, int64_t now);
  void MakeReady(Channel& channel, AlarmEvent event);
  // The message as it is sent: its texts in UTF-8.
  NotifyMessage Said(const NotifyMessage& held) const;
  void Attempt(Channel& channel, int64_t now);
  void Journal(const NotifyMessage& message, AlarmTransition transition, const std::string& note);

  std::vector<Channel> channels_;  // the thread's own
  std::string hub_;
  const Clock& clock_;
  NotifyHooks hooks_;
  std::unique_ptr<NotifySender> sender_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<AlarmEvent> inbox_;
  std::vector<std::pair<AlarmEvent, std::set<std::string>>> resumed_;
  size_t inboxDropped_ = 0;
  uint64_t requested_ = 0;
  uint64_t done_ = 0;
  bool stop_ = false;
  std::thread thread_;

  mutable std::mutex countsMutex_;
  std::vector<NotifyCounts> counts_;  // by the index of channels_
};

}  // namespace grd
