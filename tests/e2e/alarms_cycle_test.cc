// The hub's alarms on a fixture site with the fake clock: a booster whose station file is no
// longer renewed is said not to report within one minute cycle after the hour, and clears when
// its file is renewed; the alarm outlives a restart of the hub without being raised again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/hub_site.h"
#include "tests/support/hub_site_test.h"
#include "tests/support/site_fixture.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

constexpr char kBoosterAlarm[] = "station_late/booster/Station";

constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

class AlarmsCycleTest : public test::HubSiteTest {
 protected:
  void SetUp() override {
    HubSiteTest::SetUp();
    settings_.alarms.enabled = true;
    hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
    hub_->SetAlarmSink([this](const AlarmEvent& event) {
      if (event.id == kBoosterAlarm)
        booster_.push_back(std::string(AlarmTransitionName(event.transition)));
    });
  }

  const AlarmView* Listed(const std::string& id) {
    listed_ = hub_->alarms()->Listed();
    for (const AlarmView& view : listed_) {
      if (view.id == id) return &view;
    }
    return nullptr;
  }

  std::vector<std::string> booster_;  // the booster alarm's transitions handed to the sink
  std::vector<AlarmView> listed_;
};

using Lines = std::vector<std::string>;

TEST_F(AlarmsCycleTest, BoosterNotReportingRaisedAfterTheHourAndClearedWhenRenewed) {
  hub_->FormLoad();
  hub_->WaitForCycle();
  const DateTime start{2020, 12, 7, 0, 0, 5};
  FeedStations(start, " 12.5");  // the booster's file: 00:00:02
  CycleAt(start);
  ASSERT_NE(hub_->alarms(), nullptr);
  EXPECT_EQ(Listed(kBoosterAlarm), nullptr) << hub_->log().Text();

  // Not renewed: an hour old is still on time, as the page shows it.
  CycleAt({2020, 12, 7, 0, 59, 5});
  CycleAt({2020, 12, 7, 1, 0, 2});  // a tick between cycles changes nothing
  EXPECT_EQ(booster_, Lines{});
  EXPECT_EQ(fixture_.QueryText(R"(e:\log\BPLIST.mdb)", "SELECT Time FROM Booster"),
            "2020-12-07 00:00:02");
  // The first cycle after the hour.
  CycleAt({2020, 12, 7, 1, 0, 5});
  EXPECT_EQ(booster_, Lines{"raised"});
  const AlarmView* raised = Listed(kBoosterAlarm);
  ASSERT_NE(raised, nullptr);
  EXPECT_EQ(raised->priority, AlarmPriority::kHigh);
  EXPECT_EQ(raised->phase, AlarmPhase::kActiveUnacked);
  EXPECT_EQ(raised->message, "booster Station not reporting since 2020-12-07 00:00:02");
  CycleAt({2020, 12, 7, 1, 1, 5});
  EXPECT_EQ(booster_, Lines{"raised"});  // once

  // A restart: the alarm is still active and is not raised again.
  hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
  hub_->SetAlarmSink([this](const AlarmEvent& event) {
    if (event.id == kBoosterAlarm)
      booster_.push_back(std::string(AlarmTransitionName(event.transition)));
  });
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt({2020, 12, 7, 1, 3, 5});
  EXPECT_EQ(booster_, Lines{"raised"});
  ASSERT_NE(Listed(kBoosterAlarm), nullptr);

  // Renewed: cleared at the next cycle, listed until acknowledged (latched).
  FeedStations({2020, 12, 7, 1, 4, 5}, " 13.0");
  CycleAt({2020, 12, 7, 1, 4, 5});
  EXPECT_EQ(booster_, (Lines{"raised", "cleared"}));
  const AlarmView* cleared = Listed(kBoosterAlarm);
  ASSERT_NE(cleared, nullptr);
  EXPECT_EQ(cleared->phase, AlarmPhase::kClearedUnacked);
  EXPECT_EQ(hub_->alarms()->Acknowledge(kBoosterAlarm, "ops", "", {2020, 12, 7, 1, 5, 0}), 1);
  EXPECT_EQ(Listed(kBoosterAlarm), nullptr);
  Lines journal;
  for (const AlarmEvent& e :
       hub_->alarms()->Journal({2020, 12, 7, 0, 0, 0}, {2020, 12, 7, 2, 0, 0})) {
    if (e.id == kBoosterAlarm) journal.push_back(std::string(AlarmTransitionName(e.transition)));
  }
  EXPECT_EQ(journal, (Lines{"raised", "cleared", "acknowledged"}));
}

TEST_F(AlarmsCycleTest, APlantFeedGoingLateIsToldAtTheTicksLookNotAtTheNextCycle) {
  std::vector<std::string> feed;
  hub_->SetAlarmSink([&feed](const AlarmEvent& event) {
    if (event.source == "plant Wedomba") {
      feed.push_back(std::string(AlarmTransitionName(event.transition)) + " " + event.kind);
    }
  });
  fixture_.WriteFile(R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)", "status\r\n",
                     DateTime{2020, 12, 7, 0, 0, 0});
  const auto tick = [&](const DateTime& at) {
    fixture_.clock().Set(at);
    hub_->Tick();
    ASSERT_TRUE(hub_->WaitForAlarmLooks());
  };
  tick({2020, 12, 7, 0, 2, 2});  // two minutes old: on time
  EXPECT_EQ(feed, Lines{});
  tick({2020, 12, 7, 0, 3, 2});  // no cycle is due at second 2
  EXPECT_EQ(feed, Lines{"raised plant_feed_late"});
  tick({2020, 12, 7, 0, 3, 4});  // the same state: nothing evaluated again
  fixture_.WriteFile(R"(E:\dropbox\Wedomba\program\IPA-WDB\data\new.txt)", "status\r\n",
                     DateTime{2020, 12, 7, 0, 3, 5});
  tick({2020, 12, 7, 0, 3, 6});
  EXPECT_EQ(feed, (Lines{"raised plant_feed_late", "cleared plant_feed_late"}));
}

TEST_F(AlarmsCycleTest, OffInTheSiteFile) {
  settings_.alarms.enabled = false;
  hub_ = std::make_unique<Hub>(settings_, fixture_.clock(), launcher_);
  hub_->FormLoad();
  hub_->WaitForCycle();
  CycleAt({2020, 12, 7, 0, 0, 5});
  EXPECT_EQ(hub_->alarms(), nullptr);
}

}  // namespace
}  // namespace grd
