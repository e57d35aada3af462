/*
 * Checks three clocks. FakeClock is set and moved by hand; OffsetClock starts at a given DateTime
 * and runs on an injected monotonic source; SystemClock reads the system time. For each, Now gives
 * a whole-second DateTime and NowPoint a time point that keeps the sub-second fraction. The tests
 * check that the two views agree.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

namespace grd {
namespace {

using namespace std::chrono_literals;

TEST(FakeClockTest, SetAndAdvance) {
  // Two seconds before the new year, so the first Advance crosses a day, a month and a year.
  FakeClock clock(DateTime{2020, 12, 31, 23, 59, 58});
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 31, 23, 59, 58}));
  clock.Advance(2s);
  EXPECT_EQ(clock.Now(), (DateTime{2021, 1, 1, 0, 0, 0}));
  // The time becomes 00:00:01.500; Now drops the 500 ms but the clock keeps it.
  clock.Advance(1500ms);
  EXPECT_EQ(clock.Now(), (DateTime{2021, 1, 1, 0, 0, 1}));
  clock.Advance(600ms);  // the fraction carries into the next second
  EXPECT_EQ(clock.Now(), (DateTime{2021, 1, 1, 0, 0, 2}));
  // From 00:00:02.100, minus 3 s gives 23:59:59.100 on the previous day; Now shows 23:59:59.
  clock.Advance(-3s);
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 31, 23, 59, 59}));
  clock.Set(DateTime{2020, 12, 7, 10, 20, 30});
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 7, 10, 20, 30}));
}

TEST(FakeClockTest, PointKeepsTheFraction) {
  FakeClock clock(DateTime{2020, 12, 7, 10, 20, 30});
  const auto start = clock.NowPoint();
  clock.Advance(250ms);
  EXPECT_EQ(clock.NowPoint() - start, 250ms);
  // Flooring NowPoint to whole seconds and converting it gives exactly Now.
  EXPECT_EQ(DateTime::FromTimeT(std::chrono::system_clock::to_time_t(
                std::chrono::floor<std::chrono::seconds>(clock.NowPoint()))),
            clock.Now());
  clock.Set(DateTime{2020, 12, 7, 10, 20, 30});
  EXPECT_EQ(clock.NowPoint(), start);  // Set clears the fraction
}

TEST(FakeClockTest, ReadersSeeWholeValuesWhileItMoves) {
  FakeClock clock(DateTime{2020, 12, 7, 0, 0, 0});
  std::vector<std::thread> readers;
  std::atomic<bool> torn = false;
  for (int r = 0; r < 2; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        // A value that is not IsValid would mean a read overlapped an Advance and saw a
        // half-updated time.
        if (!clock.Now().IsValid()) torn = true;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) clock.Advance(37s);
  for (auto& t : readers) t.join();
  EXPECT_FALSE(torn);
  // 2000 steps of 37 s add 74000 s in total.
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 7, 0, 0, 0}).AddSeconds(2000 * 37));
}

TEST(OffsetClockTest, StartsAtTheGivenTimeAndRunsOn) {
  auto monotonic = std::chrono::steady_clock::time_point{} + 1000s;
  // The lambda reads `monotonic` by reference, so the test moves the clock by changing that
  // variable.
  OffsetClock clock(DateTime{2020, 12, 7, 23, 59, 59}, [&] { return monotonic; });
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 7, 23, 59, 59}));
  const auto startPoint = clock.NowPoint();
  monotonic += 900ms;
  // 900 ms is less than a whole second, so Now does not move yet.
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 7, 23, 59, 59}));
  EXPECT_EQ(clock.NowPoint() - startPoint, 900ms);
  monotonic += 100ms;
  // With 1000 ms elapsed, 23:59:59 rolls over to midnight of the next day.
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 8, 0, 0, 0}));
  monotonic += 3600s;
  EXPECT_EQ(clock.Now(), (DateTime{2020, 12, 8, 1, 0, 0}));
}

TEST(SystemClockTest, NowAgreesWithNowPoint) {
  SystemClock clock;
  const auto before = std::chrono::floor<std::chrono::seconds>(clock.NowPoint());
  // Now is read between two NowPoint reads, so its second must lie between their floored seconds.
  const DateTime now = clock.Now();
  const auto after = std::chrono::floor<std::chrono::seconds>(clock.NowPoint());
  EXPECT_TRUE(now.IsValid());
  const DateTime low = DateTime::FromTimeT(std::chrono::system_clock::to_time_t(before));
  const DateTime high = DateTime::FromTimeT(std::chrono::system_clock::to_time_t(after));
  EXPECT_LE(low, now);
  EXPECT_LE(now, high);
}

}  // namespace
}  // namespace grd
