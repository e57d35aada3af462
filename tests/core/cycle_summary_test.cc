/*
 * Tests the one-line summary of a minute cycle: its hour and minute, the duration in tenths of a
 * second, and the task count. Abandoned tasks are named in timing order, and stations and loggers
 * without fresh data are counted. The decimal point must stay a point under any locale.
 */
#include "core/cycle_summary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <optional>

namespace grd {
namespace {

TEST(CycleSummaryTest, MinuteDurationAndTasks) {
  CycleResult result;
  result.tasks = 19;
  result.timings = {{"WriteMainStyles", 12, false}, {"UpdateBoosters", 30, false}};
  // 1240 ms shows as 1.2 s; the cycle's seconds (5) are left out, and tasks not abandoned are not
  // named.
  EXPECT_EQ(CycleSummary(DateTime{2026, 3, 14, 10, 5, 5}, std::chrono::milliseconds(1240), result),
            "cycle 10:05 in 1.2 s, 19 tasks, 0 abandoned");
}

TEST(CycleSummaryTest, AbandonedTasksByName) {
  CycleResult result;
  result.tasks = 14;
  result.abandoned = 2;
  result.timings = {{"WriteMainStyles", 12, false},
                    {"HarvestLoggers", 900, true},
                    {"WriteMainPage new", 20, false},
                    {"WriteAlbPage", 3, true}};
  // The names come from the timings flagged true, in their order; the printed count is the
  // abandoned field, 2.
  EXPECT_EQ(CycleSummary(DateTime{2026, 3, 14, 0, 0, 5}, std::chrono::seconds(65), result),
            "cycle 00:00 in 65.0 s, 14 tasks, 2 abandoned: HarvestLoggers, WriteAlbPage");
}

// After the abandoned tasks: the stations (boosters, ALB boosters, plants) and the loggers whose
// last report is late or missing.
TEST(CycleSummaryTest, StationsAndLoggersWithoutFreshData) {
  const DateTime now{2026, 3, 14, 10, 5, 5};
  SiteFreshness freshness;
  auto add = [&](ReportKind kind, std::optional<DateTime> time) {
    freshness.entries.push_back({kind, "x", "x", time, FreshnessOf(kind, time, now)});
  };
  // A booster is on time up to an hour old: 3600 s is fresh, 3601 s is not.
  add(ReportKind::kBooster, now.AddSeconds(-3600));  // exactly an hour: on time
  add(ReportKind::kBooster, now.AddSeconds(-3601));
  add(ReportKind::kAlbBooster, std::nullopt);
  // A report an hour and a second ahead of now also counts as not fresh.
  add(ReportKind::kPlant, now.AddSeconds(3601));  // a station clock far ahead
  add(ReportKind::kLogger, now.AddSeconds(-2 * 86400));  // exactly two days: on time
  add(ReportKind::kLogger, now.AddSeconds(-2 * 86400 - 1));
  CycleResult result;
  result.tasks = 19;
  // Three stations count: the late booster, the ALB booster with no report and the plant ahead.
  // One logger is past two days, and its count of 1 takes the singular word.
  EXPECT_EQ(CycleSummary(now, std::chrono::milliseconds(300), result, &freshness),
            "cycle 10:05 in 0.3 s, 19 tasks, 0 abandoned; without fresh data: 3 stations, "
            "1 logger");
}

TEST(CycleSummaryTest, ThePointDoesNotFollowTheLocale) {
  // setlocale changes the whole process, so it is reset to C before the check so that later tests
  // run in the C locale.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  const std::string text =
      CycleSummary(DateTime{2026, 3, 14, 10, 5, 5}, std::chrono::milliseconds(2500), CycleResult{});
  std::setlocale(LC_ALL, "C");
  // Formatting that followed a German locale would write 2,5 here.
  EXPECT_EQ(text, "cycle 10:05 in 2.5 s, 0 tasks, 0 abandoned");
}

}  // namespace
}  // namespace grd
