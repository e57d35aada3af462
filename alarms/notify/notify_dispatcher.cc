/*
 * Runs every channel's bookkeeping on one thread of its own. Post, Resume and Wake only append
 * under mutex_ and raise requested_. Run waits on wake_, or one second at most, then takes the
 * inbox and the resumed alarms, drops the lock and runs Pass. Pass feeds each event to Take, moves
 * raised alarms whose delay is over into ready with MakeReady, and lets Attempt pack ready into
 * one held message and send it. After each pass Run raises done_ and signals idle_ for WaitIdle.
 * Only the thread touches channels_; counts_ is shared under countsMutex_.
 */
#include "alarms/notify/notify_dispatcher.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace grd {
namespace {

// Events the thread has not taken yet; beyond this Post drops them and counts them.
constexpr size_t kInboxBound = 100000;

// The transitions that can end a raised alarm's wait; Take ignores every other transition that is
// not a raise.
bool EndsAlarm(AlarmTransition transition) {
  return transition == AlarmTransition::kCleared || transition == AlarmTransition::kAcknowledged ||
         transition == AlarmTransition::kShelved;
}

}  // namespace

NotifyDispatcher::NotifyDispatcher(std::vector<NotifyChannel> channels, std::string hub,
                                   const Clock& clock, NotifyHooks hooks,
                                   std::unique_ptr<NotifySender> sender)
    : hub_(std::move(hub)),
      clock_(clock),
      hooks_(std::move(hooks)),
      sender_(sender ? std::move(sender) : std::make_unique<CurlNotifySender>()) {
  // counts_ gets one entry per channel, in the same order, and channels_ never grows after this,
  // so Attempt can find a channel's counts by its index in channels_.
  for (NotifyChannel& settings : channels) {
    channels_.emplace_back();
    channels_.back().settings = std::move(settings);
    counts_.push_back({channels_.back().settings.name});
  }
}

NotifyDispatcher::~NotifyDispatcher() { Stop(); }

void NotifyDispatcher::Start() {
  // A second Start while the thread runs does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Run(); });
}

void NotifyDispatcher::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // Cancelled before the join, so an attempt under way is aborted and Stop does not wait out its
  // timeout.
  sender_->Cancel();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void NotifyDispatcher::Post(const AlarmEvent& event) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event beyond the bound is only counted; Pass adds that count to every channel's dropped
    // events, since the event reached none of them. requested_ still rises, so a pass follows.
    if (inbox_.size() >= kInboxBound) {
      ++inboxDropped_;
    } else {
      inbox_.push_back(event);
    }
    ++requested_;
  }
  wake_.notify_one();
}

void NotifyDispatcher::Resume(const AlarmEvent& raised, const std::set<std::string>& notifiedBy) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_.emplace_back(raised, notifiedBy);
    ++requested_;
  }
  wake_.notify_one();
}

void NotifyDispatcher::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++requested_;
  }
  wake_.notify_one();
}

bool NotifyDispatcher::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The target counts this very request. A pass already under way recorded a smaller requested_ as
  // started, so only a later pass can satisfy it. Example: requested_ 5, a pass running with
  // started 5, target 6: that pass leaves done_ at 5, and the next one starts at 6.
  const uint64_t target = ++requested_;
  wake_.notify_one();
  return idle_.wait_for(lock, limit, [&] { return done_ >= target; });
}

std::vector<NotifyCounts> NotifyDispatcher::Counts() const {
  std::lock_guard<std::mutex> lock(countsMutex_);
  return counts_;
}

void NotifyDispatcher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // wait_for also returns after a second with nothing requested, and the pass runs anyway, so
    // delays and retries fall due without a Post.
    wake_.wait_for(lock, std::chrono::seconds(1), [&] { return stop_ || requested_ > done_; });
    if (stop_) break;
    const uint64_t started = requested_;
    // A moved-from vector is only valid, not surely empty, so it is cleared before new posts land
    // in it.
    std::vector<AlarmEvent> events = std::move(inbox_);
    inbox_.clear();
    auto resumed = std::move(resumed_);
    resumed_.clear();
    const size_t dropped = std::exchange(inboxDropped_, 0);
    // Sending happens unlocked, so Post never waits on a mail server.
    lock.unlock();
    Pass(std::move(events), dropped, std::move(resumed));
    lock.lock();
    done_ = std::max(done_, started);
    idle_.notify_all();
  }
}

void NotifyDispatcher::Pass(std::vector<AlarmEvent> events, size_t inboxDropped,
                            std::vector<std::pair<AlarmEvent, std::set<std::string>>> resumed) {
  // Every time in this pass is a second serial taken once, so all channels see the same now.
  const int64_t now = clock_.Now().SecondSerial();
  for (Channel& channel : channels_) {
    channel.dropped += inboxDropped;
    // A clock set back (by hand, or a change of local time) must not silence the channel for
    // as long: nothing waits longer than its own bound from now.
    channel.nextAttempt = std::min<int64_t>(
        channel.nextAttempt,
        now + (channel.backoff > 0 ? channel.backoff : channel.settings.minIntervalSeconds));
    // A raised alarm's wait is clamped the same way, to its channel's delay from now.
    for (auto& [id, w] : channel.waiting) {
      w.dueAt = std::min<int64_t>(w.dueAt, now + channel.settings.delaySeconds);
    }
    // Resumed alarms go before new events, so a clearing in the same batch finds them waiting or
    // notified. A channel not in notifiedBy takes the alarm like a fresh raise; a channel that
    // sent it remembers it for the follow-up only if it takes that priority.
    for (const auto& [raised, notifiedBy] : resumed) {
      if (!notifiedBy.count(channel.settings.name)) {
        Take(channel, raised, now);
      } else if (channel.settings.priorities.count(raised.priority)) {
        channel.notified.insert(raised.id);  // its follow-up is owed
      }
    }
    for (const AlarmEvent& event : events) Take(channel, event, now);
    // Raised alarms still unacknowledged after the delay, in the order they fell due.
    std::vector<Waiting> due;
    // Collects every wait that is over, then sorts them by due time, because the map runs by id;
    // stable_sort keeps id order among equal times.
    for (auto it = channel.waiting.begin(); it != channel.waiting.end();) {
      if (it->second.dueAt <= now) {
        due.push_back(std::move(it->second));
        it = channel.waiting.erase(it);
      } else {
        ++it;
      }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const Waiting& a, const Waiting& b) { return a.dueAt < b.dueAt; });
    for (Waiting& w : due) MakeReady(channel, std::move(w.event));
    // Sends when a message is held, events are ready, or drops need reporting, and the flood bound
    // or back-off has passed. nextAttempt starts at INT64_MIN, so a channel's first message goes
    // at once.
    if ((channel.held || !channel.ready.empty() || channel.dropped > 0) &&
        now >= channel.nextAttempt) {
      Attempt(channel, now);
    }
  }
}

void NotifyDispatcher::Take(Channel& channel, const AlarmEvent& event, int64_t now) {
  if (event.transition == AlarmTransition::kRaised) {
    if (!channel.settings.priorities.count(event.priority)) return;
    // Raised again in its delay (the first one stands), or sent and awaiting its follow-up.
    if (channel.waiting.count(event.id) || channel.notified.count(event.id)) return;
    if (channel.settings.delaySeconds == 0) {
      MakeReady(channel, event);
    } else {
      // The delay runs from the moment the alarm was raised, however late this thread looks.
      const int64_t raised = event.at.year > 1900 ? std::min(event.at.SecondSerial(), now) : now;
      channel.waiting.emplace(event.id, Waiting{event, raised + channel.settings.delaySeconds});
    }
    return;
  }
  if (!EndsAlarm(event.transition)) return;
  // Handled in time: nobody needs a message.
  if (channel.waiting.erase(event.id)) return;
  if (!channel.notified.erase(event.id)) return;
  MakeReady(channel, event);
}

void NotifyDispatcher::MakeReady(Channel& channel, AlarmEvent event) {
  // Marked notified once it is ready, not once sent, so an ending that arrives before the send
  // still goes out as its follow-up.
  if (event.transition == AlarmTransition::kRaised) channel.notified.insert(event.id);
  // Erasing the front shifts the whole vector; the bound keeps that at kQueueBound events.
  if (channel.ready.size() >= kQueueBound) {
    // The oldest goes; an alarm whose message is lost gets no follow-up either.
    if (channel.ready.front().transition == AlarmTransition::kRaised) {
      channel.notified.erase(channel.ready.front().id);
    }
    channel.ready.erase(channel.ready.begin());
    ++channel.dropped;
  }
  channel.ready.push_back(std::move(event));
}

NotifyMessage NotifyDispatcher::Said(const NotifyMessage& held) const {
  // Converts a copy, so the held message keeps the alarms' own texts for retries and for the
  // journal.
  if (!hooks_.toUtf8) return held;
  NotifyMessage said = held;
  for (AlarmEvent& event : said.events) {
    for (std::string* text :
         {&event.id, &event.source, &event.value, &event.message, &event.who, &event.note}) {
      *text = hooks_.toUtf8(*text);
    }
  }
  return said;
}

void NotifyDispatcher::Attempt(Channel& channel, int64_t now) {
  // A new message is packed only when none is held, so a failed message is retried unchanged while
  // new events gather in ready. Its drop count moves into it.
  if (!channel.held) {
    channel.held = std::make_unique<NotifyMessage>(
        MakeNotifyMessage(std::exchange(channel.ready, {}), std::exchange(channel.dropped, 0)));
    channel.heldFailed = false;
  }
  const std::string& name = channel.settings.name;
  const std::string key = "notify " + name;
  const std::time_t when = std::chrono::system_clock::to_time_t(clock_.NowPoint());
  const std::string error = sender_->Send(channel.settings, Said(*channel.held), hub_, when);
  {
    std::lock_guard<std::mutex> lock(countsMutex_);
    // The channel's index is its offset in channels_, which matches counts_.
    NotifyCounts& counts = counts_[static_cast<size_t>(&channel - channels_.data())];
    ++(error.empty() ? counts.sent : counts.failed);
  }
  if (error.empty()) {
    Journal(*channel.held, AlarmTransition::kNotified, name);
    channel.held.reset();
    channel.nextAttempt = now + channel.settings.minIntervalSeconds;
    channel.backoff = 0;
    if (channel.failing && hooks_.recovered) hooks_.recovered(key);
    channel.failing = false;
    return;
  }
  // Journaled on the message's first failure only, and the problem hook fires only once per
  // failing streak.
  if (!channel.heldFailed) {
    Journal(*channel.held, AlarmTransition::kNotificationFailed, name + ": " + error);
    channel.heldFailed = true;
  }
  if (!channel.failing && hooks_.problem) {
    hooks_.problem(key,
                   "Notifications by " + name + " cannot be sent (tried again later): " + error);
  }
  channel.failing = true;
  // Back-off doubles from the first retry up to the longest: 10, 20, 40, 80, 160, then 300 s each
  // time.
  channel.backoff = channel.backoff == 0 ? kRetryFirstSeconds
                                         : std::min(channel.backoff * 2, kRetryLongestSeconds);
  channel.nextAttempt = now + channel.backoff;
}

void NotifyDispatcher::Journal(const NotifyMessage& message, AlarmTransition transition,
                               const std::string& note) {
  if (!hooks_.journal) return;
  // Each entry is stamped with the journaling time, loses its who, and carries the note.
  const DateTime at = clock_.Now();
  for (const AlarmEvent& event : message.events) {
    AlarmEvent entry = event;
    entry.transition = transition;
    entry.at = at;
    entry.who.clear();
    entry.note = note;
    hooks_.journal(entry);
  }
}

}  // namespace grd
