// The hub's alarms sent over a webhook channel, on a fixture site with the fake clock: a booster
// whose station file is no longer renewed is sent once its alarm has stayed unacknowledged for the
// channel's delay, the journal says so, and its acknowledgement is sent as one follow-up. A
// re-read site file that changes the channel takes effect at once, and the cycle never waits for
// a receiver that does not answer.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/hub_site.h"
#include "tests/support/hub_site_test.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

using std::chrono::seconds;

constexpr char kBoosterAlarm[] = "station_late/booster/Station";
constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";
constexpr auto kLimit = seconds(30);  // for a pass of the channels' thread

// A webhook receiver on the loopback interface that answers 200, or holds its answers while
// held.
class Receiver {
 public:
  Receiver() {
    server_.Post("/hook", [this](const httplib::Request& request, httplib::Response& response) {
      std::unique_lock lock(mutex_);
      bodies_.push_back(nlohmann::json::parse(request.body));
      changed_.notify_all();
      changed_.wait(lock, [this] { return !held_; });
      response.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Receiver() {
    Release();
    server_.stop();
    thread_.join();
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/hook"; }
  std::vector<nlohmann::json> Bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  void Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Waits for the count of requests to reach `count`; false after the limit.
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLimit, [&] { return bodies_.size() >= count; });
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> bodies_;
  bool held_ = false;
};

class AlarmNotifyTest : public test::HubSiteTest {
 protected:
  void SetUp() override {
    HubSiteTest::SetUp();
    settings_.alarms.enabled = true;
    settings_.history.site = "Tirta Hub";
    settings_.notify = {Channel(first_, 120)};
  }

  static NotifyChannel Channel(const Receiver& receiver, int delay) {
    NotifyChannel channel;
    channel.name = "pager";
    channel.kind = NotifyKind::kWebhook;
    channel.url = receiver.Url();
    channel.delaySeconds = delay;
    channel.timeoutSeconds = 10;
    channel.priorities = {AlarmPriority::kHigh};  // the station's alarm, not the hub's own tasks
    return channel;
  }

  void MakeHub() {
    hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
    hub_->SetAlarmSink([this](const AlarmEvent& event) {
      if (event.id == kBoosterAlarm) {
        std::lock_guard lock(sunkMutex_);
        sunk_.push_back(std::string(AlarmTransitionName(event.transition)));
      }
    });
    hub_->FormLoad();
    hub_->WaitForCycle();
  }

  // Writes the stations' files and the HWM export as they stand at the time of a cycle; the
  // booster's only when asked.
  void FeedStations(const DateTime& now, bool booster) {
    test::FeedHubSiteStations(fixture_, now, " 12.5", booster);
  }

  // One tick at the clock's time (second 5) with every station but the booster renewed, and
  // waits for the cycle it starts.
  void CycleAt(const DateTime& at) {
    FeedStations(at, false);
    fixture_.clock().Set(at);
    hub_->Tick();
    ASSERT_TRUE(hub_->WaitForCycleFor(kLimit)) << "the cycle still runs";
    hub_->WaitForCopies();
  }

  // Lets the channels' thread look at the clock and what was posted.
  void Pass() { ASSERT_TRUE(hub_->WaitForNotifications(kLimit)); }

  std::vector<std::string> Journal() {
    std::vector<std::string> journal;
    for (const AlarmEvent& e :
         hub_->alarms()->Journal({2020, 12, 7, 0, 0, 0}, {2020, 12, 7, 2, 0, 0})) {
      if (e.id != kBoosterAlarm) continue;
      journal.push_back(std::string(AlarmTransitionName(e.transition)));
      if (e.transition == AlarmTransition::kNotified) journal.back() += " " + e.note;
    }
    return journal;
  }

  std::vector<std::string> Sunk() {
    std::lock_guard lock(sunkMutex_);
    return sunk_;
  }

  // The receivers outlive the hub: its channels' thread may be sending when it stops.
  Receiver first_;
  Receiver second_;
  std::mutex sunkMutex_;
  std::vector<std::string> sunk_;  // the booster alarm's transitions handed to the test's sink
};

using Lines = std::vector<std::string>;

TEST_F(AlarmNotifyTest, SentAfterTheDelayJournaledAndFollowedUpOnce) {
  MakeHub();
  FeedStations({2020, 12, 7, 0, 0, 5}, true);  // the booster's file: 00:00:02
  CycleAt({2020, 12, 7, 0, 0, 5});
  CycleAt({2020, 12, 7, 1, 0, 5});     // the first cycle after the hour raises it
  EXPECT_EQ(Sunk(), Lines{"raised"});  // the test's sink gets it beside the channel
  Pass();
  EXPECT_TRUE(first_.Bodies().empty());

  // Unacknowledged for the channel's two minutes: sent then, not a second before.
  CycleAt({2020, 12, 7, 1, 1, 5});
  fixture_.clock().Set({2020, 12, 7, 1, 2, 4});
  Pass();
  EXPECT_TRUE(first_.Bodies().empty());
  CycleAt({2020, 12, 7, 1, 2, 5});
  Pass();
  std::vector<nlohmann::json> bodies = first_.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["hub"], "Tirta Hub");
  EXPECT_EQ(bodies[0]["kind"], "alarm");
  ASSERT_EQ(bodies[0]["events"].size(), 1u);
  EXPECT_EQ(bodies[0]["events"][0]["id"], kBoosterAlarm);
  EXPECT_EQ(bodies[0]["events"][0]["transition"], "raised");
  EXPECT_EQ(bodies[0]["events"][0]["message"],
            "booster Station not reporting since 2020-12-07 00:00:02");
  EXPECT_EQ(Journal(), (Lines{"raised", "notified pager"}));
  // Later cycles send nothing more about it.
  CycleAt({2020, 12, 7, 1, 3, 5});
  Pass();
  EXPECT_EQ(first_.Bodies().size(), 1u);

  // Acknowledged: one follow-up. Renewed afterwards, it clears without another message.
  EXPECT_EQ(hub_->alarms()->Acknowledge(kBoosterAlarm, "ops", "on it", fixture_.clock().Now()), 1);
  Pass();
  bodies = first_.Bodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1]["kind"], "follow-up");
  EXPECT_EQ(bodies[1]["events"][0]["transition"], "acknowledged");
  FeedStations({2020, 12, 7, 1, 4, 5}, true);
  CycleAt({2020, 12, 7, 1, 4, 5});
  CycleAt({2020, 12, 7, 1, 10, 5});
  Pass();
  EXPECT_EQ(first_.Bodies().size(), 2u);
  EXPECT_EQ(Journal(),
            (Lines{"raised", "notified pager", "acknowledged", "notified pager", "cleared"}));
  EXPECT_EQ(hub_->log().Text().find("notify pager"), std::string::npos) << hub_->log().Text();
}

TEST_F(AlarmNotifyTest, ARestartWithinTheDelayNeitherLosesTheMessageNorSendsItTwice) {
  MakeHub();
  FeedStations({2020, 12, 7, 0, 0, 5}, true);
  CycleAt({2020, 12, 7, 0, 0, 5});
  CycleAt({2020, 12, 7, 1, 0, 5});  // raised; its message due at 01:02:05
  Pass();
  // The hub stops and starts again within the channel's delay.
  hub_.reset();
  MakeHub();
  CycleAt({2020, 12, 7, 1, 1, 5});
  Pass();
  EXPECT_TRUE(first_.Bodies().empty());
  CycleAt({2020, 12, 7, 1, 2, 5});  // two minutes from the raise, not from the restart
  Pass();
  ASSERT_EQ(first_.Bodies().size(), 1u);
  EXPECT_EQ(first_.Bodies()[0]["events"][0]["id"], kBoosterAlarm);

  // Once more after it was sent: nothing again, and the acknowledgement still gets its follow-up.
  hub_.reset();
  MakeHub();
  CycleAt({2020, 12, 7, 1, 5, 5});
  Pass();
  EXPECT_EQ(first_.Bodies().size(), 1u);
  EXPECT_EQ(hub_->alarms()->Acknowledge(kBoosterAlarm, "ops", "", fixture_.clock().Now()), 1);
  Pass();
  ASSERT_EQ(first_.Bodies().size(), 2u);
  EXPECT_EQ(first_.Bodies()[1]["kind"], "follow-up");
  EXPECT_EQ(Sunk(), (Lines{"raised", "acknowledged"}));  // raised once over both restarts
}

TEST_F(AlarmNotifyTest, ChannelsChangedByARereadAndNeverWaitedFor) {
  settings_.siteFile = "grd-hub.toml";
  MakeHub();
  FeedStations({2020, 12, 7, 0, 0, 5}, true);
  CycleAt({2020, 12, 7, 0, 0, 5});  // the channel to the first receiver runs

  // Re-read: the channel now goes to the second receiver, at once.
  SiteSettings next = settings_;
  next.notify = {Channel(second_, 0)};
  next.notify[0].timeoutSeconds = 600;  // held for as long as the test needs
  next.named = {"notify.pager"};
  hub_->SetSiteFileReader([&next](const std::filesystem::path&) { return next; });
  hub_->ReloadSiteFile();
  ASSERT_TRUE(hub_->WaitForSiteRead(kLimit));
  hub_->Tick();
  EXPECT_NE(hub_->log().Text().find("[notify] from the next cycle"), std::string::npos)
      << hub_->log().Text();

  // The second receiver does not answer: the cycles go on meanwhile.
  second_.Hold();
  CycleAt({2020, 12, 7, 1, 0, 5});
  ASSERT_TRUE(second_.WaitFor(1));
  CycleAt({2020, 12, 7, 1, 1, 5});
  CycleAt({2020, 12, 7, 1, 2, 5});
  EXPECT_EQ(Sunk(), Lines{"raised"});
  second_.Release();
  Pass();
  const std::vector<nlohmann::json> bodies = second_.Bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["events"][0]["id"], kBoosterAlarm);
  EXPECT_TRUE(first_.Bodies().empty());
  EXPECT_EQ(Journal(), (Lines{"raised", "notified pager"}));
}

}  // namespace
}  // namespace grd
