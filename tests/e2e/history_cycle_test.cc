// The hub's minute cycle hands what changed to the history: the plant flows its tick read, the
// stations and loggers its tasks updated; a cycle in which nothing moved adds nothing.
#include <gtest/gtest.h>

#include <string>

#include "core/hub.h"
#include "core/site_settings.h"
#include "demo/scale_site.h"
#include "demo/simulator.h"
#include "history/local_history.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "tests/support/test_support.h"

namespace grd {
namespace {

TEST(HistoryCycleTest, KeepsWhatTheTickAndTheTasksReadAndNothingTwice) {
  test::TempDir dir;
  const DateTime now{2026, 12, 13, 9, 1, 4};
  demo::ScaleOptions options = demo::DemoSiteOptions(now);
  options.exportLines = 30;
  options.logRows = 30;
  const demo::ScaleSite made = demo::MakeScaleSite(dir.path(), options);
  demo::DemoSimulator simulator(dir.path(), options);
  simulator.Step(now);

  FakeClock clock;
  clock.Set(now);
  FakeProcessLauncher launcher;
  SiteSettings settings = LoadSiteFile(made.siteFile);
  settings.history.site = "demo";
  Hub hub(settings, clock, launcher);
  hub.FormLoad();
  hub.WaitForCycle();
  hub.Tick();  // an even second: the plant feeds, read by the tick
  clock.Set(now.AddSeconds(1));
  hub.Tick();  // second 5: the minute cycle, on the worker
  hub.WaitForCycle();

  const std::filesystem::path file = dir.path() / "e" / "log" / kHistoryFileName;
  auto count = [&](const std::string& kind, const std::string& name) {
    return QueryHistory(file, {kind, name, "", {}, {}}).size();
  };
  // Wedomba reports on time (its flow is read); Bandar Pulogo fell silent long ago and still
  // shows the flow of its last file.
  EXPECT_EQ(count(kKindPlantFeed, "Wedomba"), 1u) << hub.log().Text();
  EXPECT_EQ(count(kKindBooster, "BP0001"), 4u);
  EXPECT_EQ(count(kKindAlbBooster, "ALB0001"), 4u);
  EXPECT_EQ(count(kKindPlant, "IPA0001"), 4u);
  EXPECT_GT(hub.history().Counters().rowsWritten, 0u);

  // The logger mirror copies beside the cycle: a database copied after the first cycle's harvest
  // is first read by the next one. With the copies in, a minute takes what they brought.
  hub.WaitForCopies();
  clock.Set(now.AddSeconds(61));
  hub.Tick();
  hub.WaitForCycle();
  hub.WaitForCopies();
  const uint64_t written = hub.history().Counters().rowsWritten;

  // The next minute without a new report: nothing more.
  clock.Set(now.AddSeconds(121));
  hub.Tick();
  hub.WaitForCycle();
  EXPECT_EQ(hub.history().Counters().rowsWritten, written) << hub.log().Text();
  EXPECT_EQ(hub.log().Text().find("ERROR history"), std::string::npos);

  // The file removed under the running hub: the next minute writes what the lists hold into a
  // fresh file, and the problem stands where /health reads it.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(file.string() + suffix);
  }
  clock.Set(now.AddSeconds(181));
  hub.Tick();
  hub.WaitForCycle();
  EXPECT_EQ(count(kKindBooster, "BP0001"), 4u) << hub.log().Text();
  EXPECT_GT(hub.history().Counters().rowsWritten, written);
  bool reported = false;
  for (const auto& [key, message] : hub.reporter().OpenProblems()) {
    if (key == "history file") reported = message.find("was removed") != std::string::npos;
  }
  EXPECT_TRUE(reported) << hub.log().Text();
}

}  // namespace
}  // namespace grd
