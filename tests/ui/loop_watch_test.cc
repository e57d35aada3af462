// The event loop watch tells how long the window's thread was held, and whether by its own work.
#include "ui/loop_watch.h"

#include <gtest/gtest.h>
#include <time.h>

#include <QTest>
#include <QTimer>
#include <chrono>
#include <thread>
#include <vector>

namespace grd {
namespace {

double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Holds the event loop once, from a queued call: busy for 150 ms of the thread's own processor
// time (longer on a busy host), or asleep for 150 ms; returns once probes run again after it.
void HoldTheLoop(EventLoopWatch& watch, bool working) {
  const int64_t probes = watch.Probes();
  QTimer::singleShot(0, [working] {
    if (working) {
      const double until = ThreadCpuMs() + 150;
      while (ThreadCpuMs() < until) {
      }
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Probes() >= probes + 3; }, 10'000));
}

TEST(EventLoopWatchTest, TellsAHeldLoopAndWhetherTheThreadWorkedMeanwhile) {
  EventLoopWatch watch;
  std::vector<double> told;
  watch.longGapMs = 100;
  watch.onLongGap = [&](double gapMs, double, double) { told.push_back(gapMs); };

  HoldTheLoop(watch, true);
  EXPECT_GE(watch.LargestGapMs(), 140);
  EXPECT_GE(watch.LargestWorkMs(), 140);
  EXPECT_GT(watch.Probes(), 0);
  ASSERT_FALSE(told.empty());
  const size_t toldOfWork = told.size();

  watch.Reset();
  EXPECT_EQ(watch.LargestGapMs(), 0);
  HoldTheLoop(watch, false);
  EXPECT_GE(watch.LargestGapMs(), 140);
  EXPECT_LT(watch.LargestWorkMs(), 50);  // asleep: held, but not by its own work
  EXPECT_GT(told.size(), toldOfWork);
}

}  // namespace
}  // namespace grd
