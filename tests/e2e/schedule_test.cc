// The schedule's guards: one cycle at a time, and problems that repeat every minute reported once.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "core/hub.h"
#include "platform/process.h"
#include "tests/support/site_fixture.h"

namespace grd {
namespace {

// Tests that the hub's minute schedule runs one cycle at a time and reports a problem that repeats
// every minute only once. A launcher that blocks inside Start keeps a cycle hanging at its batch
// file. A later tick can then be checked for being skipped, warned about and alarmed on. Releasing
// the launcher and then calling WaitForCycle lets the cycle end. The last test uses the plain fake
// launcher over several minutes on a site with no lists, then adds one to check the recovery line.
constexpr char kApp[] = R"(E:\dropbox\pusat\program\grd-hub)";

// Holds the cycle at the minute batch file until released.
class HeldLauncher : public ProcessLauncher {
 public:
  // Start blocks the calling cycle: it sets held_, wakes WaitUntilHeld, then waits until Release
  // sets released_, and then reports success with code 0. Neither flag is ever reset, so after one
  // release every later Start returns at once.
  StartResult Start(const std::vector<std::string>&, const std::filesystem::path&,
                    const std::filesystem::path&) override {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return StartResult{true, 0, {}, {}};
  }
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Each search starts one past the last match, so overlapping matches count, e.g. "aa" in "aaa"
  // gives 2.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

SiteSettings SettingsFor(const test::SiteFixture& fixture) {
  SiteSettings settings;
  settings.appFolder = kApp;
  settings.drives = fixture.paths().drives();
  return settings;
}

TEST(ScheduleTest, ASecondFiveDuringACycleSkipsThatMinute) {
  test::SiteFixture fixture;
  fixture.WriteFile(std::string(kApp) + R"(\minutely.bat)", "echo\r\n");
  // The hub is built at second four, so the tick at second five starts the 10:00 cycle.
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 0, 4});
  HeldLauncher launcher;
  Hub hub(SettingsFor(fixture), fixture.clock(), launcher);

  fixture.clock().Set(DateTime{2020, 12, 7, 10, 0, 5});
  hub.Tick();
  launcher.WaitUntilHeld();  // the 10:00 cycle still runs
  // This tick comes while the 10:00 cycle is still held in Start, so the 10:01 cycle cannot start.
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 1, 5});
  hub.Tick();
  // Said as a warning, with the task the cycle is in.
  EXPECT_NE(hub.log().Text().find("WARNING Minute cycle of 10:01 skipped: the previous cycle is "
                                  "still running (minutely.bat for 0 min)"),
            std::string::npos)
      << hub.log().Text();
  EXPECT_EQ(hub.WorkInProgress(), "minutely.bat for 0 min");
  // Release must come before WaitForCycle, or the wait never ends because the cycle is still
  // blocked in Start.
  launcher.Release();
  hub.WaitForCycle();
}

TEST(ScheduleTest, ASkippedCycleRaisesItsAlarmAtOnceAndTheNextCycleClearsIt) {
  test::SiteFixture fixture;
  fixture.WriteFile(std::string(kApp) + R"(\minutely.bat)", "echo\r\n");
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 0, 4});
  HeldLauncher launcher;
  SiteSettings settings = SettingsFor(fixture);
  settings.alarms.enabled = true;
  Hub hub(settings, fixture.clock(), launcher);
  std::vector<std::string> events;
  hub.SetAlarmSink([&events](const AlarmEvent& e) {
    if (e.kind == "cycle_skipped") events.push_back(std::string(AlarmTransitionName(e.transition)));
  });

  fixture.clock().Set(DateTime{2020, 12, 7, 10, 0, 5});
  hub.Tick();
  launcher.WaitUntilHeld();
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 1, 5});
  hub.Tick();  // skipped: told now, while the cycle still hangs
  ASSERT_TRUE(hub.WaitForAlarmLooks());
  EXPECT_EQ(events, std::vector<std::string>{"raised"});
  launcher.Release();
  hub.WaitForCycle();
  // This 10:02 cycle does not hang: held_ is still true, so WaitUntilHeld returns at once, and
  // released_ lets Start return. The cycle ending is what clears the alarm.
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 2, 5});
  hub.Tick();
  launcher.WaitUntilHeld();
  launcher.Release();
  hub.WaitForCycle();
  EXPECT_EQ(events, (std::vector<std::string>{"raised", "cleared"}));
}

TEST(ScheduleTest, AProblemThatRepeatsEveryMinuteIsReportedOnceAndItsEnd) {
  test::SiteFixture fixture;  // no lists at all
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 0, 4});
  FakeProcessLauncher launcher;
  Hub hub(SettingsFor(fixture), fixture.clock(), launcher);
  // Minutes 10:00 to 10:02 each run a full cycle that hits the same two missing-list errors, yet
  // each must appear only once in the log.
  for (int minute = 0; minute < 3; ++minute) {
    fixture.clock().Set(DateTime{2020, 12, 7, 10, minute, 5});
    hub.Tick();
    hub.WaitForCycle();
  }
  const std::string log = hub.log().Text();
  EXPECT_EQ(Count(log, "ERROR UpdateBoosters: e:\\log\\BPLIST.mdb: database file not found"), 1u)
      << log;
  EXPECT_EQ(Count(log, "ERROR HarvestLoggers:"), 1u) << log;

  // With the booster list in place, the 10:03 cycle's UpdateBoosters succeeds, and its recovery is
  // logged once.
  fixture.MakeList(R"(e:\log\BPLIST.mdb)", {"Booster"},
                   "INSERT INTO Booster (File) VALUES ('bp01');");
  fixture.clock().Set(DateTime{2020, 12, 7, 10, 3, 5});
  hub.Tick();
  hub.WaitForCycle();
  EXPECT_EQ(Count(hub.log().Text(), "OK UpdateBoosters works again"), 1u);
}

}  // namespace
}  // namespace grd
