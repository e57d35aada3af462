#include "core/minute_schedule.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/cycle_worker.h"

namespace grd {
namespace {

DateTime At(int minute, int second) { return DateTime{2020, 12, 7, 10, minute, second}; }

TEST(MinuteScheduleTest, SecondFiveStartsTheCycleOncePerMinute) {
  MinuteSchedule schedule(At(0, 0));
  struct Step {
    DateTime tick;
    bool due;
  } steps[] = {
      {At(0, 4), false},
      {At(0, 5), true},   // second 5
      {At(0, 5), false},  // a second tick within the same second 5
      {At(0, 6), false},
      {At(1, 3), false},  //
      {At(1, 7), true},   // the host was busy during second 5: caught up
      {At(1, 8), false},  // once
      // 10:02:05 passed without a tick and no later tick came in minute 2: the catch-up only
      // runs within the same minute, so 10:03:02, before 10:03:05, is not due.
      {At(2, 4), false},
      {At(3, 2), false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(schedule.Due(s.tick), s.due) << s.tick.ToIsoText();
  }
  EXPECT_TRUE(schedule.Due(At(3, 5)));
}

TEST(MinuteScheduleTest, AMinuteWhoseSecondFivePassedBeforeStartIsNotCaughtUp) {
  MinuteSchedule late(At(0, 30));
  EXPECT_FALSE(late.Due(At(0, 31)));
  EXPECT_TRUE(late.Due(At(1, 5)));

  MinuteSchedule early(At(0, 3));
  EXPECT_TRUE(early.Due(At(0, 9))) << "start-up ran past second 5 of its own minute";
}

TEST(CycleWorkerTest, RunsOneJobAtATime) {
  CycleWorker worker;
  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  ASSERT_TRUE(worker.TryStart([&] {
    while (!release) {
    }
    ++runs;
  }));
  EXPECT_TRUE(worker.Busy());
  EXPECT_FALSE(worker.TryStart([&] { ++runs; })) << "a second cycle while one runs is refused";
  release = true;
  worker.WaitIdle();
  EXPECT_TRUE(worker.TryStart([&] { ++runs; }));
  worker.WaitIdle();
  EXPECT_EQ(runs, 2);
}

}  // namespace
}  // namespace grd
