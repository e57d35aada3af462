/*
 * Drives NotifyDispatcher with a fake clock, a local webhook receiver and a hook log that records
 * journal entries, problems and recoveries. Each test posts AlarmEvents, advances the clock
 * through AdvanceAndPass and checks what the receiver got and what was journaled. Together they
 * cover the send delay, the follow-up after an alarm ends, priority filtering, digests that are
 * limited to one per minute, retry back-off, a bounded queue during an outage, UTF-8 conversion
 * and keeping secret headers out of logs.
 */
#include "alarms/notify/notify_dispatcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/alarms/notify/receivers.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

using std::chrono::seconds;

class NotifyDispatcherTest : public ::testing::Test {
 protected:
  // Builds a webhook channel aimed at this fixture's receiver. The delay is the time an
  // unacknowledged alarm waits before it is sent.
  NotifyChannel Hook(int delay = 0) {
    NotifyChannel channel;
    channel.name = "pager";
    channel.kind = NotifyKind::kWebhook;
    channel.url = receiver_.Url();
    channel.delaySeconds = delay;
    channel.timeoutSeconds = 10;
    return channel;
  }

  // Events in early are handed over when the dispatcher starts; the tests below find them already
  // delivered before any clock advance.
  NotifyDispatcher& Start(std::vector<NotifyChannel> channels,
                          const std::vector<AlarmEvent>& early = {}) {
    dispatcher_ = StartedDispatcher(std::move(channels), clock_, log_.Hooks(), early);
    return *dispatcher_;
  }

  // Parsing with nlohmann::json throws on a body that is not valid JSON, so every caller also
  // checks that each delivered body is well formed.
  std::vector<nlohmann::json> Delivered() {
    std::vector<nlohmann::json> bodies;
    for (const std::string& body : receiver_.Delivered()) {
      bodies.push_back(nlohmann::json::parse(body));
    }
    return bodies;
  }

  FakeClock clock_;
  HookLog log_;
  HookReceiver receiver_;
  // Declared last, so it is destroyed first, before the clock, log and receiver it was given.
  std::unique_ptr<NotifyDispatcher> dispatcher_;
};

TEST_F(NotifyDispatcherTest, SendsAnUnacknowledgedAlarmAfterTheDelayAndItsFollowUp) {
  NotifyDispatcher& dispatcher = Start({Hook(300)});
  dispatcher.Post(RaisedEvent("Jl. Merdeka"));
  // 299 s is one short of the 300 s delay, so nothing may be sent yet; the next second reaches 300
  // and sends it.
  AdvanceAndPass(clock_, dispatcher, 299);
  EXPECT_TRUE(receiver_.Requests().empty());

  AdvanceAndPass(clock_, dispatcher, 1);
  std::vector<nlohmann::json> bodies = Delivered();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["hub"], "Tirta Hub");
  EXPECT_EQ(bodies[0]["kind"], "alarm");
  EXPECT_EQ(bodies[0]["count"], 1);
  EXPECT_EQ(bodies[0]["events"][0]["id"], "station_late/booster/Jl. Merdeka");
  EXPECT_EQ(bodies[0]["events"][0]["message"], "booster Jl. Merdeka not reporting");
  // The kNotified journal entry names the channel in its note and takes its time from the fake
  // clock at the moment of sending.
  const std::vector<AlarmEvent> notified = log_.Journal(AlarmTransition::kNotified);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].id, "station_late/booster/Jl. Merdeka");
  EXPECT_EQ(notified[0].note, "pager");
  EXPECT_EQ(notified[0].at, clock_.Now());

  // Acknowledged: one follow-up, once the minute since the alarm's message has passed. Raised
  // again while it waits for its follow-up, it is not sent again.
  dispatcher.Post(EndedEvent("Jl. Merdeka", AlarmTransition::kAcknowledged));
  // Two ends of the same alarm still yield one follow-up, and it reports the first transition,
  // kAcknowledged.
  dispatcher.Post(EndedEvent("Jl. Merdeka", AlarmTransition::kCleared));
  // The follow-up waits until 60 s have passed since the alarm's message: at 59 s only the first
  // request exists, and at 60 s the second one arrives.
  AdvanceAndPass(clock_, dispatcher, 59);
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  AdvanceAndPass(clock_, dispatcher, 1);
  bodies = Delivered();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["kind"], "follow-up");
  EXPECT_EQ(bodies[1]["events"][0]["transition"], "acknowledged");
  // Ten more minutes bring no further request, so the follow-up is sent only once.
  AdvanceAndPass(clock_, dispatcher, 600);
  EXPECT_EQ(receiver_.Requests().size(), 2u);
  EXPECT_TRUE(log_.Journal(AlarmTransition::kNotificationFailed).empty());
}

TEST_F(NotifyDispatcherTest, TextsAreSentInUtf8AndJournaledAsKept) {
  NotifyHooks hooks = log_.Hooks();
  hooks.toUtf8 = [](std::string_view text) {  // windows-1252's e acute, for the test
    std::string utf8;
    for (char c : text) utf8 += c == '\xe9' ? std::string("\xc3\xa9") : std::string(1, c);
    return utf8;
  };
  // The fixture's Start is bypassed here so that the dispatcher gets the altered hooks with the
  // toUtf8 converter.
  dispatcher_ = StartedDispatcher({Hook()}, clock_, hooks);
  dispatcher_->Post(RaisedEvent("Caf\xe9"));
  AdvanceAndPass(clock_, *dispatcher_, 1);
  const std::vector<nlohmann::json> bodies = Delivered();  // parsing fails on a 1252 byte
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["events"][0]["id"], "station_late/booster/Caf\xc3\xa9");
  const std::vector<AlarmEvent> notified = log_.Journal(AlarmTransition::kNotified);
  ASSERT_EQ(notified.size(), 1u);
  // The journal keeps the id's original bytes; only the outgoing body is converted.
  EXPECT_EQ(notified[0].id, "station_late/booster/Caf\xe9");
}

TEST_F(NotifyDispatcherTest, SendsNothingForAlarmsHandledInTimeOrOfOtherPriorities) {
  NotifyChannel channel = Hook(300);
  channel.priorities = {AlarmPriority::kHigh, AlarmPriority::kUrgent};
  NotifyDispatcher& dispatcher = Start({channel});
  dispatcher.Post(RaisedEvent("acked"));
  dispatcher.Post(RaisedEvent("cleared"));
  dispatcher.Post(RaisedEvent("shelved"));
  dispatcher.Post(RaisedEvent("low", AlarmPriority::kLow));
  dispatcher.Post(RaisedEvent("medium", AlarmPriority::kMedium));
  // At 200 s, short of the 300 s delay, the three high alarms end, so none of them is ever due.
  // The low and medium alarms fall outside the channel's priorities.
  AdvanceAndPass(clock_, dispatcher, 200);
  dispatcher.Post(EndedEvent("acked", AlarmTransition::kAcknowledged));
  dispatcher.Post(EndedEvent("cleared", AlarmTransition::kCleared));
  dispatcher.Post(EndedEvent("shelved", AlarmTransition::kShelved));
  // An end of an alarm never sent is no follow-up either.
  dispatcher.Post(EndedEvent("low", AlarmTransition::kCleared, AlarmPriority::kLow));
  // After an hour, the three ended alarms and the low one that was never sent have produced
  // neither a message nor a follow-up.
  AdvanceAndPass(clock_, dispatcher, 3600);
  EXPECT_TRUE(receiver_.Requests().empty());
  EXPECT_TRUE(log_.Journal(AlarmTransition::kNotified).empty());
}

TEST_F(NotifyDispatcherTest, AFloodGoesOutAsOneDigestAMinute) {
  std::vector<AlarmEvent> flood;
  for (int i = 0; i < 500; ++i) flood.push_back(RaisedEvent("B" + std::to_string(i)));
  // The 500 early events go out as one digest during start-up, before any clock advance.
  NotifyDispatcher& dispatcher = Start({Hook()}, flood);
  std::vector<nlohmann::json> bodies = Delivered();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["kind"], "digest");
  EXPECT_EQ(bodies[0]["count"], 500);
  // The digest's count gives all 500, but its event list stops at kListedEvents. Each of the 500
  // events still gets its own kNotified journal entry.
  EXPECT_EQ(bodies[0]["events"].size(), kListedEvents);
  EXPECT_EQ(bodies[0]["events"][0]["id"], "station_late/booster/B0");
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotified).size(), 500u);

  // Three more alarms within the same minute are held back: at 59 s there is still one request,
  // and at 60 s a second digest carries just these three.
  for (int i = 0; i < 3; ++i) dispatcher.Post(RaisedEvent("C" + std::to_string(i)));
  AdvanceAndPass(clock_, dispatcher, 59);
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  AdvanceAndPass(clock_, dispatcher, 1);
  bodies = Delivered();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["kind"], "digest");
  EXPECT_EQ(bodies[1]["count"], 3);
  EXPECT_EQ(bodies[1]["events"][2]["id"], "station_late/booster/C2");
}

TEST_F(NotifyDispatcherTest, AClockSetBackDoesNotSilenceTheChannel) {
  NotifyDispatcher& dispatcher = Start({Hook(120)}, {RaisedEvent("first")});
  AdvanceAndPass(clock_, dispatcher, 120);
  ASSERT_EQ(receiver_.Requests().size(), 1u);
  // Setting the clock back one hour puts the new now before the earlier send.
  clock_.Advance(-std::chrono::hours(1));
  AlarmEvent second = RaisedEvent("second");
  second.at = clock_.Now();
  dispatcher.Post(second);
  // Sent after its delay, the flood bound counted afresh from the moment the clock went back
  // (not an hour later).
  AdvanceAndPass(clock_, dispatcher, 119);
  EXPECT_EQ(receiver_.Requests().size(), 1u);
  AdvanceAndPass(clock_, dispatcher, 61);
  EXPECT_EQ(receiver_.Requests().size(), 2u);
}

TEST_F(NotifyDispatcherTest, RetriesWithBackOffDeliversOnceAndJournalsTheFailureOnce) {
  receiver_.AnswerAlways(500);
  NotifyDispatcher& dispatcher = Start({Hook()}, {RaisedEvent("Jl. Merdeka")});
  // The first attempt happens during start-up. Its failure is journaled against the alarm and
  // reported once as a problem for the channel.
  ASSERT_EQ(receiver_.Requests().size(), 1u);
  const std::vector<AlarmEvent> failed = log_.Journal(AlarmTransition::kNotificationFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].id, "station_late/booster/Jl. Merdeka");
  EXPECT_EQ(failed[0].note, "pager: the receiver answered HTTP 500");
  ASSERT_EQ(log_.Problems().size(), 1u);
  EXPECT_EQ(log_.Problems()[0],
            "notify pager: Notifications by pager cannot be sent (tried again later): the "
            "receiver answered HTTP 500");

  // Tried again after 10 s, then 20 s, then 40 s.
  const struct {
    int advance;
    size_t requests;
  } steps[] = {{9, 1}, {1, 2}, {19, 2}, {1, 3}, {39, 3}};
  for (const auto& step : steps) {
    AdvanceAndPass(clock_, dispatcher, step.advance);
    EXPECT_EQ(receiver_.Requests().size(), step.requests) << "after " << step.advance << " s";
  }
  // The 40 s wait ends one second later, and this time the receiver accepts, making four requests
  // with one delivered body.
  receiver_.AnswerAlways(200);
  AdvanceAndPass(clock_, dispatcher, 1);
  EXPECT_EQ(receiver_.Requests().size(), 4u);
  EXPECT_EQ(Delivered().size(), 1u);
  AdvanceAndPass(clock_, dispatcher, 600);
  EXPECT_EQ(receiver_.Requests().size(), 4u);
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotificationFailed).size(), 1u);
  EXPECT_EQ(log_.Journal(AlarmTransition::kNotified).size(), 1u);
  EXPECT_EQ(log_.Problems().size(), 1u);
  // Later success journals kNotified once, adds no second failure or problem, and reports the
  // channel once as recovered under "notify pager".
  EXPECT_EQ(log_.Recovered(), std::vector<std::string>{"notify pager"});
}

TEST_F(NotifyDispatcherTest, AnOutageKeepsABoundedQueueAndSaysHowManyWereDropped) {
  receiver_.AnswerAlways(503);
  NotifyDispatcher& dispatcher = Start({Hook()}, {RaisedEvent("first")});
  // The first alarm is already failing when the flood arrives, so these kQueueBound + 5 events
  // pile up behind it.
  for (size_t i = 0; i < kQueueBound + 5; ++i) dispatcher.Post(RaisedEvent(std::to_string(i)));
  AdvanceAndPass(clock_, dispatcher, 3600);
  receiver_.AnswerAlways(200);
  // Waiting the longest back-off reaches the next retry, which sends the first alarm. The extra 60
  // s lets the digest of the queued events go out under the one-per-minute limit.
  AdvanceAndPass(clock_, dispatcher, kRetryLongestSeconds);
  AdvanceAndPass(clock_, dispatcher, 60);
  const std::vector<nlohmann::json> bodies = Delivered();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["kind"], "alarm");
  EXPECT_EQ(bodies[0]["events"][0]["id"], "station_late/booster/first");
  EXPECT_EQ(bodies[1]["kind"], "digest");
  // The count includes the dropped events: kQueueBound are kept and 5 are dropped, and the oldest
  // five, ids 0 to 4, are the ones that went.
  EXPECT_EQ(bodies[1]["count"], kQueueBound + 5);
  EXPECT_EQ(bodies[1]["dropped"], 5);
  EXPECT_EQ(bodies[1]["events"][0]["id"], "station_late/booster/5");  // the oldest went
}

TEST_F(NotifyDispatcherTest, SecretHeaderLinesGoOutButNeverIntoReportsOrTheJournal) {
  test::TempDir dir;
  const std::string token = "Bearer tok-7f3a9c2e51";
  // The header file holds a comment line and an Authorization line; the token value must reach the
  // receiver unchanged.
  std::ofstream(dir.path() / "headers") << "# the pager's token\nAuthorization: " << token << "\n";
  NotifyChannel channel = Hook();
  channel.headers = {"X-Source: grd-hub"};
  channel.headerFile = dir.path() / "headers";
  NotifyChannel missing = Hook();
  missing.name = "missing";
  missing.headerFile = dir.path() / "no-such-file";
  receiver_.AnswerAlways(401);
  NotifyDispatcher& dispatcher = Start({channel, missing}, {RaisedEvent("Jl. Merdeka")});
  receiver_.AnswerAlways(200);
  // The first attempt got 401 during start-up; kRetryFirstSeconds later the retry is answered with
  // 200.
  AdvanceAndPass(clock_, dispatcher, kRetryFirstSeconds);

  const std::vector<HookReceiver::Request> requests = receiver_.Requests();
  // Two requests in all, both from the channel whose header file exists, so the channel with the
  // missing file sent none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].headers.find("Authorization")->second, token);
  EXPECT_EQ(requests[1].headers.find("X-Source")->second, "grd-hub");
  EXPECT_EQ(requests[1].headers.find("Content-Type")->second, "application/json");
  const std::string said = log_.Everything();
  EXPECT_NE(said.find("the receiver answered HTTP 401"), std::string::npos) << said;
  EXPECT_NE(said.find("cannot read the secret file '" + missing.headerFile.string() + "'"),
            std::string::npos)
      << said;
  // The failure reasons and the unreadable file path are logged, but the token from the file
  // appears nowhere in what was logged.
  EXPECT_EQ(said.find("tok-7f3a9c2e51"), std::string::npos) << said;
}

}  // namespace
}  // namespace grd
