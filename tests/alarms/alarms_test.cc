// Alarms drawn from records, kept in the history file: raised once, cleared when the condition
// goes, kept over a restart, every transition journaled.
#include "alarms/alarms.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "history/local_history.h"
#include "platform/activity_log.h"
#include "platform/reporter.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

const DateTime kStart{2024, 3, 1, 10, 0, 5};

class AlarmsTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir_ / "history.sqlite"; }

  // The settings of a site that turned its alarms on.
  static AlarmSettings On() {
    AlarmSettings settings;
    settings.enabled = true;
    return settings;
  }

  std::unique_ptr<Alarms> MakeAlarms(AlarmSettings settings = On()) {
    auto alarms = std::make_unique<Alarms>(File(), std::move(settings), true, &reporter_);
    alarms->SetSink([this](const AlarmEvent& e) { sunk_.push_back(e); });
    return alarms;
  }

  static AlarmInputs Inputs(const DateTime& now, std::vector<AlarmRecord> records) {
    AlarmInputs inputs;
    inputs.now = now;
    inputs.records = std::move(records);
    inputs.listsRead.fill(true);
    return inputs;
  }

  static AlarmRecord Booster(const std::string& name, std::optional<DateTime> last) {
    return {ReportKind::kBooster, name, last, {}, {}, {}};
  }

  static AlarmRecord Logger(const std::string& name, const DateTime& reading, double pressure,
                            double limit, std::optional<double> battery = {}) {
    return {ReportKind::kLogger, name, reading, pressure, limit, battery};
  }

  // "raised station_late/booster/B1" for each event handed to the sink since the last call.
  std::vector<std::string> Sunk() {
    std::vector<std::string> lines;
    for (const AlarmEvent& e : sunk_) {
      lines.push_back(std::string(AlarmTransitionName(e.transition)) + " " + e.id);
    }
    sunk_.clear();
    return lines;
  }

  test::TempDir dir_;
  ActivityLog log_;
  Reporter reporter_{log_};
  std::vector<AlarmEvent> sunk_;
};

using Lines = std::vector<std::string>;

TEST_F(AlarmsTest, BoosterGoingLateRaisesOnceAndClearsWhenFresh) {
  auto alarms = MakeAlarms();
  const DateTime reported = kStart;
  const auto at = [&](int minutes) { return reported.AddSeconds(minutes * 60); };
  alarms->Evaluate(Inputs(at(0), {Booster("B1", reported), Booster("B2", {})}));
  // No data is not reporting either.
  EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B2"});
  alarms->Evaluate(Inputs(at(60), {Booster("B1", reported), Booster("B2", {})}));
  EXPECT_EQ(Sunk(), Lines{});  // exactly an hour old is on time, as on the page
  alarms->Evaluate(Inputs(at(61), {Booster("B1", reported), Booster("B2", {})}));
  alarms->Evaluate(Inputs(at(62), {Booster("B1", reported), Booster("B2", {})}));
  EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B1"});
  ASSERT_EQ(alarms->Listed().size(), 2u);
  EXPECT_EQ(alarms->Listed()[0].priority, AlarmPriority::kHigh);

  // Renewed: cleared, and latched until acknowledged.
  alarms->Evaluate(Inputs(at(63), {Booster("B1", at(63)), Booster("B2", {})}));
  EXPECT_EQ(Sunk(), Lines{"cleared station_late/booster/B1"});
  const std::vector<AlarmView> listed = alarms->Listed();
  ASSERT_EQ(listed.size(), 2u);
  const auto b1 = std::find_if(listed.begin(), listed.end(),
                               [](const AlarmView& v) { return v.source == "booster B1"; });
  ASSERT_NE(b1, listed.end());
  EXPECT_EQ(b1->phase, AlarmPhase::kClearedUnacked);
  EXPECT_EQ(alarms->Acknowledge("station_late", "ops", "seen", at(64)), 2);
  EXPECT_EQ(Sunk(), (Lines{"acknowledged station_late/booster/B1",
                           "acknowledged station_late/booster/B2"}));
  ASSERT_EQ(alarms->Listed().size(), 1u);  // B2 still has no data: active, acknowledged
  EXPECT_EQ(alarms->Listed()[0].phase, AlarmPhase::kActiveAcked);
}

TEST_F(AlarmsTest, LoggerLowForOneReadingDoesNotRaiseForTwoDoes) {
  auto alarms = MakeAlarms();
  const DateTime r1 = kStart;
  const DateTime r2 = kStart.AddSeconds(900);
  // The same low reading seen by three cycles is one reading.
  for (int cycle = 0; cycle < 3; ++cycle) {
    alarms->Evaluate(Inputs(r1.AddSeconds(60 * cycle), {Logger("L1", r1, 1.5, 2.0, 2.9)}));
  }
  EXPECT_EQ(Sunk(), Lines{});  // and the battery alarm is off by default
  alarms->Evaluate(Inputs(r2, {Logger("L1", r2, 1.4, 2.0)}));
  EXPECT_EQ(Sunk(), Lines{"raised logger_low_pressure/logger/L1"});
  ASSERT_EQ(alarms->Listed().size(), 1u);
  EXPECT_EQ(alarms->Listed()[0].value, "1.4");

  // A logger gone late tells nothing of its pressure: the alarm stays; logger_late is its own.
  const DateTime late = r2.AddSeconds(2 * 86400 + 60);
  alarms->Evaluate(Inputs(late, {Logger("L1", r2, 1.4, 2.0)}));
  EXPECT_EQ(Sunk(), Lines{"raised logger_late/logger/L1"});
}

TEST_F(AlarmsTest, BatteryLowWhenSetAndPrioritiesAndOutOfServiceFromSettings) {
  AlarmSettings settings = On();
  settings.batteryLow = 3.0;
  settings.priority["battery_low"] = AlarmPriority::kUrgent;
  settings.outOfService = {"L2", "station_late/booster/B9"};
  auto alarms = MakeAlarms(settings);
  alarms->Evaluate(Inputs(kStart, {Logger("L1", kStart, 2.5, 2.0, 2.9),
                                   Logger("L2", kStart, 2.5, 2.0, 2.9), Booster("B9", {})}));
  EXPECT_EQ(Sunk(), Lines{"raised battery_low/logger/L1"});
  ASSERT_EQ(alarms->Listed().size(), 1u);
  EXPECT_EQ(alarms->Listed()[0].priority, AlarmPriority::kUrgent);
}

TEST_F(AlarmsTest, DeadbandKeepsALowPressureAlarmUntilPastTheBand) {
  AlarmSettings settings = On();
  settings.onDelay["logger_low_pressure"] = 1;
  settings.deadband["logger_low_pressure"] = 0.3;
  auto alarms = MakeAlarms(settings);
  const std::pair<double, Lines> readings[] = {
      {2.1, {}},  // above the limit, not yet active: the band alone raises nothing
      {1.9, {"raised logger_low_pressure/logger/L1"}},
      {2.1, {}},  // at or above the limit, within the band: still active
      {2.29, {}},
      {2.3, {"cleared logger_low_pressure/logger/L1"}},  // past the band
  };
  DateTime reading = kStart;
  for (const auto& [pressure, expected] : readings) {
    reading = reading.AddSeconds(300);
    alarms->Evaluate(Inputs(reading, {Logger("L1", reading, pressure, 2.0)}));
    EXPECT_EQ(Sunk(), expected) << pressure;
  }
}

TEST_F(AlarmsTest, LateAfterByKindAndByNameAndTheHubsOwnConditions) {
  AlarmSettings settings = On();
  settings.lateAfter = {{"logger", 1800}, {"L9", 600}, {"alb_booster", 60}};
  auto alarms = MakeAlarms(settings);
  const DateTime reading = kStart;
  const auto loggers = [&](int minutes) {
    return Inputs(reading.AddSeconds(minutes * 60),
                  {Logger("L1", reading, 2.5, 2.0),
                   Logger("L9", reading, 2.5, 2.0),
                   {ReportKind::kAlbBooster, "A1", reading, {}, {}, {}}});
  };
  alarms->Evaluate(loggers(11));
  EXPECT_EQ(Sunk(), (Lines{"raised logger_late/logger/L9", "raised station_late/ALB booster/A1"}));

  alarms->Evaluate(loggers(31));
  EXPECT_EQ(Sunk(), Lines{"raised logger_late/logger/L1"});

  // The hub alone (no list read): the loggers' alarms stay as they are.
  AlarmInputs hub;
  hub.now = reading.AddSeconds(32 * 60);
  hub.hub.cycleSkipped = true;
  hub.hub.historyUnsentFor = 7200;
  hub.hub.space = {{"working folder", 100}, {"data folder", 5000}};
  alarms->Evaluate(hub);
  EXPECT_EQ(Sunk(), (Lines{"raised cycle_skipped/hub/minute cycle",
                           "raised free_space_low/hub/working folder",
                           "raised history_unsent/hub/history"}));
  const std::vector<AlarmView> listed = alarms->Listed();
  const auto space = std::find_if(listed.begin(), listed.end(),
                                  [](const AlarmView& v) { return v.kind == "free_space_low"; });
  ASSERT_NE(space, listed.end());
  EXPECT_EQ(space->message, "hub working folder free space 100 MiB, below 1024 MiB");
  EXPECT_EQ(space->priority, AlarmPriority::kHigh);
  EXPECT_EQ(listed.size(), 6u);

  hub.now = hub.now.AddSeconds(60);
  hub.hub.cycleSkipped = false;
  hub.hub.historyUnsentFor = 0;
  hub.hub.space = {{"working folder", 2000}, {"data folder", 5000}};
  alarms->Evaluate(hub);
  EXPECT_EQ(Sunk(), (Lines{"cleared cycle_skipped/hub/minute cycle",
                           "cleared free_space_low/hub/working folder",
                           "cleared history_unsent/hub/history"}));
}

TEST_F(AlarmsTest, SettingsChangedWhileRunning) {
  AlarmSettings settings = On();
  settings.batteryLow = 3.0;
  auto alarms = MakeAlarms(settings);
  alarms->Evaluate(Inputs(kStart, {Logger("L1", kStart, 1.0, 2.0, 2.9), Booster("B1", {})}));
  EXPECT_EQ(Sunk(), (Lines{"raised battery_low/logger/L1", "raised station_late/booster/B1"}));

  // The battery limit taken out, B1 put out of service: both go back to normal, said once.
  settings.batteryLow.reset();
  settings.outOfService = {"B1"};
  alarms->SetSettings(settings);
  const DateTime next = kStart.AddSeconds(60);
  alarms->Evaluate(Inputs(next, {Logger("L1", kStart, 1.0, 2.0, 2.9), Booster("B1", {})}));
  alarms->Evaluate(
      Inputs(next.AddSeconds(60), {Logger("L1", kStart, 1.0, 2.0, 2.9), Booster("B1", {})}));
  EXPECT_EQ(Sunk(), (Lines{"cleared battery_low/logger/L1", "cleared station_late/booster/B1"}));
  EXPECT_TRUE(alarms->Listed().empty());

  // Back in service: still not reporting, so raised again.
  settings.outOfService.clear();
  alarms->SetSettings(settings);
  alarms->Evaluate(Inputs(next.AddSeconds(120), {Booster("B1", {})}));
  EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B1"});
}

TEST_F(AlarmsTest, RestartKeepsStatesAndRaisesNothingAgain) {
  {
    auto first = MakeAlarms();
    first->Evaluate(Inputs(kStart, {Booster("B1", {}), Logger("L1", kStart, 1.0, 2.0)}));
    EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B1"});  // L1: one low reading so far
    EXPECT_EQ(
        first->Shelve("station_late/booster/B1", 600, "pump works", "ops", kStart.AddSeconds(30)),
        "");
    Sunk();
  }
  // Another object over the same file, as after a restart.
  auto second = MakeAlarms();
  const DateTime next = kStart.AddSeconds(300);
  second->Evaluate(Inputs(next, {Booster("B1", {}), Logger("L1", next, 1.0, 2.0)}));
  // B1 stays active (and shelved); the second low reading counts with the first one.
  EXPECT_EQ(Sunk(), Lines{"raised logger_low_pressure/logger/L1"});
  const std::vector<AlarmView> listed = second->Listed();
  ASSERT_EQ(listed.size(), 2u);
  const auto b1 = std::find_if(listed.begin(), listed.end(),
                               [](const AlarmView& v) { return v.source == "booster B1"; });
  ASSERT_NE(b1, listed.end());
  EXPECT_EQ(b1->phase, AlarmPhase::kActiveUnacked);
  EXPECT_EQ(b1->shelvedUntil, kStart.AddSeconds(630));
  EXPECT_EQ(b1->shelveReason, "pump works");

  // The shelving runs out while still active: said again.
  second->Evaluate(
      Inputs(kStart.AddSeconds(660), {Booster("B1", {}), Logger("L1", next, 1.0, 2.0)}));
  EXPECT_EQ(Sunk(), (Lines{"unshelved station_late/booster/B1", "raised station_late/booster/B1"}));
}

TEST_F(AlarmsTest, JournalHoldsEveryTransitionWithTheOperatorsWords) {
  auto alarms = MakeAlarms();
  const auto at = [](int minutes) { return kStart.AddSeconds(minutes * 60); };
  alarms->Evaluate(Inputs(at(0), {Booster("B1", {})}));
  EXPECT_EQ(alarms->Shelve("station_late/booster/B1", 7 * 86400, "long", "ops", at(1)),
            "a shelving lasts from a second to 86400 seconds");
  EXPECT_EQ(alarms->Shelve("station_late/booster/B1", 3600, "", "ops", at(1)),
            "a shelving needs a reason");
  EXPECT_EQ(alarms->Shelve("nothing/booster/B1", 3600, "x", "ops", at(1)),
            "no alarm nothing/booster/B1");
  EXPECT_EQ(alarms->Shelve("station_late/booster/B1", 3600, "pipe repair", "ops", at(1)), "");
  alarms->Evaluate(Inputs(at(2), {Booster("B1", at(2))}));  // cleared while shelved: silent
  EXPECT_EQ(alarms->Unshelve("station_late/booster/B1", "ops", "done", at(3)), "");
  EXPECT_EQ(alarms->Acknowledge("station_late/booster/B1", "ops", "checked", at(4)), 1);

  struct Row {
    std::string transition;
    std::string who;
    std::string note;
  };
  const std::vector<Row> expected = {{"raised", "", ""},
                                     {"shelved", "ops", "pipe repair"},
                                     {"cleared", "", "shelved"},
                                     {"unshelved", "ops", "done"},
                                     {"acknowledged", "ops", "checked"}};
  const std::vector<AlarmEvent> journal = alarms->Journal(at(0), at(4));
  ASSERT_EQ(journal.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(AlarmTransitionName(journal[i].transition), expected[i].transition) << i;
    EXPECT_EQ(journal[i].who, expected[i].who) << i;
    EXPECT_EQ(journal[i].note, expected[i].note) << i;
    EXPECT_EQ(journal[i].id, "station_late/booster/B1");
    EXPECT_EQ(journal[i].priority, AlarmPriority::kHigh);
  }
  EXPECT_EQ(journal[0].message, "booster B1 not reporting: no data");
  EXPECT_EQ(alarms->Journal(at(1), at(2)).size(), 2u);
  EXPECT_TRUE(alarms->Listed().empty());
}

TEST_F(AlarmsTest, SharesTheHistoryFileAndFollowsAFreshOne) {
  // The history made the file first; the alarms add their tables beside its own.
  { LocalHistory history(File(), "history.sqlite"); }
  auto alarms = MakeAlarms();
  alarms->Evaluate(Inputs(kStart, {Booster("B1", {})}));
  Sunk();
  { LocalHistory history(File(), "history.sqlite"); }  // the history opens it as before

  // The file moved aside and a fresh one made in its place: the states go into the fresh one.
  MoveHistoryAside(File(), kStart);
  { LocalHistory history(File(), "history.sqlite"); }
  alarms->Evaluate(Inputs(kStart.AddSeconds(60), {Booster("B1", {}), Booster("B2", {})}));
  EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B2"});
  auto again = MakeAlarms();
  ASSERT_TRUE(again->Load());
  EXPECT_EQ(again->Listed().size(), 2u);
  EXPECT_FALSE(reporter_.Has("alarms")) << log_.Text();
}

TEST_F(AlarmsTest, RecordsGoneFromAListReadWholeClear) {
  auto alarms = MakeAlarms();
  alarms->Evaluate(Inputs(kStart, {Booster("B1", {})}));
  AlarmInputs unread = Inputs(kStart.AddSeconds(60), {});
  unread.listsRead.fill(false);
  alarms->Evaluate(unread);  // the list could not be read: nothing is known of B1
  EXPECT_EQ(Sunk(), Lines{"raised station_late/booster/B1"});
  alarms->Evaluate(Inputs(kStart.AddSeconds(120), {}));
  EXPECT_EQ(Sunk(), Lines{"cleared station_late/booster/B1"});
}

TEST_F(AlarmsTest, DisabledEvaluatesNothing) {
  AlarmSettings settings;
  settings.enabled = false;
  auto alarms = MakeAlarms(settings);
  alarms->Evaluate(Inputs(kStart, {Booster("B1", {})}));
  EXPECT_EQ(Sunk(), Lines{});
  EXPECT_FALSE(std::filesystem::exists(File()));
}

TEST_F(AlarmsTest, PlantFeedsAndTheHubsOwnTasks) {
  auto alarms = MakeAlarms();
  AlarmInputs inputs = Inputs(kStart, {});
  const DateTime file = kStart.AddSeconds(-600);
  inputs.feeds = {{"Wedomba", file, true, false}, {"Kemalat", {}, false, false}};
  inputs.tasks = {{"UpdateBoosters", true}, {"hourly.bat", true}};
  alarms->Evaluate(inputs);
  EXPECT_EQ(Sunk(), (Lines{"raised plant_feed_late/plant/Wedomba",
                           "raised task_abandoned/hub/UpdateBoosters",
                           "raised task_abandoned/hub/hourly.bat"}));

  // Expired too (a late feed is still late); a task that did not run this cycle stays as it was.
  inputs.now = kStart.AddSeconds(60);
  inputs.feeds = {{"Wedomba", file, true, true}};
  inputs.tasks = {{"UpdateBoosters", false}};
  alarms->Evaluate(inputs);
  EXPECT_EQ(Sunk(), (Lines{"raised plant_feed_expired/plant/Wedomba",
                           "cleared task_abandoned/hub/UpdateBoosters"}));
  std::map<std::string, AlarmPriority> priorities;
  for (const AlarmView& view : alarms->Listed()) priorities[view.kind] = view.priority;
  EXPECT_EQ(priorities,
            (std::map<std::string, AlarmPriority>{{"plant_feed_expired", AlarmPriority::kHigh},
                                                  {"plant_feed_late", AlarmPriority::kMedium},
                                                  {"task_abandoned", AlarmPriority::kMedium}}));

  // A feed whose status file went away tells nothing: its alarms stay.
  inputs.now = kStart.AddSeconds(120);
  inputs.feeds = {{"Wedomba", {}, false, false}};
  inputs.tasks = {};
  alarms->Evaluate(inputs);
  EXPECT_EQ(Sunk(), Lines{});
}

TEST_F(AlarmsTest, StationLateFollowsTheSiteLimitByThePagesRule) {
  AlarmSettings settings = On();
  settings.stationLate = 600;
  auto alarms = MakeAlarms(settings);
  // Ten minutes old is on time; a report well ahead of the clock is a station clock gone wrong.
  alarms->Evaluate(
      Inputs(kStart, {Booster("B1", kStart.AddSeconds(-600)), Booster("B2", kStart.AddSeconds(601)),
                      Booster("B3", kStart.AddSeconds(-601))}));
  EXPECT_EQ(Sunk(), (Lines{"raised station_late/booster/B2", "raised station_late/booster/B3"}));
}

TEST(AlarmDurationTest, UnitsAndRefusals) {
  EXPECT_EQ(ParseAlarmDuration("30s"), 30);
  EXPECT_EQ(ParseAlarmDuration("90m"), 5400);
  EXPECT_EQ(ParseAlarmDuration("1h"), 3600);
  EXPECT_EQ(ParseAlarmDuration("2d"), 172800);
  for (const char* bad : {"", "h", "1", "0h", "-1h", "1.5h", "1 h", "1w", "h1"}) {
    EXPECT_EQ(ParseAlarmDuration(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace grd
